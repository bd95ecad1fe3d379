#!/usr/bin/env python3
"""The kestro command line over a scripted engine (kestro_scripted): projects, stacks,
configuration and secrets, confirmation, exit statuses and the views.

Usage: cli_test.py KESTRO_SCRIPTED [unittest arguments]
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

KESTRO = None

PROJECT = """name: bucket
runtime: cpp
main: program
"""

SETTINGS = """# The dev stack.
config:
  # Which account.
  bucket:profile: default
  bucket:region: us-west-2
"""


class CliTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestro_cli_")
        self.dir = os.path.join(self.root, "project")
        os.makedirs(self.dir)
        self.write("Kestro.yaml", PROJECT)
        self.write("Kestro.dev.yaml", SETTINGS)
        self.write("program", "#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(self.dir, "program"), 0o755)
        self.options_file = os.path.join(self.root, "options.jsonl")
        self.env = dict(os.environ)
        self.env.update({
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "KESTRO_SCRIPTED_OPTIONS": self.options_file,
        })
        for key in ("KESTRO_SKIP_CONFIRMATIONS", "KESTRO_SCRIPTED_FAIL", "KESTRO_SCRIPTED_REFUSE"):
            self.env.pop(key, None)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def kestro(self, *args, env=None, cwd=None, input=None):
        run_env = dict(self.env)
        run_env.update(env or {})
        return subprocess.run([KESTRO, *args], cwd=cwd or self.dir, env=run_env,
                              stdin=subprocess.DEVNULL if input is None else None, input=input,
                              capture_output=True, text=True, timeout=60)

    def options(self):
        with open(self.options_file) as f:
            return [json.loads(line) for line in f]

    def test_usage_errors_exit_2_and_help_exits_0(self):
        for args in (["up", "--bogus"], [], ["config", "set"], ["up", "--parallel", "0"],
                     ["stack"], ["config", "set", "k", "v", "extra"]):
            with self.subTest(args=args):
                self.assertEqual(self.kestro(*args).returncode, 2)
        for args in (["--help"], ["up", "--help"], ["config", "set", "--help"],
                     ["stack", "output", "--help"]):
            with self.subTest(args=args):
                result = self.kestro(*args)
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage", result.stdout)

    def test_up_without_yes_and_without_a_terminal_refuses(self):
        for command in ("up", "destroy"):
            result = self.kestro(command)
            self.assertEqual(result.returncode, 2)
            self.assertIn("--yes", result.stderr)
        self.assertFalse(os.path.exists(self.options_file))  # nothing ran
        # preview and refresh change nothing that needs confirming.
        self.assertEqual(self.kestro("preview").returncode, 0)
        self.assertEqual(
            self.kestro("up", env={"KESTRO_SKIP_CONFIRMATIONS": "true"}).returncode, 0)

    def test_up_passes_the_stack_and_its_configuration_to_the_engine(self):
        self.assertEqual(self.kestro("config", "set", "--secret", "token", "hunter2").returncode, 0)
        sub = os.path.join(self.dir, "sub")
        os.makedirs(sub)
        result = self.kestro("up", "--yes", "--cwd", sub)
        self.assertEqual(result.returncode, 0, result.stderr)
        [opts] = self.options()
        self.assertEqual(opts["project"], "bucket")
        self.assertEqual(opts["stack"], "dev")
        self.assertEqual(opts["project_dir"], self.dir)
        self.assertEqual(opts["program"], os.path.join(self.dir, "program"))
        self.assertEqual(opts["parallel"], os.cpu_count())
        self.assertEqual(opts["config"], {"bucket:profile": "default",
                                          "bucket:region": "us-west-2",
                                          "bucket:token": "hunter2"})
        self.assertEqual(opts["secret_keys"], ["bucket:token"])
        self.assertTrue(opts["crypter"])
        self.assertEqual(self.kestro("up", "--yes", "--parallel", "3").returncode, 0)
        self.assertEqual(self.options()[1]["parallel"], 3)

    def test_the_program_is_found_beside_the_project_then_on_path(self):
        os.remove(os.path.join(self.dir, "program"))
        result = self.kestro("up", "--yes")
        self.assertEqual(result.returncode, 1)
        self.assertIn('"program" was found neither', result.stderr)
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        shutil.copy(KESTRO, os.path.join(bindir, "program"))
        result = self.kestro("up", "--yes", env={"PATH": bindir + ":" + os.environ["PATH"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.options()[0]["program"], os.path.join(bindir, "program"))

    def test_config_set_get_rm_keep_the_files_comments(self):
        self.assertEqual(self.kestro("config", "set", "region", "eu-west-1").returncode, 0)
        self.assertEqual(self.kestro("config", "set", "aws:retries", "3").returncode, 0)
        text = self.read("Kestro.dev.yaml")
        self.assertIn("# The dev stack.\n", text)
        self.assertIn("  # Which account.\n  bucket:profile: default\n", text)
        self.assertIn("bucket:region: eu-west-1\n", text)
        self.assertEqual(self.kestro("config", "get", "bucket:region").stdout, "eu-west-1\n")
        self.assertEqual(self.kestro("config", "get", "aws:retries").stdout, "3\n")
        self.assertEqual(self.kestro("config", "rm", "aws:retries").returncode, 0)
        missing = self.kestro("config", "get", "aws:retries")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("not found", missing.stderr)
        self.assertEqual(self.kestro("config", "rm", "aws:retries").returncode, 1)
        self.assertIn("# Which account.", self.read("Kestro.dev.yaml"))
        self.assertEqual(self.kestro("config", "set", "bad key", "x").returncode, 1)

    def test_a_secret_is_never_on_disk_in_the_clear(self):
        secret = "s3cr3t-Value-91"
        result = self.kestro("config", "set", "--secret", "token", secret)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(secret, result.stdout + result.stderr)
        table = self.kestro("config")
        self.assertIn("bucket:token", table.stdout)
        self.assertIn("[secret]", table.stdout)
        self.assertNotIn(secret, table.stdout)
        self.assertIn(secret, self.kestro("config", "--show-secrets").stdout)
        self.assertEqual(self.kestro("config", "get", "token").stdout, secret + "\n")
        self.assertNotIn(secret, self.kestro("up", "--yes").stdout)
        for base, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(base, name)
                if path == self.options_file:
                    continue  # what the scripted engine received, in the clear by design
                with open(path, "rb") as f:
                    self.assertNotIn(secret.encode(), f.read(), path)
        key = os.path.join(self.root, "config/kestro/keys/bucket/dev.key")
        self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o600)
        # Another stack has another key: its secrets do not open with this one.
        self.assertEqual(self.kestro("stack", "init", "prod").returncode, 0)
        self.assertEqual(self.kestro("config", "set", "--secret", "token", "other").returncode, 0)
        self.assertEqual(self.kestro("config", "get", "token", "--stack", "dev").stdout,
                         secret + "\n")

    def test_a_value_left_out_is_read_from_standard_input(self):
        result = self.kestro("config", "set", "--secret", "token", input="from-stdin\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.kestro("config", "get", "token").stdout, "from-stdin\n")
        self.assertEqual(self.kestro("config", "set", "empty", input="").returncode, 0)
        self.assertEqual(self.kestro("config", "get", "empty").stdout, "\n")

    def test_stacks_are_created_listed_and_selected(self):
        result = self.kestro("up", "--yes", "--stack", "prod")
        self.assertEqual(result.returncode, 1)
        self.assertIn("kestro stack init prod", result.stderr)
        self.assertEqual(self.kestro("stack", "init", "prod").returncode, 0)
        self.assertEqual(self.kestro("stack", "init", "prod").returncode, 1)
        self.assertEqual(self.kestro("stack", "ls").stdout, "dev\nprod *\n")
        self.assertEqual(self.kestro("config", "set", "region", "ap-south-1").returncode, 0)
        self.assertIn("bucket:region: ap-south-1\n", self.read("Kestro.prod.yaml"))
        self.assertEqual(self.kestro("stack", "select", "dev").returncode, 0)
        self.assertEqual(self.kestro("stack", "ls").stdout, "dev *\nprod\n")
        self.assertEqual(self.kestro("stack", "init", "../escape").returncode, 1)

    def test_json_is_all_there_is_on_standard_output(self):
        for env in ({}, {"KESTRO_SCRIPTED_FAIL": "1"}):
            result = self.kestro("up", "--yes", "--json", env=env)
            events = [json.loads(line) for line in result.stdout.splitlines()]
            self.assertEqual(events[0]["event"], "start")
            self.assertEqual(events[-1]["event"], "summary")
            if env:
                self.assertEqual(result.returncode, 1)
                self.assertIn("the region is not available", result.stderr)
                self.assertIn("status 32", result.stderr)
            else:
                self.assertEqual(result.returncode, 0)
                self.assertEqual(events[1]["diff"][0]["new"], "eu-west-1")

    def test_a_failed_run_shows_the_error_the_resource_and_the_status(self):
        result = self.kestro("up", "--yes", env={"KESTRO_SCRIPTED_FAIL": "1"})
        self.assertEqual(result.returncode, 1)
        self.assertIn("an unhandled error occurred: program failed:", result.stdout)
        self.assertIn("aws:s3/bucket:Bucket my-bucket  failed: the region is not available",
                      result.stdout)
        self.assertIn("The program exited with status 32.", result.stdout)
        refused = self.kestro("up", "--yes", env={"KESTRO_SCRIPTED_REFUSE": "1"})
        self.assertEqual(refused.returncode, 1)
        self.assertIn("locked by another deployment", refused.stderr)

    def test_plain_view_without_a_terminal_has_no_escapes(self):
        result = self.kestro("preview")
        self.assertNotIn("\x1b", result.stdout)
        self.assertIn("bucketID: [unknown]", result.stdout)
        self.assertIn("~ region: us-west-2 => eu-west-1", result.stdout)
        self.assertIn("token: [secret]", result.stdout)

    def test_invalid_project_files_are_refused(self):
        self.write("Kestro.yaml", "name: bucket\n")
        result = self.kestro("up", "--yes")
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a valid project file", result.stderr)
        elsewhere = tempfile.mkdtemp(dir=self.root)
        result = self.kestro("config", cwd=elsewhere)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no Kestro.yaml found", result.stderr)


if __name__ == "__main__":
    KESTRO = os.path.abspath(sys.argv.pop(1))
    unittest.main()
