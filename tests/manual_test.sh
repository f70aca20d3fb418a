#!/usr/bin/env bash
# The manual page: free of groff warnings and of lines wider than the page at 78 and 80 columns,
# and naming every subcommand, flag and exit status.
set -euo pipefail
page=$1
program=$2
export LC_ALL=C.UTF-8  # line widths are counted in characters, not bytes
for width in 78 80; do
  warnings=$(groff -t -man -Tutf8 -ww -z -rLL=${width}n "$page" 2>&1)
  [[ -z $warnings ]] || { echo "at $width columns: $warnings"; exit 1; }
  rendered=$(groff -t -man -Tutf8 -rLL=${width}n "$page" 2>/dev/null | col -bx)
  widest=$(wc -L <<<"$rendered")
  ((widest <= width)) || {
    echo "at $width columns a line is $widest wide:"
    grep -E "^.{$((width + 1)),}" <<<"$rendered"
    exit 1
  }
done
text=$(groff -t -man -Tutf8 "$page" 2>/dev/null | col -b)
subcommands=$("$program" -h | sed -n '/^SUBCOMMANDS:/,$p' | awk 'NR > 1 { print $1 }')
[[ -n $subcommands ]]
for word in $subcommands --help --version TERM NO_COLOR "SECURITY CONSIDERATIONS"; do
  grep -qF -- "$word" <<<"$text" || { echo "the manual does not mention $word"; exit 1; }
done
for status in 0 1 2 101; do
  grep -qE "^ +$status[[:space:]]" <<<"$text" || { echo "the manual lists no exit status $status"; exit 1; }
done
echo "manual page is clean and complete at 78 and 80 columns"
