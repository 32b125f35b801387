"""A GTK 3 window with one password entry, run by the desktop integration tests.

Prints "window:<id>" once shown and "text:<contents>" on every change (AT-SPI does not tell a password
entry's text). Ends when standard input closes.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    window = Gtk.Window(title="Password entry")
    entry = Gtk.Entry()
    entry.set_visibility(False)
    entry.connect("changed", lambda field: say("text:" + field.get_text()))
    window.add(entry)
    window.set_default_size(400, 40)
    window.move(100, 100)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *_: stop_when_closed())
    say("window:%d" % GdkX11.X11Window.get_xid(window.get_window()))
    Gtk.main()


def stop_when_closed():
    if sys.stdin.readline():
        return True
    Gtk.main_quit()
    return False


if __name__ == "__main__":
    main()
