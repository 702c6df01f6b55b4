#!/usr/bin/env python3
"""How fast the Redis driver reads, and at what memory, beside redis-cli.

Three legs, started by bench/redis, each on data of its own database:

- Export: ExportCollectionJSON of a whole database of 500,000 keys of every
  type (string, hash, list, set, sorted set, stream; one in ten with a time to
  live) through a fresh ostrel-serve (the save dialog answered through
  OSTREL_SERVE_DIALOG_ANSWER), against redis-cli running the same reads
  (TYPE, PTTL and the value read of each key) from a command file, its
  output to /dev/null. The export file is checked for 500,000 records.
- Tables: GetTables of a database of 100,000 keys against
  `redis-cli KEYS '*'` to /dev/null.
- Streaming: ExecuteQuery of `LRANGE big 0 -1` on a list of 1,000,000 items
  against `redis-cli LRANGE big 0 -1` to /dev/null; the reply is checked
  for 1,000,000 rows.

Peak memory of ostrel-serve is its VmHWM right after the call (a fresh
process per run); of redis-cli, its maximum RSS (/usr/bin/time). Walls are
medians of the runs. It starts its own servers (scripts/test-servers in a
temporary folder, on free ports).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from result_path import (Serve, peak_kib, run_client, servers_env, start_servers,  # noqa: E402
                         stop_servers, timed_call)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYS = 500_000
TABLE_KEYS = 100_000
ITEMS = 1_000_000
TYPES = ("string", "hash", "list", "set", "zset", "stream")
DB_EXPORT, DB_TABLES, DB_LIST = 1, 2, 3
TARGETS = {"export": (1.0, 150 * 1024), "tables": (2.0, None), "lrange": (1.5, 64 * 1024)}


def resp(*words):
    out = [f"*{len(words)}\r\n".encode()]
    for w in words:
        b = w if isinstance(w, bytes) else str(w).encode()
        out.append(b"$%d\r\n%s\r\n" % (len(b), b))
    return b"".join(out)


def key_of(i):
    return f"k:{TYPES[i % len(TYPES)]}:{i:07d}"


def writes(i):
    k = key_of(i)
    kind = TYPES[i % len(TYPES)]
    if kind == "string":
        yield resp("SET", k, f"value {i} " + "x" * 40)
    elif kind == "hash":
        yield resp("HSET", k, "name", f"user {i}", "age", i % 90, "city", "Lisbon")
    elif kind == "list":
        yield resp("RPUSH", k, "a", f"b{i}", "c")
    elif kind == "set":
        yield resp("SADD", k, "red", f"green{i}", "blue")
    elif kind == "zset":
        yield resp("ZADD", k, 1, "alice", 2.5, f"bob{i}", 1000000, "carol")
    else:
        yield resp("XADD", k, "*", "kind", "login", "who", f"u{i}")
    if i % 10 == 0:
        yield resp("EXPIRE", k, 86400)


def reads(i):
    k = key_of(i)
    kind = TYPES[i % len(TYPES)]
    value = {"string": ["GET", k], "hash": ["HGETALL", k], "list": ["LRANGE", k, "0", "-1"],
             "set": ["SMEMBERS", k], "zset": ["ZRANGE", k, "0", "-1", "WITHSCORES"],
             "stream": ["XRANGE", k, "-", "+"]}[kind]
    return f"TYPE {k}\nPTTL {k}\n" + " ".join(value) + "\n"


class Redis:
    def __init__(self, host, port, password):
        self.base = ["redis-cli", "-h", host, "-p", str(port), "-a", password, "--no-auth-warning"]

    def cli(self, db, *words):
        return subprocess.run(self.base + ["-n", str(db)] + list(words), check=True,
                              capture_output=True, text=True).stdout.strip()

    def pipe(self, db, path):
        with open(path, "rb") as f:
            subprocess.run(self.base + ["-n", str(db), "--pipe"], stdin=f, check=True,
                           stdout=subprocess.DEVNULL)


def fill(work, redis):
    print(f"filling database {DB_EXPORT} with {KEYS:,} keys, {DB_TABLES} with {TABLE_KEYS:,}, "
          f"{DB_LIST} with a list of {ITEMS:,} items ...", flush=True)
    path = os.path.join(work, "fill.resp")
    with open(path, "wb") as f:
        for i in range(KEYS):
            for w in writes(i):
                f.write(w)
    redis.pipe(DB_EXPORT, path)
    with open(path, "wb") as f:
        for i in range(TABLE_KEYS):
            f.write(resp("SET", f"t:{i:07d}", "v"))
    redis.pipe(DB_TABLES, path)
    with open(path, "wb") as f:
        for start in range(0, ITEMS, 1000):
            f.write(resp("RPUSH", "big", *[f"item {j}" for j in range(start, start + 1000)]))
    redis.pipe(DB_LIST, path)
    os.remove(path)
    for db, want in ((DB_EXPORT, KEYS), (DB_TABLES, TABLE_KEYS), (DB_LIST, 1)):
        got = int(redis.cli(db, "DBSIZE"))
        if got != want:
            raise RuntimeError(f"database {db} holds {got} keys, not {want}")
    commands = os.path.join(work, "reads.txt")
    with open(commands, "w") as f:
        for i in range(KEYS):
            f.write(reads(i))
    return commands


def connection(host, port, password):
    return {"name": "bench redis", "type": "redis", "host": host, "port": int(port),
            "password": password, "database": ""}


def with_serve(work, conn, leg, extra_env=None):
    serve = Serve(work, extra_env, timeout=1200)
    try:
        conn_id = serve.call("SaveConnection", conn)
        serve.call("Connect", conn_id)
        return leg(serve, conn_id)
    finally:
        serve.close()


def export_leg(work, conn):
    out = os.path.join(work, "export.json")
    answer = os.path.join(work, "answer")
    with open(answer, "w") as f:
        f.write(out + "\n")

    def leg(serve, conn_id):
        start = time.monotonic()
        serve.call("ExportCollectionJSON", conn_id, f"db{DB_EXPORT}", "")
        wall = time.monotonic() - start
        return {"wall": wall, "peak": peak_kib(serve.proc.pid)}

    r = with_serve(work, conn, leg, {"OSTREL_SERVE_DIALOG_ANSWER": answer})
    with open(out) as f:
        records = json.load(f)
    if len(records) != KEYS:
        raise RuntimeError(f"the export holds {len(records)} records, not {KEYS}")
    os.remove(out)
    return r


def call_leg(work, conn, op, args, check):
    def leg(serve, conn_id):
        wall, _, reply = timed_call(serve, work, op, [conn_id] + args)
        peak = peak_kib(serve.proc.pid)
        with open(reply) as f:
            check(json.load(f))
        os.remove(reply)
        return {"wall": wall, "peak": peak}

    return with_serve(work, conn, leg)


def check_tables(tables):
    # The catalogue lists at least a thousand keys of a big database.
    if not isinstance(tables, list) or len(tables) < 1000:
        raise RuntimeError(f"GetTables gave {len(tables) if isinstance(tables, list) else tables}")


def check_lrange(result):
    got = len(result.get("rows") or [])
    if result.get("error") or got != ITEMS:
        raise RuntimeError(f"ExecuteQuery gave {got} rows, error {result.get('error')!r}")


def client_leg(argv, stdin_path=None):
    if stdin_path:
        with open(stdin_path, "rb") as f:
            wall, peak = run_client(argv, stdin=f)
    else:
        wall, peak = run_client(argv)
    return {"wall": wall, "peak": peak}


def median(runs):
    walls = sorted(r["wall"] for r in runs)
    return {"wall": walls[len(walls) // 2], "walls": [r["wall"] for r in runs],
            "peak": max(r["peak"] for r in runs)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-n", type=int, default=3, help="runs of each leg (median)")
    n = parser.parse_args().n
    work = tempfile.mkdtemp(prefix="ostrel-bench-redis-")
    os.chmod(work, 0o755)  # the PostgreSQL server of scripts/test-servers runs as postgres
    servers = os.path.join(work, "servers")
    env = servers_env()
    started = False
    results = {}
    try:
        print("starting servers (scripts/test-servers) ...", flush=True)
        srv = start_servers(servers, env)
        started = True
        host, port = srv["OSTREL_TEST_REDIS"].rsplit(":", 1)
        password = srv["OSTREL_TEST_REDIS_PASSWORD"]
        redis = Redis(host, port, password)
        commands = fill(work, redis)
        conn = connection(host, port, password)
        cli = redis.base
        legs = {
            "export": (lambda: export_leg(work, conn),
                       lambda: client_leg(cli + ["-n", str(DB_EXPORT)], commands)),
            "tables": (lambda: call_leg(work, conn, "GetTables", [f"db{DB_TABLES}"], check_tables),
                       lambda: client_leg(cli + ["-n", str(DB_TABLES), "KEYS", "*"])),
            "lrange": (lambda: call_leg(work, conn, "ExecuteQuery",
                                        [f"db{DB_LIST}", "LRANGE big 0 -1", 0], check_lrange),
                       lambda: client_leg(cli + ["-n", str(DB_LIST), "LRANGE", "big", "0", "-1"])),
        }
        for name, (ours, theirs) in legs.items():
            print(f"{name}: {n} runs each ...", flush=True)
            a, b = [], []
            for _ in range(n):
                a.append(ours())
                b.append(theirs())
            results[name] = (median(a), median(b))
    finally:
        if started:
            stop_servers(servers, env)
        shutil.rmtree(work, ignore_errors=True)
    report(results, n)


def report(results, n):
    print()
    print(f"Redis, medians of {n} runs; load average {os.getloadavg()[0]:.2f} "
          f"{os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} at the end")
    print(f"{'leg':<10} {'ostrel s':>9} {'redis-cli s':>12} {'ratio':>6} {'target':>7} "
          f"{'ostrel MiB':>11} {'cli MiB':>8} {'limit MiB':>10}")
    fails = 0
    for name, (ours, theirs) in results.items():
        ratio = ours["wall"] / theirs["wall"] if theirs["wall"] else float("inf")
        target, limit = TARGETS[name]
        ok = ratio <= target and (limit is None or ours["peak"] < limit)
        fails += not ok
        print(f"{name:<10} {ours['wall']:>9.2f} {theirs['wall']:>12.2f} {ratio:>6.2f} "
              f"{'≤' + format(target, '.1f') + '×':>7} {ours['peak'] / 1024:>11.1f} "
              f"{theirs['peak'] / 1024:>8.1f} {(format(limit / 1024, '.0f') if limit else '-'):>10}"
              f"  {'' if ok else 'MISSED'}")
        print(f"{'':<10} ostrel runs {', '.join(f'{w:.2f}' for w in ours['walls'])}; "
              f"redis-cli runs {', '.join(f'{w:.2f}' for w in theirs['walls'])}")
    print(f"targets met: {len(results) - fails} of {len(results)}")


if __name__ == "__main__":
    main()
