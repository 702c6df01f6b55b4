#!/usr/bin/env python3
"""How fast the MongoDB driver exports, and at what memory, beside pymongo.

A stand-in server (tests/support/mongo_stand_in.py on python3-mockupdb)
serves one collection of 200,000 made-up documents (an ObjectId, numbers, a
double, texts, an array and a nested document each) in batches of 1,000.
Two legs, each beside the same reference:

- ExportCollectionJSON of the collection through a fresh ostrel-serve (the
  save dialog answered through OSTREL_SERVE_DIALOG_ANSWER); the file is
  checked for 200,000 records;
- ExportDatabase of the database (structure and data) through a fresh
  ostrel-serve; the dump is checked for 200,000 insert lines;
- the reference: python3-pymongo reading the same documents from the same
  stand-in and writing each as relaxed Extended JSON (bson.json_util) to
  /dev/null.

Targets: wall at most 1.5x pymongo's for each leg, and ostrel-serve's VmHWM
under 100 MB.

Then the nesting legs, against a hostile server (tests/attack/mongo_peer.py)
through a fresh ostrel-serve each: a find answered with a document 30,000
levels deep, a command answered with one 8,000 levels deep, and a command
answered with one at the limit (200 levels) holding 200,000 members at its
deepest level, whose indented form shows that form's size beside the
document's; each with the call's answer, its wall time and the VmHWM above the
started server's. Where OSTREL_TEST_MONGODB names a server and mongoexport is
installed, mongoexport's time on that server's collection
OSTREL_BENCH_MONGODB_COLLECTION (database.collection) is printed beside it.
Walls are medians of the runs.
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
from result_path import Serve, peak_kib, run_client  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "attack"))
import mongo_peer  # noqa: E402
STAND_IN = os.path.join(ROOT, "tests", "support", "mongo_stand_in.py")
DOCS = 200_000
RATIO, LIMIT_KIB = 1.5, 100 * 1024

READER = r"""
import sys
from bson import json_util
from pymongo import MongoClient
client = MongoClient("127.0.0.1", int(sys.argv[1]), directConnection=True)
out = sys.stdout
opts = json_util.RELAXED_JSON_OPTIONS
n = 0
for doc in client["bench"]["users"].find({}):
    out.write(json_util.dumps(doc, json_options=opts))
    out.write("\n")
    n += 1
