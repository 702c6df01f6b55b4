#!/usr/bin/python3
"""A MongoDB wire-protocol stand-in for the driver's tests, on mockupdb.

Usage: mongo_stand_in.py SCRIPT LOG

Listens on a free loopback port and prints it on the first line of stdout.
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

A command without a rule is answered {"ok": 1}. getMore continues a cursor;
killCursors ends it. The stand-in stops when stdin closes.
"""

import itertools
import sys
import threading

from bson import Int64, ObjectId, json_util
from mockupdb import MockupDB

script_path, log_path = sys.argv[1], sys.argv[2]
with open(script_path) as f:
    rules = json_util.loads(f.read(), json_options=json_util.RELAXED_JSON_OPTIONS)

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
    with lock:
        rule = next((r for r in rules if matches(r, doc, name)), None)
        if rule is not None and "times" in rule:
            rule["times"] -= 1
    if rule is None:
        request.reply({"ok": 1})
        return True
    if "hold" in rule:
        # mockupdb answers every connection under one lock: it is let go
        # while this request waits, so that other connections go on.
        with server._unlock():
            interrupted = held(rule.get("opid")).wait(rule["hold"])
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
    else:
        reply = dict(rule.get("reply", {}))
        reply.setdefault("ok", 1)
        request.reply(reply)
    return True


server = MockupDB(port=0, request_timeout=int(1e6))
server._address = ("127.0.0.1", 0)  # loopback IPv4, whatever "localhost" resolves to
server.autoresponds(handle)
port = server.run()
print(port, flush=True)
sys.stdin.read()
server.stop()
