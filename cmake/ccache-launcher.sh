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
#  - A compile that reads a precompiled header is keyed on its bytes, and
#    those differ between checkouts: g++ writes a different header (.gch)
#    from the same inputs in every build, and clang's (.pch) names the
#    checkout's own headers it holds by their absolute paths. Next to a
#    header it writes, the launcher writes "<header>.sum", a digest of what
#    the header is made from (the compiler's own description of itself, its
#    arguments and the text of every file the header read, with this
#    checkout's folders left out), and ccache hashes that instead of the
#    header (CCACHE_PCH_EXTSUM): a compile on the header hits what the same
#    compile on the same inputs cached in another checkout. A compile that
#    reads a g++ header ("-include" of a header with a .gch beside it) gets
#    its dependency file rewritten as clang's does.
#  - clang's header itself is never taken from another checkout: clang
#    knows a file of "#pragma once" by its path, so a compile in this one on
#    a header made there would include the checkout's headers it holds a
#    second time. Its compile is keyed on the checkout's folder too (a file
#    naming it, "<header>.checkout", through CCACHE_EXTRAFILES).
#  - clang records in a precompiled header the absolute path of the source
#    it was compiled from (CMake's "cmake_pch.hxx.cxx" in the build
#    folder), and a compile that reads the header in ccache's preprocessor
#    run includes that file: once the checkout that made a header taken
#    from the cache is gone, that run fails ("file not found") and every
#    compile on the header is compiled anew, uncached. So the header is
#    compiled from a copy of that source at a path that is the same in
#    every clone of this user's (<user's cache folder>/zor-pch/<digest of
#    its text>/, never a folder others can write: its text is compiled into
#    every test), which the launcher makes, if it is missing, before each
#    compile that makes or reads the header; the dependency files name this
#    build's own source instead.
#  - CMake's unity batch files include their sources by absolute path, so
#    the text of a batch differs in every clone and ccache's direct lookup
#    misses (it hits only after a preprocessor run). A batch is compiled
#    from a copy beside it (folder "relative") that includes the sources of
#    the checkout by their path from its root (found through the compile's
#    own -I of that root; without one, by their path from the copy's
#    folder), the same text in every clone; the batch's sources and flags
#    are CMake's. A source the build itself makes (in the build folder) is
#    included by its path from the copy's folder instead, so that the
#    dependency file names it as ninja names the command that makes it: a
#    build that makes it anew compiles the batch again in the same run.
set -euo pipefail
ccache=$1
shift
here=$PWD
physical=$(pwd -P)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_physical=$(cd "$source_dir" && pwd -P)

