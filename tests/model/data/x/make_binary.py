#!/usr/bin/env python3
"""Writes the binary forms of the project's text X files.

For every NAME.x given (default: every text .x here) it writes
NAME.bin32.x and NAME.bin64.x: the same objects as binary tokens, floats in
32 or 64 bits. Template declarations are left out, as a binary writer may.
Each known template's values are grouped into integer and float lists the
way its fields run; --matrix-rows writes FrameTransformMatrix as four lists
of four.
"""
import re
import struct
import sys
from pathlib import Path

TOKEN = re.compile(rb'//[^\n]*|#[^\n]*|"[^"]*"|[{}]|[^\s,;{}"]+|[\s,;]+')


def tokens(text):
    for m in TOKEN.finditer(text):
        t = m.group(0)
        if t.startswith(b"//") or t.startswith(b"#") or not t.strip(b" \t\r\n,;"):
            continue
        yield t


def is_number(t):
    return re.fullmatch(rb"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", t) is not None


class Node:
    def __init__(self, keyword, name):
        self.keyword, self.name = keyword, name
        self.values, self.items = [], []  # items: ("child", Node) / ("ref", name)


def parse(stream, keyword, name):
    node = Node(keyword, name)
    for t in stream:
        if t == b"}":
            return node
        if t == b"{":
            ref = next(stream)
            assert next(stream) == b"}"
            node.items.append(("ref", ref))
        elif is_number(t) or t.startswith(b'"') or t.startswith(b"<"):
            node.values.append(t)
        else:
            child_name = next(stream)
            if child_name == b"{":
                child_name = None
            else:
                assert next(stream) == b"{"
            node.items.append(("child", parse(stream, t, child_name)))
    return node


class Writer:
    def __init__(self, doubles):
        self.out = bytearray()
        self.fmt = "<d" if doubles else "<f"

    def name(self, text):
        self.out += struct.pack("<HI", 1, len(text)) + text

    def string(self, text):
        self.out += struct.pack("<HI", 2, len(text)) + text + struct.pack("<H", 20)

    def ints(self, values):
        self.out += struct.pack("<HI", 6, len(values)) + b"".join(struct.pack("<i", int(v)) for v in values)

    def floats(self, values):
        self.out += struct.pack("<HI", 7, len(values)) + b"".join(struct.pack(self.fmt, float(v)) for v in values)

    def brace(self, open_):
        self.out += struct.pack("<H", 10 if open_ else 11)


def write_values(w, keyword, v, matrix_rows):
    k = keyword.decode().lower()
    take = lambda n: [v.pop(0) for _ in range(n)]
    if k == "material":
        w.floats(take(11))
    elif k == "texturefilename":
        w.string(v.pop(0)[1:-1])
    elif k in ("mesh", "meshnormals"):
        n = int(v[0])
        w.ints(take(1))
        w.floats(take(3 * n))
        w.ints(v)
    elif k == "meshtexturecoords":
        n = int(v[0])
        w.ints(take(1))
        w.floats(take(2 * n))
    elif k == "meshvertexcolors":
        n = int(v.pop(0))
        pending = [n]
        for _ in range(n):
            pending.append(v.pop(0))
            w.ints(pending)
            w.floats(take(4))
            pending = []
    elif k == "frametransformmatrix":
        if matrix_rows:
            for _ in range(4):
                w.floats(take(4))
        else:
            w.floats(take(16))
    elif k == "animationkey":
        w.ints(take(2))
        while v:
            time, count = take(2)
            w.ints([time, count])
            w.floats(take(int(count)))
    elif k == "skinweights":
        w.string(v.pop(0)[1:-1])
        n = int(v[0])
        w.ints(take(n + 1))
        w.floats(take(n + 16))
    elif v:
        w.ints(v)


def write_node(w, node, matrix_rows):
    if node.keyword.lower() == b"template":
        return
    w.name(node.keyword)
    if node.name:
        w.name(node.name)
    w.brace(True)
    write_values(w, node.keyword, list(node.values), matrix_rows)
    for kind, item in node.items:
        if kind == "ref":
            w.brace(True)
            w.name(item)
            w.brace(False)
        else:
            write_node(w, item, matrix_rows)
    w.brace(False)


def convert(text, doubles, matrix_rows=False):
    assert text[:4] == b"xof " and text[8:12] == b"txt "
    stream = tokens(text[16:])
    w = Writer(doubles)
    for t in stream:
        if t == b"template":
            next(stream)
            depth = 0
            for u in stream:
                depth += (u == b"{") - (u == b"}")
                if depth == 0 and u == b"}":
                    break
            continue
        name = next(stream)
        if name != b"{":
            assert next(stream) == b"{"
        else:
            name = None
        write_node(w, parse(stream, t, name), matrix_rows)
    return text[:8] + b"bin " + (b"0064" if doubles else b"0032") + bytes(w.out)


def main(args):
    matrix_rows = "--matrix-rows" in args
    files = [Path(a) for a in args if not a.startswith("--")]
    if not files:
        here = Path(__file__).parent
        files = [f for f in sorted(here.glob("*.x")) if ".bin" not in f.name]
    for f in files:
        text = f.read_bytes()
        for doubles, suffix in ((False, ".bin32.x"), (True, ".bin64.x")):
            f.with_name(f.stem + suffix).write_bytes(convert(text, doubles, matrix_rows))


if __name__ == "__main__":
    main(sys.argv[1:])
