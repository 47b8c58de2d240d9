"""Writes one declaration on one line: a function of as many parameters as
fit in SIZE bytes, padded with spaces to exactly SIZE bytes with its line feed.

Usage: one-huge-declaration.py SIZE OUTPUT"""
import sys

size, path = int(sys.argv[1]), sys.argv[2]
parts = ["public func f("]
used = len(parts[0]) + 2
i = 0
while True:
    p = "a%d: [Int: String]?, " % i
    if used + len(p) > size:
        break
    parts.append(p)
    used += len(p)
    i += 1
text = "".join(parts).rstrip(", ") + ")"
text += " " * (size - 1 - len(text)) + "\n"
with open(path, "w") as f:
    f.write(text)
