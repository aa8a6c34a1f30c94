#!/usr/bin/env bash
# The program on a framed desktop: Xvfb at 1024x768 and at 1920x1080 with openbox.
#   - The exchange log opens beside or below the main window's frame, touching it and never under
#     it, and both frames lie within the screen.
#   - A message box shown before the main window opens (the listening port is taken) takes the
#     keyboard at once: Return answers it.
# Exits 77 (skipped) where Xvfb or openbox cannot run.
set -uo pipefail
program=$(realpath "${1:?usage: desktop_windows_test.sh PROGRAM}")
# The program draws on the X server, whatever the test run asks of the other tests.
export QT_QPA_PLATFORM=xcb
# In a sanitizer build: the X keyboard library copies a name out of a server reply with strndup,
# bounded by its length but with no terminating zero in the reply, which the strict string check
# takes for an overrun.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
for tool in Xvfb openbox xdotool xwininfo python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

work=$(mktemp -d /tmp/tlk_desktop_XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
    [ -n "${DISPLAY:-}" ] && command -v import >/dev/null &&
        import -window root "$work/../tlk_desktop_failure_$(date +%s%N).png" 2>/dev/null
}

# Starts Xvfb with a window manager on a free display of the given size; 1 when it cannot.
start_desktop() {
    local size=$1 display
    for display in $(seq 140 180); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] && continue
        Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        pids+=("$xvfb")
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$display" ] && break
            kill -0 "$xvfb" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$display" ]; then
            export DISPLAY=":$display"
            openbox >"$work/openbox.log" 2>&1 &
            pids+=("$!")
            sleep 1
            return 0
        fi
    done
    return 1
}

stop_desktop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    pids=()
}

# "x y width height" of the window manager's frame around the client window $1: the top-level
# ancestor of the client below the root.
frame_of() {
    local id=$1 parent root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for _ in $(seq 10); do
        parent=$(xwininfo -tree -id "$id" | awk '/Parent window id:/ {print $4}')
        [ -z "$parent" ] || [ "$((parent))" = "$((root))" ] && break
        id=$parent
    done
    xwininfo -id "$id" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# The client window whose title is $1, waiting up to 10 s for it to be mapped.
window_named() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# A program folder (the program reads "net.cfg" beside itself) whose settings name no serial port
# and listen on the given port.
make_folder() {
    local folder=$1 listen=$2
    mkdir -p "$folder"
    cp "$program" "$folder/tlk"
    printf '%s\r\n' /nonexistent/port RS232 9600 "" 1 "127.0.0.1:$listen" 0 20 3 RTU 0 \
        "" "" "" "" 1 SavBeLo 1.6 151 >"$folder/net.cfg"
}

check_placement() {
    local size=$1 folder="$work/placement-$1"
    start_desktop "$size" || { echo "skipped: Xvfb does not start"; exit 77; }
    # A free port, so that no other program's listening socket gets in the way.
    make_folder "$folder" "$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    "$folder/tlk" >"$folder/program.log" 2>&1 &
    local prog=$!
    pids+=("$prog")
    local main log
    main=$(window_named "Modbus Telkora  V5.30") || fail "$size: no main window"
    log=$(window_named "InfoLine") || fail "$size: no exchange log"
    if [ -n "$main" ] && [ -n "$log" ]; then
        sleep 1.5  # the program settles its windows once the frames are known
        local screen mainFrame logFrame
        screen=$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
        mainFrame=$(frame_of "$main")
        logFrame=$(frame_of "$log")
        echo "$size: screen $screen, main frame $mainFrame, log frame $logFrame"
        python3 - "$screen" "$mainFrame" "$logFrame" <<'PY' || fail "$size: placement"
import sys
sw, sh = map(int, sys.argv[1].split())
m = list(map(int, sys.argv[2].split()))
l = list(map(int, sys.argv[3].split()))
def inside(r):
    return r[0] >= 0 and r[1] >= 0 and r[0] + r[2] <= sw and r[1] + r[3] <= sh
def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]
ok = True
for name, r in (("main", m), ("log", l)):
    if not inside(r):
        print(f"the {name} frame {r} leaves the screen {sw}x{sh}"); ok = False
if overlap(m, l):
    print(f"the frames overlap: main {m}, log {l}"); ok = False
# Placed by the real frames, the log's frame begins where the main window's ends.
elif l[0] != m[0] + m[2] and l[1] != m[1] + m[3]:
    print(f"the log frame {l} does not touch the main frame {m}"); ok = False
sys.exit(0 if ok else 1)
PY
    fi
    stop_desktop
}

check_startup_box() {
    local folder="$work/box"
    start_desktop 1024x768 || { echo "skipped: Xvfb does not start"; exit 77; }
    # A port already taken: the program cannot listen and says so before its window opens.
    python3 -c 'import socket,time,sys
s=socket.socket(); s.bind(("0.0.0.0",0)); s.listen(1); print(s.getsockname()[1]); sys.stdout.flush(); time.sleep(120)' \
        >"$work/taken-port" &
    pids+=("$!")
    for _ in $(seq 50); do [ -s "$work/taken-port" ] && break; sleep 0.1; done
    make_folder "$folder" "$(head -n 1 "$work/taken-port")"
    "$folder/tlk" >"$folder/program.log" 2>&1 &
    pids+=("$!")
    local box
    box=$(window_named "Telkora") || fail "no message box about the port"
    if [ -n "$box" ]; then
        sleep 1
        # The key goes to whatever window has the keyboard, as a user's key would.
        xdotool key Return
        local gone=0
        for _ in $(seq 30); do
            xdotool search --onlyvisible --name '^Telkora$' >/dev/null 2>&1 || { gone=1; break; }
            sleep 0.1
        done
        [ "$gone" = 1 ] || fail "Return did not answer the message box shown at start-up"
    fi
    stop_desktop
}

check_placement 1024x768
check_placement 1920x1080
check_startup_box
[ "$failures" = 0 ] || exit 1
echo "desktop windows: all checks passed"
