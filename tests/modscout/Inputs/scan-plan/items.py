"""Runs the `ITEM: NAME | FLAGS ;; SOURCE` lines of a test file: scans SOURCE
(\\n for line breaks) as the main module's one source, in this folder's
items/, with FLAGS; prints per item the main module's dependencies with their
kind and compiled or found path, its imports with their access levels, the
headers of its Clang modules, and the scan's diagnostics."""
import json
import os
import shlex
import subprocess
import sys

test_file, work = sys.argv[1:3]
items = os.path.join(os.path.dirname(os.path.abspath(__file__)), "items")
os.makedirs(work, exist_ok=True)


def rel(p):
    return os.path.relpath(p, items) if p.startswith(items) else \
        ("MC/" + os.path.basename(p) if "/MC/" in p else p)


for line in open(test_file):
    if not line.startswith("ITEM:"):
        continue
    head, source = line[len("ITEM:"):].split(";;", 1)
    name, flags = head.split("|", 1)
    main = os.path.join(work, "main.tovik")
    with open(main, "w") as f:
        f.write(source.strip().replace("\\n", "\n") + "\n")
    run = subprocess.run(["modscout", "-action", "scan_dependency", "-cwd", items, "--",
                          "-module-cache-path", work + "/MC"] + shlex.split(flags) + [main],
                         capture_output=True, text=True)
    out = [name.strip() + ":"]
    if run.returncode == 0:
        mods = json.loads(run.stdout)["modules"]
        info = mods[1]
        out.append("imports=" + ",".join("%s/%s" % (i["identifier"], i["accessLevel"])
                                        for i in info["imports"]))
        for ident, dep in zip(mods[2::2], mods[3::2]):
            (kind, dname), = ident.items()
            (_, details), = dep["details"].items()
            where = details.get("moduleInterfacePath") or details.get("moduleMapPath") or ""
            text = "%s:%s" % (kind, dname)
            if where:
                text += "@" + rel(where)
            if kind == "clang":
                text += "[" + ",".join(rel(h) for h in dep["sourceFiles"]) + "]"
            out.append(text)
        out.append("links=" + ",".join(l["linkName"] for l in info["linkLibraries"]))
    else:
        out.append("status %d" % run.returncode)
    diags = "; ".join(run.stderr.splitlines())
    if diags:
        out.append("| " + diags)
    print(" ".join(out))
