#!/usr/bin/python3
"""Hostile clients against a built ostrel-serve, and what it must still do.

Each check starts its own ostrel-serve (throwaway HOME and XDG folders) and
replays one attack a local user could make, then checks the sound outcome:

  big-body       a 1 GB body without a token: refused (401) before it is read,
                 peak resident memory stays within 64 MB of the idle
                 server's (a sanitizer build idles at 120-130 MB)
  big-headers    763 MB of header lines: refused (431), memory as above
  starvation     200 slow connections (a header line now and then) and 100
                 event streams open: a valid call still answers in under 1 s
  nesting        100,000 nested brackets: 400 "arguments nested too deeply",
                 and the server keeps answering
  shutdown       SIGTERM while SELECT pg_sleep(600) runs on the PostgreSQL test
                 server and 32 clients keep calling: the process exits within
                 5 s, cleanly, and every acknowledged save is still there
  shutdown-stuck SIGTERM while a save waits for the store's lock (held by
                 another process): the process still ends within 5 s, saying
                 so, and what was saved before is intact
  tokens         a second server's token is never accepted by the first
  port           a second ostrel-serve on the first one's port exits non-zero
                 with "address already in use"; the first keeps answering
  workers        while a client leaves a million-row answer unread, four
                 SELECT pg_sleep(10) on four connections all run at once (each
                 starts before any ends) and a GetSetting sent 0.5 s later
                 answers in under 1 s; then CancelQuery stops a fifth at once
  half-close     three calls pipelined, then the client closes its side: all
                 three are answered (the third runs), then the connection closes
  idle-fds       ostrel-serve under ulimit -n 1024 with 1,100 silent
                 connections open: a call still answers in under 1 s, a SQLite
                 connection still opens, the server keeps descriptors in reserve
  header-bytes   header values holding NUL, a bare CR or another control
                 character are refused (400); a tab is not
  save-cut       a 1 GiB SaveFileAs body that stops half-way (the client
                 goes): no file and no temporary file are left, memory as
                 above, and the server keeps answering;
                 then a save whose body is not the four-argument array, or
                 whose content is not a string: 400 with the reason, no file
  redis-replies  a hostile Redis server (tests/support/resp_peer.py) answers
                 HELLO with 20,000 nested attributes, a map or an attribute
                 of 2^62 entries, a bulk string of 4,000,000,000 bytes: each
                 Connect fails with the protocol error, the server lives and
                 its memory stays as above
  mongo-batches  a MongoDB server (tests/attack/mongo_peer.py) whose cursor
                 batches hold a malformed document, in the first batch or a
                 later getMore, of a find, an aggregate, a count, the
                 collection list and the index list: each call fails with
                 "invalid reply from server", the program lives on
  mongo-nesting  the same server sending a document 5,000 levels deep (40 kB)
                 in a find, a getMore and a command's reply: "document nested
                 too deep: more than 200 levels", the program lives on
  upload         a file picked in a browser tab for an open dialog: 512 MiB
                 uploaded whole land in the server's private file (mode 0600)
                 with memory as above; one cut off half-way fails its dialog
                 and leaves nothing; without the token, or for a ticket no
                 dialog holds, a 1 GiB upload is refused before it is read

Prints the figures of each, "ok - NAME" or "FAIL - NAME: why", and a last line
"attack: N passed, N failed". The limits are generous: these are pass/fail
checks, not benchmarks. Big bodies are streamed from one small buffer.

Usage: tests/attack/attack.py [CHECK...]   (all when none is named)
The program is $OSTREL_SERVE, else $OSTREL_BUILD_DIR/src/shell/ostrel-serve,
else build/sanitize or build/release of this tree. The shutdown check needs
OSTREL_TEST_POSTGRES (host:port) and its _USER/_PASSWORD, as
scripts/test-servers writes them; so does workers.
"""
import http.client
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mongo_peer  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import resp_peer  # noqa: E402
# How far the resident memory may rise above the started server's: what an
# attack costs, whatever the build's own size.
MEMORY_GROWTH_LIMIT_MB = 64
CALL_LIMIT_S = 1.0
EXIT_LIMIT_S = 5.0


def serve_binary():
    if os.environ.get("OSTREL_SERVE"):
        return os.environ["OSTREL_SERVE"]
    dirs = [os.environ.get("OSTREL_BUILD_DIR"), os.path.join(ROOT, "build", "sanitize"),
            os.path.join(ROOT, "build", "release")]
    for d in dirs:
        if d and os.access(os.path.join(d, "src", "shell", "ostrel-serve"), os.X_OK):
            return os.path.join(d, "src", "shell", "ostrel-serve")
    raise SystemExit("attack: no ostrel-serve built (scripts/build sanitize)")


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


