# bash completion for utilgif: commands, each command's options, file names
# (GIF, BMP, JPEG and PNG pictures for inputs, directories for -o DIR).
shopt -s extglob  # the file patterns below

_utilgif() {
    local cur prev command options i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "overlap merge scale frames info demo help --help --version" -- "$cur"))
        return
    fi
    command=${COMP_WORDS[1]}
    # After "--" every word is a file name.
    for ((i = 2; i < COMP_CWORD; i++)); do
        if [ "${COMP_WORDS[i]}" = "--" ]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done
    case "$prev" in
        -o)
            case "$command" in
                frames | demo) COMPREPLY=($(compgen -d -- "$cur")) ;;
                *) COMPREPLY=($(compgen -f -- "$cur")) ;;
            esac
            return ;;
        --delay | --speed | --start | -j | --at | --colors | --max-bytes) return ;;
        --dither) COMPREPLY=($(compgen -W "diffusion ordered none" -- "$cur")); return ;;
        --loop) COMPREPLY=($(compgen -W "forever once 0 1 2 3" -- "$cur")); return ;;
        --gravity) COMPREPLY=($(compgen -W "center north south east west northeast northwest southeast southwest" -- "$cur")); return ;;
        --filter) COMPREPLY=($(compgen -W "area nearest catrom lanczos3" -- "$cur")); return ;;
        --size) COMPREPLY=($(compgen -W "50% 25% 200%" -- "$cur")); return ;;
    esac
    options="-o --quiet --verbose --help"
    local smaller="--colors --dither --lossy --max-bytes --drop-frames"
    case "$command" in
        overlap) options+=" --delay --speed --loop --at --gravity $smaller" ;;
        merge) options+=" --start --delay --speed --loop $smaller" ;;
        scale) options+=" --size --square --fit --stretch --filter --delay --speed --loop -j $smaller" ;;
        frames) options+=" --overwrite" ;;
        info) options="--quiet --verbose --help" ;;
        help) COMPREPLY=($(compgen -W "overlap merge scale frames info demo" -- "$cur")); return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options --" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -X '!*.@(gif|GIF|bmp|BMP|jpg|JPG|jpeg|JPEG|png|PNG)' -- "$cur") $(compgen -d -- "$cur"))
    fi
}
complete -o filenames -F _utilgif utilgif
