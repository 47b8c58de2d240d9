"""Copies a store and damages the copy: damage.py MODE FROM TO [TEXT].

Modes: leaf-bit (one bit of a standalone object file), data-bit (one bit of
TEXT's bytes in a data pool), data-header (the data pool's allocation
pointer), index-truncated (the index cut in half)."""
import glob
import os
import shutil
import sys

mode, src, dst = sys.argv[1:4]
shutil.rmtree(dst, ignore_errors=True)
shutil.copytree(src, dst)
# The newest generation (v1.N; LLVM's v1.validation beside them is a file).
gen = max((d for d in glob.glob(os.path.join(dst, "v1.*")) if os.path.isdir(d)),
          key=lambda d: int(d.rsplit(".", 1)[1]))


def flip(path, offset, bit=0x10):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ bit]))


if mode == "leaf-bit":
    (leaf,) = glob.glob(os.path.join(gen, "leaf*.v1"))
    flip(leaf, os.path.getsize(leaf) // 2)
elif mode == "data-bit":
    data = os.path.join(gen, "data.v1")
    at = open(data, "rb").read().find(sys.argv[4].encode())
    assert at > 0, "text not found"
    flip(data, at + 3)
elif mode == "data-header":
    flip(os.path.join(gen, "data.v1"), 16 + 6, 0x01)
elif mode == "index-truncated":
    index = os.path.join(gen, "index.v1")
    os.truncate(index, os.path.getsize(index) // 2)
else:
    sys.exit("unknown mode " + mode)
