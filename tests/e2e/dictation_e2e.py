#!/usr/bin/python3
"""Hold the shortcut, speak, release: the whole application under the private test services.

    dictation_e2e.py <build dir> <source dir>

Runs the real orlavine binary with the tiny fixture models served by the local hub, a tray (trayer), a
text field in a second process, espeak-ng speech played into the virtual microphone and xdotool for the
keyboard. Screenshots go to <build dir>/e2e-artifacts/. The application is <build dir>/bin/orlavine, or the
one in the folder ORLAVINE_E2E_BIN names (/usr/bin for the installed package); the test's helper programs
always come from the build.
"""
import configparser
import os
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
BIN = os.path.join(BUILD, "bin")
APPLICATION = os.path.join(os.path.realpath(os.environ.get("ORLAVINE_E2E_BIN", BIN)), "orlavine")
ARTIFACTS = os.path.join(BUILD, "e2e-artifacts")
SPEECH_REPO = "mlx-community/parakeet-tdt-0.6b-v2"
# The fixture hub's one commit of the speech repository: the pinned short commit, made full.
SPEECH_COMMIT = "8ae1553" + "0" * 33
QWEN_REPO = "mlx-community/Qwen2.5-0.5B-Instruct-4bit"
QWEN_REVISION = "a5339a4131f135d0fdc6a5c8b5bbed2753bbe0f3"
PUSH_TO_TALK = "ctrl+super+x"
TOGGLE = "ctrl+alt+r"


def wait_for(predicate, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True, text=True).stdout


def end_process(process):
    """Terminates a process that may still run, killing it when it does not end in time."""
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_fixture_hub():
    """The local model hub serving the tiny fixture models: its process and its address."""
    speech = os.path.join(BUILD, "tests", "engines", "speech", "fixtures", "speaking")
    qwen = os.path.join(BUILD, "tests", "engines", "llm", "tiny-qwen2")
    hub = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SOURCE, "tests", "engines", "hub", "fixture_hub.py"),
         "--repo", SPEECH_REPO + "=" + speech, "--repo", QWEN_REPO + "=" + qwen,
         "--commit", QWEN_REPO + "=" + QWEN_REVISION, "--commit", SPEECH_REPO + "=" + SPEECH_COMMIT],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return hub, "http://127.0.0.1:" + hub.stdout.readline().strip()


class Application:
    """One orlavine process with private folders."""

    def __init__(self, home, hub_endpoint):
        self.home = home
        self.environment = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            self.environment[name] = os.path.join(home, name.lower())
            os.makedirs(self.environment[name], exist_ok=True)
        self.environment["TMPDIR"] = os.path.join(home, "tmp")
        os.makedirs(self.environment["TMPDIR"], exist_ok=True)
        self.environment["HF_ENDPOINT"] = hub_endpoint
        self.environment["HF_HUB_CACHE"] = os.path.join(home, "hub")
        self.environment.pop("XCTestConfigurationFilePath", None)
        self.process = None

    def write_preferences(self, values):
        path = os.path.join(self.environment["XDG_CONFIG_HOME"], "Orlavine", "preferences.ini")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        parser = configparser.ConfigParser()
        parser.optionxform = str
        for section, entries in values.items():
            parser[section] = entries
        with open(path, "w", encoding="utf-8") as handle:
            parser.write(handle)

    def start(self):
        with open(self.path("stderr.log"), "w") as errors:
            self.process = subprocess.Popen([APPLICATION], env=self.environment,
                                            stdout=subprocess.DEVNULL, stderr=errors)
        return self

    def path(self, name):
        return os.path.join(self.home, name)

    @property
    def log_file(self):
        return os.path.join(self.environment["XDG_STATE_HOME"], "Orlavine", "orlavine.log")

    def log(self):
        try:
            with open(self.log_file, encoding="utf-8") as handle:
                return handle.read()
        except FileNotFoundError:
            return ""

    def count(self, text):
        return self.log().count(text)

    def wait_for_log(self, text, count=1, timeout=30.0):
        wait_for(lambda: self.count(text) >= count, timeout, repr(text) + " in the log")

    def query(self, sql, store="history.sqlite"):
        path = os.path.join(self.environment["XDG_DATA_HOME"], "Orlavine", store)
        database = sqlite3.connect("file:" + path + "?mode=ro", uri=True, timeout=5)
        try:
            database.row_factory = sqlite3.Row
            return database.execute(sql).fetchall()
        finally:
            database.close()

    def entries(self):
        return self.query("SELECT * FROM transcriptions ORDER BY created_at")

    def corrections(self):
        return [(row["from_text"], row["to_text"])
                for row in self.query("SELECT from_text, to_text FROM corrections", "corrections.sqlite")]

    def usage_rows(self):
        return self.query("SELECT provider, model, audio_seconds FROM usage")

    def engine_pids(self):
        found = subprocess.run(["pgrep", "-P", str(self.process.pid), "-f", "orlavine-engine"],
                               capture_output=True, text=True).stdout.split()
        return [int(pid) for pid in found]

    def stop(self):
        end_process(self.process)


