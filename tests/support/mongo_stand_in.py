#!/usr/bin/python3
"""A MongoDB wire-protocol stand-in for the driver's tests, on mockupdb.

Usage: mongo_stand_in.py SCRIPT LOG [ADDRESS [PORT]]

Listens on ADDRESS (127.0.0.1 unless given) at PORT (a free one unless
given) and prints the port on the first line of stdout.
Answers the client's handshake (hello / isMaster) itself, writes every other
command document it receives to LOG (one relaxed Extended JSON document a
line, written as it arrives, 64-bit integers as $numberLong), and answers it from SCRIPT, a JSON array of
rules read as relaxed Extended JSON. The first rule that matches answers:

  {"command": "find", "collection": "users",     what to match: the command's
   "times": 1,                                    name, optionally the value of
                                                  its first field; "times"
                                                  uses the rule up this often
   "reply": {...}                                 a reply document ("ok": 1
                                                  added), or
   "error": {"code": 11000, "errmsg": "..."}      a command error, or
   "documents": [...] | "generate": N,            a cursor over these documents
                                                  (or N made-up ones) in
   "batch": 101                                   batches of this size; or
   "hold": 5, "opid": 7}                          wait up to this many seconds
                                                  unless a killOp names opid,
                                                  which fails the command with
                                                  code 11601

An element {"store": {<database>: {<collection>: [documents]}}} among the
rules keeps documents instead (mongo_store.py): the commands the store knows
are answered from what it holds (seeded with those documents, then as the
commands change it), a rule that matches still answering first. A held
command is then an operation that currentOp lists (with its opid and the
command, so that a filter on "command.comment" finds it) until it ends.

Without a store, a command without a rule is answered {"ok": 1}. getMore
continues a cursor; killCursors ends it. The stand-in stops when stdin
closes.
"""

import itertools
import os
import sys
import threading
import time

from bson import Int64, ObjectId, json_util
from mockupdb import MockupDB

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mongo_store import CommandError, Store  # noqa: E402

# Documents nested as deep as the driver's limit (200 levels) and one more
# are read, encoded and logged by recursive Python (json, bson, mockupdb's
# log), a few frames a level.
sys.setrecursionlimit(20000)
threading.stack_size(64 << 20)

script_path, log_path = sys.argv[1], sys.argv[2]
address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
listen_port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
with open(script_path) as f:
    rules = json_util.loads(f.read(), json_options=json_util.RELAXED_JSON_OPTIONS)
store = None
for r in list(rules):
    if "store" in r:
        store = Store(r["store"])
        rules.remove(r)
running = {}  # opid -> the command document of a held operation
next_opid = itertools.count(5000)
started = time.time()

lock = threading.Lock()
log = open(log_path, "a", buffering=1)
cursors = {}  # cursor id -> (namespace, iterator, batch size)
next_cursor = itertools.count(1000)
killed = {}  # opid -> threading.Event


def typed(value):
    """value with each 64-bit integer as {"$numberLong": …}, which relaxed
    Extended JSON would write as a plain number, so that tests see the type
    that was sent."""
    if type(value) is Int64:
        return {"$numberLong": str(value)}
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}
    if isinstance(value, list):
        return [typed(v) for v in value]
    return value


def held(opid):
    with lock:
        return killed.setdefault(opid, threading.Event())


def made_up(n):
    for i in range(n):
        yield {"_id": ObjectId(), "n": i, "name": "user%06d" % i,
               "email": "user%06d@example.com" % i, "score": i * 1.5,
               "tags": ["a", "b"], "address": {"city": "Town", "zip": "%05d" % (i % 100000)}}


def batch_of(it, size):
    return list(itertools.islice(it, size))


def cursor_reply(request, ns, it, size, first):
    docs = batch_of(it, size)
    cid = 0
    if len(docs) == size:
        cid = next(next_cursor)
        with lock:
            cursors[cid] = (ns, it, size)
    key = "firstBatch" if first else "nextBatch"
    request.reply({"cursor": {"id": cid, "ns": ns, key: docs}, "ok": 1})


def matches(rule, doc, name):
    if rule.get("times", 1) <= 0 and "times" in rule:
        return False
    if rule["command"].lower() != name.lower():
        return False
    if "collection" in rule:
        first = next(iter(doc.values()))
        if first != rule["collection"]:
            return False
    return True


# What a currentOp filter names beside the operations' fields.
CURRENT_OP_ARGS = {"currentOp", "$db", "lsid", "$readPreference", "$clusterTime", "comment",
                   "$all", "$ownOps", "$truncateOps"}


