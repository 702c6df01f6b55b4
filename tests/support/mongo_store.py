"""The in-memory document store of the MongoDB stand-in (mongo_stand_in.py).

It keeps the documents it is given and answers, from them, the commands the
driver's tests and the page's tests send: insert, find (filter, projection,
sort, skip, limit), count, aggregate ($match, $sort, $skip, $limit,
$project, $group, $count), update ($set, $unset, $inc, replacements),
delete, create, drop, dropDatabase, listDatabases, listCollections,
listIndexes, createIndexes and dropIndexes. Index definitions are kept as
given, and a unique index refuses a second document with its key (as the
server does: a missing field is null, a sparse index leaves out documents
without its fields, a partial one those its filter does not match, and a
collation of strength 1 or 2 compares texts without case). Filters know equality (also
inside arrays and on dotted paths), $eq, $ne, $gt, $gte, $lt, $lte, $in,
$nin, $exists, $regex, $and, $or, $nor and $not. Values compare and sort in
the server's order of types. Errors carry the server's codes and messages
for the cases the tests meet (duplicate keys, a missing collection or index,
an unknown operator).

It is a test double: what it does not know it refuses with an error naming
the command or the operator, rather than answering something made up.
"""

import copy
import datetime
import re
import unicodedata

from bson import Binary, Decimal128, Int64, MaxKey, MinKey, ObjectId, Regex, Timestamp
from bson.son import SON


class CommandError(Exception):
    def __init__(self, code, message, **extra):
        super().__init__(message)
        self.code = code
        self.message = message
        self.extra = extra


# ---- values


def _rank(v):
    if isinstance(v, MinKey):
        return 0
    if v is None:
        return 1
    if isinstance(v, bool):
        return 8
    if isinstance(v, (int, float, Int64, Decimal128)):
        return 2
    if isinstance(v, str):
        return 3
    if isinstance(v, dict):
        return 4
    if isinstance(v, list):
        return 5
    if isinstance(v, (bytes, Binary)):
        return 6
    if isinstance(v, ObjectId):
        return 7
    if isinstance(v, datetime.datetime):
        return 9
    if isinstance(v, Timestamp):
        return 10
    if isinstance(v, (Regex, re.Pattern)):
        return 11
    if isinstance(v, MaxKey):
        return 127
    return 50


def _number(v):
    if isinstance(v, Decimal128):
        return float(v.to_decimal())
    return float(v) if isinstance(v, float) else int(v)


def key(v):
    """A key that orders values as the server does, across types."""
    r = _rank(v)
    if r == 2:
        return (r, _number(v))
    if r == 3:
        return (r, v)
    if r == 4:
        return (r, tuple((k, key(x)) for k, x in v.items()))
    if r == 5:
        return (r, tuple(key(x) for x in v))
    if r == 6:
        return (r, bytes(v))
    if r == 7:
        return (r, v.binary)
    if r == 8:
        return (r, bool(v))
    if r == 9:
        return (r, v.replace(tzinfo=None) if v.tzinfo else v)
    if r == 10:
        return (r, (v.time, v.inc))
    if r == 11:
        return (r, str(getattr(v, "pattern", v)))
    return (r, 0)


def equal(a, b):
    return key(a) == key(b)


MISSING = object()


def values_at(doc, path):
    """The values at a dotted path, arrays along the way looked into, as the
    server's query matcher reads them; MISSING when there is none."""
    parts = path.split(".")

    def walk(v, i):
        if i == len(parts):
            return [v]
        p = parts[i]
        if isinstance(v, dict):
            return walk(v[p], i + 1) if p in v else []
        if isinstance(v, list):
            out = []
            if p.isdigit() and int(p) < len(v):
                out += walk(v[int(p)], i + 1)
            for x in v:
                if isinstance(x, (dict, list)):
                    out += walk(x, i)
            return out
        return []

    found = walk(doc, 0)
    return found if found else [MISSING]


