#!/usr/bin/env python3
"""Runs throw-away Redis servers for one test, on free loopback ports.

  start DIR [--nodes N] [--password PW] [--cut-after BYTES]
      Starts one server (or an N-node cluster) and waits until it answers.
      DIR/url is its address (DIR/url-I that of node I, DIR/unix-url
      its socket); with --cut-after, DIR/cut-url is a proxy that
      drops each connection once BYTES have come back from the server.
  start DIR --fake
      Starts fake_redis.py instead: DIR/url is its address, DIR/dead-url
      one where nothing listens, DIR/mode how it misbehaves (see there).
  stop DIR             Stops everything that start began.
  kill DIR             Kills the servers at once (SIGKILL).
  pause DIR / resume DIR   Freezes and thaws the servers (SIGSTOP/SIGCONT).
  cli DIR ARGS...      redis-cli against the first node (-c on a cluster).
  measure FILE CMD...  Runs CMD; FILE gets its wall time in seconds and its
                       peak resident memory in KB. Exits with CMD's status.

A supervisor process owns the servers and stops them after a while even when
the test fails before its stop line, so nothing outlives a test run for long.
"""
import argparse
import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_redis  # noqa: E402

LIFETIME = 180  # seconds; a test that takes longer has hung anyway


def bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    # A cluster node also listens on port + 10000.
    for _ in range(1000):
        port = random.randint(20000, 30000)
        if bindable(port) and bindable(port + 10000):
            return port
    raise SystemExit("no free port")


def answers(port, timeout=0.5):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"PING\r\n")
            return s.recv(64)[:1] in (b"+", b"-")
    except OSError:
        return False


def wait_for(cond, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def cli_base(d):
    args = ["redis-cli", "-p", read(d, "port")]
    pw = read(d, "password")
    if pw:
        args += ["--no-auth-warning", "-a", pw]
    if int(read(d, "nodes")) > 1:
        args.append("-c")
    return args


def read(d, name):
    with open(os.path.join(d, name)) as f:
        return f.read().strip()


def write(d, name, text):
    with open(os.path.join(d, name), "w") as f:
        f.write(text + "\n")


def proxy(listener, target, cut):
    def pump(src, dst, limit):
        sent = 0
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if limit is not None and sent + len(data) >= limit:
                    dst.sendall(data[: limit - sent])
                    break
                dst.sendall(data)
                sent += len(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target))
        threading.Thread(target=pump, args=(client, server, None), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, cut), daemon=True).start()


def supervise(d, opts):
    procs = []

    def stop(*_):
        for p in procs:
            try:
                p.send_signal(signal.SIGCONT)
                p.kill()
            except OSError:
                pass
        for p in procs:
            p.wait()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    if opts.fake:
        try:
            fake_redis.start(d)
            write(d, "pids", "")
            write(d, "ready", "")
        except BaseException as e:
            write(d, "failed", str(e))
            stop()
        time.sleep(LIFETIME)
        stop()
    try:
        ports = []
        for i in range(opts.nodes):
            # Another test may take the port between the check and the bind:
            # then the server exits, and another port is tried.
            for attempt in range(5):
                port = free_port()
                args = ["redis-server", "--port", str(port), "--bind", "127.0.0.1",
                        "--save", "", "--appendonly", "no", "--dir", d,
                        "--dbfilename", "dump-%d.rdb" % port]
                if opts.password:
                    args += ["--requirepass", opts.password, "--masterauth", opts.password]
                if opts.nodes == 1:
                    args += ["--unixsocket", os.path.join(d, "redis.sock"), "--unixsocketperm", "700"]
                else:
                    args += ["--cluster-enabled", "yes",
                             "--cluster-config-file", os.path.join(d, "nodes-%d.conf" % port),
                             "--cluster-node-timeout", "5000"]
                log = open(os.path.join(d, "redis-%d.log" % port), "w")
                p = subprocess.Popen(args, stdout=log, stderr=log)
                wait_for(lambda: answers(port) or p.poll() is not None, 30,
                         "redis-server on port %d" % port)
                if p.poll() is None:
                    break
            procs.append(p)
            ports.append(port)
        write(d, "pids", " ".join(str(p.pid) for p in procs))
        if opts.nodes > 1:
            subprocess.run(["redis-cli", "--cluster", "create"]
                           + ["127.0.0.1:%d" % p for p in ports]
                           + ["--cluster-replicas", "0", "--cluster-yes"]
                           + (["-a", opts.password, "--no-auth-warning"] if opts.password else []),
                           check=True, stdout=subprocess.DEVNULL)

            def cluster_ok():
                for p in ports:
                    out = subprocess.run(cli_base(d) + ["-p", str(p), "cluster", "info"],
                                         capture_output=True, text=True).stdout
                    if "cluster_state:ok" not in out:
                        return False
                return True

            wait_for(cluster_ok, 30, "the cluster")
        auth = ":%s@" % opts.password if opts.password else ""
        write(d, "url", "redis://%s127.0.0.1:%d" % (auth, ports[0]))
        if opts.nodes == 1:
            write(d, "unix-url", "unix:" + os.path.join(d, "redis.sock"))
        for i, port in enumerate(ports):
            write(d, "url-%d" % (i + 1), "redis://%s127.0.0.1:%d" % (auth, port))
        if opts.cut_after is not None:
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", 0))
            listener.listen(16)
            threading.Thread(target=proxy, args=(listener, ports[0], opts.cut_after),
                             daemon=True).start()
            write(d, "cut-url", "redis://%s127.0.0.1:%d" % (auth, listener.getsockname()[1]))
        write(d, "ready", "")
    except BaseException as e:
        write(d, "failed", str(e))
        stop()
    time.sleep(LIFETIME)
    stop()


