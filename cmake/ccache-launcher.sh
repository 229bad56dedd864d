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
for arg in "$@"; do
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
done
if ! $reads_pch || [[ -z $depfile ]]; then
  exec "$ccache" "${args[@]}"
fi
status=0
"$ccache" "${args[@]}" || status=$?
if ((status == 0)) && [[ -f $depfile ]]; then
  sed -i -E 's#[^ :]*/(CMakeFiles/[^ /:]+\.dir/cmake_pch\.hxx(\.cxx)?)( |$)#\1\3#g' "$depfile"
fi
exit "$status"