def _candidates(values):
    """Each value, and the elements of each array value."""
    out = []
    for v in values:
        out.append(v)
        if isinstance(v, list):
            out += v
    return out


def _is_operator_doc(v):
    return isinstance(v, dict) and v and all(k.startswith("$") for k in v)


def _compare(values, op, arg):
    cands = [v for v in _candidates(values) if v is not MISSING]
    if op in ("$eq",):
        if arg is None and (MISSING in values or None in cands):
            return True
        return any(equal(v, arg) for v in cands)
    if op == "$ne":
        return not _compare(values, "$eq", arg)
    if op in ("$gt", "$gte", "$lt", "$lte"):
        ka = key(arg)
        for v in cands:
            kv = key(v)
            if kv[0] != ka[0]:
                continue
            if (op == "$gt" and kv > ka) or (op == "$gte" and kv >= ka) or \
               (op == "$lt" and kv < ka) or (op == "$lte" and kv <= ka):
                return True
        return False
    if op == "$in":
        if not isinstance(arg, list):
            raise CommandError(2, "$in needs an array")
        return any(_compare(values, "$eq", a) for a in arg)
    if op == "$nin":
        if not isinstance(arg, list):
            raise CommandError(2, "$nin needs an array")
        return not any(_compare(values, "$eq", a) for a in arg)
    if op == "$exists":
        return (MISSING not in values) == bool(arg)
    if op == "$regex":
        pattern = arg.pattern if isinstance(arg, (Regex, re.Pattern)) else str(arg)
        return any(isinstance(v, str) and re.search(pattern, v) for v in cands)
    raise CommandError(2, "unknown operator: " + op)


def _match_field(doc, path, cond):
    values = values_at(doc, path)
    if _is_operator_doc(cond):
        for op, arg in cond.items():
            if op == "$not":
                if _match_field(doc, path, arg):
                    return False
            elif op == "$options":
                continue
            elif not _compare(values, op, arg):
                return False
        return True
    if isinstance(cond, (Regex, re.Pattern)):
        return _compare(values, "$regex", cond)
    return _compare(values, "$eq", cond)


def matches(doc, flt):
    for k, cond in (flt or {}).items():
        if k == "$and":
            if not all(matches(doc, f) for f in cond):
                return False
        elif k == "$or":
            if not any(matches(doc, f) for f in cond):
                return False
        elif k == "$nor":
            if any(matches(doc, f) for f in cond):
                return False
        elif k == "$comment":
            continue
        elif k.startswith("$"):
            raise CommandError(2, "unknown top level operator: " + k)
        elif not _match_field(doc, k, cond):
            return False
    return True


def sorted_docs(docs, spec):
    out = list(docs)
    for field, direction in reversed(list((spec or {}).items())):
        def one(d, field=field, direction=direction):
            vals = [v for v in _candidates(values_at(d, field)) if v is not MISSING]
            if not vals:
                return key(None)
            ks = [key(v) for v in vals]
            return min(ks) if direction > 0 else max(ks)
        out.sort(key=one, reverse=direction < 0)
    return out


def projected(doc, spec):
    if not spec:
        return doc
    fields = {k: v for k, v in spec.items()}
    with_id = fields.pop("_id", 1)
    including = any(bool(v) for v in fields.values())
    if including:
        out = SON()
        if with_id and "_id" in doc:
            out["_id"] = doc["_id"]
        for k, v in doc.items():
            if k != "_id" and fields.get(k):
                out[k] = v
        return out
    out = SON((k, v) for k, v in doc.items() if k not in fields and (k != "_id" or with_id))
    return out


# ---- updates


def _set_path(doc, path, value):
    parts = path.split(".")
    for p in parts[:-1]:
        nxt = doc.get(p)
        if not isinstance(nxt, dict):
            nxt = SON()
            doc[p] = nxt
        doc = nxt
    doc[parts[-1]] = value