def current_ops(doc):
    from mongo_store import matches
    flt = {k: v for k, v in doc.items() if k not in CURRENT_OP_ARGS}
    with lock:
        ops = [{"opid": opid, "op": "command", "ns": "%s.$cmd" % cmd.get("$db", "test"),
                "command": cmd, "desc": "conn", "secs_running": 0}
               for opid, cmd in running.items()]
    return [op for op in ops if matches(op, flt)]


def from_store(request, doc, name):
    """Answers a command from the store; False when the store does not know it."""
    lower = name.lower()
    if lower == "currentop":
        request.reply({"inprog": current_ops(doc), "ok": 1})
        return True
    if lower == "buildinfo":
        request.reply({"version": "0.0.0-stand-in", "versionArray": [0, 0, 0, 0],
                       "gitVersion": "stand-in", "ok": 1})
        return True
    if lower == "serverstatus":
        request.reply({"host": "stand-in", "uptime": int(time.time() - started), "ok": 1})
        return True
    if not store.handles(name):
        return False
    try:
        answer = store.answer(name, doc)
    except CommandError as e:
        request.command_err(e.code, e.message, **e.extra)
        return True
    except (KeyError, TypeError, ValueError) as e:
        request.command_err(9, "the stand-in cannot read %s: %r" % (name, e))
        return True
    if isinstance(answer, list):
        db = doc.get("$db", "test")
        target = next(iter(doc.values()))
        ns = "%s.%s" % (db, target if isinstance(target, str) else "$cmd.aggregate")
        size = (doc.get("cursor") or {}).get("batchSize") or doc.get("batchSize") or 101
        if doc.get("singleBatch"):
            size = max(len(answer), 1)
        cursor_reply(request, ns, iter(answer), size, True)
    else:
        reply = dict(answer)
        reply.setdefault("ok", 1)
        request.reply(reply)
    return True


def handle(request):
    doc = request.doc
    name = request.command_name or ""
    lower = name.lower()
    if lower in ("hello", "ismaster"):
        request.reply({"ismaster": True, "isWritablePrimary": True, "helloOk": True,
                       "minWireVersion": 0, "maxWireVersion": 17,
                       "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000,
                       "maxWriteBatchSize": 100000, "ok": 1})
        return True
    log.write(json_util.dumps(typed(doc), json_options=json_util.RELAXED_JSON_OPTIONS) + "\n")
    if lower == "getmore":
        with lock:
            entry = cursors.pop(doc["getMore"], None)
        if entry is None:
            request.command_err(43, "cursor not found")
            return True
        ns, it, size = entry
        size = doc.get("batchSize", size) or size
        cursor_reply(request, ns, it, size, False)
        return True
    if lower == "killcursors":
        with lock:
            for cid in doc.get("cursors", []):
                cursors.pop(cid, None)
        request.reply({"cursorsKilled": doc.get("cursors", []), "ok": 1})
        return True
    if lower == "killop":
        held(doc.get("op")).set()
        if store is not None:
            request.reply({"info": "attempting to kill op", "ok": 1})
            return True
    with lock:
        rule = next((r for r in rules if matches(r, doc, name)), None)
        if rule is not None and "times" in rule:
            rule["times"] -= 1
    if rule is None:
        if store is None or not from_store(request, doc, name):
            request.reply({"ok": 1})
        return True
    if "hold" in rule:
        opid = rule.get("opid")
        if opid is None and store is not None:
            opid = next(next_opid)
        with lock:
            running[opid] = doc
        try:
            # mockupdb answers every connection under one lock: it is let go
            # while this request waits, so that other connections go on.
            with server._unlock():
                interrupted = held(opid).wait(rule["hold"])
        finally:
            with lock:
                running.pop(opid, None)
                killed.pop(opid, None)
        if interrupted:
            request.command_err(11601, "operation was interrupted")
            return True
    if "error" in rule:
        err = dict(rule["error"])
        request.command_err(err.pop("code", 1), err.pop("errmsg", "error"), **err)
    elif "documents" in rule or "generate" in rule:
        db = doc.get("$db", "test")
        ns = "%s.%s" % (db, next(iter(doc.values())))
        docs = rule["documents"] if "documents" in rule else None
        it = iter(docs) if docs is not None else made_up(rule["generate"])
        cursor_reply(request, ns, it, rule.get("batch", 101), True)
    elif "reply" not in rule and store is not None and from_store(request, doc, name):
        pass
    else:
        reply = dict(rule.get("reply", {}))
        reply.setdefault("ok", 1)
        request.reply(reply)
    return True


server = MockupDB(port=listen_port, request_timeout=int(1e6))
server._address = (address, listen_port)  # loopback IPv4, whatever "localhost" resolves to
server.autoresponds(handle)
port = server.run()
print(port, flush=True)
sys.stdin.read()
server.stop()
