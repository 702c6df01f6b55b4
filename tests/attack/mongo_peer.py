"""A hostile MongoDB server for tests/attack/attack.py: the wire protocol
spoken by hand on loopback, so that its replies can be what no server sends
(a mockupdb server, as tests/support/mongo_stand_in.py is, can only send
well-formed BSON).

It answers the handshake (hello / isMaster, over OP_QUERY or OP_MSG) as a
standalone server of wire version 17 without sessions, every command but the
scripted ones with {ok: 1}, and each scripted command (find, aggregate,
getMore, …, by its name) with the raw reply bytes its script gives: a list of
replies, used in turn, the last one kept. Helpers build the raw documents,
malformed ones included.
"""
import socket
import struct
import threading

from bson import BSON

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013


# ---- raw BSON


def element(kind, key, payload):
    return bytes([kind]) + key.encode() + b"\0" + payload


def document(*elements):
    body = b"".join(elements)
    return struct.pack("<i", len(body) + 5) + body + b"\0"


def int64(key, value):
    return element(0x12, key, struct.pack("<q", value))


def double(key, value):
    return element(0x01, key, struct.pack("<d", value))


def string(key, value):
    raw = value.encode()
    return element(0x02, key, struct.pack("<i", len(raw) + 1) + raw + b"\0")


def sub(key, raw_document):
    return element(0x03, key, raw_document)


def array(key, raw_documents):
    return element(0x04, key, document(*(sub(str(i), d) for i, d in enumerate(raw_documents))))


# A document that claims 5 bytes and whose last byte is not the terminating 0.
MALFORMED = b"\x05\x00\x00\x00\x01"


def nested(levels):
    """A document levels deep: {"a": {"a": … {} …}}, 8 bytes a level."""
    doc = document()
    for _ in range(levels - 1):
        doc = document(sub("a", doc))
    return doc


def cursor_reply(batch, cursor_id=0, first=True, ns="test.c"):
    """A cursor reply holding the raw documents of batch."""
    return document(
        sub("cursor", document(int64("id", cursor_id), string("ns", ns),
                               array("firstBatch" if first else "nextBatch", batch))),
        double("ok", 1.0))


HELLO = BSON.encode({"ismaster": True, "isWritablePrimary": True, "helloOk": True,
                     "minWireVersion": 0, "maxWireVersion": 17,
                     "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000,
                     "maxWriteBatchSize": 100000, "ok": 1.0})
OK = BSON.encode({"ok": 1.0})


# ---- the server


class HostileMongo:
    """script: {command name: [raw reply, …]}; the commands seen are in
    self.seen (names, in order)."""

    def __init__(self, script):
        self.script = {k.lower(): list(v) for k, v in script.items()}
        self.seen = []
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.running = False
        self.sock.close()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _answer(self, name):
        lower = name.lower()
        if lower in ("hello", "ismaster"):
            return HELLO
        with self.lock:
            self.seen.append(name)
            replies = self.script.get(lower)
            if not replies:
                return OK
            return replies.pop(0) if len(replies) > 1 else replies[0]

    def _serve(self, conn):
        try:
            while True:
                head = self._read(conn, 16)
                if head is None:
                    return
                length, request_id, _, op = struct.unpack("<iiii", head)
                body = self._read(conn, length - 16)
                if body is None:
                    return
                if op == OP_QUERY:
                    # flags, the namespace, skip, return, then the command.
                    at = body.index(b"\0", 4) + 1 + 8
                    name = self._first_key(body[at:])
                    reply = self._answer(name)
                    payload = struct.pack("<iqii", 0, 0, 0, 1) + reply
                    conn.sendall(struct.pack("<iiii", 16 + len(payload), 0, request_id,
                                             OP_REPLY) + payload)
                elif op == OP_MSG:
                    # flags, then section kind 0: the command.
                    name = self._first_key(body[5:])
                    reply = self._answer(name)
                    payload = struct.pack("<I", 0) + b"\0" + reply
                    conn.sendall(struct.pack("<iiii", 16 + len(payload), 0, request_id,
                                             OP_MSG) + payload)
                else:
                    return
        except OSError:
            return
        finally:
            conn.close()

    @staticmethod
    def _first_key(raw):
        end = raw.index(b"\0", 5)
        return raw[5:end].decode(errors="replace")

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data
