"""What the tests of ktl serve share: the two reference sets, the server they start on
127.0.0.1 and a keep-alive client."""
import http.client
import os
import shutil
import signal
import subprocess
import time


def make_sets(ktl_ref, ref, sample, key, env):
    """In the current folder: "old", the sample set as built, and "new", the sample with one rule
    edited so that secondary diagnoses no longer open the cancer gate G_CA_ANYDX."""
    shutil.copytree(sample, "plain-new")
    rules = open("plain-new/RuleDefs.csv").read()
    edited = rules.replace("G_CA_ANYDX,DataItemInList,Diagnosis,1,20,,FAMDX_CA",
                           "G_CA_ANYDX,DataItemInList,Diagnosis,1,1,,FAMDX_CA")
    assert edited != rules, "the sample no longer has the rule the test edits"
    open("plain-new/RuleDefs.csv", "w").write(edited)
    subprocess.run([ktl_ref, "--key-file", key, "pack", "--name", "KTL sample, edited",
                    "--version", "one rule edited", "plain-new", "new"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    shutil.copytree(ref, "old")


class Server:
    """ktl serve on 127.0.0.1, at the port its first line names."""

    def __init__(self, ktl, key, env, name, *args, scheme="http"):
        self.log = name + ".access.jsonl"
        self.stderr = open(name + ".stderr.txt", "wb")
        self.proc = subprocess.Popen(
            [ktl, "serve", "--listen", "127.0.0.1:0", "--key-file", key, "--access-log", self.log,
             *args], env=env, stdout=subprocess.PIPE, stderr=self.stderr)
        first = self.proc.stdout.readline().decode().strip()
        if not first.startswith(scheme + "://127.0.0.1:"):
            self.proc.kill()
            raise SystemExit("ktl serve did not start: " + open(name + ".stderr.txt").read())
        self.port = int(first.rsplit(":", 1)[1])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None

    def worker_processes(self):
        """The worker processes of this server: (start time, pid) by the folder each serves,
        oldest first. A set has two while a reload drains its old worker."""
        found = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                stat = open(f"/proc/{pid}/stat").read()
                argv = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
            except OSError:
                continue
            fields = stat.rsplit(")", 1)[1].split()
            if int(fields[1]) == self.proc.pid and b"--worker" in argv:
                folder = argv[argv.index(b"--ref") + 1].decode()
                found.setdefault(folder, []).append((int(fields[19]), int(pid)))
        return {folder: sorted(pids) for folder, pids in found.items()}

    def workers(self):
        """The newest worker process of each folder: pid by the folder it serves."""
        return {folder: pids[-1][1] for folder, pids in self.worker_processes().items()}

    def sole_worker(self, folder, timeout=30):
        """The pid of the folder's worker once it is the only one (any reload drained)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            pids = self.worker_processes().get(folder, [])
            if len(pids) == 1:
                return pids[0][1]
            time.sleep(0.05)
        raise AssertionError(f"the set {folder} kept {len(pids)} workers for {timeout} s")


class Client:
    """One keep-alive connection; reconnects when the server closed it."""

    TOKEN = "test-token-5f1c0a9e7b"

    def __init__(self, port, token=TOKEN, tls=None):
        self.port = port
        self.token = token
        self.tls = tls
        self.conn = None

    def call(self, method, path, body=None, content_type="application/json", headers=None):
        h = dict(headers or {})
        if self.token:
            h["Authorization"] = "Bearer " + self.token
        if body is not None:
            h["Content-Type"] = content_type
        for attempt in range(2):
            if self.conn is None and self.tls:
                self.conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=60,
                                                        context=self.tls)
            elif self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                self.conn.request(method, path, body=body, headers=h)
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return r.status, r, data
            except (http.client.HTTPException, ConnectionError):
                self.conn.close()
                self.conn = None
                if attempt == 1:
                    raise
        raise AssertionError("unreachable")