class Serve:
    """One ostrel-serve with folders of its own."""

    def __init__(self, home=None, port=0, max_fds=None, env_extra=None):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="ostrel-attack-")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", TMPDIR=self.home, **(env_extra or {}))
        limit = None
        if max_fds:
            # ulimit -n of the server's own process only.
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (max_fds, max_fds))
        self.proc = subprocess.Popen([serve_binary(), "--port", str(port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     preexec_fn=limit)
        line = self.proc.stdout.readline().decode()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)", line)
        if not m:
            self.proc.kill()
            err = self.proc.stderr.read().decode(errors="replace")
            raise Failure(f"ostrel-serve did not start: {line!r} {err.strip()}")
        self.port = int(m.group(1))
        self.token = m.group(2)
        self.host = f"127.0.0.1:{self.port}"
        self.idle_mb = self.peak_mb()

    def call(self, op, *args, token=None, timeout=30):
        """(status, decoded body) of one bound call on a connection of its own."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            body = json.dumps(list(args)).encode()
            conn.request("POST", f"/rpc/{op}", body=body,
                         headers={"X-Ostrel-Token": token or self.token,
                                  "Content-Type": "application/json"})
            r = conn.getresponse()
            data = r.read()
            return r.status, (json.loads(data) if data else None)
        finally:
            conn.close()

    def request(self, op, *args):
        """The bytes of one bound call, for a raw socket."""
        body = json.dumps(list(args)).encode()
        return (f"POST /rpc/{op} HTTP/1.1\r\nHost: {self.host}\r\n"
                f"X-Ostrel-Token: {self.token}\r\nContent-Type: application/json\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode() + body

    def open_fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def peak_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def expect_memory_held(self):
        """Fails the check when the peak rose more than the limit above idle."""
        peak = self.peak_mb()
        expect(peak - self.idle_mb < MEMORY_GROWTH_LIMIT_MB,
               f"peak RSS {peak:.0f} MB, {peak - self.idle_mb:.0f} MB above idle "
               f"({self.idle_mb:.0f} MB)")

    def alive(self):
        return self.proc.poll() is None

    def stop(self, timeout=30):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def flood(port, head, piece, total):
    """Sends head, then piece again and again up to total bytes, until the
    server answers. Returns (status line, bytes of the flood sent, seconds)."""
    s = connect(port)
    s.setblocking(False)
    start = time.monotonic()
    pending = memoryview(head)
    sent = 0
    answer = b""
    try:
        while time.monotonic() - start < 60:
            readable, writable, _ = select.select([s], [s] if sent < total else [], [], 1.0)
            if readable:
                try:
                    chunk = s.recv(65536)
                except (ConnectionResetError, BlockingIOError):
                    chunk = b""
                answer += chunk
                if b"\r\n\r\n" in answer or not chunk:
                    break
            if writable:
                if not pending:
                    pending = memoryview(piece)
                try:
                    n = s.send(pending)
                except BlockingIOError:
                    continue
                except (BrokenPipeError, ConnectionResetError):
                    break
                if pending.obj is piece:
                    sent += n
                pending = pending[n:]
    finally:
        s.close()
    return answer.split(b"\r\n", 1)[0].decode(errors="replace"), sent, time.monotonic() - start


def check_big_body():
    serve = Serve()
    try:
        head = (f"POST /rpc/SetSetting HTTP/1.1\r\nHost: {serve.host}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {1 << 30}\r\n\r\n").encode()
        status, sent, secs = flood(serve.port, head, b"[" * (1 << 20), 1 << 30)
        peak = serve.peak_mb()
        print(f"  1 GB body without a token: {status!r} after {sent / 1e6:.1f} MB sent, "
              f"{secs * 1000:.0f} ms; peak RSS {peak:.0f} MB (idle {serve.idle_mb:.0f} MB)")
        expect(status.startswith("HTTP/1.1 401"), f"answer {status!r}, expected 401")
        serve.expect_memory_held()
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
    finally:
        serve.stop()


def check_save_cut():
    work = tempfile.mkdtemp(prefix="ostrel-attack-save-")
    answer = os.path.join(work, "answer")
    target = os.path.join(work, "big.csv")
    with open(answer, "w") as f:
        f.write(target + "\n")
    serve = Serve(env_extra={"OSTREL_SERVE_DIALOG_ANSWER": answer})
    try:
        head = (f"POST /rpc/SaveFileAs HTTP/1.1\r\nHost: {serve.host}\r\n"
                f"X-Ostrel-Token: {serve.token}\r\nContent-Type: application/json\r\n"
                f"Content-Length: {1 << 30}\r\n\r\n").encode() + b'["big.csv","CSV","*.csv","'
        s = connect(serve.port)
        piece = b"x," * (1 << 19)
        start = time.monotonic()
        sent = 0
        s.sendall(head)
        while sent < 1 << 29:
            s.sendall(piece)
            sent += len(piece)
        s.close()
        secs = time.monotonic() - start
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call after the cut save answered {status}")

        def leftovers():
            return [n for n in os.listdir(serve.home) if n.startswith("ostrel-")] + \
                [n for n in os.listdir(work) if n not in ("answer",)]
        for _ in range(100):
            if not leftovers():
                break
            time.sleep(0.1)
        peak = serve.peak_mb()
        print(f"  1 GiB save cut after {sent / (1 << 20):.0f} MiB ({secs * 1000:.0f} ms): "
              f"peak RSS {peak:.0f} MB (idle {serve.idle_mb:.0f} MB), left behind {leftovers()}")
        expect(not leftovers(), f"files left behind: {leftovers()}")
        serve.expect_memory_held()

        for args, error in [
            (["a.csv", "CSV", "*.csv", "x", "y"], "a save takes four arguments"),
            (["a.csv", "CSV", "*.csv", {"x": 1}], 'invalid value for "argument 4": expected text'),
            ({"content": "x"}, "invalid JSON: the arguments are not an array at byte 1"),
        ]:
            conn = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=30)
            conn.request("POST", "/rpc/SaveFileAs", body=json.dumps(args).encode(),
                         headers={"X-Ostrel-Token": serve.token})
            r = conn.getresponse()
            body = json.loads(r.read())
            conn.close()
            print(f"  {json.dumps(args)}: {r.status} {body}")
            expect(r.status == 400 and body == {"error": error}, f"answered {r.status} {body}")
            expect(not leftovers(), f"files left behind: {leftovers()}")
    finally:
        serve.stop()
        shutil.rmtree(work, ignore_errors=True)


class PageEvents:
    """The event stream of a page, read as the events come."""

    def __init__(self, serve):
        self.s = connect(serve.port)
        self.s.sendall(f"GET /events?token={serve.token} HTTP/1.1\r\nHost: {serve.host}\r\n\r\n"
                       .encode())
        self.buffer = b""

    def next(self, name, timeout=20):
        """The payload of the next event of that name."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for m in re.finditer(rb"data: (\{[^\n]*\})\n\n", self.buffer):
                self.buffer = self.buffer[m.end():]
                event = json.loads(m.group(1))
                if event["name"] == name:
                    return event["data"][0]
                break
            else:
                self.s.settimeout(max(0.05, end - time.monotonic()))
                try:
                    chunk = self.s.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                self.buffer += chunk
        raise Failure(f"no {name} event")

    def close(self):
        self.s.close()


def page_call(serve, op, page="attack-page"):
    """A call of a page on a thread: returns (thread, result list)."""
    result = []

    def run():
        conn = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=120)
        conn.request("POST", f"/rpc/{op}", body=b"[]",
                     headers={"X-Ostrel-Token": serve.token, "X-Ostrel-Page": page})
        r = conn.getresponse()
        result.append((r.status, json.loads(r.read())))
        conn.close()
    thread = threading.Thread(target=run)
    thread.start()
    return thread, result


