"""A generated family of build plans. For each seed, writes a random graph of
textual, binary and Clang modules across every layout a build meets (flat
interfaces and prebuilt modules in -I and -Isystem paths, per-target module
directories in an SDK and a resource dir, vendor frameworks under -F, SDK
frameworks, module maps found by -Xcc -fmodule-map-file= together with -Xcc -I
of their folder, and one directory below a search path), scans the main
module's whole command line, then scans every dependency's own commandLine
again and checks that it finds the same dependencies by name, with no
diagnostic, each at the compiled module the first scan planned for it.
Prints one line per seed, and every difference found.

Usage: family.py WORKDIR SEEDS"""
import json
import os
import random
import shutil
import subprocess
import sys

work, seeds = sys.argv[1], int(sys.argv[2])
TARGETS = {"arm64-apple-macos14.0": "arm64-apple-macos",
           "x86_64-unknown-linux-gnu": "x86_64-unknown-linux-gnu"}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def scan(cwd, args):
    run = subprocess.run(["modscout", "-action", "scan_dependency", "-cwd", cwd,
                          "--"] + args, capture_output=True, text=True)
    graph = json.loads(run.stdout) if run.returncode == 0 and run.stdout else None
    return graph, run.returncode, run.stderr


def modules(graph):
    """name -> (kind, info) for every module of a graph."""
    out = {}
    for ident, info in zip(graph["modules"][0::2], graph["modules"][1::2]):
        (kind, name), = ident.items()
        out[name] = (kind, info)
    return out


def dep_names(info):
    return [list(d.values())[0] for d in info["directDependencies"]]


def command_line(info):
    (_, details), = info["details"].items()
    return details.get("commandLine")


