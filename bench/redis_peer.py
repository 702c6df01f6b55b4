#!/usr/bin/env python3
"""What a hostile Redis server costs ostrel-serve, at full size.

A RESP server of the tests' own (tests/support/resp_peer.py) on loopback
answers with what no real server sends; ostrel-serve (the release build, a
fresh one per leg) meets it with its default limits:

- Nested integers: Connect while the server answers PING with 19 MB of
  nested integers (4,750 arrays of 1,000), then with 60 MB (15,000 arrays):
  the answer, its wall time, and ostrel-serve's peak resident memory
  (VmHWM) above the idle process's. The reply budget (1 GiB of reply
  objects and texts per call) bounds the second.
- Dribble: the reply of a GET arrives one byte a second (31 bytes); the key
  viewer's command (ExecuteRedisCommand) and a GetTables sent half a second
  after it on the same connection: the seconds each takes to answer, and
  what.

Prints figures; it is not a test and not run in CI.
"""
import json
import os
import sys
import tempfile
import threading
import time
import shutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "support"))
from result_path import Serve, peak_kib  # noqa: E402
import resp_peer  # noqa: E402


def connection(port):
    return {"name": "hostile redis", "type": "redis", "host": "127.0.0.1", "port": port,
            "password": "", "database": ""}


def outcome(call):
    """(seconds, "ok" or the error text) of one call."""
    start = time.monotonic()
    try:
        call()
        what = "ok"
    except RuntimeError as e:
        what = str(e)
    return time.monotonic() - start, what


def nested_leg(work, arrays):
    reply = [f"*{arrays}\r\n", {"times": arrays, "of": ["*1000\r\n", {"times": 1000, "of": ":1\r\n"}]}]
    size = len(resp_peer.reply_bytes(reply))
    peer = resp_peer.Peer([{"command": "PING", "reply": reply}])
    serve = Serve(work, timeout=120)
    try:
        idle = peak_kib(serve.proc.pid)
        conn_id = serve.call("SaveConnection", connection(peer.port))
        wall, what = outcome(lambda: serve.call("Connect", conn_id))
        peak = peak_kib(serve.proc.pid)
    finally:
        serve.close()
        peer.close()
    return {"size": size, "wall": wall, "what": what, "above": (peak - idle) / 1024}


def dribble_leg(work):
    peer = resp_peer.Peer([
        {"command": "GET", "reply": "$24\r\n" + "x" * 24 + "\r\n", "byte_delay": 1.0},
        {"command": "SCAN", "reply": "*2\r\n$1\r\n0\r\n*1\r\n$1\r\nk\r\n"},
        {"command": "TYPE", "reply": "+string\r\n"},
        {"command": "TTL", "reply": ":-1\r\n"},
    ])
    serve = Serve(work, timeout=120)
    got = {}
    try:
        conn_id = serve.call("SaveConnection", connection(peer.port))
        serve.call("Connect", conn_id)

        def get():
            start = time.monotonic()
            r = serve.call("ExecuteRedisCommand", conn_id, "0", ["GET", "k"])
            got["get"] = (time.monotonic() - start, r["rows"][0][1] if r.get("rows") else r)

        t = threading.Thread(target=get)
        t.start()
        time.sleep(0.5)
        got["tables"] = outcome(lambda: serve.call("GetTables", conn_id, "0"))
        t.join()
    finally:
        serve.close()
        peer.close()
    return got


def main():
    work = tempfile.mkdtemp(prefix="ostrel-bench-redis-peer-")
    try:
        print("nested integers ...", flush=True)
        nested = [nested_leg(work, n) for n in (4750, 15000)]
        print("dribble ...", flush=True)
        dribble = dribble_leg(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print(f"{'reply':<32} {'wall s':>7} {'MiB above idle':>15}  answer")
    for leg in nested:
        name = f"{leg['size'] / 1e6:.1f} MB of nested integers"
        print(f"{name:<32} {leg['wall']:>7.2f} {leg['above']:>15.1f}  {leg['what'][:90]}")
    get_s, get_what = dribble["get"]
    tables_s, tables_what = dribble["tables"]
    print(f"{'GET dribbled at 1 byte/s':<32} {get_s:>7.2f} {'':>15}  {json.dumps(get_what)[:90]}")
    print(f"{'GetTables sent 0.5 s later':<32} {tables_s:>7.2f} {'':>15}  {tables_what[:90]}")


if __name__ == "__main__":
    main()