def upload_head(serve, ticket, length, token=True):
    return (f"POST /upload/{ticket} HTTP/1.1\r\nHost: {serve.host}\r\n"
            + (f"X-Ostrel-Token: {serve.token}\r\n" if token else "")
            + f"X-Ostrel-File-Name: big.db\r\nContent-Length: {length}\r\n\r\n").encode()


def check_upload():
    serve = Serve()
    events = PageEvents(serve)
    try:
        piece = b"\x7f" * (1 << 20)
        # Refused from the head: without the token, and for no dialog's ticket.
        for what, ticket, token, want in [("without the token", "0" * 32, False, "401"),
                                          ("for no dialog", "0" * 32, True, "404")]:
            status, sent, secs = flood(serve.port, upload_head(serve, ticket, 1 << 30, token),
                                       piece, 1 << 30)
            print(f"  1 GiB upload {what}: {status!r} after {sent / (1 << 20):.0f} MiB sent")
            expect(status.startswith("HTTP/1.1 " + want), f"answer {status!r}, expected {want}")

        # Whole: written as it arrives, never held.
        thread, result = page_call(serve, "BrowseSQLiteFile")
        ticket = events.next("serve:open-file")["ticket"]
        size = 1 << 29
        s = connect(serve.port)
        start = time.monotonic()
        s.sendall(upload_head(serve, ticket, size))
        for _ in range(size // len(piece)):
            s.sendall(piece)
        answer = b""
        s.settimeout(60)
        while b"\r\n\r\n" not in answer or not answer.endswith(b"null"):
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        s.close()
        secs = time.monotonic() - start
        thread.join(60)
        expect(answer.startswith(b"HTTP/1.1 200"), f"upload answered {answer[:80]!r}")
        expect(result and result[0][0] == 200, f"the dialog's call answered {result}")
        path = result[0][1]
        peak = serve.peak_mb()
        print(f"  512 MiB upload in {secs * 1000:.0f} ms: peak RSS {peak:.0f} MB "
              f"(idle {serve.idle_mb:.0f} MB), the dialog answered {path}")
        expect(os.path.getsize(path) == size, f"{path} holds {os.path.getsize(path)} bytes")
        expect(os.stat(path).st_mode & 0o777 == 0o600, f"{path} has mode {os.stat(path).st_mode:o}")
        serve.expect_memory_held()

        # Cut off half-way: the dialog fails and the part is removed.
        thread, result = page_call(serve, "BrowseSQLiteFile")
        ticket = events.next("serve:open-file")["ticket"]
        s = connect(serve.port)
        s.sendall(upload_head(serve, ticket, size))
        for _ in range(size // len(piece) // 2):
            s.sendall(piece)
        s.close()
        thread.join(60)
        print(f"  a 512 MiB upload cut after 256 MiB: the dialog's call answered {result}")
        expect(result == [(500, {"error": "upload failed: the request was cut off before its end"})],
               f"answered {result}")
        folders = [os.path.join(r, d) for r, ds, _ in os.walk(serve.home) for d in ds
                   if os.path.basename(r).startswith("ostrel-serve-")]
        expect(folders == [os.path.dirname(path)], f"held after the cut: {folders}")
        serve.expect_memory_held()
    finally:
        events.close()
        serve.stop()


def check_big_headers():
    serve = Serve()
    try:
        head = f"GET / HTTP/1.1\r\nHost: {serve.host}\r\n".encode()
        line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
        piece = line * 1024  # about 1 MB of header lines
        status, sent, secs = flood(serve.port, head, piece, 763 * 1000 * 1000)
        peak = serve.peak_mb()
        print(f"  763 MB of header lines: {status!r} after {sent / 1e6:.1f} MB sent, "
              f"{secs * 1000:.0f} ms; peak RSS {peak:.0f} MB")
        expect(status.startswith("HTTP/1.1 431"), f"answer {status!r}, expected 431")
        serve.expect_memory_held()
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
    finally:
        serve.stop()


def check_starvation():
    serve = Serve()
    held = []
    try:
        for _ in range(100):
            s = connect(serve.port)
            s.sendall(f"GET /events?token={serve.token} HTTP/1.1\r\nHost: {serve.host}\r\n\r\n"
                      .encode())
            held.append(s)
        slow = []
        for i in range(200):
            s = connect(serve.port)
            s.sendall(f"POST /rpc/GetSetting HTTP/1.1\r\nHost: {serve.host}\r\n".encode())
            slow.append(s)
        held += slow
        streams_ready = 0
        for s in held[:100]:
            s.settimeout(5)
            try:
                if b": ready" in s.recv(4096):
                    streams_ready += 1
            except socket.timeout:
                pass
        timings = []
        for round_ in range(10):
            for i, s in enumerate(slow):
                if (i + round_) % 5 == 0:
                    try:
                        s.sendall(f"X-Slow-{round_}: 1\r\n".encode())
                    except OSError:
                        pass
            start = time.monotonic()
            status, value = serve.call("GetSetting", "theme", timeout=10)
            timings.append(time.monotonic() - start)
            expect(status == 200, f"call answered {status}")
            time.sleep(0.2)
        worst = max(timings)
        print(f"  {streams_ready} event streams and 200 slow connections open: "
              f"calls answered in {min(timings) * 1000:.1f}..{worst * 1000:.1f} ms")
        expect(streams_ready == 100, f"only {streams_ready} of 100 event streams opened")
        expect(worst < CALL_LIMIT_S, f"a call took {worst:.2f} s")
    finally:
        for s in held:
            s.close()
        serve.stop()


def check_nesting():
    serve = Serve()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=30)
        body = b"[" * 100000 + b"]" * 100000
        start = time.monotonic()
        conn.request("POST", "/rpc/SetSetting", body=body,
                     headers={"X-Ostrel-Token": serve.token})
        r = conn.getresponse()
        data = r.read()
        conn.close()
        print(f"  100,000 nested brackets: {r.status} {data.decode(errors='replace')} "
              f"in {(time.monotonic() - start) * 1000:.0f} ms")
        expect(r.status == 400, f"answer {r.status}, expected 400")
        expect(json.loads(data) == {"error": "arguments nested too deeply"}, f"body {data!r}")
        expect(serve.alive(), "the server died")
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
    finally:
        serve.stop()


def postgres_config():
    address = os.environ.get("OSTREL_TEST_POSTGRES")
    if not address:
        raise Failure("needs the PostgreSQL test server (OSTREL_TEST_POSTGRES): "
                      "run under scripts/test-servers")
    host, port = address.rsplit(":", 1)
    return {"name": "attack", "type": "postgresql", "host": host, "port": int(port),
            "username": os.environ.get("OSTREL_TEST_POSTGRES_USER", ""),
            "password": os.environ.get("OSTREL_TEST_POSTGRES_PASSWORD", ""), "database": ""}


def check_shutdown():
    config = postgres_config()
    serve = Serve()
    home = serve.home
    serve.own_home = False
    try:
        status, conn_id = serve.call("SaveConnection", config)
        expect(status == 200, f"SaveConnection answered {status} {conn_id}")
        status, err = serve.call("Connect", conn_id)
        expect(status == 200, f"Connect answered {status} {err}")

        sleeper = {}

        def sleep_call():
            try:
                sleeper["answer"] = serve.call("ExecuteQuery", conn_id, "", "SELECT pg_sleep(600)",
                                               0, timeout=60)
            except Exception as e:  # the connection may be cut at the end
                sleeper["answer"] = repr(e)

        stop = threading.Event()
        acked = {}
        calls = [0]

        def busy(i):
            n = 0
            while not stop.is_set():
                n += 1
                try:
                    if n % 2:
                        status, _ = serve.call("SetSetting", f"attack{i}", str(n), timeout=20)
                        if status == 200:
                            acked[i] = n
                    else:
                        serve.call("ExecuteQuery", conn_id, "", "SELECT 1", 0, timeout=20)
                    calls[0] += 1
                except Exception:
                    if not serve.alive():
                        return
                    time.sleep(0.01)

        threads = [threading.Thread(target=sleep_call)]
        threads += [threading.Thread(target=busy, args=(i,)) for i in range(32)]
        for t in threads:
            t.start()
        time.sleep(1.0)
        expect("answer" not in sleeper, f"pg_sleep ended early: {sleeper.get('answer')}")
        start = time.monotonic()
        serve.proc.send_signal(signal.SIGTERM)
        try:
            code = serve.proc.wait(30)
        except subprocess.TimeoutExpired:
            serve.proc.kill()
            code = serve.proc.wait()
        secs = time.monotonic() - start
        stop.set()
        for t in threads:
            t.join(30)
        err = serve.proc.stderr.read().decode(errors="replace").strip()
        print(f"  SIGTERM with pg_sleep(600) and 32 busy clients ({calls[0]} calls done): "
              f"exit {code} after {secs * 1000:.0f} ms; pg_sleep got {sleeper.get('answer')!r}")
        expect(secs < EXIT_LIMIT_S, f"exit took {secs:.1f} s")
        expect(code == 0, f"exit status {code}: {err[-500:]}")
        # Every save that was acknowledged is in the store.
        again = Serve(home=home)
        try:
            lost = []
            for i, n in acked.items():
                status, value = again.call("GetSetting", f"attack{i}")
                if status != 200 or not value or int(value) < n:
                    lost.append((i, n, value))
            print(f"  {len(acked)} clients' last acknowledged saves checked after the restart")
            expect(not lost, f"saves lost: {lost[:5]}")
        finally:
            again.stop()
    finally:
        serve.stop()
        shutil.rmtree(home, ignore_errors=True)


def check_shutdown_stuck():
    serve = Serve()
    home = serve.home
    serve.own_home = False
    try:
        status, _ = serve.call("SetSetting", "theme", "light")
        expect(status == 200, f"SetSetting answered {status}")
        # Another process holds the store's write lock: the next save waits in
        # the store, where no cancel reaches it.
        blocker = sqlite3.connect(os.path.join(home, "config", "Ostrel", "ostrel.db"),
                                  isolation_level=None, timeout=1)
        blocker.execute("BEGIN IMMEDIATE")
        def save():
            try:
                serve.call("SetSetting", "theme", "never")
            except OSError:
                pass  # the server ends without answering it

        waiting = threading.Thread(target=save, daemon=True)
        waiting.start()
        time.sleep(0.5)
        start = time.monotonic()
        serve.proc.send_signal(signal.SIGTERM)
        try:
            code = serve.proc.wait(30)
        except subprocess.TimeoutExpired:
            serve.proc.kill()
            code = serve.proc.wait()
        secs = time.monotonic() - start
        blocker.execute("ROLLBACK")
        blocker.close()
        err = serve.proc.stderr.read().decode(errors="replace").strip()
        print(f"  SIGTERM with a save waiting for the store's lock: exit {code} after "
              f"{secs * 1000:.0f} ms: {err[-200:]!r}")
        expect(secs < EXIT_LIMIT_S, f"exit took {secs:.1f} s")
        again = Serve(home=home)
        try:
            status, theme = again.call("GetSetting", "theme")
            expect(status == 200 and theme == "light", f"theme after the restart: {theme!r}")
        finally:
            again.stop()
    finally:
        serve.stop()
        shutil.rmtree(home, ignore_errors=True)


def check_tokens():
    first, second = Serve(), Serve()
    try:
        expect(first.token != second.token, "two servers made the same token")
        a, _ = first.call("SetSetting", "theme", "light", token=second.token)
        b, _ = second.call("SetSetting", "theme", "light", token=first.token)
        conn = http.client.HTTPConnection("127.0.0.1", first.port, timeout=10)
        conn.request("GET", f"/events?token={second.token}")
        events = conn.getresponse().status
        conn.close()
        _, theme = first.call("GetSetting", "theme")
        print(f"  the other server's token: calls {a} and {b}, event stream {events}")
        expect(a == 401 and b == 401 and events == 401, "a foreign token was accepted")
        expect(theme == "dark", f"the refused call ran (theme {theme!r})")
    finally:
        first.stop()
        second.stop()


def check_port():
    first = Serve()
    try:
        home = tempfile.mkdtemp(prefix="ostrel-attack-")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
                   XDG_DATA_HOME=home + "/data", TMPDIR=home)
        start = time.monotonic()
        try:
            second = subprocess.run([serve_binary(), "--port", str(first.port)], env=env,
                                    capture_output=True, timeout=30)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        secs = time.monotonic() - start
        err = second.stderr.decode(errors="replace").strip()
        print(f"  a second server on port {first.port}: exit {second.returncode} after "
              f"{secs * 1000:.0f} ms: {err!r}")
        expect(second.returncode != 0, "the second server did not fail")
        expect("address already in use" in err, "no clear message")
        for _ in range(20):
            status, _ = first.call("GetSetting", "theme")
            expect(status == 200, f"the first server answered {status}")
    finally:
        first.stop()


