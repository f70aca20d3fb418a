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
  # File arguments given so far: every word after the first "--", and before it every word that
  # is not a flag (a lone "-" is a file name).
  local i word given=0 after_dashes=0
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((!after_dashes)) && [[ $word == -- ]]; then
      after_dashes=1
    elif ((after_dashes)) || [[ $word != -?* ]]; then
      ((given++))
    fi
  done
  if ((!after_dashes)) && [[ $cur == -?* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags --" -- "$cur")
  elif ((given < arguments)); then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _vandrel_cipher vandrel_cipher