def _unset_path(doc, path):
    parts = path.split(".")
    for p in parts[:-1]:
        doc = doc.get(p)
        if not isinstance(doc, dict):
            return
    doc.pop(parts[-1], None)


def updated(doc, update):
    """doc after update (a replacement or update operators), as a new document."""
    if isinstance(update, list):
        raise CommandError(9, "the stand-in has no pipeline updates")
    if not _is_operator_doc(update):
        if any(k.startswith("$") for k in update):
            raise CommandError(9, "Unknown modifier in a replacement document")
        out = SON()
        out["_id"] = doc["_id"]
        for k, v in update.items():
            if k != "_id":
                out[k] = copy.deepcopy(v)
        return out
    out = copy.deepcopy(doc)
    for op, fields in update.items():
        for path, v in fields.items():
            if path == "_id" and op in ("$set", "$unset", "$inc"):
                if op == "$set" and equal(doc.get("_id"), v):
                    continue
                raise CommandError(66, "Performing an update on the path '_id' would modify "
                                       "the immutable field '_id'")
            if op == "$set":
                _set_path(out, path, copy.deepcopy(v))
            elif op == "$unset":
                _unset_path(out, path)
            elif op == "$inc":
                old = values_at(out, path)[0]
                _set_path(out, path, v if old is MISSING else old + v)
            else:
                raise CommandError(9, "Unknown modifier: " + op +
                                   ". Expected a valid update modifier or pipeline-style update "
                                   "specified as an array")
    return out


# ---- aggregation


def _expression(doc, expr):
    if isinstance(expr, str) and expr.startswith("$"):
        v = values_at(doc, expr[1:])
        return None if v[0] is MISSING else v[0]
    return expr


def _group(docs, spec):
    spec = dict(spec)
    id_expr = spec.pop("_id", None)
    groups = {}
    order = []
    for d in docs:
        gid = _expression(d, id_expr)
        k = key(gid)
        if k not in groups:
            groups[k] = (gid, [])
            order.append(k)
        groups[k][1].append(d)
    out = []
    for k in order:
        gid, members = groups[k]
        row = SON([("_id", gid)])
        for name, acc in spec.items():
            (op, arg), = acc.items()
            vals = [_expression(m, arg) for m in members]
            nums = [v for v in vals if _rank(v) == 2]
            if op == "$sum":
                row[name] = sum(_number(v) for v in nums)
            elif op == "$avg":
                row[name] = sum(_number(v) for v in nums) / len(nums) if nums else None
            elif op == "$min":
                row[name] = min(vals, key=key) if vals else None
            elif op == "$max":
                row[name] = max(vals, key=key) if vals else None
            elif op == "$first":
                row[name] = vals[0] if vals else None
            elif op == "$last":
                row[name] = vals[-1] if vals else None
            elif op == "$push":
                row[name] = vals
            else:
                raise CommandError(15952, "unknown group operator '" + op + "'")
        out.append(row)
    return out


def aggregated(docs, pipeline):
    for stage in pipeline:
        (name, arg), = stage.items()
        if name == "$match":
            docs = [d for d in docs if matches(d, arg)]
        elif name == "$sort":
            docs = sorted_docs(docs, arg)
        elif name == "$skip":
            docs = docs[int(arg):]
        elif name == "$limit":
            docs = docs[:int(arg)]
        elif name == "$project":
            docs = [projected(d, arg) for d in docs]
        elif name == "$group":
            docs = _group(docs, arg)
        elif name == "$count":
            docs = [SON([(arg, len(docs))])] if docs else []
        else:
            raise CommandError(40324, "Unrecognized pipeline stage name: '" + name + "'")
    return docs


# ---- unique indexes


def _fold(v, strength):
    """v as an index of that collation strength compares it."""
    if isinstance(v, str) and strength in (1, 2):
        v = v.casefold()
        if strength == 1:
            v = "".join(ch for ch in unicodedata.normalize("NFD", v)
                        if not unicodedata.combining(ch))
    return v


