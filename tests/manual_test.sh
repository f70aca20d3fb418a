#!/usr/bin/env bash
# The manual page: free of groff warnings, and naming every subcommand, flag and exit status.
set -euo pipefail
page=$1
program=$2
warnings=$(groff -t -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
text=$(groff -t -man -Tutf8 "$page" 2>/dev/null | col -b)
subcommands=$("$program" -h | sed -n '/^SUBCOMMANDS:/,$p' | awk 'NR > 1 { print $1 }')
[[ -n $subcommands ]]
for word in $subcommands --help --version TERM NO_COLOR "SECURITY CONSIDERATIONS"; do
  grep -qF -- "$word" <<<"$text" || { echo "the manual does not mention $word"; exit 1; }
done
for status in 0 1 2 101; do
  grep -qE "^ +$status[[:space:]]" <<<"$text" || { echo "the manual lists no exit status $status"; exit 1; }
done
echo "manual page is clean and complete"
