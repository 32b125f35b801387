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
# Ready once it has taken the window manager's selection.
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
"$@"
status=$?
kill "$window_manager"
wait "$window_manager" 2>/dev/null
orlavine_services_stop
exit $status