def start(opts):
    d = os.path.abspath(opts.dir)
    if os.path.exists(os.path.join(d, "supervisor")):
        stop_dir(d)
    subprocess.run(["rm", "-rf", d], check=True)
    os.makedirs(d)
    write(d, "port", "0")
    write(d, "password", opts.password or "")
    write(d, "nodes", str(opts.nodes))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        # Detached from the test's pipes: lit waits for them to close.
        null = os.open(os.devnull, os.O_RDWR)
        log = os.open(os.path.join(d, "supervisor.log"), os.O_WRONLY | os.O_CREAT, 0o644)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        write(d, "supervisor", str(os.getpid()))
        supervise(d, opts)
        os._exit(0)
    os.waitpid(pid, 0)
    end = time.time() + 90
    while time.time() < end:
        if os.path.exists(os.path.join(d, "ready")):
            # The first node's port, for redis-cli.
            write(d, "port", read(d, "url").rsplit(":", 1)[1])
            return 0
        if os.path.exists(os.path.join(d, "failed")):
            break
        time.sleep(0.05)
    sys.stderr.write("redis-harness: cannot start: %s\n" % (
        read(d, "failed") if os.path.exists(os.path.join(d, "failed")) else "timed out"))
    stop_dir(d)
    return 1


def signal_servers(d, sig):
    for pid in read(d, "pids").split():
        try:
            os.kill(int(pid), sig)
        except ProcessLookupError:
            pass


def stop_dir(d):
    try:
        pid = int(read(d, "supervisor"))
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    end = time.time() + 10
    while time.time() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return 0


def measure(out, command):
    import resource
    began = time.monotonic()
    status = subprocess.run(command).returncode
    elapsed = time.monotonic() - began
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(out, "w") as f:
        f.write("%.2f %d\n" % (elapsed, peak))
    return status if status >= 0 else 128 - status


def main():
    if sys.argv[1:2] == ["measure"]:
        return measure(sys.argv[2], sys.argv[3:])
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["start", "stop", "kill", "pause", "resume", "cli"])
    parser.add_argument("dir")
    parser.add_argument("--nodes", type=int, default=1)
    parser.add_argument("--password")
    parser.add_argument("--cut-after", type=int)
    parser.add_argument("--fake", action="store_true")
    opts, rest = parser.parse_known_args()
    d = os.path.abspath(opts.dir)
    if opts.command == "start":
        return start(opts)
    if opts.command == "stop":
        return stop_dir(d)
    if opts.command == "kill":
        signal_servers(d, signal.SIGKILL)
        return 0
    if opts.command in ("pause", "resume"):
        signal_servers(d, signal.SIGSTOP if opts.command == "pause" else signal.SIGCONT)
        return 0
    os.execvp("redis-cli", cli_base(d) + rest)


if __name__ == "__main__":
    sys.exit(main())
