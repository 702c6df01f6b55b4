#!/usr/bin/python3
"""Hostile clients against a built ostrel-serve, and what it must still do.

Each check starts its own ostrel-serve (throwaway HOME and XDG folders) and
replays one attack a local user could make, then checks the sound outcome:

  big-body       a 1 GB body without a token: refused (401) before it is read,
                 peak resident memory stays under 150 MB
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

Prints the figures of each, "ok - NAME" or "FAIL - NAME: why", and a last line
"attack: N passed, N failed". The limits are generous: these are pass/fail
checks, not benchmarks. Big bodies are streamed from one small buffer.

Usage: tests/attack/attack.py [CHECK...]   (all when none is named)
The program is $OSTREL_SERVE, else $OSTREL_BUILD_DIR/src/shell/ostrel-serve,
else build/sanitize or build/release of this tree. The shutdown check needs
OSTREL_TEST_POSTGRES (host:port) and its _USER/_PASSWORD, as
scripts/test-servers writes them.
"""
import http.client
import json
import os
import re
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

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MEMORY_LIMIT_MB = 150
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

    def __init__(self, home=None, port=0):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="ostrel-attack-")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", TMPDIR=self.home)
        self.proc = subprocess.Popen([serve_binary(), "--port", str(port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)", line)
        if not m:
            self.proc.kill()
            err = self.proc.stderr.read().decode(errors="replace")
            raise Failure(f"ostrel-serve did not start: {line!r} {err.strip()}")
        self.port = int(m.group(1))
        self.token = m.group(2)
        self.host = f"127.0.0.1:{self.port}"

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

    def peak_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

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
        base = serve.peak_mb()
        head = (f"POST /rpc/SetSetting HTTP/1.1\r\nHost: {serve.host}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {1 << 30}\r\n\r\n").encode()
        status, sent, secs = flood(serve.port, head, b"[" * (1 << 20), 1 << 30)
        peak = serve.peak_mb()
        print(f"  1 GB body without a token: {status!r} after {sent / 1e6:.1f} MB sent, "
              f"{secs * 1000:.0f} ms; peak RSS {peak:.0f} MB (idle {base:.0f} MB)")
        expect(status.startswith("HTTP/1.1 401"), f"answer {status!r}, expected 401")
        expect(peak < MEMORY_LIMIT_MB, f"peak RSS {peak:.0f} MB")
        status, _ = serve.call("GetSetting", "theme")
        expect(status == 200, f"a call afterwards answered {status}")
    finally:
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
        expect(peak < MEMORY_LIMIT_MB, f"peak RSS {peak:.0f} MB")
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


CHECKS = {
    "big-body": check_big_body,
    "big-headers": check_big_headers,
    "starvation": check_starvation,
    "nesting": check_nesting,
    "shutdown": check_shutdown,
    "shutdown-stuck": check_shutdown_stuck,
    "tokens": check_tokens,
    "port": check_port,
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
