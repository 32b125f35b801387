#!/usr/bin/env bash
# Runs a command on test services of its own with a window manager (openbox), so that real applications
# are placed, focused and activated as on a desktop without disturbing the tests that share the others.
#
#   with_window_manager.sh <command> [arguments...]
set -uo pipefail
source "$(dirname "$0")/../test-services.sh"
orlavine_services_start || exit 1
openbox >"$ORLAVINE_TEST_SERVICES/openbox.log" 2>&1 &
window_manager=$!
# Ready once it has taken the window manager's selection; a busy machine can take many seconds.
ready=false
for _ in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        ready=true
        break
    fi
    kill -0 "$window_manager" 2>/dev/null || break
    sleep 0.1
done
if $ready; then
    "$@"
    status=$?
else
    echo "openbox did not take the display (see $ORLAVINE_TEST_SERVICES/openbox.log)" >&2
    cat "$ORLAVINE_TEST_SERVICES/openbox.log" >&2
    status=1
fi
kill "$window_manager"
wait "$window_manager" 2>/dev/null
orlavine_services_stop
exit $status
