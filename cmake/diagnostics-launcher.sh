#!/usr/bin/env bash
# Runs one compile or link (the arguments: the command, behind any launcher
# of its own) and keeps what it printed, stdout and stderr, in
# "<its output>.diagnostics" beside the file it writes (the argument after
# "-o"), written anew on every run; the text still goes to the build's own
# output. ninja prints a command's output only when it runs the command, and
# a build that finds an object up to date runs nothing, so the file is what
# scripts/check_warnings.py reads: every warning of every compile and link
# of a build, however many builds ago it ran. A compile taken from the
# compiler cache prints what the compile printed when it was cached, so its
# file says the same. A command without "-o" runs unrecorded.
set -uo pipefail
out=
previous=
for arg in "$@"; do
  [[ $previous == -o ]] && out=$arg
  previous=$arg
done
[[ -n $out ]] || exec "$@"
record=$out.diagnostics
printed=$record.$$
trap 'rm -f -- "$printed"' EXIT
status=0
"$@" >"$printed" 2>&1 || status=$?
cat -- "$printed"
mv -f -- "$printed" "$record"
exit "$status"