# fixed_pch_source <CMake's source of a clang precompiled header>: prints
# the path of its copy at the fixed path, made if missing; nothing if it
# cannot be made (the header is then compiled from CMake's own).
fixed_pch_source() {
  local source=$1 digest dir fixed tmp=
  [[ -f $source ]] || return 0
  local cache=${XDG_CACHE_HOME:-${HOME:-}/.cache}
  [[ $cache == /* ]] || return 0
  digest=$(sha256sum <"$source")
  dir=$cache/zor-pch/${digest:0:16}
  fixed=$dir/cmake_pch.hxx.cxx
  if ! cmp -s -- "$source" "$fixed" 2>/dev/null; then
    if ! { mkdir -p "$dir" && tmp=$(mktemp "$fixed.XXXXXX") && cat -- "$source" >"$tmp" &&
           chmod 644 "$tmp" && mv -f -- "$tmp" "$fixed"; } 2>/dev/null; then
      [[ -n $tmp ]] && rm -f -- "$tmp"
      return 0
    fi
  fi
  printf '%s\n' "$fixed"
}

# relative_unity <CMake's unity batch file> [<source root as the -I names it>]:
# writes the batch's copy that includes the sources by their path from the
# root (without a root, from the copy's folder; rewritten only when its text
# changes) and prints its path.
relative_unity() {
  local unity=$1 root=${2:-} dir copy line prefix from=
  dir=$(dirname -- "$unity")/relative
  copy=$dir/$(basename -- "$unity")
  if [[ -z $root ]]; then
    root=$source_dir
    from=$(realpath -ms --relative-to="$dir" -- "$source_dir")/
  fi
  prefix="#include \"$root/"
  local built_here="#include \"$here/" built_physical="#include \"$physical/" built
  mkdir -p -- "$dir"
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == "$built_here"* || $line == "$built_physical"* ]]; then
      # A source the build makes (a custom command's output): by its path
      # from the copy's folder, which the dependency file then names as
      # "<copy's folder>/../<path>", the same node as the command's output
      # once ninja drops the "..". Named through the root, it would be a
      # node of its own that ninja stats before the command runs, and the
      # batch would be compiled again only by the build after.
      built=${line#"#include \""}
      built=${built%%\"*}
      line="#include \"$(realpath -ms --relative-to="$dir" -- "$built")\""
    elif [[ $line == "$prefix"* ]]; then
      line="#include \"$from${line#"$prefix"}"
    fi
    printf '%s\n' "$line"
  done <"$unity" >"$copy.new.$$"
  if cmp -s -- "$copy.new.$$" "$copy"; then
    rm -f -- "$copy.new.$$"
  else
    mv -f -- "$copy.new.$$" "$copy"
  fi
  printf '%s\n' "$copy"
}

args=()
after_xclang=false
depfile=
after_mf=false
reads_pch=false
after_include=false
after_o=false
gch=
pch_out=
after_c=false
input=-1
emits_pch=false
after_include_pch=false
pch=
root=
for arg in "$@"; do
  $after_o && [[ $arg == *.gch ]] && gch=$arg
  $after_o && [[ $arg == *.pch ]] && pch_out=$arg
  $after_include && [[ -f $arg.gch ]] && reads_pch=true
  $after_c && input=${#args[@]}
  if $after_xclang; then
    case $arg in
      "$here"/*) arg=${arg#"$here"/} ;;
      "$physical"/*) arg=${arg#"$physical"/} ;;
    esac
    $after_include_pch && [[ $arg == *.pch ]] && pch=$arg
    [[ $arg == -include-pch ]] && reads_pch=true && after_include_pch=true
    [[ $arg == -emit-pch ]] && emits_pch=true
  fi
  [[ $arg == "-I$source_dir" ]] && root=$source_dir
  [[ $arg == "-I$source_physical" ]] && root=$source_physical
  $after_mf && depfile=$arg
  args+=("$arg")
  [[ $arg == -Xclang ]] && after_xclang=true || after_xclang=false
  [[ $arg == -MF ]] && after_mf=true || after_mf=false
  [[ $arg == -include ]] && after_include=true || after_include=false
  [[ $arg == -o ]] && after_o=true || after_o=false
  [[ $arg == -c ]] && after_c=true || after_c=false
  [[ $arg == -Xclang || $arg == -include-pch ]] || after_include_pch=false
done
# The source the precompiled header is compiled from, and the copy at the
# fixed path that stands for it.
pch_source=
fixed=
if $emits_pch && ((input >= 0)) && [[ ${args[input]} == *cmake_pch.hxx.cxx ]]; then
  pch_source=${args[input]}
  fixed=$(fixed_pch_source "$pch_source")
  [[ -n $fixed ]] && args[input]=$fixed
elif [[ -n $pch ]]; then
  pch_source=${pch%.pch}.cxx
  fixed=$(fixed_pch_source "$pch_source")
fi
if ((input >= 0)) && [[ ${args[input]} == */CMakeFiles/*.dir/Unity/unity_* && -f ${args[input]} ]]; then
  args[input]=$(relative_unity "${args[input]}" "$root")
fi
# write_digest <header> <its dependency file>: writes "<header>.sum".
write_digest() {
  local header=$1 depfile=$2
  # The files the header read, from its dependency file (make syntax),
  # each by its absolute path: the file from the cache names them relative
  # to the build folder, the compiler's own absolute.
  mapfile -t inputs < <(sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr -s ' \t' '\n' | sed '/^$/d' |
    (cd "$here" && xargs -r -d '\n' realpath -ms --))
  local_paths() {
    sed -e "s#$here#@build#g" -e "s#$physical#@build#g" -e "s#$source_physical#@source#g" -e "s#$source_dir#@source#g"
  }
  {
    "${args[0]}" -v 2>&1
    printf '%s\n' "${args[@]:1}" | local_paths
    sha256sum -- "${inputs[@]}" | local_paths
  } | sha256sum > "$header.sum.new"
  mv "$header.sum.new" "$header.sum"
}
if $emits_pch && [[ -n $fixed && -n $depfile ]]; then
  status=0
  if [[ -n $pch_out ]]; then
    rm -f "$pch_out.sum"
    if [[ $(cat -- "$pch_out.checkout" 2>/dev/null) != "$source_physical" ]]; then
      printf '%s\n' "$source_physical" > "$pch_out.checkout"
    fi
    checkout=$pch_out.checkout
    [[ $checkout == /* ]] || checkout=$here/$checkout
    export CCACHE_EXTRAFILES=$checkout${CCACHE_EXTRAFILES:+:$CCACHE_EXTRAFILES}
  fi
  "$ccache" "${args[@]}" || status=$?
  if ((status == 0)) && [[ -f $depfile ]]; then
    sed -i "s#$fixed#${pch_source#"$here"/}#g" "$depfile"
    [[ -n $pch_out ]] && write_digest "$pch_out" "$depfile"
  fi
  exit "$status"
fi
if [[ -n $gch && -n $depfile ]]; then
  rm -f "$gch.sum"
  "$ccache" "${args[@]}"
  write_digest "$gch" "$depfile"
  exit 0
fi
if ! $reads_pch || [[ -z $depfile ]]; then
  exec "$ccache" "${args[@]}"
fi
status=0
"$ccache" "${args[@]}" || status=$?
if ((status == 0)) && [[ -f $depfile ]]; then
  [[ -n $fixed ]] && sed -i "s#$fixed#$pch_source#g" "$depfile"
  sed -i -E 's#[^ :]*/(CMakeFiles/[^ /:]+\.dir/cmake_pch\.hxx(\.cxx)?)( |$)#\1\3#g' "$depfile"
fi
exit "$status"
