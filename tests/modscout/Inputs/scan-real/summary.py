"""Prints a scan's graph (JSON on standard input) one module a line: its
identifier, its dependencies, and its imports with their locations, paths
relative to the directory given as the first argument."""
import json
import os
import sys

root = os.path.realpath(sys.argv[1]) + "/" if len(sys.argv) > 1 else None


def rel(path):
    return path[len(root):] if root and path.startswith(root) else path


def ident(obj):
    (kind, name), = obj.items()
    return kind + ":" + name


def imports(entries):
    out = []
    for imp in entries:
        locs = ",".join("%s:%d:%d" % (os.path.basename(l["bufferIdentifier"]),
                                      l["linuNumber"], l["columnNumber"])
                        for l in imp.get("importLocations", []))
        out.append(imp["identifier"] + ("@" + locs if locs else ""))
    return " ".join(out)


graph = json.load(sys.stdin)
mods = graph["modules"]
for ident_obj, info in zip(mods[0::2], mods[1::2]):
    (kind, details), = info["details"].items()
    where = details.get("moduleInterfacePath") or details.get(
        "compiledModulePath") or details.get("moduleMapPath") or ""
    line = ident(ident_obj)
    if where:
        line += " [" + rel(where) + "]"
    line += " deps=" + ",".join(ident(d) for d in info["directDependencies"])
    if info["imports"]:
        line += " imports=" + imports(info["imports"])
    if info["optionalImports"]:
        line += " optional=" + imports(info["optionalImports"])
    if kind == "clang" and info["sourceFiles"]:
        line += " headers=" + ",".join(rel(f) for f in info["sourceFiles"])
    print(line)
