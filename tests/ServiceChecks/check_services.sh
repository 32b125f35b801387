#!/usr/bin/env bash
# Proves one private test service answers; run by ctest under tests/test-services.sh.
set -euo pipefail
service=$1
: "${ORLAVINE_TEST_SERVICES:?the test services are not running: source tests/test-services.sh and call orlavine_services_start}"
work=$(mktemp -d "$ORLAVINE_TEST_SERVICES/check-$service-XXXXXX")

case "$service" in
display)
    xdpyinfo | grep "dimensions:    1280x800 pixels"
    ;;
session_bus)
    [[ "$DBUS_SESSION_BUS_ADDRESS" == "unix:path=$ORLAVINE_TEST_SERVICES/"* ]]
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId | grep -q string
    ;;
atspi)
    address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress)
    [[ "$address" == *unix:* ]]
    ;;
notifications)
    gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
        --method org.freedesktop.Notifications.Notify check 0 "" "Service check" "body" "[]" "{}" 1000 >/dev/null
    grep -q '"summary": "Service check"' "$ORLAVINE_TEST_NOTIFICATIONS"
    ;;
pulseaudio)
    [[ "$PULSE_SERVER" == "unix:$ORLAVINE_TEST_SERVICES/"* ]]
    espeak-ng -w "$work/phrase.wav" "The quick brown fox jumps over the lazy dog"
    parecord --device="$ORLAVINE_TEST_MIC" --rate=16000 --channels=1 --format=s16le --latency-msec=20 \
        --file-format=wav "$work/recorded.wav" &
    recorder=$!
    sleep 0.5
    paplay --latency-msec=50 -d "$ORLAVINE_TEST_SINK" "$work/phrase.wav"
    sleep 0.3
    kill -INT "$recorder"
    wait "$recorder" || true
    rms=$(sox "$work/recorded.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
    echo "recorded RMS amplitude: $rms"
    awk -v rms="$rms" 'BEGIN { exit !(rms > 0.01) }'
    ;;
sway)
    [[ "$ORLAVINE_TEST_WAYLAND_DISPLAY" == "$ORLAVINE_TEST_SERVICES/"* ]]
    swaymsg -s "$ORLAVINE_TEST_SWAYSOCK" -t get_outputs | grep -q '"current_mode"'
    [[ "$(stat -c %u "$ORLAVINE_TEST_WAYLAND_DISPLAY")" != 0 ]]
    WAYLAND_DISPLAY=$ORLAVINE_TEST_WAYLAND_DISPLAY wl-copy "service check"
    [[ "$(WAYLAND_DISPLAY=$ORLAVINE_TEST_WAYLAND_DISPLAY wl-paste --no-newline)" == "service check" ]]
    WAYLAND_DISPLAY=$ORLAVINE_TEST_WAYLAND_DISPLAY wl-copy --clear
    ;;
*)
    echo "unknown service $service" >&2
    exit 2
    ;;
esac
echo "$service answers"
