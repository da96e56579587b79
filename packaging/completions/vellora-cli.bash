# bash completion for vellora-cli                                    -*- shell-script -*-

# Offers the block devices (as lsblk names them) for a word under /dev/, files otherwise: a
# volume is a device, a disk image, IMAGE@N or IMAGE@sSECTOR.
_vellora_cli_volume()
{
    if [[ $cur == /dev/* ]]; then
        local devices
        devices=$(lsblk -lnpo NAME 2>/dev/null)
        COMPREPLY=($(compgen -W "$devices" -- "$cur"))
        [[ ${#COMPREPLY[@]} -gt 0 ]] && return
    fi
    _filedir
}

_vellora_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            volumes | scan | recover | mount | image | version | help)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --image)
            _filedir
            return
            ;;
        --to)
            _filedir -d
            return
            ;;
        --manifest | --save | --from | --map)
            _filedir
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'table csv json' -- "$cur"))
            return
            ;;
        --on-conflict)
            COMPREPLY=($(compgen -W 'ask rename overwrite skip cancel' -- "$cur"))
            return
            ;;
        --code-page)
            COMPREPLY=($(compgen -W '437 850 852 866' -- "$cur"))
            return
            ;;
        --type | --limit | --rows | --min-size)
            # An extension, a count, a list of rows: nothing to offer.
            return
            ;;
    esac
    $split && return

    local scan_options='--type --zero-size --deep --min-size --limit --code-page --map -q --quiet -h --help'
    local options
    case $command in
        "")
            COMPREPLY=($(compgen -W 'volumes scan recover mount image version help --version -h --help' \
                -- "$cur"))
            return
            ;;
        volumes) options='--image --json --search -h --help' ;;
        scan) options="$scan_options --format --save" ;;
        recover)
            options="$scan_options --from --to --all --rows --original-path --on-conflict"
            options="$options --manifest"
            ;;
        mount) options="$scan_options --from --background" ;;
        image) options='--map -q --quiet -h --help' ;;
        version | help) options='-h --help' ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    elif [[ $command == help ]]; then
        COMPREPLY=($(compgen -W 'volumes scan recover mount image version help' -- "$cur"))
    elif [[ $command == scan || $command == recover ]]; then
        _vellora_cli_volume
    elif [[ $command == image ]]; then
        # The disk to copy, then the image file to write.
        local args=0
        for ((i = i + 1; i < cword; i++)); do
            [[ ${words[i]} != -* && ${words[i - 1]} != --map ]] && ((args++))
        done
        if ((args == 0)); then
            _vellora_cli_volume
        else
            _filedir
        fi
    elif [[ $command == mount ]]; then
        # The volume, then the empty folder to show it in.
        local args=0
        for ((i = i + 1; i < cword; i++)); do
            [[ ${words[i]} != -* ]] && ((args++))
        done
        if ((args == 0)); then
            _vellora_cli_volume
        else
            _filedir -d
        fi
    fi
} &&
    complete -F _vellora_cli vellora-cli

# ex: filetype=sh
