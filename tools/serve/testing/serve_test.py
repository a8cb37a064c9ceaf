#!/usr/bin/env python3
"""ktl serve with the bundled sample set under two names, "old" as built and "new" with one rule
edited, against ktl group on the same requests: one request and the JSON-lines route give ktl
group's bytes, with one client and with eight; compare names the edited rule; every problem
status is produced; a worker killed under load costs only 503s and is restarted; a reload under
load loses nothing; the access log holds no secret; SIGTERM drains and stops.

Usage: serve_test.py KTL KTL_REF REFDIR SAMPLEDIR WORKDIR   (exit 77: skipped)
"""
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_fixture import Client, Server, make_sets  # noqa: E402

ktl, ktl_ref, ref, sample, work = map(os.path.abspath, sys.argv[1:6])
key = os.path.join(sample, "sample.key")
TOKEN = Client.TOKEN
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
env = {k: v for k, v in os.environ.items() if not k.startswith("KTL_REFERENCE_KEY")}

make_sets(ktl_ref, ref, sample, key, env)

requests = open(os.path.join(sample, "spells.jsonl"), "rb").read()
lines = requests.splitlines()
# Bad lines among good ones, as ktl group answers them in place.
with_bad = b"".join(line + b"\n" + (b'{"Group":"APC","Spell":\n\n' if i % 50 == 49 else b"")
                    for i, line in enumerate(lines))
open("with-bad.jsonl", "wb").write(with_bad)


def ktl_group(folder, path):
    out = subprocess.run([ktl, "group", "--ref", folder, "--key-file", key, "--quiet", path, "-o",
                          "-"], env=env, stdout=subprocess.PIPE)
    return out.stdout


expected = {"old": ktl_group("old", os.path.join(sample, "spells.jsonl")),
            "new": ktl_group("new", os.path.join(sample, "spells.jsonl"))}
expected_bad = ktl_group("old", "with-bad.jsonl")
expected_lines = {name: text.splitlines() for name, text in expected.items()}
if not expected["old"]:
    print("skipped: ktl group gives nothing with the sample set")
    sys.exit(77)
changed = [i for i, (a, b) in enumerate(zip(expected_lines["old"], expected_lines["new"])) if a != b]
check(changed, "the edited rule changes no sample spell")

with open("token", "w") as f:
    f.write(TOKEN + "\n")
os.chmod("token", 0o600)


def group_each(port, set_name, indices, results):
    client = Client(port)
    for i in indices:
        status, _, body = client.call("POST", f"/v1/sets/{set_name}/group", lines[i])
        results.append((set_name, i, status, body))


