# bash completion for vandrel_cipher: subcommands, help topics, flags and file names.
_vandrel_cipher() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local flags="-h --help -V --version"
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "genkey encrypt decrypt help $flags" -- "$cur")
    return
  fi
  local arguments
  case ${COMP_WORDS[1]} in
    help)
      ((COMP_CWORD == 2)) &&
        mapfile -t COMPREPLY < <(compgen -W "genkey encrypt decrypt help" -- "$cur")
      return
      ;;
    genkey) arguments=1 ;;
    encrypt | decrypt) arguments=3 ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
  elif ((COMP_CWORD <= arguments + 1)); then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _vandrel_cipher vandrel_cipher
