# Prints, one per line, the command line the scan gave module NAME, and
# writes an empty file at each compiled module that line names with
# -module-file when asked to ("touch").
import json, os, sys

graph = json.load(open(sys.argv[1]))
name = sys.argv[2]
modules = graph["modules"]
for i in range(0, len(modules), 2):
    if modules[i].get("tovik") == name or modules[i] == {"tovik": name}:
        details = modules[i + 1]["details"]["tovik"]
        line = details["commandLine"]
        break
else:
    sys.exit("no module " + name)
if len(sys.argv) > 3 and sys.argv[3] == "touch":
    for a, b in zip(line, line[1:]):
        if a == "-module-file":
            path = b.split("=", 1)[1]
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
for word in line:
    print(word)
