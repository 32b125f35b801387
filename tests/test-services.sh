# Private test services: Xvfb, a session D-Bus, the AT-SPI bus, a notification service, PulseAudio
# with a null sink and a virtual microphone, and a headless sway. Each listens on a socket or display under
# one temporary directory, never on the user's own.
#
#   source tests/test-services.sh
#   orlavine_services_start     # exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, XDG_* ...
#   orlavine_services_stop      # stops every service by PID, newest first
#
# Speech reaches the virtual microphone by playing into the sink:
#   paplay --latency-msec=50 -d "$ORLAVINE_TEST_SINK" phrase.wav
#
# sway is not announced as WAYLAND_DISPLAY, so that the X11 tests stay on X11: a Wayland test sets
#   WAYLAND_DISPLAY="$ORLAVINE_TEST_WAYLAND_DISPLAY" SWAYSOCK="$ORLAVINE_TEST_SWAYSOCK"

_orlavine_services_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/service-fixtures
_orlavine_service_pids=()

_orlavine_wait_for() {
    local what=$1
    shift
    for _ in $(seq 1 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "test services: $what did not answer" >&2
    return 1
}

orlavine_services_start() {
    ORLAVINE_TEST_SERVICES=$(mktemp -d /tmp/orlavine-test-XXXXXX)
    export ORLAVINE_TEST_SERVICES
    local t=$ORLAVINE_TEST_SERVICES

    export XDG_RUNTIME_DIR=$t/xdg
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export XDG_CONFIG_HOME=$t/config XDG_DATA_HOME=$t/data XDG_STATE_HOME=$t/state XDG_CACHE_HOME=$t/cache
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"

    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$t/display" >"$t/xvfb.log" 2>&1 &
    _orlavine_service_pids+=($!)
    _orlavine_wait_for "Xvfb display number" test -s "$t/display" || return 1
    export DISPLAY=":$(head -n 1 "$t/display")"
    _orlavine_wait_for Xvfb xdpyinfo || return 1
    xset r off

    dbus-daemon --session --nofork --nopidfile --address="unix:path=$t/session_bus" >"$t/dbus.log" 2>&1 &
    _orlavine_service_pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$t/session_bus
    _orlavine_wait_for "session bus" dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
        --print-reply / org.freedesktop.DBus.ListNames || return 1

    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$t/atspi.log" 2>&1 &
    _orlavine_service_pids+=($!)
    _orlavine_wait_for "AT-SPI bus" gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress || return 1
    # Where a desktop session announces the bus: Qt 5 applications join AT-SPI only when they find it here.
    local atspi_address
    atspi_address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress | sed -e "s/^('//" -e "s/',)\$//")
    xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$atspi_address"

    export ORLAVINE_TEST_NOTIFICATIONS=$t/notifications.jsonl
    /usr/bin/python3 "$_orlavine_services_dir/notification_service.py" "$ORLAVINE_TEST_NOTIFICATIONS" \
        >"$t/notifications.log" 2>&1 &
    _orlavine_service_pids+=($!)
    _orlavine_wait_for "notification service" gdbus call --session --dest org.freedesktop.Notifications \
        --object-path /org/freedesktop/Notifications \
        --method org.freedesktop.Notifications.GetServerInformation || return 1

    sed "s|@DIR@|$t|g" "$_orlavine_services_dir/test.pa" >"$t/test.pa"
    HOME=$t pulseaudio -n -F "$t/test.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target="file:$t/pulse.log" >/dev/null 2>&1 &
    _orlavine_service_pids+=($!)
    export PULSE_SERVER=unix:$t/pulse.sock
    export ORLAVINE_TEST_SINK=vsink ORLAVINE_TEST_MIC=vmic
    _orlavine_wait_for PulseAudio pactl info || return 1

    _orlavine_sway_start "$t" || return 1

    export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    echo "test services: DISPLAY=$DISPLAY, sway at $ORLAVINE_TEST_WAYLAND_DISPLAY under $t"
}

# sway refuses to run as root: it runs as nobody in a runtime folder of its own, which the tests (root)
# reach through the absolute socket paths.
_orlavine_sway_start() {
    local t=$1 runtime=$1/sway
    chmod 711 "$t"
    mkdir -m 700 "$runtime"
    cp "$_orlavine_services_dir/sway.config" "$runtime/config"
    chown -R 65534:65534 "$runtime"
    export ORLAVINE_TEST_SWAYSOCK=$runtime/ipc.sock
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" SWAYSOCK="$ORLAVINE_TEST_SWAYSOCK" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$runtime/config" >"$t/sway.log" 2>&1 &
    _orlavine_service_pids+=($!)
    _orlavine_wait_for sway swaymsg -s "$ORLAVINE_TEST_SWAYSOCK" -t get_version || return 1
    # sway names its socket itself (wayland-1 in a fresh runtime folder).
    local socket
    for socket in "$runtime"/wayland-*; do
        [[ -S $socket ]] && export ORLAVINE_TEST_WAYLAND_DISPLAY=$socket
    done
    [[ -n ${ORLAVINE_TEST_WAYLAND_DISPLAY:-} ]] || { echo "test services: sway has no socket" >&2; return 1; }
}

orlavine_services_stop() {
    local i
    for ((i = ${#_orlavine_service_pids[@]} - 1; i >= 0; i--)); do
        kill "${_orlavine_service_pids[i]}" 2>/dev/null
        wait "${_orlavine_service_pids[i]}" 2>/dev/null
    done
    _orlavine_service_pids=()
    unset ORLAVINE_TEST_WAYLAND_DISPLAY ORLAVINE_TEST_SWAYSOCK
    [[ -n "${ORLAVINE_TEST_SERVICES:-}" && -d "$ORLAVINE_TEST_SERVICES" ]] && rm -rf "$ORLAVINE_TEST_SERVICES"
    return 0
}
