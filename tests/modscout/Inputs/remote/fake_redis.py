"""A Redis server that answers wrongly on purpose, for the remote cache's
tests. It keeps keys in memory and answers GET, SET [NX], EXISTS, AUTH,
SELECT, ASKING, PING and FLUSHALL as Redis does, and CLUSTER SLOTS as a
server without cluster support, until DIR/mode says otherwise.

DIR/mode holds a mode and, for the GET modes, which keys it applies to
(ac: records, the default; obj: objects). It is read for every command.
"""
import os
import socket
import threading
import time

# Every stream is bounded: a client that keeps reading stops getting bytes.
FLOOD_BYTES = 256 << 20
DRIP_SECONDS = 0.5


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def bulk(value):
    return b"$%d\r\n%s\r\n" % (len(value), value)


def integer(n):
    return b":%d\r\n" % n


def array(*items):
    return b"*%d\r\n" % len(items) + b"".join(items)


def node(port):
    return array(bulk(b"127.0.0.1"), integer(port))


class Fake:
    def __init__(self, d, port, dead):
        self.d, self.port, self.dead = d, port, dead
        self.store = {}
        self.lock = threading.Lock()

    def mode(self):
        try:
            with open(os.path.join(self.d, "mode")) as f:
                words = f.read().split()
        except OSError:
            words = []
        return ((words or ["honest"]) + ["ac"])[:2]

    def cluster_slots(self, mode):
        table = {
            "slots-negative": array(array(integer(-5), integer(100), node(self.port))),
            "slots-bad-port": array(array(integer(0), integer(16383), node(70000))),
            "slots-wrong-types": array(array(bulk(b"0"), bulk(b"16383"), node(self.port))),
            "slots-dead": array(array(integer(0), integer(16383), node(self.dead))),
            "slots-integer": integer(7),
        }
        return table.get(mode, b"-ERR This instance has cluster support disabled\r\n")

    def get(self, conn, key, mode):
        with self.lock:
            value = self.store.get(key)
            others = sorted(k for k in self.store if b":ac:" in k and k != key)
        honest = b"$-1\r\n" if value is None else bulk(value)
        slot = crc16(key) % 16384
        shapes = {
            "honest": honest,
            "other-record": bulk(self.store[others[0]]) if others else honest,
            "type-int": integer(1),
            "type-negative-int": integer(-1),
            "type-status": b"+OK\r\n",
            "type-empty-array": b"*0\r\n",
            "type-nil-array": b"*-1\r\n",
            "type-array": array(honest),
            "type-int-array": array(integer(1), integer(2)),
            "garbage": b"\x00\xffHTTP/1.1 200 OK\r\n\r\n",
            "truncated": honest[: len(honest) // 2],
            "truncated-header": b"$12",
            # A whole payload, then something else than its line end.
            "bad-trailer": honest[:-2] + b"XX" if value is not None else honest,
            "deep": b"*1\r\n" * 64,
            "huge-array": b"*4000000000\r\n",
            "moved-loop": b"-MOVED %d 127.0.0.1:%d\r\n" % (slot, self.port),
            "ask-loop": b"-ASK %d 127.0.0.1:%d\r\n" % (slot, self.port),
            "moved-dead": b"-MOVED %d 127.0.0.1:%d\r\n" % (slot, self.dead),
            "ask-dead": b"-ASK %d 127.0.0.1:%d\r\n" % (slot, self.dead),
            "moved-bad-port": b"-MOVED %d 127.0.0.1:0\r\n" % slot,
        }
        if mode == "drip":
            for i in range(len(honest)):
                conn.sendall(honest[i:i + 1])
                time.sleep(DRIP_SECONDS)
            return b""
        if mode in ("flood", "flood-object", "long-line"):
            if mode == "flood":
                conn.sendall(b"$9999999999\r\n")
            elif mode == "flood-object":
                # Longer than the object, shorter than any fixed ceiling.
                conn.sendall(b"$%d\r\n" % ((len(value or b"") + 1) * 4))
            else:
                conn.sendall(b"+")
            chunk = b"x" * (64 << 10)
            for _ in range(FLOOD_BYTES // len(chunk)):
                conn.sendall(chunk)
            return b""
        if mode == "stall":
            time.sleep(60)
            return b""
        if mode in ("truncated", "truncated-header"):
            conn.sendall(shapes[mode])
            raise ConnectionError
        return shapes.get(mode, honest)

    def answer(self, conn, args):
        mode, target = self.mode()
        name = args[0].upper() if args else b""
        if name in (b"AUTH", b"SELECT", b"ASKING"):
            return b"+OK\r\n"
        if name == b"PING":
            return b"+PONG\r\n"
        if name == b"CLUSTER":
            return self.cluster_slots(mode)
        if name == b"FLUSHALL":
            with self.lock:
                self.store.clear()
            return b"+OK\r\n"
        if name == b"EXISTS" and len(args) == 2:
            if mode == "exists-7":
                return integer(7)
            with self.lock:
                return integer(int(args[1] in self.store))
        if name == b"SET" and len(args) in (3, 4):
            with self.lock:
                if len(args) == 4 and args[1] in self.store:
                    return b"$-1\r\n"
                self.store[args[1]] = args[2]
            return b"+OK\r\n"
        if name == b"GET" and len(args) == 2:
            applies = (b":%s:" % target.encode()) in args[1]
            return self.get(conn, args[1], mode if applies else "honest")
        return b"-ERR unknown command\r\n"

    def client(self, conn):
        reader = conn.makefile("rb")

        def line():
            text = reader.readline()
            if not text.endswith(b"\r\n"):
                raise ConnectionError
            return text[:-2]

        try:
            while True:
                header = line()
                if not header.startswith(b"*"):
                    raise ConnectionError
                args = []
                for _ in range(int(header[1:])):
                    size = int(line()[1:])
                    args.append(reader.read(size + 2)[:-2])
                conn.sendall(self.answer(conn, args))
        except (OSError, ValueError, ConnectionError):
            pass
        finally:
            conn.close()


def start(d):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    # A port where nothing listens, for redirections to a dead node.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        dead = probe.getsockname()[1]
    fake = Fake(d, listener.getsockname()[1], dead)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=fake.client, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    for name, port in (("url", fake.port), ("dead-url", dead)):
        with open(os.path.join(d, name), "w") as f:
            f.write("redis://127.0.0.1:%d\n" % port)
