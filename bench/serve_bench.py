#!/usr/bin/env python3
"""Times ktl serve on 127.0.0.1 with the sample set: the JSON-lines route over a file of requests
(the best of a few runs), and one-spell requests over 8 keep-alive connections, each driven by a
process of its own so that the client is not one interpreter's lock. Prints tab-separated rows:

  lines  THREADS  SPELLS  NANOSECONDS
  single CONNECTIONS  REQUESTS  NANOSECONDS  P50_NS  P99_NS

Usage: serve_bench.py KTL REFDIR KEY_FILE SPELLS_JSONL THREADS REPEATS SECONDS
"""
import http.client
import multiprocessing
import os
import signal
import subprocess
import sys
import tempfile
import time

CONNECTIONS = 8


def drive(port, lines, seconds, start_at):
    """One connection: requests one after another until the time is up; each latency in ns."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = {"Content-Type": "application/json"}
    latencies = []
    while time.time() < start_at:
        time.sleep(0.001)
    stop = time.perf_counter() + seconds
    i = 0
    while True:
        began = time.perf_counter_ns()
        conn.request("POST", "/v1/sets/s/group", body=lines[i % len(lines)], headers=headers)
        r = conn.getresponse()
        r.read()
        latencies.append(time.perf_counter_ns() - began)
        if r.status != 200:
            raise SystemExit(f"status {r.status}")
        i += 1
        if time.perf_counter() >= stop:
            return latencies


def main():
    ktl, ref, key, spells, threads, repeats, seconds = sys.argv[1:8]
    threads, repeats, seconds = int(threads), int(repeats), float(seconds)
    body = open(spells, "rb").read()
    lines = open(spells, "rb").read().splitlines()[:3500]
    env = {k: v for k, v in os.environ.items() if not k.startswith("KTL_REFERENCE_KEY")}
    log = tempfile.NamedTemporaryFile(prefix="serve-bench-", suffix=".log", delete=False)
    server = subprocess.Popen(
        [ktl, "serve", "--ref", "s=" + ref, "--key-file", key, "--listen", "127.0.0.1:0",
         "--workers", str(threads), "--max-body-bytes", str(1 << 30), "--max-batch-lines",
         str(1 << 30), "--max-in-flight", "1024", "--request-timeout", "600", "--access-log",
         os.devnull], env=env, stdout=subprocess.PIPE, stderr=log)
    try:
        port = int(server.stdout.readline().decode().strip().rsplit(":", 1)[1])
        best = None
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        for _ in range(repeats):
            began = time.perf_counter_ns()
            conn.request("POST", "/v1/sets/s/group", body=body,
                         headers={"Content-Type": "application/x-ndjson"})
            r = conn.getresponse()
            r.read()
            took = time.perf_counter_ns() - began
            if r.status != 200:
                raise SystemExit(f"the JSON-lines route answered {r.status}")
            best = took if best is None else min(best, took)
        print(f"lines\t{threads}\t{len(body.splitlines())}\t{best}")

        start_at = time.time() + 0.5
        with multiprocessing.Pool(CONNECTIONS) as pool:
            results = pool.starmap(drive, [(port, lines[k::CONNECTIONS], seconds, start_at)
                                           for k in range(CONNECTIONS)])
        # Every connection ran for the same seconds from the same moment.
        latencies = sorted(x for r in results for x in r)
        wall = int(seconds * 1e9)
        p50 = latencies[len(latencies) // 2]
        p99 = latencies[min(len(latencies) - 1, (len(latencies) * 99) // 100)]
        print(f"single\t{CONNECTIONS}\t{len(latencies)}\t{wall}\t{p50}\t{p99}")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=60)
        log.close()
        os.unlink(log.name)


if __name__ == "__main__":
    main()