def index_key(index, doc):
    """The key doc has under a unique index; None when the index leaves doc out."""
    fields = list(index["key"].keys())
    values = [values_at(doc, f)[0] for f in fields]
    if index.get("sparse") and all(v is MISSING for v in values):
        return None
    if "partialFilterExpression" in index and not matches(doc, index["partialFilterExpression"]):
        return None
    strength = (index.get("collation") or {}).get("strength", 3)
    return tuple(key(None if v is MISSING else _fold(v, strength)) for v in values)


def duplicate_error(db, coll, index, doc):
    shown = ", ".join("%s: %r" % (f, None if v is MISSING else v)
                      for f, v in ((f, values_at(doc, f)[0]) for f in index["key"]))
    return ("E11000 duplicate key error collection: %s.%s index: %s dup key: { %s }"
            % (db, coll, index["name"], shown))


# ---- the store


class Collection:
    def __init__(self, docs=()):
        self.docs = []
        self.indexes = [SON([("v", 2), ("key", SON([("_id", 1)])), ("name", "_id_")])]
        for d in docs:
            d = SON(d)
            if "_id" not in d:
                d = SON([("_id", ObjectId())] + list(d.items()))
            self.docs.append(d)

    def clash(self, doc, other_than=None, indexes=None):
        """The unique index (other than _id_; of indexes when given) under which
        doc's key is taken by a document other than other_than; None when none."""
        for index in self.indexes if indexes is None else indexes:
            if not index.get("unique") or index["name"] == "_id_":
                continue
            mine = index_key(index, doc)
            if mine is None:
                continue
            for d in self.docs:
                if d is not other_than and index_key(index, d) == mine:
                    return index
        return None


