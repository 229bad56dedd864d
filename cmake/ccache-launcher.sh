#!/usr/bin/env bash
# The compiler launcher: runs the compiler through ccache (its path is the
# first argument) so that a build in a fresh clone elsewhere computes the
# same cache keys and hits what another checkout compiled.
#  - Every argument that follows "-Xclang" and names a file in the build
#    folder is rewritten relative to it (ninja runs the compiler from
#    there): ccache's base_dir makes the other paths relative, but not those
#    (the precompiled header's "-include" and "-include-pch").
#  - A precompiled header taken from the cache names the files it was made
#    from in the checkout that made it, and a compile that reads it lists
#    them as its dependencies; they are rewritten to this build's own, so
#    that ninja does not find them missing (and the target out of date)
#    once that checkout is gone.
#  - g++ writes a different precompiled header (.gch) from the same inputs
#    in every build, and a compile that reads one is keyed on its bytes: a
#    header made anew would make every compile on it miss. Next to a .gch it
#    writes, the launcher writes "<header>.gch.sum", a digest of what the
#    header is made from (the compiler's own description of itself, its
#    arguments with this checkout's folders left out, and the text of every
#    file the header read), and ccache hashes that instead of the header
#    (CCACHE_PCH_EXTSUM). A compile that reads the header ("-include" of a
#    header with a .gch beside it) gets its dependency file rewritten as
#    clang's does.
set -euo pipefail
ccache=$1
shift
here=$PWD
physical=$(pwd -P)
args=()
after_xclang=false
depfile=
after_mf=false
reads_pch=false
after_include=false
after_o=false
gch=
for arg in "$@"; do
  $after_o && [[ $arg == *.gch ]] && gch=$arg
  $after_include && [[ -f $arg.gch ]] && reads_pch=true
  if $after_xclang; then
    case $arg in
      "$here"/*) arg=${arg#"$here"/} ;;
      "$physical"/*) arg=${arg#"$physical"/} ;;
    esac
    [[ $arg == -include-pch ]] && reads_pch=true
  fi
  $after_mf && depfile=$arg
  args+=("$arg")
  [[ $arg == -Xclang ]] && after_xclang=true || after_xclang=false
  [[ $arg == -MF ]] && after_mf=true || after_mf=false
  [[ $arg == -include ]] && after_include=true || after_include=false
  [[ $arg == -o ]] && after_o=true || after_o=false
done
if [[ -n $gch && -n $depfile ]]; then
  rm -f "$gch.sum"
  "$ccache" "${args[@]}"
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  # The files the header read, from its dependency file (make syntax),
  # each by its absolute path: the file from the cache names them relative
  # to the build folder, the compiler's own absolute.
  mapfile -t inputs < <(sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr -s ' \t' '\n' | sed '/^$/d' |
    (cd "$here" && xargs -r -d '\n' realpath -ms --))
  local_paths() { sed -e "s#$here#@build#g" -e "s#$physical#@build#g" -e "s#$source_dir#@source#g"; }
  {
    "${args[0]}" -v 2>&1
    printf '%s\n' "${args[@]:1}" | local_paths
    sha256sum -- "${inputs[@]}" | local_paths
  } | sha256sum > "$gch.sum.new"
  mv "$gch.sum.new" "$gch.sum"
  exit 0
fi
if ! $reads_pch || [[ -z $depfile ]]; then
  exec "$ccache" "${args[@]}"
fi
status=0
"$ccache" "${args[@]}" || status=$?
if ((status == 0)) && [[ -f $depfile ]]; then
  sed -i -E 's#[^ :]*/(CMakeFiles/[^ /:]+\.dir/cmake_pch\.hxx(\.cxx)?)( |$)#\1\3#g' "$depfile"
fi
exit "$status"
