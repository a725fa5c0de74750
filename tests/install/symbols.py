#!/usr/bin/env python3
"""Lists the global symbols the installed libraries define (nm -D for
libvantle.so, nm -g for libvantle.a) and fails on any whose name is not a
function declared in include/Vantle.h, and on any declaration whose name
neither library defines. The shared library's linker markers are ignored."""
import re
import subprocess
import sys

header, shared, static = sys.argv[1:4]

text = open(header, encoding="utf-8").read()
text = re.sub(r"//[^\n]*", "", text)
text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
text = "\n".join(l for l in text.split("\n") if not l.lstrip().startswith("#"))
declared = set()
unmarked = []
for statement in re.split(r"[;{}]", text):
    s = " ".join(statement.split())
    m = re.match(r'^(VN_EXPORT\s+)?[\w:<>\s\*&]+?\b(\w+)\s*\(', s)
    if not m or s.startswith(("struct ", "extern \"C\"")) or "=" in s.split("(")[0]:
        continue
    declared.add(m.group(2))
    if not m.group(1):
        unmarked.append(m.group(2))

def defined(args):
    out = subprocess.run(["nm", "-C", "--defined-only"] + args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[1] in ("t", "d", "b", "r", "n", "s", "U"):
            continue
        names.add(parts[2].split("(")[0])
    return names

failed = False
if unmarked:
    print("declared without VN_EXPORT:", ", ".join(sorted(unmarked)))
    failed = True
linker = {"_edata", "_end", "__bss_start"}
for label, names in (("libvantle.so", defined(["-D", shared]) - linker), ("libvantle.a", defined(["-g", static]))):
    extra = sorted(names - declared)
    missing = sorted(declared - names)
    if extra:
        print(f"{label} exports {len(extra)} names not in the header:", ", ".join(extra[:40]))
        failed = True
    if missing:
        print(f"{label} lacks declared names:", ", ".join(missing))
        failed = True
    print(f"{label}: {len(names)} global names")
print(f"header: {len(declared)} declared names")
sys.exit(1 if failed else 0)
