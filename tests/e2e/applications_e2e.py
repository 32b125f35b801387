#!/usr/bin/python3
"""Dictating into real applications under a window manager: Mousepad (GTK 3) and its Save As dialog,
gnome-text-editor (GTK 4), a stock xterm, xfce4-terminal (VTE) and Emacs.

    with_window_manager.sh applications_e2e.py <build dir> <source dir>

For each application: the text arrives exactly once, the clipboard (and the primary selection where the
paste uses it) comes back with every target, and the overlay stands within a line of the caret that AT-SPI
gave before the press. Editors are read back through AT-SPI; terminals and Emacs write what they receive to
a file. Then, while the text is transcribed, the user switches windows, opens a new tab in the same window,
or closes the window dictated into: nothing is pasted anywhere. Each application starts once.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dictation_e2e as e2e

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
SCREEN_WIDTH = 1280
PANEL_WIDTH, PANEL_GAP, MARGIN = 200, 12, 8
# The selection protocol's own targets: no data of the owner's.
PROTOCOL_TARGETS = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"}


def probe(*arguments):
    answer = subprocess.run(["/usr/bin/python3", PROBE, *map(str, arguments)], capture_output=True, text=True,
                            timeout=60)
    return json.loads(answer.stdout) if answer.stdout.strip() else None


def windows_of(pid):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                          capture_output=True, text=True).stdout.split()


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


def activate(window):
    e2e.wait_for(lambda: e2e.xdotool("windowactivate", "--sync", window) is not None and
                 active_window() == window, 20, "window " + window + " in front")


def selection(name, target):
    return subprocess.run(["xclip", "-o", "-selection", name, "-t", target], capture_output=True,
                          timeout=10).stdout


def offered(name):
    """Each target the selection's owner offers, with its data."""
    targets = selection(name, "TARGETS").decode().split()
    return {target: selection(name, target) for target in targets if target not in PROTOCOL_TARGETS}