def run_clients(port, jobs):
    """jobs: (set, indices) per client, all at once; every answer as (set, line, status, body)."""
    results = []
    threads = [threading.Thread(target=group_each, args=(port, s, ix, results)) for s, ix in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def check_answers(results, what, allow_503=False):
    wrong = [(s, i, st) for s, i, st, body in results
             if not (st == 200 and body == expected_lines[s][i]) and not (allow_503 and st == 503)]
    check(not wrong, f"{what}: {len(wrong)} answers differ from ktl group, first {wrong[:3]}")
    return [st for _, _, st, _ in results]


def problem_of(status, r, body, want, what):
    if not check(status == want, f"{what}: status {status}, wanted {want}: {body[:200]!r}"):
        return None
    check(r.getheader("Content-Type") == "application/problem+json",
          f"{what}: the problem is sent as {r.getheader('Content-Type')}")
    doc = json.loads(body)
    check(all(isinstance(doc.get(k), str) and doc[k] for k in ("type", "title", "detail")),
          f"{what}: the problem lacks type, title or detail: {doc}")
    if want == 503:
        check(r.getheader("Retry-After") is not None, f"{what}: a 503 without Retry-After")
    return doc


main = Server(ktl, key, env, "main", "--ref", "old=old", "--ref", "new=new", "--token-file", "token",
              "--workers", "4")
try:
    c = Client(main.port)
    status, _, body = c.call("GET", "/v1/sets")
    sets = {s["Name"]: s for s in json.loads(body)["Sets"]} if status == 200 else {}
    check(sets.get("old", {}).get("Manifest", {}).get("State") == "verified" and
          sets.get("new", {}).get("Manifest", {}).get("Name") == "KTL sample, edited",
          f"GET /v1/sets does not show both sets verified: {body[:400]!r}")
    check(sets.get("old", {}).get("Modes") == ["APC", "NAC"], "GET /v1/sets lacks the modes")
    check(all(s["Fingerprint"].startswith("sha1:") for s in sets.values()), "no fingerprints")
    check(b"Folder" not in body and b"Pid" not in body, "GET /v1/sets shows folders or processes")
    status, _, body = c.call("GET", "/v1/sets/new/schema")
    check(status == 200 and json.loads(body)["SchemaHeader"], "no schema for set new")
    status, _, body = c.call("GET", "/health")
    check(status == 200 and json.loads(body)["Status"] == "ok", f"health: {status} {body!r}")

    # One request at a time, then eight clients at once over both sets.
    everything = range(len(lines))
    check_answers(run_clients(main.port, [("old", everything)]), "one client")
    jobs = [("old" if k % 2 == 0 else "new", range(k, len(lines), 4)) for k in range(8)]
    check_answers(run_clients(main.port, jobs), "eight clients")

    # The JSON-lines route gives ktl group's output for the whole file, bad lines and all.
    for name, body_in, want in (("old", requests, expected["old"]), ("new", requests, expected["new"]),
                                ("old", with_bad, expected_bad)):
        status, r, body = c.call("POST", f"/v1/sets/{name}/group", body_in, "application/x-ndjson")
        check(status == 200 and body == want,
              f"JSON lines to {name} ({len(body_in)} bytes) differ from ktl group: status {status}")
    check(r.getheader("Content-Type") == "application/x-ndjson", "JSON lines are not sent as such")

    # compare: where the edited rule matters, both responses are ktl group's bytes, and where the
    # walks part is ktl explain's account with the two folders, naming the edited gate.
    i = changed[0]
    status, _, body = c.call("POST", "/v1/compare?old=old&new=new", lines[i])
    doc = json.loads(body) if status == 200 else {}
    check(all(b'"Response":' + expected_lines[s][i] + b"}" in body for s in ("old", "new")) and
          doc.get("Differences"), f"compare of line {i + 1}: {body[:300]!r}")
    open("compared.json", "wb").write(lines[i])
    explained = subprocess.run([ktl, "explain", "--ref", "old", "--ref", "new", "--key-file", key,
                                "--json", "compared.json"], env=env, stdout=subprocess.PIPE)
    account = json.loads(explained.stdout) if explained.returncode == 0 else {}
    check(account and doc.get("Comparison") == account["Comparison"],
          f"compare's walks {doc.get('Comparison')} are not ktl explain's {account.get('Comparison')}")
    partings = doc.get("Comparison", {}).get("Partings", [])
    check(any("gate G_CA_ANYDX" in p["Step"] and p["Rule"].startswith("DataItemInList Diagnosis")
              for p in partings), f"compare does not name the edited rule G_CA_ANYDX: {partings}")
    text = subprocess.run([ktl, "explain", "--ref", "old", "--ref", "new", "--key-file", key,
                           "compared.json"], env=env, stdout=subprocess.PIPE).stdout.decode()
    # The sets are served under their folders' names, so that the sets are named alike too.
    check(doc.get("Text") == text.split("\n", 1)[1],
          f"compare's account differs from ktl explain's:\n{doc.get('Text')}\n{text}")
    status, _, body = c.call("POST", "/v1/compare?old=old&new=new&explain=true", lines[i])
    traced = json.loads(body) if status == 200 else {}
    check(traced.get("Old", {}).get("Explanation") == account.get("Old") and
          traced.get("New", {}).get("Explanation") == account.get("New") and
          traced.get("Comparison") == account.get("Comparison"),
          "compare with explain=true gives other traces than ktl explain")
    # The traces' own differences name the gate too, by the objects around each value.
    check(any("G_CA_ANYDX" in json.dumps(d) and "Key=" in d.get("Where", "")
              for d in traced.get("ExplanationDifferences", [])),
          "compare's ExplanationDifferences do not name the edited rule G_CA_ANYDX")
    same = next(k for k in everything if k not in changed)
    status, _, body = c.call("POST", "/v1/compare?old=old&new=new", lines[same])
    doc = json.loads(body) if status == 200 else {}
    check(doc.get("Differences") == [] and doc.get("Comparison", {}).get("Partings") == [] and
          "do not part" in doc.get("Text", ""), f"an unchanged spell differs: {body[:300]!r}")
    status, _, body = c.call("POST", "/v1/sets/old/explain", lines[i])
    check(status == 200 and "Trace" in json.loads(body), "explain gives no trace")

    # Every problem the API answers with.
    cases = [
        ("not JSON", 400, "POST", "/v1/sets/old/group", b'{"Group":"APC","Spell":', "application/json"),
        ("empty", 400, "POST", "/v1/sets/old/group", b"", "application/json"),
        ("no sets to compare", 400, "POST", "/v1/compare?old=old", lines[0], "application/json"),
        ("unknown set", 404, "POST", "/v1/sets/nope/group", lines[0], "application/json"),
        ("unknown set schema", 404, "GET", "/v1/sets/nope/schema", None, None),
        ("unknown compare set", 404, "POST", "/v1/compare?old=old&new=nope", lines[0], "application/json"),
        ("unknown route", 404, "GET", "/v2/nothing", None, None),
        ("wrong type", 415, "POST", "/v1/sets/old/group", lines[0], "text/plain"),
        ("lines to explain", 415, "POST", "/v1/sets/old/explain", lines[0], "application/x-ndjson"),
    ]
    for what, want, method, path, body_in, ctype in cases:
        problem_of(*c.call(method, path, body_in, ctype or "application/json"), want, what)
    # A name pointed at 127.0.0.1 by someone else's page is not this server's.
    status, r, body = c.call("GET", "/v1/sets", headers={"Host": "rebound.example:8080"})
    problem_of(status, r, body, 421, "a foreign Host name")
    status, _, _ = c.call("GET", "/v1/sets", headers={"Host": f"localhost:{main.port}"})
    check(status == 200, "Host localhost is refused")
    for what, token in (("no token", None), ("wrong token", TOKEN + "x"), ("short token", "t")):
        status, r, body = Client(main.port, token).call("GET", "/v1/sets")
        problem_of(status, r, body, 401, what)
        check(r.getheader("WWW-Authenticate", "").startswith("Bearer"), f"{what}: no challenge")
    status, _, _ = Client(main.port, None).call("GET", "/health")
    check(status == 200, "the health check needs a token")

    # A worker killed under load: only 200s and 503s, and the set comes back restarted.
    before = main.workers()
    results = []
    stop = threading.Event()

    def load(set_name, k):
        client = Client(main.port)
        n = k
        while not stop.is_set():
            i = n % len(lines)
            status, r, body = client.call("POST", f"/v1/sets/{set_name}/group", lines[i])
            results.append((set_name, i, status, body))
            if status == 503 and r.getheader("Retry-After") is None:
                fail("a 503 under load without Retry-After")
            n += 8

    threads = [threading.Thread(target=load, args=("old", k)) for k in range(8)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    os.kill(before["old"], signal.SIGKILL)
    deadline = time.time() + 60
    while time.time() < deadline:
        status, _, body = c.call("GET", "/v1/sets")
        if json.loads(body)["Sets"][0]["Restarts"] == 1:
            break
        time.sleep(0.1)
    time.sleep(0.5)
    stop.set()
    for t in threads:
        t.join()
    statuses = check_answers(results, "killed worker", allow_503=True)
    check(503 in statuses, "killing the worker under load gave no 503")
    check(statuses[-1] == 200, "the set did not serve again after its worker was killed")
    after = main.workers()
    check(after.get("old") not in (None, before["old"]) and after.get("new") == before["new"],
          f"workers before {before}, after {after}: not one restarted")
    status, _, _ = c.call("GET", "/health")
    check(status == 200, "health is not 200 after the restart")

    # A reload under load loses no request; one that fails leaves the set serving.
    results.clear()
    stop.clear()
    threads = [threading.Thread(target=load, args=("new", k)) for k in range(8)]
    for t in threads:
        t.start()
    time.sleep(0.3)
    status, _, body = c.call("POST", "/v1/sets/new/reload", b"")
    check(status == 200 and json.loads(body)["Reloads"] == 1, f"reload: {status} {body[:300]!r}")
    main.proc.send_signal(signal.SIGHUP)
    deadline = time.time() + 60
    while time.time() < deadline:
        status, _, body = c.call("GET", "/v1/sets")
        if [s["Reloads"] for s in json.loads(body)["Sets"]] == [1, 2]:
            break
        time.sleep(0.1)
    check([s["Reloads"] for s in json.loads(body)["Sets"]] == [1, 2], "SIGHUP reloaded no set")
    time.sleep(0.3)
    stop.set()
    for t in threads:
        t.join()
    statuses = check_answers(results, "reload under load")
    check(len(statuses) > 100, f"only {len(statuses)} requests during the reload")
    manifest = open("new/MANIFEST.json").read()
    open("new/MANIFEST.json", "w").write(manifest.replace('"Records": ', '"Records": 1'))
    status, r, body = c.call("POST", "/v1/sets/new/reload", b"")
    doc = problem_of(status, r, body, 500, "reload of a broken folder")
    check(doc is None or "MANIFEST" in doc["detail"] or "records" in doc["detail"],
          f"the failed reload does not say why: {doc}")
    open("new/MANIFEST.json", "w").write(manifest)
    status, _, body = c.call("POST", "/v1/sets/new/group", lines[changed[0]])
    check(status == 200 and body == expected_lines["new"][changed[0]],
          "the set does not serve on after a failed reload")
    status, _, body = c.call("GET", "/v1/sets")
    check("LastProblem" in json.loads(body)["Sets"][1], "the failed reload is not shown")

    # A worker that dies while its folder no longer prepares: the set answers 503 and health
    # says so, the other set serves on, and the set comes back once its folder is mended.
    open("new/MANIFEST.json", "w").write(manifest.replace('"Records": ', '"Records": 1'))
    os.kill(main.sole_worker("new"), signal.SIGKILL)
    deadline = time.time() + 30
    while time.time() < deadline and c.call("GET", "/health")[0] == 200:
        time.sleep(0.05)
    status, r, body = c.call("GET", "/health")
    check(status == 503 and json.loads(body)["Sets"]["new"] == "not prepared",
          f"health with a set down: {status} {body!r}")
    doc = problem_of(*c.call("POST", "/v1/sets/new/group", lines[0]), 503, "a set down")
    check(doc is None or doc["type"] == "/problems/not-prepared", f"a set down answers {doc}")
    status, _, body = c.call("POST", "/v1/sets/old/group", lines[0])
    check(status == 200 and body == expected_lines["old"][0], "the other set stopped serving")
    deadline = time.time() + 30
    while time.time() < deadline and "restarting" not in json.loads(
            c.call("GET", "/v1/sets")[2])["Sets"][1].get("LastProblem", ""):
        time.sleep(0.05)
    check("restarting the worker failed" in json.loads(c.call("GET", "/v1/sets")[2])["Sets"][1]
          .get("LastProblem", ""), "the failed restart is not shown")
    open("new/MANIFEST.json", "w").write(manifest)
    deadline = time.time() + 60
    while time.time() < deadline and c.call("GET", "/health")[0] != 200:
        time.sleep(0.1)
    status, _, body = c.call("POST", "/v1/sets/new/group", lines[changed[0]])
    check(status == 200 and body == expected_lines["new"][changed[0]],
          "the set did not come back once its folder was mended")

    status, _, metrics = c.call("GET", "/metrics")
    text = metrics.decode()
    for wanted in ('ktl_worker_restarts_total{set="old"} 1', 'ktl_worker_restarts_total{set="new"} 1',
                   'ktl_set_ready{set="new"} 1',
                   'ktl_http_requests_total{route="/v1/sets/{name}/group",status="200"}',
                   'ktl_http_requests_total{route="/v1/sets/{name}/group",status="404"} 1',
                   'ktl_http_request_duration_seconds_bucket{route="/v1/compare",le="+Inf"}',
                   'ktl_spells_grouped_total{set="old"}'):
        check(wanted in text, f"the metrics lack {wanted}")
    before = main.workers()

    # SIGTERM while a long request is answered: it is answered in full, then ktl serve ends.
    got = {}

    def long_batch():
        got["answer"] = Client(main.port).call("POST", "/v1/sets/old/group", requests * 10,
                                               "application/x-ndjson")

    t = threading.Thread(target=long_batch)
    t.start()
    deadline = time.time() + 60
    while time.time() < deadline and "answer" not in got:
        if json.loads(c.call("GET", "/v1/sets")[2])["Sets"][0]["InFlight"] > 0:
            break
    main.proc.send_signal(signal.SIGTERM)
    t.join()
    check(got["answer"][0] == 200 and got["answer"][2] == expected["old"] * 10,
          "SIGTERM cut short a request in flight")
finally:
    code = main.stop()
check(code == 0, f"SIGTERM ended ktl serve with {code}")
time.sleep(0.5)
check(not any(os.path.exists(f"/proc/{pid}") for pid in before.values()), "workers outlived SIGTERM")

# The access log: one JSON line per request, with no token, key or request in it.
log = open(main.log, "rb").read()
entries = [json.loads(line) for line in log.splitlines()]
check(entries and all({"time", "id", "method", "route", "set", "status", "duration_ms",
                       "bytes_in", "bytes_out"} <= e.keys() for e in entries),
      "access log lines lack fields")
secret = open(key, "rb").read().strip()
check(TOKEN.encode() not in log and secret not in log and b"100003" not in log,
      "the access log holds a token, the key or a request")
check(any(e["status"] == 401 for e in entries), "401s are not logged")

# Limits: body, lines, headers and requests in flight.
limited = Server(ktl, key, env, "limited", "--ref", "old=old", "--max-in-flight", "1", "--max-body-bytes",
                 "300000", "--max-batch-lines", "200", "--max-header-bytes", "2000",
                 "--workers", "2")
try:
    c = Client(limited.port, None)
    problem_of(*c.call("POST", "/v1/sets/old/group", requests, "application/x-ndjson"), 413,
               "body too large")
    problem_of(*c.call("POST", "/v1/sets/old/group", b"\n".join(lines[:300]), "application/x-ndjson"),
               413, "too many lines")
    problem_of(*c.call("GET", "/v1/sets", headers={"X-Padding": "x" * 3000}), 431, "headers")
    batch = b"\n".join(lines[:200]) + b"\n"
    busy = []
    stop = threading.Event()

    def batches():
        client = Client(limited.port, None)
        while not stop.is_set():
            client.call("POST", "/v1/sets/old/group", batch, "application/x-ndjson")

    t = threading.Thread(target=batches)
    t.start()
    deadline = time.time() + 30
    while not busy and time.time() < deadline:
        status, r, body = c.call("POST", "/v1/sets/old/group", lines[0])
        if status == 503:
            busy.append((status, r, body))
    stop.set()
    t.join()
    if check(busy, "a set holding its most requests never answered 503"):
        doc = problem_of(*busy[0], 503, "busy")
        check(doc is None or doc["type"] == "/problems/busy", f"503 of another kind: {doc}")
finally:
    check(limited.stop() == 0, "the limited server did not stop cleanly")

# HTTPS with a certificate of the test's own.
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", "tls.key",
                "-out", "tls.crt"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
secure = Server(ktl, key, env, "secure", "--ref", "old=old", "--tls-cert", "tls.crt", "--tls-key", "tls.key",
                "--workers", "1", scheme="https")
try:
    context = ssl.create_default_context(cafile="tls.crt")
    status, _, body = Client(secure.port, None, tls=context).call("POST", "/v1/sets/old/group",
                                                                   lines[1])
    check(status == 200 and body == expected_lines["old"][1], "HTTPS gives another answer")
    try:
        plain = Client(secure.port, None).call("GET", "/health")[0]
    except (http.client.HTTPException, ConnectionError, OSError):
        plain = None
    check(plain != 200, "the HTTPS port answers plain HTTP")
finally:
    check(secure.stop() == 0, "the HTTPS server did not stop cleanly")

# A non-loopback address needs a token and TLS; a token others can read is refused.
os.chmod("token", 0o644)
for what, args in (("no token", []), ("plain HTTP", ["--token-file", "token"]),
                   ("readable token", ["--token-file", "token", "--allow-plain-http"])):
    out = subprocess.run([ktl, "serve", "--ref", "old=old", "--listen", "0.0.0.0:0", *args],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(out.returncode == 2 and not out.stdout, f"{what}: exit {out.returncode}, {out.stdout!r}")

if failures:
    print(f"{len(failures)} failures", file=sys.stderr)
    sys.exit(1)
print("serve: all checks passed")
