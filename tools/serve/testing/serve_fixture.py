"""What the tests of ktl serve share: the two reference sets, the server they start on
127.0.0.1 and a keep-alive client."""
import http.client
import os
import shutil
import signal
import subprocess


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

    def workers(self):
        """The worker processes of this server: pid by the folder each serves."""
        found = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                stat = open(f"/proc/{pid}/stat").read()
                argv = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == self.proc.pid and b"--worker" in argv:
                found[argv[argv.index(b"--ref") + 1].decode()] = int(pid)
        return found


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