def read_file(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return handle.read()
    except FileNotFoundError:
        return ""


class Target:
    """One application, started once, with one window to dictate into."""

    def __init__(self, name, command, reads_file=False, application_id=None, primary=False, caret=True):
        self.name = name
        self.command = command
        self.reads_file = reads_file
        # xterm and Emacs tell AT-SPI nothing: their overlay goes to the pointer.
        self.has_caret = caret
        self.application_id = application_id
        self.primary = primary
        self.process = None
        self.window = None
        self.file = None

    def start(self, scratch):
        self.file = os.path.join(scratch, self.name + ".received")
        command = [part.replace("@FILE@", self.file) for part in self.command]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A busy machine takes its time to map the window and to register the application on AT-SPI.
        self.window = e2e.wait_for(lambda: windows_of(self.process.pid), 120, self.name + "'s window")[-1]
        activate(self.window)
        if self.reads_file:
            e2e.wait_for(lambda: os.path.exists(self.file), 60, self.name + "'s file")
        else:
            e2e.wait_for(lambda: probe("text", self.process.pid) is not None, 120, self.name + "'s text")

    def text(self):
        if self.reads_file:
            return read_file(self.file)
        # A terminal's text runs on in empty lines.
        return (probe("text", self.process.pid) or "").rstrip("\n")

    def caret(self):
        geometry = e2e.window_geometry(self.window)
        return probe("caret", self.process.pid, geometry["X"], geometry["Y"])

    def stop(self):
        e2e.end_process(self.process)


EMACS_RECEIVES = ("(progn (write-region \"\" nil \"@FILE@\") (with-current-buffer (get-buffer-create \"dictation\")"
                  " (add-hook 'after-change-functions"
                  " (lambda (&rest _) (write-region nil nil \"@FILE@\" nil 'silent)) nil t))"
                  " (switch-to-buffer \"dictation\"))")
CAT_TO_FILE = "stty -icanon min 1; exec cat > \"$0\""

TARGETS = [
    Target("mousepad", ["mousepad", "--disable-server"], application_id="org.xfce.mousepad"),
    # GTK 4: it never says that its text took the focus in the window it opens with.
    Target("gnome-text-editor", ["gnome-text-editor", "--standalone"], application_id="org.gnome.TextEditor"),
    Target("xterm", ["xterm", "-e", "sh", "-c", CAT_TO_FILE, "@FILE@"], reads_file=True, application_id="XTerm",
           primary=True, caret=False),
    Target("xfce4-terminal", ["xfce4-terminal", "--disable-server", "-x", "sh", "-c", CAT_TO_FILE, "@FILE@"],
           reads_file=True),
    Target("emacs", ["emacs", "-Q", "--eval", EMACS_RECEIVES], reads_file=True, application_id="Emacs",
           primary=True, caret=False),
]


class ApplicationsEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="orlavine-applications-")
        cls.phrase = os.path.join(cls.scratch, "phrase.wav")
        subprocess.run(["espeak-ng", "-w", cls.phrase, "Please send the quarterly report to the team"],
                       check=True)
        # A second Mousepad would take the first one's open session for a crash and ask to restore it.
        subprocess.run(["gsettings", "set", "org.xfce.mousepad.preferences.file", "session-restore", "never"],
                       check=True)
        cls.hub, endpoint = e2e.start_fixture_hub()
        cls.application = e2e.Application(os.path.join(cls.scratch, "orlavine"), endpoint)
        cls.application.write_preferences({
            "General": {"onboardingCompleted": "true", "localOnlySetupVersion": "1"}})
        cls.application.start()
        cls.application.wait_for_log("Parakeet model ready (tdt-0.6b-v2-int8)", timeout=120)
        cls.application.wait_for_log("Qwen cleanup model ready (", timeout=120)
        # The owner of what the user had copied and selected: a Qt window of its own, never focused.
        cls.owner = e2e.TextField()
        cls.started = []

    @classmethod
    def tearDownClass(cls):
        for target in cls.started:
            target.stop()
        cls.owner.close()
        cls.application.stop()
        cls.hub.stdin.close()
        cls.hub.terminate()
        cls.hub.wait()

    def start(self, target):
        target.start(self.scratch)
        self.started.append(target)
        return target

    def notices(self):
        return read_file(os.environ["ORLAVINE_TEST_NOTIFICATIONS"])

    def copy(self, command):
        self.owner.process.stdin.write(command + "\n")
        self.owner.process.stdin.flush()
        self.assertEqual(self.owner.process.stdout.readline().strip(), "copied")

    def hold_and_speak(self):
        """Holds push-to-talk while the phrase plays; the overlay's geometry while recording."""
        started = self.application.count("Recording started")
        e2e.xdotool("keydown", e2e.PUSH_TO_TALK)
        try:
            self.application.wait_for_log("Recording started", started + 1)
            overlay = e2e.wait_for(lambda: e2e.visible_windows("Orlavine overlay"), what="the overlay")
            time.sleep(0.3)
            geometry = e2e.window_geometry(overlay[0])
            subprocess.run(["paplay", "--latency-msec=50", "-d", os.environ["ORLAVINE_TEST_SINK"], self.phrase],
                           check=True)
        finally:
            e2e.xdotool("keyup", e2e.PUSH_TO_TALK)
        return geometry

    def new_entry(self, count):
        return e2e.wait_for(lambda: self.application.entries()[count:], 120, "the history entry")[0]

    def assert_near_the_caret(self, overlay, caret, name):
        # Centred under the caret and 12 points below it, kept inside the screen; a line's height of
        # slack for the toolkits' rounding of the caret.
        line = caret["height"]
        x = caret["x"] + caret["width"] / 2 - PANEL_WIDTH / 2
        x = max(MARGIN, min(SCREEN_WIDTH - PANEL_WIDTH - MARGIN, x))
        y = caret["y"] + caret["height"] + PANEL_GAP
        self.assertLessEqual(abs(overlay["X"] - x), line, name + ": overlay " + str(overlay) + ", caret " +
                             str(caret))
        self.assertLessEqual(abs(overlay["Y"] - y), line, name + ": overlay " + str(overlay) + ", caret " +
                             str(caret))

    def test_each_application_gets_the_text_once_and_the_user_keeps_the_clipboard(self):
        for target in TARGETS:
            with self.subTest(target.name):
                self.start(target)
                self.dictate_into(target)
        self.dictate_into_mousepads_save_as_dialog()
        self.window_switched_before_the_paste()
        self.field_switched_before_the_paste()
        self.window_closed_before_the_paste()

    def dictate_into(self, target):
        self.copy("copyrich:what was on the clipboard")
        self.copy("select:what was selected")
        clipboard_before = offered("clipboard")
        primary_before = offered("primary")
        self.assertIn("x-kde-passwordManagerHint", clipboard_before)
        activate(target.window)
        if not target.reads_file:
            # The caret stands after a character: AT-SPI gives no extents in an empty text.
            typed = target.text() + "Dear team, "
            e2e.xdotool("type", "Dear team, ")
            e2e.wait_for(lambda: target.text() == typed, 20, target.name + " to take the typed words")
        text_before = target.text()
        caret = target.caret() if target.has_caret else None
        if target.has_caret:
            self.assertIsNotNone(caret, target.name + " tells AT-SPI where its caret is")
        count = len(self.application.entries())

        overlay = self.hold_and_speak()
        e2e.screenshot("applications-" + target.name + ".png")
        entry = self.new_entry(count)
        self.assertEqual(entry["paste_status"], "pasted", target.name)
        if target.application_id:
            self.assertEqual(entry["target_bundle_id"], target.application_id)
        expected = text_before + entry["final_transcript"] + " "
        e2e.wait_for(lambda: target.text() == expected, 20, target.name + " to hold " + repr(expected))
        time.sleep(0.5)
        self.assertEqual(target.text(), expected, target.name + ": the text arrives once")
        e2e.wait_for(lambda: offered("clipboard") == clipboard_before, 10, "the clipboard with every target")
        if target.primary:
            e2e.wait_for(lambda: offered("primary") == primary_before, 10, "the primary selection")
        if caret:
            self.assert_near_the_caret(overlay, caret, target.name)
        return entry

    def dictate_into_mousepads_save_as_dialog(self):
        mousepad = TARGETS[0]
        activate(mousepad.window)
        e2e.xdotool("key", "ctrl+shift+s")
        dialog = e2e.wait_for(lambda: [window for window in windows_of(mousepad.process.pid)
                                       if window != mousepad.window], 20, "the Save As dialog")[-1]
        chooser = Target("mousepad-save-as", [], application_id="org.xfce.mousepad")
        chooser.process, chooser.window = mousepad.process, dialog
        # The file name comes selected: the caret goes to its end, so that the text is added, not replacing it.
        activate(dialog)
        e2e.xdotool("key", "End")
        try:
            self.dictate_into(chooser)
        finally:
            activate(dialog)
            e2e.xdotool("key", "Escape")

    def hold_with_the_worker_stopped(self, target, meanwhile):
        """Dictates into target while the engine worker is stopped, runs meanwhile, then lets it go on."""
        engines = e2e.wait_for(self.application.engine_pids, what="the engine worker")
        activate(target.window)
        built = self.application.count("PERF process clientBuilt")
        count = len(self.application.entries())
        notices = self.notices().count("no longer in front")
        os.kill(engines[0], signal.SIGSTOP)
        try:
            self.hold_and_speak()
            self.application.wait_for_log("PERF process clientBuilt", built + 1)
            meanwhile()
        finally:
            os.kill(engines[0], signal.SIGCONT)
        entry = self.new_entry(count)
        self.assertEqual(entry["paste_status"], "clipboard_only")
        e2e.wait_for(lambda: self.notices().count("no longer in front") > notices, 10, "the notice")
        self.assertEqual(e2e.clipboard(), entry["final_transcript"] + " ", "the text is on the clipboard")
        return entry

    def window_switched_before_the_paste(self):
        mousepad, editor = TARGETS[0], TARGETS[1]
        others = {other.name: other.text() for other in (mousepad, editor)}
        self.hold_with_the_worker_stopped(mousepad, lambda: activate(editor.window))
        time.sleep(1)
        for other in (mousepad, editor):
            self.assertEqual(other.text(), others[other.name], other.name + " was not pasted into")

    def field_switched_before_the_paste(self):
        """A new tab of the same window takes the focus."""
        mousepad = TARGETS[0]
        before = mousepad.text()

        def open_a_tab():
            e2e.xdotool("key", "ctrl+n")
            e2e.wait_for(lambda: mousepad.text() == "", 30, "the new tab's text to take the focus")

        self.hold_with_the_worker_stopped(mousepad, open_a_tab)
        time.sleep(1)
        self.assertEqual(mousepad.text(), "", "the new tab was not pasted into")
        e2e.xdotool("key", "ctrl+w")
        e2e.wait_for(lambda: mousepad.text() == before, 30, "the first tab back, as it was")

    def window_closed_before_the_paste(self):
        """The window dictated into closes, and another one gets the focus."""
        closing = self.start(Target("mousepad-closing", ["mousepad", "--disable-server"]))
        others = [other for other in self.started if other is not closing]
        texts = {other.name: other.text() for other in others}

        def close():
            # An empty document quits without asking to save it.
            e2e.xdotool("key", "ctrl+q")
            e2e.wait_for(lambda: closing.process.poll() is not None, 60, "the Mousepad dictated into to quit")
            e2e.wait_for(lambda: active_window() not in ("", closing.window), 60, "another window in front")

        self.hold_with_the_worker_stopped(closing, close)
        self.started.remove(closing)
        time.sleep(1)
        for other in others:
            self.assertEqual(other.text(), texts[other.name], other.name + " was not pasted into")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
