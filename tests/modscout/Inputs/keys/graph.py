"""graph.py lines SCAN.json DIR: for each module of a scan, DIR/NAME.args
(its command line, one argument per line), DIR/NAME.input (its interface or
module map; the main module's first source), DIR/NAME.key and DIR/NAME.root."""
import json
import os
import sys

_, action, scan, out = sys.argv
os.makedirs(out, exist_ok=True)
graph = json.load(open(scan))
mods = graph["modules"]
for i in range(0, len(mods), 2):
    kind, name = next(iter(mods[i].items()))
    info = mods[i + 1]
    detail = info["details"][kind if kind != "tovikPrebuiltExternal" else kind]
    if kind == "tovik":
        inp = detail.get("moduleInterfacePath") or info["sourceFiles"][0]
        root = detail.get("casFSRootID", "")
    elif kind == "clang":
        inp = detail["moduleMapPath"]
        root = detail.get("clangIncludeTree", "")
    else:
        continue
    if i == 0:
        inp = [a for a in detail["commandLine"] if a.endswith(".tovik")][0]
    for ext, text in (("args", "\n".join(detail["commandLine"])), ("input", inp),
                      ("key", detail.get("moduleCacheKey", "")), ("root", root)):
        with open(os.path.join(out, name + "." + ext), "w") as f:
            f.write(text + "\n")
