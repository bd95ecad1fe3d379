#!/usr/bin/env python3
"""End to end: the built kestro runs the deployment program against the local engine in a copy
of examples/bucket.

Usage: e2e_test.py KESTRO PROGRAM TEST_PROGRAM EXAMPLE_DIR [SCENARIO] [unittest arguments]
  PROGRAM runs the example; the engine's TEST_PROGRAM runs the cases the example's program cannot
  show (resources removed, inputs of a bucket changed, a crash). With SCENARIO, PROGRAM is the
  test program standing in for the example's and the stack's "bucket:scenario" is set to it.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

KESTRO = None
PROGRAM = None
TEST_PROGRAM = None
EXAMPLE = None
SCENARIO = None


class ExampleTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestro_e2e_")
        self.dir = os.path.join(self.root, "bucket")
        shutil.copytree(EXAMPLE, self.dir, ignore=shutil.ignore_patterns(".kestro"))
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        os.symlink(KESTRO, os.path.join(self.bin, "kestro"))
        os.symlink(PROGRAM, os.path.join(self.bin, "program"))
        os.symlink(TEST_PROGRAM, os.path.join(self.bin, "test-program"))
        self.env = dict(os.environ)
        self.env["PATH"] = self.bin + ":" + os.environ.get("PATH", "")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        self.env.pop("KESTRO_SKIP_CONFIRMATIONS", None)
        self.env.pop("NO_COLOR", None)
        if SCENARIO:
            self.kestro("config", "set", "scenario", SCENARIO, check=0)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def kestro(self, *args, check=None):
        result = subprocess.run(["kestro", *args], cwd=self.dir, env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=120)
        if check is not None:
            self.assertEqual(result.returncode, check,
                             "kestro %s\n%s\n%s" % (" ".join(args), result.stdout, result.stderr))
        return result

    def use_test_program(self, scenario, **settings):
        self.set_main("test-program")
        self.kestro("config", "set", "scenario", scenario, check=0)
        for key, value in settings.items():
            self.kestro("config", "set", key, value, check=0)

    def set_main(self, main):
        project_file = os.path.join(self.dir, "Kestro.yaml")
        with open(project_file) as f:
            project = f.read()
        with open(project_file, "w") as f:
            f.write(project.replace("main: program", "main: " + main))

    def exported(self):
        return json.loads(self.kestro("stack", "export", check=0).stdout)

    def state_file(self):
        return os.path.join(self.dir, ".kestro", "stacks", "dev.json")

    def events(self, *args, check=0):
        result = self.kestro(*args, "--json", check=check)
        return [json.loads(line) for line in result.stdout.splitlines()]

    def steps(self, events, kind="stepFinished"):
        return {e["name"]: e["op"] for e in events if e["event"] == kind}

    def summary(self, events):
        [s] = [e["summary"] for e in events if e["event"] == "summary"]
        return s

    def bucket_id(self):
        return self.kestro("stack", "output", "bucketID", check=0).stdout.strip()

    def test_up_twice_the_second_changes_nothing(self):
        first = self.kestro("up", "--yes", check=0)
        self.assertIn("my-bucket-12709", first.stdout)
        self.assertIn("bucketID", first.stdout)
        bucket = self.bucket_id()
        self.assertTrue(bucket)
        self.assertIn(bucket, first.stdout)
        second = self.events("up", "--yes")
        s = self.summary(second)
        self.assertFalse(s["changed"], second)
        self.assertEqual(s["created"] + s["updated"] + s["replaced"] + s["deleted"], 0)
        self.assertIn("no changes", self.kestro("up", "--yes", check=0).stdout)
        self.assertEqual(self.bucket_id(), bucket)

    def test_preview_writes_no_state_and_shows_the_unknown_id(self):
        result = self.kestro("preview", check=0)
        self.assertIn("my-bucket-12709", result.stdout)
        self.assertIn("bucketID: [unknown]", result.stdout)
        self.assertIn("to create", result.stdout)
        self.assertFalse(os.path.exists(self.state_file()))
        events = self.events("preview")
        self.assertEqual(self.steps(events, "stepStarted").get("my-bucket-12709"), "create")

    def test_a_missing_profile_names_the_command_that_sets_it(self):
        self.kestro("config", "rm", "profile", check=0)
        result = self.kestro("up", "--yes", check=1)
        self.assertIn("kestro config set bucket:profile <value>", result.stdout)
        self.assertIn("status 32", result.stdout)
        self.kestro("config", "set", "bucket:profile", "default", check=0)
        self.kestro("up", "--yes", check=0)
        self.assertTrue(self.bucket_id())

    def test_a_configuration_change_is_shown_as_a_diff(self):
        self.kestro("up", "--yes", check=0)
        self.kestro("config", "set", "region", "eu-west-1", check=0)
        preview = self.kestro("preview", check=0)
        self.assertIn("us-west-2 => eu-west-1", preview.stdout)
        self.assertTrue(self.summary(self.events("up", "--yes"))["changed"])
        self.assertIn("eu-west-1", self.kestro("stack", "export", check=0).stdout)
        self.assertFalse(self.summary(self.events("up", "--yes"))["changed"])

    def test_a_changed_bucket_input_is_diffed_and_lands_in_the_state(self):
        self.use_test_program("buckets", acl="private")
        self.kestro("up", "--yes", check=0)
        self.kestro("config", "set", "acl", "public-read", check=0)
        preview = self.kestro("preview", check=0)
        self.assertIn("acl: private => public-read", preview.stdout)
        events = self.events("up", "--yes")
        [step] = [e for e in events if e["event"] == "stepStarted" and e["name"] == "bucket-0"]
        self.assertIn(step["op"], ("update", "replace"))
        self.assertEqual([(c["key"], c["old"], c["new"]) for c in step["diff"]],
                         [("acl", "private", "public-read")])
        [bucket] = [r for r in self.exported()["resources"] if r["urn"].endswith("::bucket-0")]
        self.assertEqual(bucket["inputs"]["acl"], "public-read")

    def test_a_resource_the_program_no_longer_declares_is_deleted(self):
        self.use_test_program("buckets", count="2")
        self.kestro("up", "--yes", check=0)
        self.kestro("config", "set", "count", "1", check=0)
        events = self.events("up", "--yes")
        self.assertEqual(self.steps(events).get("bucket-1"), "delete")
        self.assertEqual(self.summary(events)["deleted"], 1)
        urns = [r["urn"] for r in self.exported()["resources"]]
        self.assertFalse(any(u.endswith("::bucket-1") for u in urns), urns)
        self.assertTrue(any(u.endswith("::bucket-0") for u in urns), urns)

    def test_a_crash_keeps_every_completed_step_and_says_so(self):
        self.use_test_program("crash")
        result = self.kestro("up", "--yes", check=1)
        output = result.stdout + result.stderr
        self.assertIn("error", output)
        self.assertRegex(output, "(signal|status|exited|crash)")
        urns = [r["urn"] for r in self.exported()["resources"]]
        self.assertTrue(any(u.endswith("::bucket-0") for u in urns), urns)
        # The next run starts from what was done: the bucket is not created again.
        self.kestro("config", "set", "scenario", "buckets", check=0)
        events = self.events("up", "--yes")
        self.assertEqual(self.steps(events).get("bucket-0"), "same")

    def test_secrets_stay_encrypted_everywhere_on_disk(self):
        secret = "Tr0ub4dor-e2e-secret"
        self.kestro("config", "set", "--secret", "token", secret, check=0)
        outputs = [self.kestro("up", "--yes", check=0), self.kestro("up", "--yes", "--json"),
                   self.kestro("config"), self.kestro("stack", "export")]
        for result in outputs:
            self.assertNotIn(secret, result.stdout + result.stderr)
        for base, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(base, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    self.assertNotIn(secret.encode(), f.read(), path)

    def test_a_secret_output_is_masked_unless_asked_for(self):
        secret = "Corr3ct-Horse-e2e"
        self.use_test_program("buckets")
        self.kestro("config", "set", "--secret", "secret", secret, check=0)
        up = self.kestro("up", "--yes", check=0)
        self.assertNotIn(secret, up.stdout + up.stderr)
        self.assertIn("secretValue: [secret]", up.stdout)
        self.assertEqual(self.kestro("stack", "output", "secretValue", check=0).stdout,
                         "[secret]\n")
        shown = self.kestro("stack", "output", "secretValue", "--show-secrets", check=0)
        self.assertEqual(shown.stdout, secret + "\n")
        self.assertNotIn(secret, self.kestro("stack", "output", "--json", check=0).stdout)
        with open(self.state_file(), "rb") as f:
            self.assertNotIn(secret.encode(), f.read())

    def test_destroy_deletes_every_resource(self):
        self.kestro("up", "--yes", check=0)
        refreshed = self.events("refresh")
        self.assertEqual(self.steps(refreshed, "stepStarted").get("my-bucket-12709"), "refresh")
        events = self.events("destroy", "--yes")
        self.assertEqual(self.steps(events).get("my-bucket-12709"), "delete")
        self.assertGreater(self.summary(events)["deleted"], 0)
        outputs = self.kestro("stack", "output", "--json", check=0)
        self.assertEqual(json.loads(outputs.stdout), {})
        self.assertFalse(self.summary(self.events("destroy", "--yes"))["changed"])

    def test_export_and_import_round_trip_the_state(self):
        self.kestro("up", "--yes", check=0)
        backup = os.path.join(self.root, "backup.json")
        self.kestro("stack", "export", "--file", backup, check=0)
        before = self.bucket_id()
        with open(backup) as f:
            state = json.load(f)
        self.assertTrue(any(r["urn"].endswith("::my-bucket-12709") for r in state["resources"]))
        junk = os.path.join(self.root, "junk.json")
        with open(junk, "w") as f:
            f.write('{"version": 1, "resources": [{"urn": "x"}]}')
        refused = self.kestro("stack", "import", "--file", junk, check=1)
        self.assertIn("error", refused.stderr)
        self.assertEqual(self.bucket_id(), before)  # a refused import changes nothing
        self.kestro("stack", "import", "--file", backup, check=0)
        self.assertEqual(self.bucket_id(), before)
        self.assertFalse(self.summary(self.events("up", "--yes"))["changed"])

    def test_two_concurrent_ups_one_is_refused(self):
        # A program that starts slowly keeps the first deployment's lock long enough.
        slow = os.path.join(self.dir, "slow-program")
        with open(slow, "w") as f:
            f.write("#!/bin/sh\nsleep 2\nexec program \"$@\"\n")
        os.chmod(slow, 0o755)
        self.set_main("slow-program")
        first = subprocess.Popen(["kestro", "up", "--yes"], cwd=self.dir, env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        time.sleep(0.7)
        second = self.kestro("up", "--yes")
        out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, out + err)
        self.assertEqual(second.returncode, 1, second.stdout + second.stderr)
        self.assertIn("lock", (second.stdout + second.stderr).lower())


if __name__ == "__main__":
    KESTRO = os.path.abspath(sys.argv.pop(1))
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    TEST_PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SCENARIO = sys.argv.pop(1)
    unittest.main()
