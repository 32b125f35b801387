#!/usr/bin/python3
"""What AT-SPI says of an application's focused text, as a fresh client sees it (no stale cache).

    atspi_probe.py caret <pid> <window x> <window y>   # {"x":..,"y":..,"width":..,"height":..} or null
    atspi_probe.py text <pid>                          # the focused text's contents as JSON, or null

The caret is the character before it, on the screen; GTK 4 answers only relative to its window, which
stands at <window x>, <window y>. Without a focused text, an editable one that is showing answers: a key
grab takes the focus away for as long as it lasts.
"""
import json
import warnings
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)


def texts(accessible, depth=0):
    """Every editable text and terminal of the subtree, with how well each fits: focused, showing."""
    found = []
    try:
        states = accessible.get_state_set()
        role = accessible.get_role_name()
    except Exception:  # gone meanwhile
        return found
    if role in ("menu", "menu bar", "tool bar"):
        return found
    if accessible.get_text_iface() is not None and (states.contains(Atspi.StateType.EDITABLE) or
                                                    role == "terminal"):
        rank = (not states.contains(Atspi.StateType.FOCUSED), not states.contains(Atspi.StateType.SHOWING))
        found.append((rank, accessible))
    if depth < 60:
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is not None:
                found.extend(texts(child, depth + 1))
    return found


def focused_text(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
        except Exception:  # gone meanwhile, or not answering
            continue
        candidates = sorted(texts(application), key=lambda pair: pair[0])
        if candidates:
            return application, candidates[0][1]
    return None, None


def caret(pid, window_x, window_y):
    application, accessible = focused_text(pid)
    if accessible is None:
        return None
    text = accessible.get_text_iface()
    offset = max(text.get_caret_offset() - 1, 0)
    if application.get_toolkit_name().lower() == "gtk" and application.get_toolkit_version().startswith("4."):
        extents = text.get_character_extents(offset, Atspi.CoordType.WINDOW)
        extents.x += window_x
        extents.y += window_y
    else:
        extents = text.get_character_extents(offset, Atspi.CoordType.SCREEN)
    if extents.width <= 0 or extents.height <= 0:
        return None
    return {"x": extents.x, "y": extents.y, "width": extents.width, "height": extents.height}


def contents(pid):
    _, accessible = focused_text(pid)
    if accessible is None:
        return None
    text = accessible.get_text_iface()
    return text.get_text(0, text.get_character_count())


if __name__ == "__main__":
    command, pid = sys.argv[1], int(sys.argv[2])
    if command == "caret":
        print(json.dumps(caret(pid, int(sys.argv[3]), int(sys.argv[4]))))
    else:
        print(json.dumps(contents(pid)))