class Store:
    """Databases of collections of documents, answering commands."""

    def __init__(self, seed=None):
        self.dbs = {}
        for db, colls in (seed or {}).items():
            for name, docs in colls.items():
                self.dbs.setdefault(db, {})[name] = Collection(docs)

    def _coll(self, db, name, create=False):
        colls = self.dbs.get(db)
        if colls is None or name not in colls:
            if not create:
                return None
            colls = self.dbs.setdefault(db, {})
            colls[name] = Collection()
        return self.dbs[db][name]

    def _docs(self, db, name):
        c = self._coll(db, name)
        return list(c.docs) if c else []

    def handles(self, name):
        return hasattr(self, "cmd_" + name.lower())

    def answer(self, name, doc):
        """The reply document to command doc, or a list of documents for a
        cursor (with the namespace's collection name); raises CommandError."""
        return getattr(self, "cmd_" + name.lower())(doc, doc.get("$db", "test"))

    # -- reads

    def cmd_find(self, doc, db):
        docs = [d for d in self._docs(db, doc["find"]) if matches(d, doc.get("filter"))]
        docs = sorted_docs(docs, doc.get("sort"))
        skip = int(doc.get("skip", 0) or 0)
        limit = abs(int(doc.get("limit", 0) or 0))
        docs = docs[skip:skip + limit] if limit else docs[skip:]
        return [projected(d, doc.get("projection")) for d in docs]

    def cmd_count(self, doc, db):
        docs = [d for d in self._docs(db, doc["count"]) if matches(d, doc.get("query"))]
        skip = int(doc.get("skip", 0) or 0)
        limit = int(doc.get("limit", 0) or 0)
        docs = docs[skip:skip + limit] if limit else docs[skip:]
        return {"n": len(docs)}

    def cmd_aggregate(self, doc, db):
        target = doc["aggregate"]
        if not isinstance(target, str):
            raise CommandError(73, "the stand-in aggregates collections only")
        return aggregated(self._docs(db, target), doc.get("pipeline", []))

    def cmd_distinct(self, doc, db):
        docs = [d for d in self._docs(db, doc["distinct"]) if matches(d, doc.get("query"))]
        seen = []
        for d in docs:
            for v in _candidates(values_at(d, doc["key"])):
                if v is not MISSING and not any(equal(v, s) for s in seen):
                    seen.append(v)
        return {"values": seen}

    # -- writes

    def cmd_insert(self, doc, db):
        c = self._coll(db, doc["insert"], create=True)
        n = 0
        errors = []
        for i, d in enumerate(doc.get("documents", [])):
            d = SON(d)
            if "_id" not in d:
                d = SON([("_id", ObjectId())] + list(d.items()))
            if any(equal(x["_id"], d["_id"]) for x in c.docs):
                errors.append({"index": i, "code": 11000, "keyPattern": {"_id": 1},
                               "keyValue": {"_id": d["_id"]},
                               "errmsg": "E11000 duplicate key error collection: %s.%s index: "
                                         "_id_ dup key: { _id: %r }" % (db, doc["insert"],
                                                                        d["_id"])})
                if doc.get("ordered", True):
                    break
                continue
            taken = c.clash(d)
            if taken is not None:
                errors.append({"index": i, "code": 11000, "keyPattern": taken["key"],
                               "errmsg": duplicate_error(db, doc["insert"], taken, d)})
                if doc.get("ordered", True):
                    break
                continue
            c.docs.append(d)
            n += 1
        reply = {"n": n}
        if errors:
            reply["writeErrors"] = errors
        return reply

    def cmd_update(self, doc, db):
        c = self._coll(db, doc["update"], create=True)
        matched = modified = 0
        upserted = []
        errors = []
        for i, u in enumerate(doc.get("updates", [])):
            hits = [j for j, d in enumerate(c.docs) if matches(d, u.get("q"))]
            if not u.get("multi"):
                hits = hits[:1]
            for j in hits:
                new = updated(c.docs[j], u["u"])
                taken = c.clash(new, other_than=c.docs[j])
                if taken is not None:
                    errors.append({"index": i, "code": 11000, "keyPattern": taken["key"],
                                   "errmsg": duplicate_error(db, doc["update"], taken, new)})
                    break
                matched += 1
                if key(new) != key(c.docs[j]):
                    modified += 1
                    c.docs[j] = new
            if errors and doc.get("ordered", True):
                break
            if not hits and u.get("upsert"):
                base = SON((k, v) for k, v in (u.get("q") or {}).items()
                           if not k.startswith("$") and not _is_operator_doc(v))
                if "_id" not in base:
                    base = SON([("_id", ObjectId())] + list(base.items()))
                new = updated(base, u["u"])
                taken = c.clash(new)
                if taken is not None:
                    errors.append({"index": i, "code": 11000, "keyPattern": taken["key"],
                                   "errmsg": duplicate_error(db, doc["update"], taken, new)})
                    if doc.get("ordered", True):
                        break
                    continue
                c.docs.append(new)
                upserted.append({"index": i, "_id": new["_id"]})
        reply = {"n": matched + len(upserted), "nModified": modified}
        if upserted:
            reply["upserted"] = upserted
        if errors:
            reply["writeErrors"] = errors
        return reply

    def cmd_delete(self, doc, db):
        c = self._coll(db, doc["delete"])
        n = 0
        for d in doc.get("deletes", []):
            if c is None:
                break
            hits = [x for x in c.docs if matches(x, d.get("q"))]
            if d.get("limit", 0):
                hits = hits[:1]
            for h in hits:
                c.docs.remove(h)
            n += len(hits)
        return {"n": n}

    # -- collections and databases

    def cmd_create(self, doc, db):
        name = doc["create"]
        if self._coll(db, name) is not None:
            raise CommandError(48, "Collection %s.%s already exists." % (db, name))
        self._coll(db, name, create=True)
        return {}

    def cmd_drop(self, doc, db):
        colls = self.dbs.get(db, {})
        colls.pop(doc["drop"], None)
        if not colls:
            self.dbs.pop(db, None)
        return {"ns": "%s.%s" % (db, doc["drop"]), "nIndexesWas": 1}

    def cmd_dropdatabase(self, doc, db):
        self.dbs.pop(db, None)
        return {"dropped": db}

    def cmd_listdatabases(self, doc, db):
        dbs = [{"name": name, "sizeOnDisk": 8192 * len(colls), "empty": False}
               for name, colls in sorted(self.dbs.items()) if colls]
        return {"databases": dbs, "totalSize": sum(d["sizeOnDisk"] for d in dbs)}

    def cmd_listcollections(self, doc, db):
        out = []
        for name in self.dbs.get(db, {}):
            entry = SON([("name", name), ("type", "collection"), ("options", {}),
                         ("info", {"readOnly": False})])
            if matches(entry, doc.get("filter")):
                out.append(SON([("name", name), ("type", "collection")])
                           if doc.get("nameOnly") else entry)
        return out

    # -- indexes

    def cmd_listindexes(self, doc, db):
        c = self._coll(db, doc["listIndexes"])
        if c is None:
            raise CommandError(26, "ns does not exist: %s.%s" % (db, doc["listIndexes"]))
        return [copy.deepcopy(i) for i in c.indexes]

    def cmd_createindexes(self, doc, db):
        created = self._coll(db, doc["createIndexes"]) is None
        c = self._coll(db, doc["createIndexes"], create=True)
        before = len(c.indexes)
        for spec in doc.get("indexes", []):
            if "key" not in spec or not isinstance(spec["key"], dict) or not spec["key"]:
                raise CommandError(67, "The 'key' field is a required property of an index "
                                       "specification")
            if not spec.get("name"):
                raise CommandError(9, "The 'name' field is a required property of an index "
                                      "specification")
            same = [i for i in c.indexes if i["name"] == spec["name"]]
            if same:
                if key(same[0]["key"]) != key(spec["key"]):
                    raise CommandError(86, "An existing index has the same name as the "
                                           "requested index. Requested index: %r, existing "
                                           "index: %r" % (dict(spec), dict(same[0])))
                continue
            index = SON([("v", 2), ("key", SON(spec["key"])), ("name", spec["name"])])
            for k, v in spec.items():
                if k not in ("key", "name", "v"):
                    index[k] = v
            for d in c.docs:
                taken = c.clash(d, other_than=d, indexes=[index])
                if taken is not None:
                    raise CommandError(11000, "Index build failed: " +
                                       duplicate_error(db, doc["createIndexes"], index, d))
            c.indexes.append(index)
        reply = {"numIndexesBefore": before, "numIndexesAfter": len(c.indexes),
                 "createdCollectionAutomatically": created}
        if before == len(c.indexes):
            reply["note"] = "all indexes already exist"
        return reply

    def cmd_dropindexes(self, doc, db):
        c = self._coll(db, doc["dropIndexes"])
        if c is None:
            raise CommandError(26, "ns not found %s.%s" % (db, doc["dropIndexes"]))
        which = doc.get("index")
        before = len(c.indexes)
        if which == "*":
            c.indexes = c.indexes[:1]
        else:
            names = which if isinstance(which, list) else [which]
            for n in names:
                if isinstance(n, dict):
                    found = [i for i in c.indexes if key(i["key"]) == key(n)]
                    if not found:
                        raise CommandError(27, "can't find index with key: %r" % dict(n))
                    n = found[0]["name"]
                if n == "_id_":
                    raise CommandError(72, "cannot drop _id index")
                if not any(i["name"] == n for i in c.indexes):
                    raise CommandError(27, "index not found with name [%s]" % n)
                c.indexes = [i for i in c.indexes if i["name"] != n]
        return {"nIndexesWas": before}
