#!/usr/bin/env python3
"""The workbench page in headless chromium through playwright-core: starts ktl serve with the
two sample sets on 127.0.0.1 and runs browser/workbench_test.mjs against it with a spell whose
grouping the edited rule changes.

Usage: workbench_browser_test.py KTL KTL_REF REFDIR SAMPLEDIR WORKDIR [SCREENSHOT_DIR]
(exit 77: skipped, when chromium or the project's playwright-core is not installed)
"""
import json
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from serve_fixture import Server, make_sets  # noqa: E402

ktl, ktl_ref, ref, sample, work = map(os.path.abspath, sys.argv[1:6])
shots = os.path.abspath(sys.argv[6]) if len(sys.argv) > 6 else os.path.join(os.path.abspath(work),
                                                                               "screenshots")
browser_dir = os.path.join(here, "browser")
node = shutil.which("node")
if not (node and os.access("/usr/bin/chromium", os.X_OK) and
        os.path.isdir(os.path.join(browser_dir, "node_modules", "playwright-core"))):
    print("skipped: needs node, Debian's chromium and playwright-core (scripts/setup.sh --all)")
    sys.exit(77)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.makedirs(shots, exist_ok=True)
os.chdir(work)
key = os.path.join(sample, "sample.key")
env = {k: v for k, v in os.environ.items() if not k.startswith("KTL_REFERENCE_KEY")}
make_sets(ktl_ref, ref, sample, key, env)


def group(folder):
    return subprocess.run([ktl, "group", "--ref", folder, "--key-file", key, "--quiet",
                           os.path.join(sample, "spells.jsonl"), "-o", "-"], env=env,
                          stdout=subprocess.PIPE, check=True).stdout.splitlines()


# A spell of two or more APC episodes that the edited rule regroups.
requests = open(os.path.join(sample, "spells.jsonl"), "rb").read().splitlines()
old, new = group("old"), group("new")
chosen = next(json.loads(r) for r, a, b in zip(requests, old, new)
              if a != b and json.loads(r)["Group"] == "APC" and
              len(json.loads(r)["Spell"]["Episodes"]) >= 2)
with open("spell.json", "w") as f:
    json.dump(chosen, f)

server = Server(ktl, key, env, "workbench", "--ref", "old=old", "--ref", "new=new", "--workers", "2")
try:
    run = subprocess.run([node, os.path.join(browser_dir, "workbench_test.mjs"),
                          f"http://127.0.0.1:{server.port}", os.path.abspath("spell.json"), shots],
                         cwd=browser_dir,
                         timeout=300)
finally:
    stopped = server.stop()
if stopped != 0:
    print(f"FAIL: ktl serve ended with {stopped}", file=sys.stderr)
sys.exit(run.returncode or (1 if stopped != 0 else 0))
