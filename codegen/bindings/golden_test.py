#!/usr/bin/env python3
"""Checks the generator's output for the sample schema against the golden files.

  python3 codegen/bindings/golden_test.py           # compare (the test)
  python3 codegen/bindings/golden_test.py --update  # rewrite the golden files after a change
"""

import difflib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "testdata", "schema", "index")
GOLDEN = os.path.join(HERE, "testdata", "golden")


def generate(out):
    subprocess.run([sys.executable, os.path.join(HERE, "generate_bindings.py"), "--out", out,
                    "--schema", SCHEMA, "--export-library", "kestro_sample_bindings"],
                   check=True)


def files(root):
    found = {}
    for d, _, names in os.walk(root):
        for n in names:
            path = os.path.join(d, n)
            with open(path, encoding="utf-8") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def main():
    with tempfile.TemporaryDirectory() as tmp:
        generate(tmp)
        got = files(tmp)
    if "--update" in sys.argv[1:]:
        for path in files(GOLDEN) if os.path.isdir(GOLDEN) else {}:
            os.remove(os.path.join(GOLDEN, path))
        for path, text in got.items():
            full = os.path.join(GOLDEN, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        print(f"updated {len(got)} golden files")
        return 0
    want = files(GOLDEN)
    failed = False
    for path in sorted(set(want) | set(got)):
        if path not in got:
            print(f"{path}: no longer generated")
            failed = True
        elif path not in want:
            print(f"{path}: generated but has no golden file")
            failed = True
        elif got[path] != want[path]:
            failed = True
            sys.stdout.writelines(difflib.unified_diff(
                want[path].splitlines(True), got[path].splitlines(True), f"golden/{path}",
                f"generated/{path}"))
    if failed:
        print("\nThe generated code differs from the golden files. If the change is intended, "
              "run\n  python3 codegen/bindings/golden_test.py --update")
        return 1
    print(f"{len(got)} files match their golden files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
