"""Flips each byte of each database file's header, in a copy of the store,
and checks that whatever an open refuses or sets aside, tovik-cas validate
reported first (read-only: the copy is unchanged by it).

header-flips.py STORE SCRATCH KEYFILE"""
import glob
import hashlib
import os
import shutil
import subprocess
import sys

store, scratch, keyfile = sys.argv[1:4]
key = open(keyfile).read().strip()
HEADER = 128


def snapshot(root):
    h = hashlib.sha256()
    for dirpath, _, files in sorted(os.walk(root)):
        for f in sorted(files):
            p = os.path.join(dirpath, f)
            h.update(p.encode())
            h.update(open(p, "rb").read())
    return h.hexdigest()


checked = refused = 0
fails = []
gen = os.path.join(store, "v1.1")
for name in ("index.v1", "data.v1", "actions.v1"):
    size = os.path.getsize(os.path.join(gen, name))
    for at in range(min(HEADER, size)):
        copy = os.path.join(scratch, "copy")
        shutil.rmtree(copy, ignore_errors=True)
        # A torn header comes with a new boot: LLVM's note of the last
        # validation is left out, as the first open after the crash sees it.
        shutil.copytree(store, copy, ignore=shutil.ignore_patterns("v1.validation"))
        path = os.path.join(copy, "v1.1", name)
        with open(path, "r+b") as f:
            f.seek(at)
            b = f.read(1)[0]
            f.seek(at)
            f.write(bytes([b ^ 0x41]))
        before = snapshot(copy)
        v = subprocess.run(["tovik-cas", "validate", "-cas-path", copy],
                           capture_output=True, text=True)
        if snapshot(copy) != before:
            sys.exit(f"{name} byte {at}: validate changed the store")
        if v.returncode not in (0, 1):
            sys.exit(f"{name} byte {at}: validate ended with {v.returncode}: {v.stderr}")
        o = subprocess.run(["modscout", "-cas-path", copy, "-action", "cache_query",
                            "-id", key], capture_output=True, text=True)
        if o.returncode < 0:
            sys.exit(f"{name} byte {at}: the open crashed ({o.returncode})")
        opened_badly = "damaged" in o.stderr or "cannot open" in o.stderr
        checked += 1
        if opened_badly:
            refused += 1
            if v.returncode != 1:
                fails.append(f"{name} byte {at}: the open said {o.stderr.strip()!r} "
                         f"but validate passed: {v.stdout.strip()!r}")
if fails:
    sys.exit("\n".join(fails))
print(f"{checked} flips, {refused} refused by an open, each reported by validate")