class TextField:
    """The QLineEdit of TestFieldWindow, in a process of its own."""

    def __init__(self):
        self.process = subprocess.Popen([os.path.join(BIN, "TestFieldWindow")], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.text = "Hello"
        self.window = None
        line = self.process.stdout.readline().strip()
        assert line.startswith("window:"), line
        self.window = line.split(":", 1)[1]

    def focus(self):
        xdotool("windowfocus", "--sync", self.window)

    def copy(self, text):
        self.process.stdin.write("copy:" + text + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "copied"

    def wait_for_text(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not predicate(self.text):
            if time.monotonic() > deadline:
                raise AssertionError("the field holds " + repr(self.text))
            line = self.process.stdout.readline().rstrip("\n")
            if line.startswith("text:"):
                self.text = line[len("text:"):]
        return self.text

    def close(self):
        self.process.stdin.close()
        self.process.wait(5)


class BareWindow:
    """A bare X window without accessibility, like a terminal, in a process of its own: PastingX11Window
    (asks for the clipboard on Ctrl+V after a delay) or BareX11Window (never asks)."""

    def __init__(self, program, *arguments):
        self.process = subprocess.Popen([os.path.join(BIN, program), *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.process.stdout.readline().strip()
        assert line.startswith("window:"), line
        self.window = line.split(":", 1)[1]

    def focus(self):
        xdotool("windowfocus", "--sync", self.window)

    def pasted_text(self, timeout=30.0):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("the window was given no text")
        line = self.process.stdout.readline().rstrip("\n")
        assert line.startswith("text:"), line
        return line[len("text:"):]

    def close(self):
        self.process.stdin.close()
        self.process.wait(5)


def visible_windows(name):
    """The visible windows whose title matches name; none is no error."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                          capture_output=True, text=True).stdout.split()


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True).stdout


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False)


def window_pixels(window):
    return subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], capture_output=True).stdout


def press_for_the_next_step(window, key="Return"):
    """Presses key in window until what it shows changes: a key sent while the window is still
    becoming active can go unseen on a loaded machine."""
    before = window_pixels(window)
    for _ in range(3):
        xdotool("windowfocus", "--sync", window)
        xdotool("key", key)
        try:
            wait_for(lambda: window_pixels(window) != before, 10, "the next step")
            return
        except AssertionError:
            continue
    raise AssertionError("the window did not go on to the next step")


def window_geometry(window):
    values = {}
    for line in xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


class DictationEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="orlavine-e2e-")
        cls.phrase = os.path.join(cls.scratch, "phrase.wav")
        subprocess.run(["espeak-ng", "-w", cls.phrase, "Please send the quarterly report to the team"],
                       check=True)
        cls.hub, cls.endpoint = start_fixture_hub()
        cls.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "100", "--height", "24"])
        time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        cls.hub.stdin.close()
        for process in (cls.tray, cls.hub):
            process.terminate()
            process.wait()

    def notices(self):
        try:
            with open(os.environ["ORLAVINE_TEST_NOTIFICATIONS"], encoding="utf-8") as handle:
                return handle.read()
        except FileNotFoundError:
            return ""

    def ready_application(self, home):
        application = Application(home, self.endpoint)
        application.write_preferences({
            "General": {"onboardingCompleted": "true", "localOnlySetupVersion": "1"},
            "shortcuts": {"toggleRecord": "Ctrl+Alt+R"},
        })
        application.start()
        application.wait_for_log("Parakeet model ready (tdt-0.6b-v2-int8)", timeout=120)
        application.wait_for_log("Qwen cleanup model ready (", timeout=120)
        return application

    def speak(self):
        subprocess.run(["paplay", "--latency-msec=50", "-d", os.environ["ORLAVINE_TEST_SINK"], self.phrase],
                       check=True)

    def dictate(self, application, screenshot_name=None):
        """Holds push-to-talk while the phrase plays; returns the overlay's geometry while recording."""
        started = application.count("Recording started")
        xdotool("keydown", PUSH_TO_TALK)
        try:
            application.wait_for_log("Recording started", started + 1)
            # The overlay comes once the caret's place is known, a moment after the recording starts.
            overlay = wait_for(lambda: visible_windows("Orlavine overlay"), what="the overlay")
            time.sleep(0.3)
            if screenshot_name:
                screenshot(screenshot_name)
            geometry = window_geometry(overlay[0])
            self.speak()
        finally:
            # A key left down would hold the shortcut for every later test on this display.
            xdotool("keyup", PUSH_TO_TALK)
        return geometry

    def test_failed_models_post_the_unavailable_notice(self):
        application = Application(os.path.join(self.scratch, "not-ready"), "http://127.0.0.1:9")
        application.write_preferences({"General": {"onboardingCompleted": "true", "localOnlySetupVersion": "1"}})
        application.start()
        try:
            application.wait_for_log("Parakeet model preparation failed: ", timeout=120)
            before = self.notices().count("Models unavailable")
            xdotool("key", PUSH_TO_TALK)
            wait_for(lambda: self.notices().count("Models unavailable") > before, what="the notice")
        finally:
            application.stop()

    def test_first_launch_walks_the_onboarding(self):
        application = Application(os.path.join(self.scratch, "first-run"), self.endpoint)
        application.start()
        try:
            window = wait_for(lambda: visible_windows("^Welcome to Orlavine$"),
                              what="the onboarding window")[0]
            self.assertEqual(visible_windows("^Orlavine$"), [])
            xdotool("windowfocus", "--sync", window)
            time.sleep(0.3)
            screenshot("onboarding-e2e-0-welcome.png")
            self.assertEqual(application.count("Parakeet model ready"), 0, "nothing is prepared before setup")

            # The setup step starts both downloads from the hub.
            press_for_the_next_step(window)
            time.sleep(0.2)
            screenshot("onboarding-e2e-1-setup-preparing.png")
            application.wait_for_log("Parakeet model ready (tdt-0.6b-v2-int8)", timeout=120)
            application.wait_for_log("Qwen cleanup model ready (", timeout=120)
            time.sleep(0.3)
            screenshot("onboarding-e2e-1-setup-ready.png")

            application.wait_for_log("Mic permission: notDetermined")
            application.wait_for_log("Accessibility permission: notDetermined")
            press_for_the_next_step(window)
            time.sleep(0.3)
            screenshot("onboarding-e2e-2-permissions.png")
            press_for_the_next_step(window)

            # The try field has the keyboard: a real dictation with the default shortcut lands in it.
            time.sleep(0.3)
            self.dictate(application)
            entries = wait_for(lambda: application.entries(), 60, "the trial dictation")
            self.assertEqual(entries[0]["transcription_status"], "ok")
            time.sleep(0.5)
            screenshot("onboarding-e2e-3-shortcut-tried.png")
            xdotool("key", "ctrl+a", "ctrl+c")
            wait_for(lambda: clipboard() == entries[0]["final_transcript"] + " ", 5, "the text in the try field")
            xdotool("key", "Tab")
            time.sleep(0.3)
            press_for_the_next_step(window)

            # The launch step's toggle has the keyboard.
            time.sleep(0.3)
            xdotool("key", "space")
            autostart = os.path.join(application.environment["XDG_CONFIG_HOME"], "autostart")
            wait_for(lambda: os.path.isdir(autostart) and os.listdir(autostart), 5, "the autostart entry")
            entry = configparser.ConfigParser(interpolation=None)
            entry.read(os.path.join(autostart, os.listdir(autostart)[0]))
            self.assertEqual(entry["Desktop Entry"]["Exec"], '"' + APPLICATION + '"')
            screenshot("onboarding-e2e-4-launch.png")
            xdotool("key", "Return")

            self.main_window()
            wait_for(lambda: not visible_windows("^Welcome to Orlavine$"),
                     5, "the onboarding window to close")
            settings = configparser.ConfigParser()
            settings.read(os.path.join(application.environment["XDG_CONFIG_HOME"], "Orlavine", "preferences.ini"))
            self.assertEqual(settings["General"]["onboardingCompleted"], "true")
            self.assertEqual(settings["General"]["localOnlySetupVersion"], "1")
            self.assertEqual(settings["General"]["launchAtLogin"], "true")
        finally:
            application.stop()

        # A later launch opens the main window, not the onboarding.
        application.start()
        try:
            self.main_window()
            self.assertEqual(visible_windows("^Welcome to Orlavine$"), [])
        finally:
            application.stop()

    def test_the_whole_road(self):
        application = self.ready_application(os.path.join(self.scratch, "road"))
        field = TextField()
        try:
            self.check_dictation_into_the_field(application, field)
            self.check_quick_dictate_in_the_main_window(application, field)
            self.check_a_late_paste_into_a_window_without_accessibility(application, field)
            self.check_a_window_that_never_fetches_keeps_the_text_on_the_clipboard(application, field)
            self.check_second_launch_is_refused(application)
            self.check_a_killed_worker_costs_one_dictation(application, field)
            self.check_a_toggle_recording_ends_on_release(application, field)
            self.check_quit_from_the_tray_ends_every_process(application)
        finally:
            field.close()
            application.stop()

    def check_dictation_into_the_field(self, application, field):
        field.copy("what was on the clipboard")
        field.focus()
        geometry = self.dictate(application, "overlay-recording.png")
        # The field sits at (100, 100), 400 x 40, its caret after "Hello": the overlay hangs 12 points below
        # the caret (whose height the toolkit reports only roughly), centred on it and kept 8 points inside
        # the screen.
        self.assertGreater(geometry["Y"], 100 + 12)
        self.assertLessEqual(geometry["Y"], 140 + 12)
        self.assertGreaterEqual(geometry["X"], 8)
        self.assertLess(geometry["X"], 150)
        self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), (200, 64))

        application.wait_for_log("PERF process pasted")
        entries = wait_for(lambda: application.entries(), what="the history entry")
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertTrue(entry["final_transcript"])
        text = field.wait_for_text(lambda text: text != "Hello")
        self.assertEqual(text, "Hello" + entry["final_transcript"] + " ")
        self.assertEqual(entry["paste_status"], "pasted")
        self.assertEqual(entry["transcription_status"], "ok")
        self.assertEqual(entry["provider"], "parakeet")
        self.assertTrue(entry["audio_path"].endswith("/Audio/" + entry["id"] + ".wav"))
        self.assertTrue(os.path.isfile(entry["audio_path"]))
        # The usage row is written on the store's queue after the entry.
        wait_for(lambda: application.usage_rows(), what="the usage row")
        self.assertEqual(len(application.usage_rows()), 1)
        wait_for(lambda: clipboard() == "what was on the clipboard", 5, "the previous clipboard")
        for stage in ("enter", "clientBuilt", "transcribeReturned", "pasted"):
            self.assertIn("PERF process " + stage + "=+", application.log())

    def main_window(self):
        windows = wait_for(lambda: visible_windows("^Orlavine$"), what="the main window")
        xdotool("windowraise", windows[0])
        xdotool("windowfocus", "--sync", windows[0])
        return window_geometry(windows[0])

    def check_quick_dictate_in_the_main_window(self, application, field):
        field.copy("copied before Quick Dictate")
        frame = self.main_window()
        count = len(application.entries())
        transcribed = application.count("PERF local parakeet")
        xdotool("key", "ctrl+1")
        started = application.count("Recording started")
        xdotool("key", "Return")
        application.wait_for_log("Recording started", started + 1)
        self.speak()
        xdotool("key", "Return")
        application.wait_for_log("PERF local parakeet", transcribed + 1, timeout=60)
        # The review is up once a click into its editor and Ctrl+A, Ctrl+C put the transcript on the clipboard.
        editor = (frame["X"] + frame["WIDTH"] // 2, frame["Y"] + 200)
        xdotool("mousemove", str(editor[0]), str(editor[1]))

        def offered_text():
            xdotool("click", "1")
            xdotool("key", "ctrl+a", "ctrl+c")
            text = clipboard()
            return text if text not in ("", "copied before Quick Dictate") else None
        offered = wait_for(offered_text, what="the review")
        screenshot("quick-dictate-review.png")
        first, _, rest = offered.partition(" ")
        xdotool("key", "ctrl+Home", "ctrl+shift+Right")
        xdotool("type", "Kindly ")
        xdotool("key", "ctrl+Return")
        edited = "Kindly " + rest
        wait_for(lambda: clipboard() == edited, 5, "the edited text on the clipboard")
        screenshot("quick-dictate-done.png")

        entries = wait_for(lambda: application.entries()[count:], what="the Quick Dictate entry")
        self.assertEqual(entries[0]["final_transcript"], edited)
        self.assertIsNotNone(entries[0]["edited_at"], "History marks the entry as edited")
        self.assertNotIn("Kindly", entries[0]["raw_transcript"])
        self.assertIn((first, "Kindly"), application.corrections())
        self.screenshot_every_section(frame)

    def screenshot_every_section(self, frame):
        # The sidebar's rows, 28 points high, under the brand header and each group's 30-point title.
        rows = [("quick-dictate", 122), ("history", 150)]
        rows += [(name, 208 + 28 * index) for index, name in enumerate(
            ("general", "shortcuts", "audio", "transcription", "vocabulary", "storage", "about"))]
        for name, y in rows:
            xdotool("mousemove", str(frame["X"] + 70), str(frame["Y"] + y), "click", "1")
            time.sleep(0.3)
            screenshot("main-" + name + ".png")
            if name == "history":
                # The newest entry, the edited one, heads the list.
                xdotool("mousemove", str(frame["X"] + 330), str(frame["Y"] + 140), "click", "1")
                time.sleep(0.3)
                screenshot("main-history-detail.png")

    def check_a_late_paste_into_a_window_without_accessibility(self, application, field):
        field.copy("copied before the late paste")
        target = BareWindow("PastingX11Window", "1000")
        try:
            count = len(application.entries())
            target.focus()
            self.dictate(application)
            text = target.pasted_text()
            entries = wait_for(lambda: application.entries()[count:], what="the history entry")
            self.assertEqual(text, entries[0]["final_transcript"] + " ")
            self.assertEqual(entries[0]["paste_status"], "pasted")
            wait_for(lambda: clipboard() == "copied before the late paste", 5, "the previous clipboard")
        finally:
            target.close()

    def check_a_window_that_never_fetches_keeps_the_text_on_the_clipboard(self, application, field):
        field.copy("copied before the unread paste")
        target = BareWindow("BareX11Window")
        try:
            count = len(application.entries())
            notices = self.notices().count("Copied to clipboard")
            target.focus()
            self.dictate(application)
            entries = wait_for(lambda: application.entries()[count:], what="the history entry")
            self.assertEqual(entries[0]["paste_status"], "clipboard_only")
            wait_for(lambda: self.notices().count("Copied to clipboard") > notices, what="the notice")
            self.assertEqual(clipboard(), entries[0]["final_transcript"] + " ", "the notice is true")
        finally:
            target.close()

    def check_second_launch_is_refused(self, application):
        second = Application(application.home, self.endpoint)
        second.environment = application.environment
        second.start()
        windows = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                                   str(second.process.pid)],
                                                  capture_output=True, text=True).stdout.split(),
                           what="the already-running alert")
        time.sleep(0.3)
        screenshot("already-running.png")
        xdotool("windowfocus", "--sync", windows[0])
        xdotool("key", "Return")
        self.assertEqual(second.process.wait(10), 0)
        self.assertEqual(application.process.poll(), None, "the first copy keeps running")

    def check_a_killed_worker_costs_one_dictation(self, application, field):
        engines = wait_for(application.engine_pids, what="the engine worker")
        os.kill(engines[0], signal.SIGSTOP)
        built = application.count("PERF process clientBuilt")
        field.focus()
        self.dictate(application)
        application.wait_for_log("PERF process clientBuilt", built + 1)
        os.kill(engines[0], signal.SIGKILL)
        failed = wait_for(lambda: [e for e in application.entries() if e["transcription_status"] == "failed"],
                          what="the failed entry")
        self.assertEqual(failed[0]["paste_status"], "failed")
        self.assertTrue(os.path.isfile(failed[0]["audio_path"]), "the audio is kept for a retry")

        count = len(application.entries())
        self.dictate(application)
        # The entry is saved after the paste.
        entries = wait_for(lambda: application.entries()[count:], 120, "the dictation after the restart")
        self.assertEqual(entries[0]["transcription_status"], "ok")

    def check_a_toggle_recording_ends_on_release(self, application, field):
        field.focus()
        count = len(application.entries())
        started = application.count("Recording started")
        xdotool("key", TOGGLE)
        application.wait_for_log("Recording started", started + 1)
        self.speak()
        xdotool("keydown", PUSH_TO_TALK)
        xdotool("keyup", PUSH_TO_TALK)
        wait_for(lambda: len(application.entries()) == count + 1, 60, "the toggle dictation")
        self.assertEqual(application.entries()[-1]["transcription_status"], "ok")

    def check_quit_from_the_tray_ends_every_process(self, application):
        engines = application.engine_pids()
        # trayer's panel is the widest of its windows; our icon sits at its right end.
        geometry = max((window_geometry(window) for window in xdotool("search", "--class", "trayer").split()),
                       key=lambda candidate: candidate["WIDTH"])
        xdotool("keyup", "ctrl", "super", "alt", "shift")
        xdotool("mousemove", str(geometry["X"] + geometry["WIDTH"] - 12), str(geometry["Y"] + 12))
        time.sleep(0.3)
        xdotool("click", "1")
        time.sleep(1)
        screenshot("tray-menu.png")
        xdotool("key", "Up", "Return")
        self.assertEqual(application.process.wait(15), 0)
        for pid in engines:
            wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                     open("/proc/%d/stat" % pid).read().split()[2] == "Z", 10, "the engine worker to end")


if __name__ == "__main__":
    # Further arguments name the tests to run.
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
