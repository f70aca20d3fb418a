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

gzip -t "$destdir/usr/share/man/man1/vandrel_cipher.1.gz"
zcat "$destdir/usr/share/man/man1/vandrel_cipher.1.gz" | grep -q '^\.SH SECURITY CONSIDERATIONS'

completion=$destdir/usr/share/bash-completion/completions/vandrel_cipher
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vandrel_cipher
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[[ $(complete_words vandrel_cipher en | tr '\n' ' ') == "encrypt " ]]
[[ $(complete_words vandrel_cipher help ge | tr '\n' ' ') == "genkey " ]]
[[ $(complete_words vandrel_cipher genkey --v | tr '\n' ' ') == "--version " ]]
(cd "$destdir" && [[ $(complete_words vandrel_cipher encrypt k.k | tr '\n' ' ') == "k.key " ]])
[[ -z $(cd "$destdir" && complete_words vandrel_cipher genkey x k.k) ]]
echo "installed program, manual and completion work"
