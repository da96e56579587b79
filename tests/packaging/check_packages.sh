#!/usr/bin/env bash
# Makes the Debian packages from an already built tree and checks what a user gets from them:
# each package's files, dependencies and version; the desktop entry, metainfo and manual pages
# as their validators see them; completions and manual page that know every option the
# command line has; and an unpacked vellora-rescue that finds and reads its help in the
# unpacked /usr/share, not in the build tree. Last, lintian.
# Usage: tests/packaging/check_packages.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -f "$build"/packages/*.deb
cmake --build "$build" --target package >"$build/packages.log" 2>&1 || {
    cat "$build/packages.log" >&2
    exit 1
}
version=$("$build/cli/vellora-cli" --version | cut -d' ' -f2)
arch=$(dpkg --print-architecture)
cli_deb=$build/packages/vellora-cli_${version}_${arch}.deb
gui_deb=$build/packages/vellora-rescue_${version}_${arch}.deb
for deb in "$cli_deb" "$gui_deb"; do
    [ -f "$deb" ] || { echo "FAIL: $deb was not made; made: $(ls "$build/packages")" >&2; exit 1; }
done

# Each package holds these files (and the first nothing of the second's).
app_id=$(sed -n 's/^set(VELLORA_APP_ID \(.*\))$/\1/p' CMakeLists.txt)
cli_files=(./usr/bin/vellora-cli ./usr/share/man/man1/vellora-cli.1.gz
           ./usr/share/bash-completion/completions/vellora-cli
           ./usr/share/zsh/vendor-completions/_vellora-cli
           ./usr/share/fish/vendor_completions.d/vellora-cli.fish
           ./usr/share/doc/vellora-cli/copyright ./usr/share/doc/vellora-cli/changelog.gz)
gui_files=(./usr/bin/vellora-rescue ./usr/share/man/man1/vellora-rescue.1.gz
           "./usr/share/applications/$app_id.desktop" "./usr/share/metainfo/$app_id.metainfo.xml"
           ./usr/share/icons/hicolor/scalable/apps/vellora-rescue.svg
           ./usr/share/vellora-rescue/vellora.qch ./usr/share/vellora-rescue/vellora.qhc
           ./usr/share/doc/vellora-rescue/copyright ./usr/share/doc/vellora-rescue/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
    gui_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/vellora-rescue.png")
done
check_files() {
    local deb=$1
    shift
    local listing
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for f in "$@"; do
        grep -qxF "$f" <<<"$listing" || fail "$(basename "$deb") lacks $f"
    done
    # Everything lies in /usr/bin and /usr/share: nothing in /usr/local, nothing of the build.
    local stray
    stray=$(grep -vE '^\./(usr/?)?$|^\./usr/(bin|share)/' <<<"$listing" || true)
    [ -z "$stray" ] || fail "$(basename "$deb") holds" $stray
}
check_files "$cli_deb" "${cli_files[@]}"
check_files "$gui_deb" "${gui_files[@]}"
dpkg-deb -c "$cli_deb" | grep -q 'vellora-rescue\|qch$' && fail "vellora-cli holds files of the desktop program"

# Dependencies: found by dpkg-shlibdeps, no Qt for the command line, Qt and its plug-ins for
# the desktop program; the version is the one the programs print.
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
grep -q 'libc6' <<<"$cli_depends" || fail "vellora-cli depends on no libc6: $cli_depends"
grep -q 'libblkid1' <<<"$cli_depends" || fail "vellora-cli depends on no libblkid1: $cli_depends"
grep -qi 'qt' <<<"$cli_depends" && fail "vellora-cli depends on Qt: $cli_depends"
for d in libqt6widgets6 libqt6help6 libqt6sql6-sqlite qt6-qpa-plugins; do
    grep -q "$d" <<<"$gui_depends" || fail "vellora-rescue does not depend on $d: $gui_depends"
done
grep -q 'vellora-cli' <<<"$gui_depends" && fail "vellora-rescue depends on vellora-cli"
for deb in "$cli_deb" "$gui_deb"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") has version $(dpkg-deb -f "$deb" Version), not $version"
    for field in Section Priority Maintainer Homepage Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field"
    done
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$gui_deb" "$root"

# The unpacked programs: their version, and the help found beside them in usr/share.
[ "$("$root/usr/bin/vellora-cli" --version)" = "vellora-cli $version" ] || fail "unpacked vellora-cli --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vellora-rescue" --version)" = "vellora-rescue $version" ] ||
    fail "unpacked vellora-rescue --version, without a display"
if found=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vellora-rescue" --check-help 2>&1); then
    [[ $found == "$root/usr/share/vellora-rescue/vellora.qhc: "* ]] ||
        fail "unpacked vellora-rescue found its help elsewhere: $found"
else
    fail "unpacked vellora-rescue does not find its help: $found"
