#!/usr/bin/python3
"""A dictation on the test services' headless sway: the application and a text field are native Wayland
clients, the command a compositor key binding runs (`orlavine --dictation begin|end`) starts and ends the
recording, the phrase plays into the virtual microphone.

    wayland_e2e.py <build dir> <source dir>

The grim screenshot of the recording overlay goes to <build dir>/e2e-artifacts/.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from dictation_e2e import APPLICATION, ARTIFACTS, BIN, Application, end_process, start_fixture_hub, wait_for

WAYLAND = {
    "WAYLAND_DISPLAY": os.environ.get("ORLAVINE_TEST_WAYLAND_DISPLAY", ""),
    "SWAYSOCK": os.environ.get("ORLAVINE_TEST_SWAYSOCK", ""),
    "XDG_SESSION_TYPE": "wayland",
    "XDG_CURRENT_DESKTOP": "sway",
}


def wayland_environment(base):
    """base as a client of the test sway sees it: no X display, Qt's platform left to Qt."""
    environment = dict(base)
    environment.update(WAYLAND)
    for name in ("DISPLAY", "QT_QPA_PLATFORM"):
        environment.pop(name, None)
    return environment


def tool(*arguments, data=None):
    return subprocess.run(list(arguments), env=wayland_environment(os.environ), check=True, capture_output=True,
                          input=data).stdout


def swaymsg(*arguments):
    return json.loads(tool("swaymsg", "-r", *arguments))


def focused(node):
    if node.get("focused"):
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = focused(child)
        if found:
            return found
    return None


def dark_fraction(path):
    """The share of nearly black pixels in a grim screenshot of the output, saved at path."""
    tool("grim", path)
    mean = subprocess.run(["convert", path, "-colorspace", "gray", "-threshold", "20%", "-format", "%[fx:mean]",
                           "info:"], check=True, capture_output=True, text=True).stdout
    return 1.0 - float(mean)


def clipboard_types():
    return sorted(tool("wl-paste", "--list-types").decode().split())


class WaylandField:
    """TestFieldWindow as a native Wayland client, in a process of its own."""

    def __init__(self):
        environment = wayland_environment(os.environ)
        environment["QT_QPA_PLATFORM"] = "wayland"
        self.process = subprocess.Popen([os.path.join(BIN, "TestFieldWindow"), "--report-input"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                        env=environment)
        self.lines = []
        self.read_until(lambda line: line == "focus:in")

    def read_until(self, predicate):
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("the field ended; it printed " + repr(self.lines))
            self.lines.append(line.rstrip("\n"))
            if predicate(self.lines[-1]):
                return self.lines[-1]

    def barrier(self):
        """Returns once the field has handled what reached it before: it answers a line on its input."""
        self.send("select:barrier")
        self.read_until(lambda line: line == "copied")

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def text(self):
        texts = [line[len("text:"):] for line in self.lines if line.startswith("text:")]
        return texts[-1] if texts else "Hello"

    def close(self):
        self.process.stdin.close()
        self.process.wait(5)


class WaylandEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not WAYLAND["WAYLAND_DISPLAY"]:
            raise unittest.SkipTest("no test sway (tests/test-services.sh)")
        cls.scratch = tempfile.mkdtemp(prefix="orlavine-wayland-e2e-")
        cls.phrase = os.path.join(cls.scratch, "phrase.wav")
        subprocess.run(["espeak-ng", "-w", cls.phrase, "Please send the quarterly report to the team"],
                       check=True)
        cls.hub, cls.endpoint = start_fixture_hub()

    @classmethod
    def tearDownClass(cls):
        end_process(cls.hub)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_a_dictation_lands_once_in_a_wayland_field(self):
        field = WaylandField()
        application = Application(os.path.join(self.scratch, "home"), self.endpoint)
        application.environment = wayland_environment(application.environment)
        application.write_preferences({"General": {"onboardingCompleted": "true", "localOnlySetupVersion": "1"}})
        try:
            # sway 1.7 and Qt 6.4 drop the first chord a client gets from any virtual keyboard: one that
            # means nothing to a line edit goes first, until it arrives.
            for _ in range(5):
                tool("wtype", "-M", "ctrl", "-M", "shift", "v", "-m", "shift", "-m", "ctrl")
                field.barrier()
                if any(line.startswith("key:") for line in field.lines):
                    break
            # What the user had copied: plain text, HTML and the password manager's hint. A Wayland client
            # may copy only right after input of its own: the key above.
            field.send("copyrich:what was on the clipboard")
            field.read_until(lambda line: line == "copied")
            before = clipboard_types()
            self.assertIn("text/html", before)
            dark_before = dark_fraction(os.path.join(self.scratch, "before.png"))

            application.start()
            application.wait_for_log("Parakeet model ready (tdt-0.6b-v2-int8)", timeout=120)
            application.wait_for_log("Qwen cleanup model ready (", timeout=120)
            log = application.log()
            self.assertIn("session: wayland (sway)", log)
            for backend in ("shortcuts: compositor bindings", "insertion: virtual keyboard paste keys",
                            "clipboard: data-control", "overlay: layer-shell", "active application: foreign-toplevel"):
                self.assertIn(backend, log)
            # Its window opens in front, as on X11; the user goes back to the field.
            swaymsg("[pid=%d] focus" % field.process.pid)
            wait_for(lambda: focused(swaymsg("-t", "get_tree"))["app_id"] == "TestFieldWindow", 20, "the field")

            # What the user's sway bindings run (headless sway has no keyboard to press them with, and runs
            # its commands as another user here).
            started = application.count("Recording started")
            tool(APPLICATION, "--dictation", "begin")
            application.wait_for_log("Recording started", started + 1)
            os.makedirs(ARTIFACTS, exist_ok=True)
            shot = os.path.join(ARTIFACTS, "wayland-overlay-recording.png")
            # The dark card, 192 x 56 of the 1280 x 800 output, is about 1 % of its pixels.
            wait_for(lambda: dark_fraction(shot) > dark_before + 0.005, 20, "the overlay in a screenshot")
            self.assertEqual(focused(swaymsg("-t", "get_tree"))["app_id"], "TestFieldWindow")
            subprocess.run(["paplay", "--latency-msec=50", "-d", os.environ["ORLAVINE_TEST_SINK"], self.phrase],
                           check=True)
            tool(APPLICATION, "--dictation", "end")

            entries = wait_for(lambda: application.entries(), 120, "the history entry")
            transcript = entries[0]["final_transcript"]
            self.assertTrue(transcript)
            field.read_until(lambda line: line.startswith("text:"))
            self.assertEqual(field.text(), "Hello" + transcript + " ")
            wait_for(lambda: application.entries()[0]["paste_status"], 30, "the paste status")
            self.assertEqual(application.entries()[0]["paste_status"], "pasted")
            # The previous clipboard is back, every type of it; by then the paste is over, so the one text
            # change is the only one.
            wait_for(lambda: tool("wl-paste", "--no-newline", "--type", "text/html") ==
                     b"<b>what was on the clipboard</b>", 20, "the previous clipboard")
            self.assertEqual(clipboard_types(), before)
            self.assertEqual(tool("wl-paste", "--no-newline", "--type", "x-kde-passwordManagerHint"), b"secret")
            field.barrier()
            self.assertEqual([line for line in field.lines if line.startswith("text:")],
                             ["text:Hello" + transcript + " "])
        finally:
            application.stop()
            field.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
