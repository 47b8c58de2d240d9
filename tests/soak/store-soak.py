#!/usr/bin/env python3
"""Many processes sharing one on-disk store, some killed at random.

Processes record, query, replay and ingest at once, each with several
worker threads, under a size limit small enough that generations turn over
all the time; a killer sends SIGKILL to a random one now and then, opens of
new generations among them. Afterwards:
  - every operation that was not killed succeeded;
  - every entry recorded by a process that was not killed replays
    byte-exact while the generation it was recorded into is kept; one whose
    recorder was killed, or whose generation was collected, replays
    byte-exact or is absent;
  - the store was never set aside, and no temporary file is left once it
    is opened again.
The duration bounds the whole run, checks included: the load stops when
what is left to check, at the pace replays ran, would take the rest.
Prints the counts of what was done and the largest size the store reached.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback


def digests(obj, mod, text):
    """What an entry's outputs hash to: tens of thousands of entries are
    remembered, their contents would take gigabytes."""
    return hashlib.sha256(obj).digest(), hashlib.sha256(mod).digest(), text


def parse_size(text):
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:].upper(), 1)
    return int(text.rstrip("KkMmGg")) * scale


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True, help="directory of modscout and tovik-cache-record")
    ap.add_argument("--duration", type=float, default=60)
    ap.add_argument("--processes", type=int, default=6)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--kill-every", type=float, default=1.0, help="mean seconds between kills")
    ap.add_argument("--size-limit", default="16M", help="TOVIK_CAS_SIZE_LIMIT of the load")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    tools = os.path.abspath(args.tools)
    modscout = os.path.join(tools, "modscout")
    recorder = os.path.join(tools, "tovik-cache-record")
    work = tempfile.mkdtemp(prefix="store-soak.")
    store = os.path.join(work, "cas")
    source = os.path.join(work, "a.tovik")
    with open(source, "w") as f:
        f.write("func a() {}\n")

    lock = threading.Lock()
    running = {}  # slot -> Popen; a killed one is marked, not its pid: pids are reused
    counts = {"record": 0, "query": 0, "replay": 0, "ingest": 0, "killed": 0, "collected": 0}
    failures = []
    recorded = {}  # module name -> (object, module, stdout); not killed
    attempted = {}  # module name -> contents, recorder killed
    done_names = []  # names whose record completed: safe to query
    start = time.monotonic()
    deadline = start + args.duration
    # Set when what is left to check would take the rest of the duration.
    stop_event = threading.Event()
    replay_seconds = []  # wall time of each replay process, for the pace
    env = dict(os.environ, TOVIK_CAS_SIZE_LIMIT=args.size_limit)
    generation_of = {}  # name -> newest generation when its recorder started
    sizes = [0]

    def generations():
        gens = []
        for d in os.listdir(store) if os.path.isdir(store) else []:
            m = re.fullmatch(r"v1\.([0-9]+)", d)
            if m:
                gens.append(int(m.group(1)))
        return sorted(gens)

    def reachable(name):
        # A process reads the two newest generations: what the older ones
        # held is gone, whether or not their files are removed yet.
        return generation_of.get(name, 1) in generations()[-2:]

    def missed(name, rc, err):
        """Whether a failure is a miss of an entry whose generation went."""
        if rc == 0 or b"not found" not in err or reachable(name):
            return False
        with lock:
            counts["collected"] += 1
        return True

    def pick(wrng, names):
        # Mostly recent entries, which the limit keeps; now and then any.
        return wrng.choice(names[-40:] if wrng.random() < 0.8 else names)

    def stopping():
        if stop_event.is_set():
            return True
        with lock:
            left = len(recorded) + len(attempted)
            pace = sorted(replay_seconds)[len(replay_seconds) // 2] if replay_seconds else 0.05
        # Checks run on as many workers as the load; a margin for the rest.
        if time.monotonic() + 1.2 * pace * left / args.processes + 1 >= deadline:
            stop_event.set()
        return stop_event.is_set()

    def run(slot, argv, cwd=work):
        p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        with lock:
            running[slot] = p
        out, err = p.communicate()
        with lock:
            del running[slot]
            was_killed = getattr(p, "soak_killed", False)
        return p.returncode, out, err, was_killed

    def key_args(name):
        return ["-module-name", name, "a.tovik"]

    def fail(what, rc, err):
        with lock:
            failures.append("%s: status %d: %s" % (what, rc, err.decode(errors="replace").strip()))

    def worker(slot):
        wrng = random.Random(seed * 1000 + slot)
        i = 0
        scratch = os.path.join(work, "p%d" % slot)
        os.makedirs(scratch)
        while not stopping():
            i += 1
            with lock:
                names = list(done_names)
            op = wrng.choice(["record", "record", "query", "replay", "replay", "ingest"])
            if op != "record" and op != "ingest" and not names:
                op = "record"
            if op == "record":
                name = "M%d_%d" % (slot, i)
                # Sizes either side of what the store keeps in a file of its own.
                obj = wrng.randbytes(wrng.choice([200, 5000, 70000, 300000]))
                mod = wrng.randbytes(wrng.randint(1, 3000))
                text = "printed by %s\n" % name
                for fname, data in (("obj", obj), ("mod", mod)):
                    with open(os.path.join(scratch, fname), "wb") as f:
                        f.write(data)
                gens = generations()
                newest = gens[-1] if gens else 1
                rc, out, err, k = run(slot, [recorder, "-cas-path", store, "-input", "a.tovik",
                                             "-output", "object=" + os.path.join(scratch, "obj"),
                                             "-output", "tovikmodule=" + os.path.join(scratch, "mod"),
                                             "-stdout", text, "--"] + key_args(name))
                with lock:
                    counts["record"] += 1
                    if k:
                        counts["killed"] += 1
                        attempted[name] = digests(obj, mod, text)
                    elif rc == 0:
                        recorded[name] = digests(obj, mod, text)
                        done_names.append(name)
                    generation_of[name] = newest
                if not k and rc != 0:
                    fail("record " + name, rc, err)
            elif op == "query":
                name = pick(wrng, names)
                rc, out, err, k = run(slot, [modscout, "-cas-path", store, "-threads", str(args.threads),
                                             "-action", "compute_cache_key", "-input", "a.tovik", "--"] + key_args(name))
                key = out.decode().split("\n")[0]
                if not k and rc == 0:
                    rc, out, err, k = run(slot, [modscout, "-cas-path", store, "-threads", str(args.threads),
                                                 "-action", "cache_query", "-id", key])
                with lock:
                    counts["query"] += 1
                    counts["killed"] += k
                if not k and rc != 0 and not missed(name, rc, err):
                    fail("query " + name, rc, err)
            elif op == "replay":
                name = pick(wrng, names)
                out_dir = os.path.join(scratch, "out%d" % i)
                os.makedirs(out_dir)
                rc, err, k = replay(name, out_dir, slot)
                with lock:
                    counts["replay"] += 1
                    counts["killed"] += k
                if not k and rc != 0 and not missed(name, rc, err):
                    fail("replay " + name, rc, err)
                check_outputs("replay " + name, out_dir, recorded[name], not k and rc == 0, err)
                shutil.rmtree(out_dir)
            else:
                tree = os.path.join(scratch, "tree%d" % i)
                os.makedirs(os.path.join(tree, "sub"))
                for n in range(wrng.randint(1, 6)):
                    with open(os.path.join(tree, "sub" if n % 2 else "", "f%d" % n), "wb") as f:
                        f.write(wrng.randbytes(wrng.choice([10, 4000, 90000])))
                rc, out, err, k = run(slot, [modscout, "-cas-path", store, "-threads", str(args.threads),
                                             "-action", "create_casfs", "-input", tree])
                with lock:
                    counts["ingest"] += 1
                    counts["killed"] += k
                if not k:
                    if rc != 0:
                        fail("ingest", rc, err)
                    else:
                        # The root is the one an in-memory store gives.
                        expected = subprocess.run([modscout, "-threads", "1", "-action", "create_casfs",
                                                   "-input", tree], capture_output=True).stdout
                        if out.split(b"\n")[0] != expected.split(b"\n")[0]:
                            fail("ingest root", 0, out + b" != " + expected)
                shutil.rmtree(tree)

    def replay(name, out_dir, slot):
        rc, out, err, k = run(slot, [modscout, "-cas-path", store, "-threads", "1",
                                     "-action", "compute_cache_key", "-input", "a.tovik", "--"] + key_args(name))
        if k or rc != 0:
            return rc, err, k
        key = out.decode().split("\n")[0]
        began = time.monotonic()
        rc, out, err, k = run(slot, [modscout, "-cas-path", store, "-threads", str(args.threads),
                                     "-action", "replay_result", "-id", key, "--", "-module-name", name,
                                     "a.tovik", "-o", os.path.join(out_dir, "a.o"),
                                     "-emit-module-path", os.path.join(out_dir, "a.mod")])
        with lock:
            replay_seconds.append(2 * (time.monotonic() - began))  # key and replay
        # What the replay printed and what it was asked, for a failure's message.
        return rc, err + b" [printed: " + out + b"] [key " + key.encode() + b"]", k

    def check_outputs(what, out_dir, contents, must_exist, err):
        obj, mod, _ = contents
        for fname, data in (("a.o", obj), ("a.mod", mod)):
            path = os.path.join(out_dir, fname)
            if not os.path.exists(path):
                if must_exist:
                    fail("%s: %s missing (in %s)" % (what, fname, os.listdir(out_dir)), 0, err)
                continue
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).digest() != data:
                    fail("%s: %s differs" % (what, fname), 0, err)

    def killer():
        krng = random.Random(seed + 7)
        while not stop_event.is_set():
            time.sleep(krng.expovariate(1 / args.kill_every))
            with lock:
                if not running:
                    continue
                p = running[krng.choice(list(running))]
                if p.poll() is not None:
                    continue  # Already done: its pid may be another's by now.
                p.soak_killed = True
                p.send_signal(signal.SIGKILL)

    def guarded(slot):
        try:
            worker(slot)
        except Exception as e:  # A broken harness must not pass.
            with lock:
                failures.append("worker %d: %s" % (slot, traceback.format_exc()))
            stop_event.set()

    def measure():
        # How far the store follows the load past its limit: du of it.
        while not stop_event.is_set():
            total = 0
            for dirpath, _, files in os.walk(store):
                for f in files:
                    try:
                        total += os.lstat(os.path.join(dirpath, f)).st_blocks * 512
                    except OSError:
                        pass
            sizes[0] = max(sizes[0], total)
            stop_event.wait(0.2)

    workers = [threading.Thread(target=guarded, args=(s,)) for s in range(args.processes)]
    helpers = [threading.Thread(target=measure)]
    if args.kill_every > 0:
        helpers.append(threading.Thread(target=killer))
    for t in workers + helpers:
        t.start()
    for t in workers:
        t.join()
    stop_event.set()  # Also when every worker ended early.
    for t in helpers:
        t.join()

    load_seconds = time.monotonic() - start
    # Afterwards, with no limit (nothing turns over or is collected while
    # it checks): every entry whose generation is kept replays byte-exact;
    # one whose recorder was killed or whose generation went may be absent.
    env["TOVIK_CAS_SIZE_LIMIT"] = "0"
    kept = set(generations()[-2:])
    final = os.path.join(work, "final")
    absent = [0]
    must = [0]
    todo = list(recorded.items()) + list(attempted.items())

    def check(slot):
        while True:
            with lock:
                if not todo:
                    return
                name, contents = todo.pop()
            out_dir = os.path.join(final, name)
            os.makedirs(out_dir)
            rc, err, k = replay(name, out_dir, "final%d" % slot)
            required = name in recorded and generation_of.get(name, 1) in kept
            with lock:
                must[0] += required
            if k:
                fail("final replay %s: killed, though nothing kills any more" % name, 0, b"")
            if rc != 0:
                if required or b"not found" not in err:
                    fail("final replay " + name, rc, err)
                with lock:
                    absent[0] += 1
            check_outputs("final replay " + name, out_dir, contents, rc == 0, err)

    checkers = [threading.Thread(target=check, args=(s,)) for s in range(args.processes)]
    for t in checkers:
        t.start()
    for t in checkers:
        t.join()
    leftovers = [n for n in os.listdir(store) if n.startswith("corrupt.")]
    if leftovers:
        failures.append("the store was set aside: %s" % leftovers)
    temporaries = []
    for d in os.listdir(store):
        if d.startswith("v") and os.path.isdir(os.path.join(store, d)):
            temporaries += [n for n in os.listdir(os.path.join(store, d))
                            if re.match(r"(leaf|leaf\+0|obj)\.[0-9]+\.v1\.", n)]
    if temporaries:
        failures.append("temporary files left after a reopen: %s" % temporaries)

    total_seconds = time.monotonic() - start
    print("seed %d, %.0f s asked, %.1f s in all (%.1f s of load, %.1f s of checks), %d processes x %d threads" % (
        seed, args.duration, total_seconds, load_seconds, total_seconds - load_seconds, args.processes,
        args.threads))
    print("records %d, queries %d, replays %d, ingests %d, killed %d, misses of collected generations %d" % (
        counts["record"], counts["query"], counts["replay"], counts["ingest"], counts["killed"],
        counts["collected"]))
    limit = args.size_limit
    print("size limit %s: generations up to v1.%d, the store at most %.1f MB on disk (%.1fx the limit)" % (
        limit, max(kept) if kept else 0, sizes[0] / 1e6, sizes[0] / parse_size(limit) if parse_size(limit) else 0))
    print("entries checked afterwards: %d recorded (%d in kept generations, all present), "
          "%d of killed recorders, %d absent" % (len(recorded), must[0], len(attempted), absent[0]))
    print("failures: %d" % len(failures))
    for f in failures[:20]:
        print("  " + f)
    if not args.keep:
        shutil.rmtree(work)
    else:
        print("kept " + work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
