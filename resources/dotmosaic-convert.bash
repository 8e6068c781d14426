# bash completion for dotmosaic-convert: its options (and the page forms of
# --page), and the pictures it
# reads (by extension, in any letter case) and folders for the words that are
# not options, and for every word after "--". Installed as share/bash-completion/completions/dotmosaic-convert.

_dotmosaic_convert()
{
    local cur prev words cword split
    _init_completion -s || return

    # After "--" (unless it is an option's argument) every word is a picture.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            case ${words[i - 1]} in
                -o | --output | --page | --width | --height | --size | -j | --jobs) ;;
                *)
                    _filedir '@(bmp|png|jpg|jpeg|webp)'
                    return
                    ;;
            esac
        fi
    done

    case $prev in
        -o | --output)
            _filedir html
            return
            ;;
        -O | --output-dir)
            _filedir -d
            return
            ;;
        --page)
            COMPREPLY=($(compgen -W 'classic standard' -- "$cur"))
            return
            ;;
        --width | --height | --size | --fit | -j | --jobs | -h | --help | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output= --output-dir= --name-to-last-dot --width= --height= --size= --fit= --exact --no-colour-profile --page= --jobs= --help --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir '@(bmp|png|jpg|jpeg|webp|gif|tif|tiff|heic|heif|avif)'
} &&
    complete -F _dotmosaic_convert dotmosaic-convert