def read_all(s, timeout):
    """What the peer sends until it closes or the time is up; whether it closed."""
    s.settimeout(timeout)
    data = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


SLEEP_SQL = ("SELECT extract(epoch FROM statement_timestamp()) AS started, "
             "pg_sleep(10)::text AS slept, extract(epoch FROM clock_timestamp()) AS ended")


def check_workers():
    config = postgres_config()
    serve = Serve()
    unread = None
    try:
        status, conn_id = serve.call("SaveConnection", config)
        expect(status == 200, f"SaveConnection answered {status} {conn_id}")
        status, err = serve.call("Connect", conn_id)
        expect(status == 200, f"Connect answered {status} {err}")
        # A client asks for a million rows and reads none of them.
        unread = connect(serve.port)
        unread.sendall(serve.request("ExecuteQuery", conn_id, "",
                                     "SELECT g, repeat('x', 100) FROM generate_series(1, 1000000) g",
                                     0))
        time.sleep(1.0)

        sleepers = {}
        gate = threading.Barrier(5)

        def sleep(i):
            gate.wait()
            try:
                status, result = serve.call("ExecuteQuery", conn_id, "", SLEEP_SQL, 0, timeout=60)
            except Exception as e:
                status, result = repr(e), None
            sleepers[i] = (time.monotonic(), status, result)

        threads = [threading.Thread(target=sleep, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        gate.wait()
        sent = time.monotonic()
        time.sleep(0.5)
        start = time.monotonic()
        status, _ = serve.call("GetSetting", "theme", timeout=60)
        answered = time.monotonic()
        get_ms = (answered - start) * 1000
        running = sum(1 for t in threads if t.is_alive())
        for t in threads:
            t.join(60)
        expect(status == 200, f"GetSetting answered {status}")
        bad = [v for v in sleepers.values() if v[1] != 200 or not v[2] or v[2].get("error")]
        expect(len(sleepers) == 4 and not bad, f"the slow queries answered {bad or sleepers}")
        started = [float(v[2]["rows"][0][0]) for v in sleepers.values()]
        ended = [float(v[2]["rows"][0][2]) for v in sleepers.values()]
        spread = (max(started) - min(started)) * 1000
        print(f"  4 x pg_sleep(10) at once beside an unread million-row answer: started within "
              f"{spread:.0f} ms of each other, first end {max(ended) - min(ended):.1f} s before "
              f"the last; answers after {min(v[0] for v in sleepers.values()) - sent:.1f}.."
              f"{max(v[0] for v in sleepers.values()) - sent:.1f} s")
        print(f"  GetSetting 0.5 s after them: {get_ms:.1f} ms, with {running} of the 4 "
              f"still running")
        expect(max(started) < min(ended), "a slow query started only after another had ended")
        expect(get_ms < CALL_LIMIT_S * 1000, f"GetSetting took {get_ms:.0f} ms")
        expect(running == 4, f"GetSetting answered with only {running} queries running")

        # CancelQuery reaches a query at once, beside the unread answer.
        fifth = {}

        def sleep_once():
            fifth["answer"] = serve.call("ExecuteQuery", conn_id, "", "SELECT pg_sleep(10)", 0,
                                         timeout=60)
            fifth["at"] = time.monotonic()

        t = threading.Thread(target=sleep_once)
        t.start()
        time.sleep(0.5)
        start = time.monotonic()
        status, _ = serve.call("CancelQuery", timeout=60)
        cancel_ms = (time.monotonic() - start) * 1000
        t.join(60)
        ended_ms = (fifth.get("at", time.monotonic()) - start) * 1000
        answer = fifth.get("answer")
        error = answer[1].get("error") if answer and isinstance(answer[1], dict) else answer
        print(f"  CancelQuery: answered in {cancel_ms:.1f} ms; the query ended {ended_ms:.0f} ms "
              f"after it: {error!r}; peak RSS {serve.peak_mb():.0f} MB")
        expect(status == 200, f"CancelQuery answered {status}")
        expect(cancel_ms < CALL_LIMIT_S * 1000, f"CancelQuery took {cancel_ms:.0f} ms")
        expect(ended_ms < 3000 and error, "the query was not cancelled")
        serve.expect_memory_held()
    finally:
        if unread:
            unread.close()
        serve.stop()


def check_half_close():
    serve = Serve()
    try:
        s = connect(serve.port)
        s.sendall(serve.request("SetSetting", "theme", "light") +
                  serve.request("GetSetting", "theme") +
                  serve.request("SetSetting", "half-close", "seen"))
        s.shutdown(socket.SHUT_WR)
        start = time.monotonic()
        data, closed = read_all(s, 10)
        secs = time.monotonic() - start
        s.close()
        answers = data.count(b"HTTP/1.1 ")
        ok = data.count(b"HTTP/1.1 200 OK\r\n")
        _, value = serve.call("GetSetting", "half-close")
        print(f"  3 calls pipelined, then a half-close: {answers} answers ({ok} of them 200), "
              f"{'closed' if closed else 'still open'} after {secs * 1000:.0f} ms; "
              f"the third call ran: {value == 'seen'}")
        expect(answers == 3 and ok == 3, f"{answers} answers: {data[:300]!r}")
        expect(b'\r\n\r\n"light"' in data, "the second call's answer is missing")
        expect(closed, "the connection stayed open")
        expect(value == "seen", "the third call did not run")
    finally:
        serve.stop()


def check_idle_fds():
    limit = 1024
    silent_count = 1100
    # This process holds the silent sockets: it needs more than the server.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = silent_count + 200
    if soft < want:
        expect(hard == resource.RLIM_INFINITY or hard >= want,
               f"this process may hold only {hard} descriptors")
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    serve = Serve(max_fds=limit)
    silent = []
    try:
        db = os.path.join(serve.home, "idle.sqlite")
        sqlite3.connect(db).close()
        status, conn_id = serve.call("SaveConnection", {"name": "idle", "type": "sqlite",
                                                        "filePath": db})
        expect(status == 200, f"SaveConnection answered {status} {conn_id}")
        base = serve.open_fds()
        start = time.monotonic()
        for _ in range(silent_count):
            silent.append(socket.create_connection(("127.0.0.1", serve.port), timeout=10))
        opened = time.monotonic() - start
        time.sleep(0.5)
        held = serve.open_fds()
        timings = []
        failed = []
        for op, args in (("GetSetting", ("theme",)), ("Connect", (conn_id,)),
                         ("ExecuteQuery", (conn_id, "", "SELECT 1", 0)),
                         ("GetSetting", ("theme",))):
            start = time.monotonic()
            try:
                status, value = serve.call(op, *args, timeout=10)
            except OSError as e:
                status, value = repr(e), None
            timings.append(time.monotonic() - start)
            if status != 200 or (op == "ExecuteQuery" and value.get("error")):
                failed.append(f"{op}: {status} {value}")
        closed = 0
        for s in silent:
            s.setblocking(False)
            try:
                closed += s.recv(1) == b""
            except BlockingIOError:
                pass
            except ConnectionResetError:
                closed += 1
        worst = max(timings)
        print(f"  ulimit -n {limit}, {silent_count} silent connections (opened in {opened:.1f} s): "
              f"the server holds {held} descriptors (idle {base}), closed the {closed} "
              f"longest idle; calls answered in {min(timings) * 1000:.1f}.."
              f"{worst * 1000:.1f} ms; {len(failed)} of 4 failed")
        expect(not failed, "; ".join(failed))
        expect(worst < CALL_LIMIT_S, f"a call took {worst:.2f} s")
        expect(held <= limit - 64, f"the server holds {held} of {limit} descriptors")
    finally:
        for s in silent:
            s.close()
        serve.stop()


def check_header_bytes():
    serve = Serve()
    try:
        cases = [("NUL", b"a\x00b", 400), ("bare CR", b"a\rb", 400), ("SOH", b"a\x01b", 400),
                 ("ESC", b"\x1b[31m", 400), ("DEL", b"a\x7f", 400), ("tab", b"a\tb", 200)]
        seen = []
        for what, value, want in cases:
            s = connect(serve.port)
            s.sendall(f"GET / HTTP/1.1\r\nHost: {serve.host}\r\nX-Value: ".encode() + value +
                      b"\r\nConnection: close\r\n\r\n")
            data, _ = read_all(s, 10)
            s.close()
            line = data.split(b"\r\n", 1)[0].decode(errors="replace")
            seen.append((what, line, want))
        print("  header values: " + ", ".join(f"{w} {l[9:12] or '-'}" for w, l, _ in seen))
        for what, line, want in seen:
            expect(line.startswith(f"HTTP/1.1 {want}"), f"{what}: {line!r}, expected {want}")
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
    finally:
        serve.stop()


def check_redis_replies():
    big = "4611686018427387904"  # 2^62
    cases = [
        ("20,000 nested attributes", [{"times": 20000, "of": "|1\r\n"},
                                      {"times": 20002, "of": "+x\r\n"}],
         "redis: protocol error: replies nested too deep"),
        ("a map of 2^62 entries", f"%{big}\r\n", f"redis: protocol error: count {big} too large"),
        ("an attribute of 2^62 entries", f"|{big}\r\n+x\r\n",
         f"redis: protocol error: count {big} too large"),
        ("a bulk of 4,000,000,000 bytes", "$4000000000\r\n",
         "redis: protocol error: bulk length 4000000000 over 512 MiB"),
    ]
    serve = Serve()
    try:
        for what, reply, error in cases:
            peer = resp_peer.Peer([{"command": "HELLO", "reply": reply}])
            try:
                status, conn_id = serve.call("SaveConnection", {
                    "name": "hostile redis", "type": "redis", "host": "127.0.0.1",
                    "port": peer.port, "password": "", "database": ""})
                expect(status == 200, f"SaveConnection answered {status} {conn_id}")
                start = time.monotonic()
                status, body = serve.call("Connect", conn_id)
                took = time.monotonic() - start
            finally:
                peer.close()
            print(f"  {what}: {status} {body} in {took * 1000:.0f} ms")
            expect(serve.alive(), f"{what}: the server died")
            expect(status != 200 and isinstance(body, dict) and
                   body.get("error") == "failed to connect: redis ping failed: " + error,
                   f"{what}: Connect answered {status} {body}")
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
        serve.expect_memory_held()
    finally:
        serve.stop()


def mongo_error(serve, conn_id, op, *args):
    """The error text of a call that must fail: the rejection's, or the
    result's own error field."""
    status, body = serve.call(op, conn_id, *args)
    if isinstance(body, dict) and body.get("error"):
        return body["error"]
    raise Failure(f"{op}{args!r} answered {status} without an error: {str(body)[:200]}")


def mongo_cases(cases, want):
    """Runs each (what, script, op, args) against a hostile server of its
    own through one ostrel-serve; every call must fail with want and the
    program answer afterwards."""
    serve = Serve()
    try:
        for what, script, op, args in cases:
            peer = mongo_peer.HostileMongo(script)
            try:
                status, conn_id = serve.call("SaveConnection", {
                    "name": what, "type": "mongodb", "host": "127.0.0.1", "port": peer.port,
                    "username": "", "password": "", "database": "test"})
                expect(status == 200, f"SaveConnection answered {status} {conn_id}")
                status, err = serve.call("Connect", conn_id)
                expect(status == 200, f"{what}: Connect answered {status} {err}")
                start = time.monotonic()
                try:
                    error = mongo_error(serve, conn_id, op, *args)
                except (ConnectionError, http.client.HTTPException) as e:
                    raise Failure(f"{what}: the call broke off ({e!r}); the program "
                                  f"{'lives' if serve.alive() else 'is gone'}")
                print(f"  {what}: {error!r} in {(time.monotonic() - start) * 1000:.0f} ms")
                expect(serve.alive(), f"{what}: the program is gone")
                expect(error == want or error.endswith(": " + want),
                       f"{what}: {error!r}, expected {want!r}")
                serve.call("Disconnect", conn_id)
            finally:
                peer.close()
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
    finally:
        serve.stop()


def check_mongo_batches():
    m = mongo_peer
    good = [m.document(m.double("n", 1.0))]
    second = [m.document(m.double("n", 2.0))]
    bad_first = {"find": [m.cursor_reply(good + [m.MALFORMED])]}
    bad_later = {"find": [m.cursor_reply(good, cursor_id=42)],
                 "getMore": [m.cursor_reply(second + [m.MALFORMED], first=False)]}
    find = ("ExecuteQuery", ("test", "db.c.find({})", 0))
    mongo_cases([
        ("a malformed document after a good one", bad_first, *find),
        ("a malformed document alone", {"find": [m.cursor_reply([m.MALFORMED])]}, *find),
        ("a malformed document in a getMore batch", bad_later, *find),
        ("an aggregate's getMore batch", {
            "aggregate": [m.cursor_reply(good, cursor_id=42)],
            "getMore": [m.cursor_reply([m.MALFORMED], first=False)]},
         "ExecuteQuery", ("test", "db.c.aggregate([])", 0)),
        ("a count's batch", {"aggregate": [m.cursor_reply([m.MALFORMED])]},
         "ExecuteQuery", ("test", "db.c.countDocuments({})", 0)),
        ("the collection list's getMore batch", {
            "listCollections": [m.cursor_reply(
                [m.document(m.string("name", "c"))], cursor_id=7, ns="test.$cmd.listCollections")],
            "getMore": [m.cursor_reply([m.MALFORMED], first=False)]},
         "GetTables", ("test",)),
        ("the index list's batch", {
            "find": [m.cursor_reply(good)],
            "listIndexes": [m.cursor_reply([m.MALFORMED])]},
         "GetTableStructure", ("test", "c")),
        ("a batch that is not an array", {"find": [m.document(
            m.sub("cursor", m.document(m.int64("id", 0), m.string("firstBatch", "x"))),
            m.double("ok", 1.0))]}, *find),
    ], "invalid reply from server")


def check_mongo_nesting():
    m = mongo_peer
    deep = [m.nested(5000)]
    mongo_cases([
        ("a find's document", {"find": [m.cursor_reply(deep)]},
         "ExecuteQuery", ("test", "db.c.find({})", 0)),
        ("a getMore's document", {
            "find": [m.cursor_reply([m.document()], cursor_id=42)],
            "getMore": [m.cursor_reply(deep, first=False)]},
         "ExecuteQuery", ("test", "db.c.find({})", 0)),
        ("a command's reply", {"buildInfo": [m.document(m.sub("a", deep[0]),
                                                       m.double("ok", 1.0))]},
         "ExecuteQuery", ("test", '{"buildInfo": 1}', 0)),
    ], "document nested too deep: more than 200 levels")


CHECKS = {
    "big-body": check_big_body,
    "big-headers": check_big_headers,
    "starvation": check_starvation,
    "nesting": check_nesting,
    "shutdown": check_shutdown,
    "shutdown-stuck": check_shutdown_stuck,
    "tokens": check_tokens,
    "port": check_port,
    "workers": check_workers,
    "half-close": check_half_close,
    "idle-fds": check_idle_fds,
    "header-bytes": check_header_bytes,
    "save-cut": check_save_cut,
    "redis-replies": check_redis_replies,
    "mongo-batches": check_mongo_batches,
    "mongo-nesting": check_mongo_nesting,
    "upload": check_upload,
}


def main(names):
    passed = failed = 0
    for name in names or CHECKS:
        start = time.monotonic()
        print(f"# {name}", flush=True)
        try:
            CHECKS[name]()
            passed += 1
            print(f"ok - {name} ({time.monotonic() - start:.1f} s)", flush=True)
        except Exception as e:  # a check that cannot run fails
            failed += 1
            print(f"FAIL - {name}: {e}", flush=True)
    print(f"attack: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
