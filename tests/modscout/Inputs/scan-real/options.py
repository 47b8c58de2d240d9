"""For each `OPTION: FORM | FORM ...` line of a test file, scans and keys a
command line made of the form's words and one input, main.tovik (in the
directory given), and prints the form, the main module's sources and whether
a cache key was made for input 0."""
import json
import os
import shlex
import subprocess
import sys

test_file, work = sys.argv[1:3]
for line in open(test_file):
    if not line.startswith("OPTION:"):
        continue
    for form in line[len("OPTION:"):].split("|"):
        words = shlex.split(form)
        scan = subprocess.run(["modscout", "-action", "scan_dependency",
                               "-cwd", work, "--"] + words + ["main.tovik"],
                              capture_output=True, text=True, cwd=work)
        sources = "no graph: " + scan.stderr.strip()
        if scan.returncode == 0:
            info = json.loads(scan.stdout)["modules"][1]
            sources = ",".join(os.path.basename(f) for f in info["sourceFiles"])
        key = subprocess.run(["modscout", "-action", "compute_cache_key_from_index",
                              "-input", "0", "--"] + words + ["main.tovik"],
                             capture_output=True, text=True, cwd=work)
        print("%s: sources=%s key=%s" % (" ".join(words), sources,
              "made" if key.returncode == 0 else key.stderr.strip()))
