#!/usr/bin/env python3
"""The live view in a real terminal: kestro runs inside a tmux pane and the test reads the screen
back with capture-pane. Skips (exit status 77) when tmux is not installed.

Usage: terminal_test.py KESTRO PROGRAM [SCENARIO] [unittest arguments]
  PROGRAM is copied beside the project as its program; SCENARIO, when given, is set as the
  stack's "bucket:scenario" (for the engine's test program).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

KESTRO = None
PROGRAM = None
SCENARIO = None
SKIP = 77

PROJECT = "name: bucket\nruntime: cpp\nmain: program\n"
SETTINGS = "config:\n  bucket:profile: default\n  bucket:region: us-west-2\n"


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestro_tty_")
        self.dir = os.path.join(self.root, "project")
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "Kestro.yaml"), "w") as f:
            f.write(PROJECT)
        with open(os.path.join(self.dir, "Kestro.dev.yaml"), "w") as f:
            f.write(SETTINGS)
            if SCENARIO:
                f.write("  bucket:scenario: %s\n" % SCENARIO)
        shutil.copy(PROGRAM, os.path.join(self.dir, "program"))
        self.socket = "kestro_tty_%d" % os.getpid()

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def run_in_pane(self, command, env=""):
        """Runs `command` in a fresh 100x30 pane; returns the screen (plain, and with escapes)
        once it has ended."""
        script = ("cd %s && env XDG_CONFIG_HOME=%s/config %s %s; echo KESTRO_EXIT=$?; sleep 60"
                  % (self.dir, self.root, env, command))
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "100", "-y", "30", "-s", "t", script], check=True)
        return self.wait_for("KESTRO_EXIT="), self.capture("-e")

    def capture(self, *flags):
        return subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", *flags, "-t",
                               "t"], capture_output=True, text=True, check=True).stdout

    def test_live_view_redraws_in_place_with_colour(self):
        screen, escaped = self.run_in_pane(KESTRO + " up --yes", env="TERM=xterm-256color")
        self.assertIn("KESTRO_EXIT=0", screen)
        lines = screen.splitlines()
        # Each resource has one line at the end: the redraws left no stale copies behind.
        rows = [l for l in lines if "aws:s3/bucket:Bucket" in l and "s" in l.split()[-1]]
        self.assertTrue(rows, screen)
        names = [l.split()[2] for l in rows]
        self.assertEqual(len(names), len(set(names)), screen)
        self.assertNotIn("...", "\n".join(rows), screen)  # no step left running
        self.assertIn("Resources:", screen)
        self.assertIn("Duration:", screen)
        self.assertIn("\x1b[", escaped)  # coloured

    def test_up_on_a_terminal_previews_and_asks_first(self):
        script = ("cd %s && env XDG_CONFIG_HOME=%s/config TERM=xterm-256color %s up; "
                  "echo KESTRO_EXIT=$?; sleep 60" % (self.dir, self.root, KESTRO))
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "100", "-y", "30", "-s", "t", script], check=True)
        self.wait_for("[y/N]")
        screen = self.capture()
        self.assertIn("to create", screen)  # the preview came first
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".kestro/stacks/dev.json")))
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "t", "y", "Enter"],
                       check=True)
        screen = self.wait_for("KESTRO_EXIT=")
        self.assertIn("KESTRO_EXIT=0", screen)
        self.assertIn("created", screen)
        self.assertTrue(os.path.exists(os.path.join(self.dir, ".kestro/stacks/dev.json")))

    def test_destroy_on_a_terminal_lists_what_goes_and_can_be_declined(self):
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "config"))
        subprocess.run([KESTRO, "up", "--yes"], cwd=self.dir, env=env, check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        script = ("cd %s && env XDG_CONFIG_HOME=%s/config TERM=xterm-256color %s destroy; "
                  "echo KESTRO_EXIT=$?; sleep 60" % (self.dir, self.root, KESTRO))
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "100", "-y", "30", "-s", "t", script], check=True)
        screen = self.wait_for("[y/N]")
        self.assertIn("- aws:s3/bucket:Bucket", screen)
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "t", "n", "Enter"],
                       check=True)
        screen = self.wait_for("KESTRO_EXIT=")
        self.assertIn("Destroy cancelled.", screen)
        self.assertIn("KESTRO_EXIT=1", screen)
        outputs = subprocess.run([KESTRO, "stack", "output", "--json"], cwd=self.dir, env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertIn("bucketID", outputs.stdout)  # nothing was deleted

    def test_a_secret_typed_at_the_prompt_is_not_echoed(self):
        script = ("cd %s && env XDG_CONFIG_HOME=%s/config %s config set --secret token; "
                  "echo KESTRO_EXIT=$?; sleep 60" % (self.dir, self.root, KESTRO))
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "100", "-y", "30", "-s", "t", script], check=True)
        self.wait_for("value:")
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "t", "Hidd3n-Typed",
                        "Enter"], check=True)
        screen = self.wait_for("KESTRO_EXIT=")
        self.assertIn("KESTRO_EXIT=0", screen)
        self.assertNotIn("Hidd3n-Typed", screen)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "config"))
        value = subprocess.run([KESTRO, "config", "get", "token"], cwd=self.dir, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(value.stdout, "Hidd3n-Typed\n")

    def wait_for(self, text):
        deadline = time.time() + 60
        while time.time() < deadline:
            screen = self.capture()
            if text in screen:
                return screen
            time.sleep(0.1)
        self.fail("%r never appeared; the screen:\n%s" % (text, self.capture()))

    def test_no_color_gives_plain_lines(self):
        screen, escaped = self.run_in_pane(KESTRO + " up --yes",
                                           env="TERM=xterm-256color NO_COLOR=1")
        self.assertIn("KESTRO_EXIT=0", screen)
        self.assertIn("Resources:", screen)
        self.assertNotIn("\x1b[38;5", escaped)


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux is not installed: skipped")
        sys.exit(SKIP)
    KESTRO = os.path.abspath(sys.argv.pop(1))
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SCENARIO = sys.argv.pop(1)
    unittest.main()
