#!/usr/bin/env bash
# Installs a build tree into a temporary prefix (with a space in its name)
# and checks what a Linux desktop needs of it: every file in its place, the
# desktop entry valid and starting the installed program, the MIME file
# taken by the MIME database, and the installed program's Help menu handing
# the desktop the guide and the licence installed with it. The program runs
# on an X server of its own, with xdg-open replaced by a recorder.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$1"
SOURCE="$2"
WORK="$(mktemp -d)"
PREFIX="$WORK/pre fix"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Polls until the command succeeds; false after about timeout seconds.
wait_for() {
    local timeout="$1"
    shift
    local end=$((SECONDS + timeout))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"

# The tree.
[ -x "$PREFIX/bin/decimora" ] || fail "bin/decimora is missing or not executable"
cmp -s "$SOURCE/LICENSE" "$PREFIX/share/decimora/LICENSE" || fail "share/decimora/LICENSE differs from LICENSE"
GUIDE="$PREFIX/share/decimora/guide/index.html"
if [ -f "$GUIDE" ]; then
    for picture in $(grep -o 'src="[^"]*"' "$GUIDE" | sed 's/^src="//; s/"$//'); do
        [ -f "$PREFIX/share/decimora/guide/$picture" ] || fail "the guide's picture $picture is missing"
    done
else
    fail "share/decimora/guide/index.html is missing"
fi
png_size() {  # width and height from the PNG header
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}
for size in 16 22 24 32 48 64 128 256; do
    icon="$PREFIX/share/icons/hicolor/${size}x${size}/apps/decimora.png"
    if [ ! -f "$icon" ]; then
        fail "the ${size}x${size} icon is missing"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        fail "the ${size}x${size} icon is $(png_size "$icon")"
    fi
done

# The desktop entry.
ENTRY="$PREFIX/share/applications/decimora.desktop"
if [ -f "$ENTRY" ]; then
    report="$(desktop-file-validate "$ENTRY" 2>&1)" || fail "desktop-file-validate refuses the entry"
    [ -z "$report" ] || fail "desktop-file-validate: $report"
    grep -qxF "Exec=\"$PREFIX/bin/decimora\" %f" "$ENTRY" || fail "Exec does not start the installed program with the file: $(grep '^Exec=' "$ENTRY")"
    grep -qx 'MimeType=model/obj;model/stl;model/x-ply;' "$ENTRY" || fail "MimeType: $(grep '^MimeType=' "$ENTRY")"
    grep -qx 'Icon=decimora' "$ENTRY" || fail "Icon: $(grep '^Icon=' "$ENTRY")"
else
    fail "share/applications/decimora.desktop is missing"
fi

# The MIME file.
if [ -f "$PREFIX/share/mime/packages/decimora.xml" ]; then
    report="$(XDG_DATA_DIRS="$PREFIX/share:/usr/share" update-mime-database "$PREFIX/share/mime" 2>&1)" ||
        fail "update-mime-database refuses decimora.xml"
    [ -z "$report" ] || fail "update-mime-database: $report"
    grep -q '^[0-9]*:model/x-ply:\*\.ply$' "$PREFIX/share/mime/globs2" || fail "*.ply is not model/x-ply"
else
    fail "share/mime/packages/decimora.xml is missing"
fi

# The Help menu of the installed program.
mkdir -p "$WORK/stub" "$WORK/config/Orvelan"
cat >"$WORK/stub/xdg-open" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$WORK/opened"
EOF
chmod +x "$WORK/stub/xdg-open"
# No update check: nothing but the Help menu is to reach the desktop.
printf '[updater]\ncheck=false\n' >"$WORK/config/Orvelan/Decimora.conf"

# -noreset: the probe below leaves as the last client, and a reset then could turn the program away.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
wait_for 30 test -s "$WORK/display" || { fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"
# The number can come before the server takes clients.
wait_for 30 xdotool getdisplaygeometry >/dev/null 2>&1 || { fail "Xvfb took no clients"; exit 1; }
PATH="$WORK/stub:$PATH" XDG_CONFIG_HOME="$WORK/config" QT_QPA_PLATFORM=xcb \
    "$PREFIX/bin/decimora" >"$WORK/program.log" 2>&1 &
PROGRAM=$!
PIDS+=("$PROGRAM")
shown() {
    kill -0 "$PROGRAM" 2>/dev/null || return 0
    window="$(xdotool search --onlyvisible --name '^Decimora Vexo Lite$' | head -n1)" && [ -n "$window" ]
}
wait_for 60 shown && [ -n "${window:-}" ] || {
    fail "the installed program showed no window: $(cat "$WORK/program.log"; xwininfo -root -tree)"
    exit 1
}
xdotool windowfocus --sync "$window"

opened_count() { if [ -f "$WORK/opened" ]; then wc -l <"$WORK/opened"; else echo 0; fi; }
visible_windows() { xdotool search --onlyvisible --pid "$PROGRAM" 2>/dev/null | sort; }
# A key can reach the window before it takes keys: press again until it acts.
press_f1() {
    xdotool key F1
    wait_for 1 test "$(opened_count)" -ge 1
}
# Alt+H opens the Help menu; a click on its second item, License Agreement,
# a third of the way down (the keys of the menu, unlike a click, can arrive
# before it takes them).
menu_shown() {
    popup="$(comm -13 "$WORK/windows" <(visible_windows) | tail -n1)"
    [ -n "$popup" ]
}
open_license() {
    visible_windows >"$WORK/windows"
    xdotool key alt+h
    wait_for 2 menu_shown || return 1
    eval "$(xdotool getwindowgeometry --shell "$popup")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) click 1
    wait_for 2 test "$(opened_count)" -gt "$guides" && return 0
    # Still open: close it, so that the next Alt+H opens it again.
    xdotool key Escape
    return 1
}
wait_for 60 press_f1 || fail "Help > User Guide handed nothing to the desktop"
guides="$(opened_count)"
wait_for 60 open_license || fail "Help > License Agreement handed nothing to the desktop"

# Each line is a file URL; the first one or more are the guide's, the last the licence's.
decode() { printf '%b' "${1//%/\\x}"; }
check_opened() {
    local url="$1" expected="$2" what="$3" path
    path="$(decode "${url#file://}")"
    [ "$path" = "$expected" ] || fail "$what opened '$url', not $expected"
    [ -f "$path" ] || fail "$what opened '$path', which does not exist"
}
if [ -f "$WORK/opened" ]; then
    check_opened "$(head -n1 "$WORK/opened")" "$PREFIX/share/decimora/guide/index.html" "Help > User Guide"
    check_opened "$(tail -n1 "$WORK/opened")" "$PREFIX/share/decimora/LICENSE" "Help > License Agreement"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "the installed tree, its desktop entry, MIME file, icons, guide and licence are in order"
