#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and runs what was installed: the program, its
# manual page and its bash completion.
set -euo pipefail
build=$1
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT

DESTDIR=$destdir cmake --install "$build" --prefix /usr >/dev/null
program=$destdir/usr/bin/vandrel_cipher
[[ $("$program" -V) == "Vandrel Cipher 1.0" ]]
"$program" genkey "$destdir/k.key"
[[ $(stat -c %s "$destdir/k.key") == 400 ]]

# The Debian changelog comes with the package only.
[[ ! -e $destdir/usr/share/doc/vandrel-cipher/changelog.Debian.gz ]]

gzip -t "$destdir/usr/share/man/man1/vandrel_cipher.1.gz"
zcat "$destdir/usr/share/man/man1/vandrel_cipher.1.gz" | grep -q '^\.SH SECURITY CONSIDERATIONS'

completion=$destdir/usr/share/bash-completion/completions/vandrel_cipher
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vandrel_cipher
           ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[[ $(complete_words vandrel_cipher en | tr '\n' ' ') == "encrypt " ]]
[[ $(complete_words vandrel_cipher help ge | tr '\n' ' ') == "genkey " ]]
touch "$destdir/-odd.key"
# Each row: the words typed, the last one being completed, and the completions offered.
while IFS='|' read -r words expected; do
  read -ra typed <<<"$words"
  got=$(cd "$destdir" && complete_words vandrel_cipher "${typed[@]}" | tr '\n' ' ')
  [[ $got == "$expected" ]] || { echo "completing '$words' offered '$got', not '$expected'"; exit 1; }
done <<'ROWS'
genkey --v|--version 
encrypt k.k|k.key 
encrypt in out k.k|k.key 
encrypt -h in out k.k|k.key 
genkey x k.k|
genkey -- -o|-odd.key 
genkey -- x k.k|
encrypt -- in out k.k|k.key 
decrypt in -- out k.k|k.key 
encrypt -- in out key k.k|
ROWS

# A per-user install into a prefix that does not exist yet, and its removal: no file of it is
# left, nor any directory it made, the prefix included; directories that were there before stay.
prefix=$destdir/home/.local
cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x $prefix/bin/vandrel_cipher ]]
"$(dirname "$0")/../scripts/uninstall" "$build" >/dev/null
[[ ! -e $prefix ]] || { echo "uninstall left: $(cd "$prefix" && find . | sort | tr '\n' ' ')"; exit 1; }
mkdir -p "$prefix/share/man"
cmake --install "$build" --prefix "$prefix" >/dev/null
"$(dirname "$0")/../scripts/uninstall" "$build" >/dev/null
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[[ $left == "./share ./share/man " ]] || { echo "uninstall left: $left"; exit 1; }
echo "installed program, manual and completion work; uninstall leaves nothing behind"
