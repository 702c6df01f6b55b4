#!/usr/bin/python3
"""A hostile RESP server on loopback: it answers the commands it is sent from
a list of rules, with replies no real server would send (nested attributes,
huge counts and lengths, pushes before replies, replies dribbled byte by
byte), so that a test can check what the client does with them.

Rules: a JSON array; each rule is an object
  command     the command it answers (any case); "*" answers every command
  reply       the bytes of the reply: a text (each character one byte, code
              points up to 255) or an object {"times": N, "of": [piece...]},
              or a list of such pieces, written one after the other
  delay       seconds to wait before the reply (default 0)
  byte_delay  seconds to wait between the reply's bytes (default 0: at once)
  times       how many commands the rule answers (default: every one)
The first rule that matches and still has answers left answers. A command no
rule answers gets a plain reply: HELLO a map naming the server, PING PONG,
AUTH, SELECT and CLIENT OK, anything else an unknown-command error.

As a program: resp_peer.py RULES.json -- prints the port it listens on
(127.0.0.1, a free one) on a line of its own, then serves until its standard
input closes. As a module: Peer(rules) serves from threads of the caller's
process; peer.port, peer.connections (the number accepted), peer.close().
"""
import json
import socket
import sys
import threading
import time


def reply_bytes(piece):
    """The bytes of a reply piece, as the opening comment describes it."""
    if isinstance(piece, str):
        return piece.encode("latin-1")
    if isinstance(piece, list):
        return b"".join(reply_bytes(p) for p in piece)
    return reply_bytes(piece["of"]) * int(piece["times"])


PLAIN = {
    "HELLO": b"%1\r\n$6\r\nserver\r\n$4\r\npeer\r\n",
    "PING": b"+PONG\r\n",
    "AUTH": b"+OK\r\n",
    "SELECT": b"+OK\r\n",
    "CLIENT": b"+OK\r\n",
}


class Reader:
    """The commands a client sends, as arrays of bulk strings."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def more(self):
        chunk = self.sock.recv(65536)
        self.buf += chunk
        return bool(chunk)

    def line(self):
        while b"\r\n" not in self.buf:
            if not self.more():
                return None
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def exactly(self, n):
        while len(self.buf) < n:
            if not self.more():
                return None
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def command(self):
        head = self.line()
        if head is None or not head.startswith(b"*"):
            return None
        words = []
        for _ in range(int(head[1:])):
            size = self.line()
            if size is None or not size.startswith(b"$"):
                return None
            word = self.exactly(int(size[1:]) + 2)
            if word is None:
                return None
            words.append(word[:-2])
        return words


class Peer:
    def __init__(self, rules):
        self.rules = [dict(r, left=r.get("times", -1), bytes=reply_bytes(r["reply"]))
                      for r in rules]
        self.lock = threading.Lock()
        self.connections = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.closed = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closed:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.serve, args=(sock,), daemon=True).start()

    def answer(self, name):
        with self.lock:
            for r in self.rules:
                if r["left"] != 0 and r["command"].upper() in ("*", name):
                    r["left"] -= 1
                    return r
        return None

    def serve(self, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = Reader(sock)
        try:
            while True:
                words = reader.command()
                if not words:
                    return
                name = words[0].decode("latin-1").upper()
                rule = self.answer(name)
                if rule is None:
                    sock.sendall(PLAIN.get(name, b"-ERR unknown command\r\n"))
                    continue
                time.sleep(rule.get("delay", 0))
                pause = rule.get("byte_delay", 0)
                if not pause:
                    sock.sendall(rule["bytes"])
                    continue
                for i in range(len(rule["bytes"])):
                    sock.sendall(rule["bytes"][i:i + 1])
                    time.sleep(pause)
        except OSError:
            pass  # the client went
        finally:
            sock.close()

    def close(self):
        self.closed = True
        self.listener.close()


def main():
    with open(sys.argv[1]) as f:
        peer = Peer(json.load(f))
    print(peer.port, flush=True)
    sys.stdin.read()
    peer.close()


if __name__ == "__main__":
    main()
