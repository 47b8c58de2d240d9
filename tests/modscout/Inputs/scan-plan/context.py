"""Scans the package of this folder with a build's whole command line (every
option of the front end's table that takes a value, in its separate or its
joined form, and the -Xcc pair a package build passes for its C target), then
once per `VARY: NAME | ARGS` line of the test file with ARGS appended (the last
-target, -sdk, ... wins). Prints the base scan's checks, then per line whether
the main module's contextHash and the dependencies' compiled paths changed.

Usage: context.py TESTFILE WORKDIR"""
import json
import os
import shlex
import shutil
import subprocess
import sys

test_file, work = sys.argv[1:3]
here = os.path.dirname(os.path.abspath(__file__))
pkg = os.path.join(here, "pkg")
vendor = os.path.join(here, "..", "vendor-sdk")
os.makedirs(work, exist_ok=True)
for name in ("ofm.json", "other-ofm.json", "supp.yaml", "protocols.json",
             "session", "blocklist.yaml", "notes.yaml", "overlay.yaml"):
    open(os.path.join(work, name), "w").close()
W = work + "/"
# Another SDK that holds the same modules.
shutil.copytree(vendor + "/SDK", W + "other-sdk")
BASE = [
    "-module-name", "App", "-target", "x86_64-unknown-linux-gnu",
    "-sdk=" + vendor + "/SDK", "-resource-dir", W + "res",
    "-F", vendor + "/Vendor", "-Fsystem", W + "fsys", "-I" + W + "inc",
    "-Isystem", W + "isys", "-L", W + "lib", "-lz", "-l", "m",
    "-Xcc", "-fmodule-map-file=" + pkg + "/Sources/CShim/include/module.modulemap",
    "-Xcc", "-I", "-Xcc", pkg + "/Sources/CShim/include",
    "-Xcc", "-DSHIM=1", "-D", "FAST", "-DOTHER",
    "-tovik-version", "5", "-language-mode=6",
    "-enable-upcoming-feature", "ExistentialAny",
    "-enable-experimental-feature=Embedded",
    "-module-cache-path", W + "MC", "-o", W + "App.o",
    "-emit-module-path=" + W + "App.tovikmodule",
    "-emit-module-interface-path", W + "App.tovikinterface",
    "-emit-private-module-interface-path=" + W + "App.private.tovikinterface",
    "-emit-dependencies-path", W + "App.d", "-emit-objc-header-path=" + W + "App.h",
    "-emit-module-doc-path", W + "App.tovikdoc",
    "-emit-module-source-info-path=" + W + "App.toviksourceinfo",
    "-emit-abi-descriptor-path", W + "App.abi.json",
    "-emit-reference-dependencies-path=" + W + "App.tovikdeps",
    "-serialize-diagnostics-path", W + "App.dia", "-index-store-path=" + W + "idx",
    "-pch-output-dir", W + "pch", "-supplementary-output-file-map=" + W + "supp.yaml",
    "-output-file-map", W + "ofm.json", "-file-compilation-dir=" + W,
    "-target-sdk-version", "14.0", "-target-sdk-name=linux14.0",
    "-module-abi-name", "AppABI", "-debug-prefix-map=" + W + "=/src",
    "-library-level", "api", "-load-resolved-plugin", "a#b#c",
    "-const-gather-protocols-file=" + W + "protocols.json",
    "-clang-build-session-file", W + "session",
    "-blocklist-file=" + W + "blocklist.yaml", "-access-notes-path", W + "notes.yaml",
    "-Xlinker", "-dead_strip", "-Xfrontend", "-disable-x", "-Xllvm", "-enable-y",
    "-module-alias", "Old=New", "-package-name=pkg", "-plugin-path", W + "plugins",
    "-external-plugin-path=" + W + "ext#srv", "-load-plugin-library", W + "p.so",
    "-load-plugin-executable=" + W + "p#M", "-vfsoverlay", W + "overlay.yaml",
    "-cache-prefix-map", pkg + "=/pkg", "-lto=llvm-thin",
    "-j8", "-num-threads=4", "-color-diagnostics",
    "-primary-file", pkg + "/Sources/App/main.tovik",
]


def scan(args):
    run = subprocess.run(["modscout", "-action", "scan_dependency", "-cwd", pkg,
                          "--"] + args, capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout:
        return None, run.returncode, run.stderr
    return json.loads(run.stdout), run.returncode, run.stderr


def summary(graph):
    mods = graph["modules"]
    main = mods[1]
    (_, details), = main["details"].items()
    paths = {list(i.values())[0]: info["modulePath"]
             for i, info in zip(mods[2::2], mods[3::2])}
    return details["contextHash"], paths, main


graph, status, err = scan(BASE)
hash0, paths0, main = summary(graph)
print("status %d, diagnostics: %s" % (status, err.strip() or "none"))
print("sources: " + ",".join(os.path.relpath(s, pkg) for s in main["sourceFiles"]))
print("libraryLevel: " + main["libraryLevel"])
print("links: " + ",".join(l["linkName"] for l in main["linkLibraries"]))
cache = W + "MC/"
for name in sorted(paths0):
    p = paths0[name]
    where = "module cache" if p.startswith(cache) and p.count("/") == cache.count("/") \
        else ("prebuilt" if p.endswith(".tovikmodule") and "MC" not in p else "ELSEWHERE " + p)
    print("%s: %s" % (name, where))
for line in open(test_file):
    if not line.startswith("VARY:"):
        continue
    name, extra = line[len("VARY:"):].split("|", 1)
    extra = [a.replace("%W", W).replace("%V", vendor) for a in shlex.split(extra)]
    graph, status, err = scan(BASE + extra)
    if not graph:
        print("%s: no graph: %s" % (name.strip(), err.strip()))
        continue
    h, paths, _ = summary(graph)
    built = [n for n in paths0 if paths0[n].startswith(cache)]
    moved = sum(1 for n in built if paths.get(n) != paths0[n])
    print("%s: hash %s, compiled paths %s%s" % (
        name.strip(), "changed" if h != hash0 else "same",
        "changed" if moved == len(built) else ("same" if not moved else "partly changed"),
        "" if not err else " | " + err.strip()))

# Two checkouts of the package, each scanned with -cache-prefix-map of its own
# root: the same hashes and the same compiled module names.
names = []
for co in ("co1", "co2"):
    root = W + co
    shutil.copytree(here, root, ignore=shutil.ignore_patterns("*.py"))
    run = subprocess.run(["modscout", "-action", "scan_dependency", "-cwd", root + "/pkg",
                          "--", "-target", "x86_64-unknown-linux-gnu", "-sdk", vendor + "/SDK",
                          "-F", vendor + "/Vendor", "-Xcc", "-I", "-Xcc", "Sources/CShim/include",
                          "-module-cache-path", W + "MC", "-cache-prefix-map", root + "=/src",
                          "Sources/App/main.tovik"], capture_output=True, text=True)
    graph = json.loads(run.stdout)
    h, paths, _ = summary(graph)
    names.append((h, sorted(os.path.basename(p) for p in paths.values())))
print("two checkouts: %s" % ("same hashes and paths" if names[0] == names[1] else "differ: %s" % names))
