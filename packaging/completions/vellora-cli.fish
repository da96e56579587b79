# fish completion for vellora-cli

set -l commands volumes scan recover mount image version help

# A volume: the block devices under /dev/, disk images, IMAGE@N or IMAGE@sSECTOR.
function __vellora_cli_volumes
    lsblk -lnpo NAME 2>/dev/null
    __fish_complete_path (commandline -ct)
end

complete -c vellora-cli -f
complete -c vellora-cli -s h -l help -d 'Print the options and exit'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version and exit'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a volumes -d 'List the volumes that can be scanned'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a scan -d 'List the deleted files of a volume'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a recover -d 'Copy deleted files out of a volume'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a mount -d 'Show the deleted files of a volume as a read-only folder tree'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a image -d 'Copy a failing disk to an image file as GNU ddrescue does'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a version -d 'Print the version'
complete -c vellora-cli -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the commands, or the options of a command'
complete -c vellora-cli -n '__fish_seen_subcommand_from help' -a "$commands"

# volumes
complete -c vellora-cli -n '__fish_seen_subcommand_from volumes' -l image -r -F -d 'Also list the volumes of this disk image'
complete -c vellora-cli -n '__fish_seen_subcommand_from volumes' -l json -d 'Print JSON'
complete -c vellora-cli -n '__fish_seen_subcommand_from volumes' -l search -d 'Also look for lost volumes that no partition table names'

# scan and recover
set -l scanning '__fish_seen_subcommand_from scan recover mount'
complete -c vellora-cli -n $scanning -a '(__vellora_cli_volumes)' -d Volume
complete -c vellora-cli -n $scanning -l type -x -d 'Only files of this extension (* for all)'
complete -c vellora-cli -n $scanning -l zero-size -d 'Also list files of zero bytes'
complete -c vellora-cli -n $scanning -l deep -d 'Also read the whole volume for folders and records out of reach'
complete -c vellora-cli -n $scanning -l min-size -x -d 'With --deep, leave out carved files smaller than this'
complete -c vellora-cli -n $scanning -l limit -x -d 'Stop after this many files (0 for no limit)'
complete -c vellora-cli -n $scanning -l code-page -x -a '437 850 852 866' -d 'DOS code page of FAT 8.3 names'
complete -c vellora-cli -n $scanning -s q -l quiet -d 'No progress line'
complete -c vellora-cli -n $scanning -l map -r -F -d 'The GNU ddrescue map of the image'
complete -c vellora-cli -n '__fish_seen_subcommand_from scan' -l format -x -a 'table csv json' -d 'Output format'
complete -c vellora-cli -n '__fish_seen_subcommand_from scan' -l save -r -F -d 'Also keep the scan in this file, for --from'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover mount' -l from -r -F -d 'Use the scan kept by scan --save instead of scanning'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover' -l to -x -a '(__fish_complete_directories)' -d 'Destination folder'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover' -l all -d 'Recover every file found'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover' -l rows -x -d 'Row numbers of the list, e.g. 1,4-9'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover' -l original-path -d 'Rebuild the former folders'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover' -l on-conflict -x -a 'ask rename overwrite skip cancel' -d 'When a file of the same name exists'
complete -c vellora-cli -n '__fish_seen_subcommand_from recover' -l manifest -r -F -d 'Write what became of each file (.csv, .json or .sha256)'
complete -c vellora-cli -n '__fish_seen_subcommand_from mount' -l background -d 'Serve in the background'

# image
complete -c vellora-cli -n '__fish_seen_subcommand_from image' -a '(__vellora_cli_volumes)' -d 'Disk to copy, then image file'
complete -c vellora-cli -n '__fish_seen_subcommand_from image' -l map -r -F -d 'The map file (GNU ddrescue format)'
complete -c vellora-cli -n '__fish_seen_subcommand_from image' -s q -l quiet -d 'No progress line'
