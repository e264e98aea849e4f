#!/usr/bin/env bash
# What help2man reads as a program's --help: the program's own help, then each subcommand's
# (from the "Subcommands:" list of that help), each under a heading of its own, so that the
# manual page is made of nothing but what the program says.
#   help-for-man.sh PROGRAM NAME --help
set -euo pipefail
program=$1 name=$2
# The manual page is English, whatever language the machine that builds it speaks.
export LC_ALL=C LANGUAGE=
[ "${3:-}" = "--help" ] || { echo "usage: $0 PROGRAM NAME --help" >&2; exit 2; }
help=$(exec -a "$name" "$program" --help)
# The exit codes close every help the same way: the main help keeps them, as a section.
footer=$(sed -n '/^Exit codes:/,$p' <<<"$help")
sed '/^Exit codes:/,$d' <<<"$help"
for sub in $(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | awk 'NR > 1 && NF { print $1 }'); do
  printf '\n%s %s:\n' "$name" "$sub"
  (exec -a "$name" "$program" "$sub" --help) | sed -e '/^Exit codes:/,$d' -e '/^Options:$/d' -e '/^Positionals:$/d' -e '/^Usage:/{x;p;x}' -e 's/^[^ ]/  &/'
done
if [ -n "$footer" ]; then printf '\n%s\n' "$footer"; fi