fi
mv "$root/usr/share/vellora-rescue" "$root/usr/share/moved"
env -u DISPLAY "$root/usr/bin/vellora-rescue" --check-help >/dev/null 2>&1 &&
    fail "vellora-rescue --check-help passes without the help files"
mv "$root/usr/share/moved" "$root/usr/share/vellora-rescue"

# The validators a distribution runs.
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$build/appstream.log" 2>&1 ||
    { cat "$build/appstream.log" >&2; fail "appstreamcli validate"; }
# The menu entry starts a program of the package and shows an icon of it; the metainfo names
# that entry.
desktop=$root/usr/share/applications/$app_id.desktop
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "the menu entry starts $exec_name, which is not in usr/bin"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
    fail "the menu entry's icon $icon_name is not in the hicolor theme"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "the metainfo names another menu entry"
for page in vellora-cli vellora-rescue; do
    lint=$(zcat "$root/usr/share/man/man1/$page.1.gz" | mandoc -T lint -W all 2>&1) || true
    [ -z "$lint" ] || fail "mandoc -T lint $page.1: $lint"
done

# Every command and option vellora-cli --help lists is in the manual page; bash and fish offer
# exactly the options each command has, and the zsh completion names them.
man_text=$(zcat "$root/usr/share/man/man1/vellora-cli.1.gz" | sed 's/\\-/-/g')
bash_completion=$root/usr/share/bash-completion/completions/vellora-cli
zsh_completion=$root/usr/share/zsh/vendor-completions/_vellora-cli
fish_completion=$root/usr/share/fish/vendor_completions.d/vellora-cli.fish
bash_offers() { # what Tab offers after "vellora-cli WORD...", the last word being completed
    # shellcheck disable=SC2016
    bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
             COMP_WORDS=(vellora-cli "$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
             COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; _vellora_cli
             printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_completion" "$@" | sort -u
}
fish_offers() {
    fish -c "source $fish_completion; complete -C 'vellora-cli $*'" | cut -f1 | sort -u
}
cli=$root/usr/bin/vellora-cli
commands=$("$cli" --help | awk 'tolower($0) ~ /^subcommands:/ {on=1; next} on && NF {print $1}')
[ -n "$commands" ] || fail "vellora-cli --help lists no commands"
for command in "" $commands; do
    # shellcheck disable=SC2086
    options=$("$cli" $command --help | grep -E '^ +-' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    for option in $options; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$man_text" ||
            fail "vellora-cli.1 lacks ${command:+$command }$option"
        grep -qE -- "${option}([^a-z-]|\$)" "$zsh_completion" ||
            fail "_vellora-cli lacks ${command:+$command }$option"
    done
    # shellcheck disable=SC2086
    offered=$(bash_offers $command --)
    [ "$offered" = "$options" ] ||
        fail "bash offers after 'vellora-cli $command --':" $offered "; the options are:" $options
    offered=$(fish_offers "${command:+$command }--")
    [ "$offered" = "$options" ] ||
        fail "fish offers after 'vellora-cli $command --':" $offered "; the options are:" $options
    # Options with a fixed set of values (CLI11 prints them as TEXT:{a,b,c}).
    while read -r option values; do
        values=$(tr ',' '\n' <<<"$values" | sort)
        # shellcheck disable=SC2086
        offered=$(bash_offers $command "$option" '')
        [ "$offered" = "$values" ] || fail "bash offers for $command $option:" $offered
        offered=$(fish_offers "$command $option ")
        [ "$offered" = "$values" ] || fail "fish offers for $command $option:" $offered
        offered=$(grep -F -- "'$option=" "$zsh_completion" | grep -oE ':\([a-z ]+\)' | tr -d ':()' |
            tr ' ' '\n' | sort)
        [ "$offered" = "$values" ] || fail "zsh offers for $command $option:" $offered
    done < <("$cli" $command --help | sed -nE 's/^ +(--[a-z-]+) [A-Z]+:\{([^}]*)\}.*/\1 \2/p')
    if [ -n "$command" ]; then
        grep -qE "^\.B $command\$" <<<"$man_text" || fail "vellora-cli.1 lacks the command $command"
        for c in "$bash_completion" "$zsh_completion" "$fish_completion"; do
            grep -qw -- "$command" "$c" || fail "$(basename "$c") lacks the command $command"
        done
    fi
done
# About 15 seconds for both packages; today it reports nothing, not even information tags.
lintian --fail-on error,warning "$cli_deb" "$gui_deb" || fail "lintian"

if [ "$failures" -gt 0 ]; then
    echo "$failures packaging checks failed" >&2
    exit 1
fi
echo "Packages checked: $(basename "$cli_deb") $(du -k "$cli_deb" | cut -f1) KiB, $(basename "$gui_deb") $(du -k "$gui_deb" | cut -f1) KiB"
