# Prints one line per module of a scan's graph: its identifier, then its
# source files, direct dependencies and link libraries, paths relative to
# the directory given as the argument.
import json
import sys

root = sys.argv[1].rstrip("/") + "/"
modules = json.load(sys.stdin)["modules"]
for ident, info in zip(modules[0::2], modules[1::2]):
    (kind, name), = ident.items()
    sources = [s.replace(root, "") for s in info["sourceFiles"]]
    deps = [list(d.values())[0] for d in info["directDependencies"]]
    links = [("framework " if l["isFramework"] else "") + l["linkName"]
             for l in info["linkLibraries"]]
    print("%s:%s sources=%s deps=%s links=%s" % (
        kind, name, ",".join(sources), ",".join(deps), ",".join(links)))