def generate(root, rng):
    """Writes one project; returns the main module's command line."""
    triple = rng.choice(sorted(TARGETS))
    dirname = TARGETS[triple]
    count = rng.randint(6, 18)
    kinds = [rng.choice(["textual", "textual", "binary", "clang", "clang"])
             for _ in range(count)]
    # Where each module lives: by kind, a layout among those that kind has.
    places = {"textual": ["I", "Isystem", "sdk-dir", "resource", "vendor-fw"],
              "binary": ["I", "beside"],
              "clang": ["I-map", "sub-map", "xcc-map", "sdk-include", "sdk-fw",
                        "resource-sub"]}
    names = ["M%d" % i for i in range(count)]
    deps = []
    for i, kind in enumerate(kinds):
        lower = [j for j in range(i) if kinds[j] == "clang" or kind != "clang"]
        if kind == "binary":
            lower = []
        deps.append(sorted(rng.sample(lower, min(len(lower), rng.randint(0, 3)))))
    maps = {}  # map file -> its module declarations

    def interface(i, path):
        lines = ["// tovik-module-flags: -module-name %s -user-module-version %d.0"
                 % (names[i], i) + (" -D FROM_FLAGS" if i % 3 == 0 else "")]
        for d in deps[i]:
            lines.append("import %s" % names[d])
        if i % 3 == 0 and deps[i]:
            # The interface's own flags line defines what this condition asks.
            lines.append("#if FROM_FLAGS\nimport %s\n#else\nimport Absent%d\n#endif"
                         % (names[deps[i][0]], i))
        if i % 4 == 1:
            lines.append("#if os(OSX) || os(Linux)\nimport %s\n#endif" % names[deps[i][0]]
                         if deps[i] else "")
        lines.append("public func f%d() {}" % i)
        write(path, "\n".join(lines) + "\n")

    for i, kind in enumerate(kinds):
        name = names[i]
        place = rng.choice(places[kind])
        if kind == "textual":
            if place == "I":
                interface(i, "%s/inc/%s.tovikinterface" % (root, name))
            elif place == "Isystem":
                interface(i, "%s/sysinc/%s.tovikinterface" % (root, name))
            elif place == "sdk-dir":
                interface(i, "%s/SDK/usr/lib/tovik/%s.tovikmodule/%s.tovikinterface"
                          % (root, name, dirname))
            elif place == "resource":
                interface(i, "%s/Resources/%s.tovikmodule/%s.tovikinterface"
                          % (root, name, dirname))
            else:
                fw = "%s/Vendor/%s.framework" % (root, name)
                interface(i, "%s/Modules/%s.tovikmodule/%s.tovikinterface"
                          % (fw, name, dirname))
        elif kind == "binary":
            if place == "beside":
                # A prebuilt module beside no interface of its own name.
                write("%s/inc/%s.tovikmodule" % (root, name), "binary\n")
            else:
                write("%s/inc/%s.tovikmodule" % (root, name), "binary\n")
        else:
            uses = "".join("  use %s\n" % names[d] for d in deps[i])
            if place in ("sdk-fw",):
                fw = "%s/SDK/System/Library/Frameworks/%s.framework" % (root, name)
                write("%s/Headers/%s.h" % (fw, name), "")
                maps.setdefault("%s/Modules/module.modulemap" % fw, []).append(
                    'framework module %s {\n  header "%s.h"\n%s}\n' % (name, name, uses))
                continue
            folder = {"I-map": "inc", "sub-map": "inc/sub%d" % (i % 2),
                      "xcc-map": "cmaps", "sdk-include": "SDK/usr/include",
                      "resource-sub": "Resources/shims"}[place]
            write("%s/%s/%s.h" % (root, folder, name), "")
            maps.setdefault("%s/%s/module.modulemap" % (root, folder), []).append(
                'module %s {\n  header "%s.h"\n%s  link "%s"\n}\n'
                % (name, name, uses, name.lower()))
    for path, decls in maps.items():
        write(path, "".join(decls))
    tops = rng.sample(range(count), min(count, 8))
    write("%s/App/main.tovik" % root,
          "".join("import %s\n" % names[t] for t in tops))
    for d in ("inc", "sysinc", "Vendor", "cmaps", "SDK/usr/include",
              "SDK/System/Library/Frameworks", "Resources"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    return count, [
        "-module-name", "App", "-target", triple, "-sdk", "SDK",
        "-resource-dir", "Resources", "-I", "inc", "-Isystem", "sysinc",
        "-F", "Vendor", "-Xcc", "-fmodule-map-file=cmaps/module.modulemap",
        "-Xcc", "-I", "-Xcc", "cmaps", "-Xcc", "-DFROM_CLANG=1",
        "-D", "FAST", "-enable-upcoming-feature", "InternalImportsByDefault",
        "-module-cache-path", "MC", "-j8", "-num-threads", "4",
        "-output-file-map", "ofm.json", "-o", "App.o",
        "-emit-module-path", "App.tovikmodule", "App/main.tovik"]


failures = 0
for seed in range(1, seeds + 1):
    rng = random.Random(seed)
    root = os.path.join(work, "s%d" % seed)
    shutil.rmtree(root, ignore_errors=True)
    count, args = generate(root, rng)
    graph, status, err = scan(root, args)
    problems = []
    if status != 0 or err:
        problems.append("main scan: status %d: %s" % (status, err.strip()))
    checked = 0
    if graph:
        mods = modules(graph)
        paths = {n: info["modulePath"] for n, (k, info) in mods.items()}
        mc = os.path.join(os.path.realpath(root), "MC") + "/"
        for name, (kind, info) in mods.items():
            if name == "App" or kind == "tovikPrebuiltExternal":
                continue
            if not info["modulePath"].startswith(mc):
                problems.append("%s: compiled outside the module cache: %s"
                                % (name, info["modulePath"]))
            line = command_line(info)
            again, status, err = scan(root, line)
            checked += 1
            if status != 0 or err or not again:
                problems.append("%s: rescan: status %d: %s" % (name, status, err.strip()))
                continue
            amods = modules(again)
            (_, main) = amods[name]
            if dep_names(main) != dep_names(info):
                problems.append("%s: rescan finds %s, the plan %s"
                                % (name, dep_names(main), dep_names(info)))
            for dep in dep_names(main):
                if amods[dep][1]["modulePath"] != paths[dep]:
                    problems.append("%s: its line names %s at %s, the plan at %s"
                                    % (name, dep, amods[dep][1]["modulePath"], paths[dep]))
    failures += len(problems)
    print("seed %d: %d modules, %d command lines scanned again: %s"
          % (seed, count, checked, "ok" if not problems else "%d problems" % len(problems)))
    for p in problems:
        print("  " + p)
print("family: %d seeds, %s" % (seeds, "all ok" if not failures else "%d problems" % failures))
