"""Runs the scan cases of a test file. Each line `CASE: FLAGS ;; SOURCE`
(SOURCE with \\n for line breaks) is scanned as the main module's one source,
with -I LIBDIR and FLAGS; prints, per case, the main module's imports and
optional imports (names only) and the scan's diagnostics."""
import json
import os
import shlex
import subprocess
import sys

test_file, work, lib = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
for line in open(test_file):
    if not line.startswith("CASE:"):
        continue
    flags, source = line[len("CASE:"):].split(";;", 1)
    main = os.path.join(work, "main.tovik")
    with open(main, "w") as f:
        f.write(source.strip().replace("\\n", "\n") + "\n")
    run = subprocess.run(["modscout", "-action", "scan_dependency", "--",
                          "-I", lib] + shlex.split(flags) + [main],
                         capture_output=True, text=True)
    graph = json.loads(run.stdout)
    info = graph["modules"][1]
    req = " ".join(i["identifier"] for i in info["imports"])
    opt = " ".join(i["identifier"] for i in info["optionalImports"])
    diags = "; ".join(l for l in run.stderr.splitlines())
    out = "[%s] imports=%s optional=%s" % (flags.strip(), req, opt)
    if diags:
        out += " | " + diags
    print(out)