assert n == int(sys.argv[2]), n
"""


class StandIn:
    def __init__(self, work):
        rules = [
            {"command": "listCollections", "documents": [{"name": "users", "type": "collection"}]},
            {"command": "listIndexes", "documents": [{"v": 2, "key": {"_id": 1}, "name": "_id_"}]},
            {"command": "aggregate", "documents": [{"_id": 1, "n": DOCS}]},
            {"command": "find", "generate": DOCS, "batch": 1000},
        ]
        path = os.path.join(work, "rules.json")
        with open(path, "w") as f:
            json.dump(rules, f)
        self.proc = subprocess.Popen(["/usr/bin/python3", STAND_IN, path,
                                      os.path.join(work, "commands.log")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def serve_leg(work, port, op, args_of, check):
    out = os.path.join(work, "out.file")
    answer = os.path.join(work, "answer")
    with open(answer, "w") as f:
        f.write(out + "\n")
    serve = Serve(work, {"OSTREL_SERVE_DIALOG_ANSWER": answer}, timeout=1200)
    try:
        conn = serve.call("SaveConnection", {"name": "bench mongo", "type": "mongodb",
                                             "host": "127.0.0.1", "port": port})
        serve.call("Connect", conn)
        start = time.monotonic()
        serve.call(op, conn, *args_of)
        wall = time.monotonic() - start
        peak = peak_kib(serve.proc.pid)
    finally:
        serve.close()
    check(out)
    os.remove(out)
    return {"wall": wall, "peak": peak}


def check_export(path):
    with open(path) as f:
        n = len(json.load(f))
    if n != DOCS:
        raise RuntimeError(f"the export holds {n} records, not {DOCS}")


def check_dump(path):
    with open(path) as f:
        n = sum(1 for line in f if line.startswith("db.users.insertOne("))
    if n != DOCS:
        raise RuntimeError(f"the dump holds {n} insert lines, not {DOCS}")


def pymongo_leg(port):
    wall, peak = run_client(["/usr/bin/python3", "-c", READER, str(port), str(DOCS)])
    return {"wall": wall, "peak": peak}


def median(runs):
    walls = sorted(r["wall"] for r in runs)
    return {"wall": walls[len(walls) // 2], "walls": [r["wall"] for r in runs],
            "peak": max(r["peak"] for r in runs)}


def mongoexport_line():
    server = os.environ.get("OSTREL_TEST_MONGODB")
    coll = os.environ.get("OSTREL_BENCH_MONGODB_COLLECTION")
    if not server or not coll or not shutil.which("mongoexport"):
        return "mongoexport: not run (needs OSTREL_TEST_MONGODB, " \
               "OSTREL_BENCH_MONGODB_COLLECTION and mongoexport)"
    db, _, name = coll.partition(".")
    wall, peak = run_client(["mongoexport", f"--uri=mongodb://{server}/?directConnection=true",
                             f"--db={db}", f"--collection={name}", "--quiet"])
    return f"mongoexport on {server} {coll}: {wall:.2f} s, {peak / 1024:.1f} MiB"


def wide_at_the_limit(members):
    """A document 200 levels deep whose deepest array holds members nulls."""
    m = mongo_peer
    doc = m.document(m.element(0x04, "a", m.document(
        *(m.element(0x0A, str(i), b"") for i in range(members)))))
    for _ in range(198 - 1):
        doc = m.document(m.sub("a", doc))
    return doc


def nesting_leg(work, script, text):
    peer = mongo_peer.HostileMongo(script)
    serve = Serve(work, timeout=600)
    try:
        conn = serve.call("SaveConnection", {"name": "hostile", "type": "mongodb",
                                             "host": "127.0.0.1", "port": peer.port,
                                             "database": "test"})
        serve.call("Connect", conn)
        idle = peak_kib(serve.proc.pid)
        start = time.monotonic()
        try:
            body = serve.call_raw("ExecuteQuery", [conn, "test", text, 0])
            result = json.loads(body)
            answer = result.get("error") or f"{len(result['rows'][0][0]):,} bytes of text"
        except RuntimeError as e:
            answer = str(e)
        wall = time.monotonic() - start
        return {"answer": answer, "wall": wall, "growth": peak_kib(serve.proc.pid) - idle,
                "alive": serve.proc.poll() is None}
    finally:
        serve.close()
        peer.close()


def nesting(work):
    m = mongo_peer
    wide = wide_at_the_limit(200_000)
    reply = lambda doc: {"buildInfo": [m.document(m.sub("doc", doc), m.double("ok", 1.0))]}
    legs = [
        ("find, 30,000 levels (240 kB)", {"find": [m.cursor_reply([m.nested(30_000)])]},
         "db.c.find({})"),
        ("command, 8,000 levels, indented", reply(m.nested(8_000)), '{"buildInfo": 1}'),
        (f"command, 200 levels, {len(wide) / 1e6:.1f} MB, indented", reply(wide),
         '{"buildInfo": 1}'),
    ]
    print()
    print("Nesting: a hostile server's documents through a fresh ostrel-serve each")
    print(f"{'leg':<38} {'wall s':>7} {'MiB above idle':>15}  answer")
    for name, script, text in legs:
        r = nesting_leg(work, script, text)
        print(f"{name:<38} {r['wall']:>7.2f} {r['growth'] / 1024:>15.1f}  {r['answer']}"
              f"{'' if r['alive'] else '  (the program died)'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-n", type=int, default=3, help="runs of each leg (median)")
    parser.add_argument("--only", choices=["transfer", "nesting"],
                        help="the export and dump legs, or the nesting legs, alone")
    args = parser.parse_args()
    n = args.n
    work = tempfile.mkdtemp(prefix="ostrel-bench-mongodb-")
    if args.only == "nesting":
        try:
            nesting(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    results = {}
    stand_in = StandIn(work)
    try:
        dump_options = {"includeData": True, "includeStructure": True}
        legs = {
            "export": lambda: serve_leg(work, stand_in.port, "ExportCollectionJSON",
                                        ["bench", "users"], check_export),
            "dump": lambda: serve_leg(work, stand_in.port, "ExportDatabase",
                                      ["bench", dump_options], check_dump),
        }
        for name, ours in legs.items():
            print(f"{name}: {n} runs each, beside pymongo ...", flush=True)
            a, b = [], []
            for _ in range(n):
                a.append(ours())
                b.append(pymongo_leg(stand_in.port))
            results[name] = (median(a), median(b))
        report(results, n)
        if args.only is None:
            nesting(work)
    finally:
        stand_in.close()
        shutil.rmtree(work, ignore_errors=True)


def report(results, n):
    print()
    load = os.getloadavg()
    print(f"MongoDB ({DOCS:,} documents from the stand-in), medians of {n} runs; "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} at the end")
    print(f"{'leg':<8} {'ostrel s':>9} {'pymongo s':>10} {'ratio':>6} {'target':>7} "
          f"{'ostrel MiB':>11} {'pymongo MiB':>12} {'limit MiB':>10}")
    fails = 0
    for name, (ours, theirs) in results.items():
        ratio = ours["wall"] / theirs["wall"] if theirs["wall"] else float("inf")
        ok = ratio <= RATIO and ours["peak"] < LIMIT_KIB
        fails += not ok
        print(f"{name:<8} {ours['wall']:>9.2f} {theirs['wall']:>10.2f} {ratio:>6.2f} "
              f"{'≤' + format(RATIO, '.1f') + '×':>7} {ours['peak'] / 1024:>11.1f} "
              f"{theirs['peak'] / 1024:>12.1f} {LIMIT_KIB / 1024:>10.0f}  {'' if ok else 'MISSED'}")
        print(f"{'':<8} ostrel runs {', '.join(f'{w:.2f}' for w in ours['walls'])}; "
              f"pymongo runs {', '.join(f'{w:.2f}' for w in theirs['walls'])}")
    print(mongoexport_line())
    print(f"targets met: {len(results) - fails} of {len(results)}")


if __name__ == "__main__":
    main()
