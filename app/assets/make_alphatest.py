#!/usr/bin/env python3
"""Writes the alpha-test scene: AlphaTest.mqo, its texture AlphaTest.png and
AlphaTest.mqoz (the same scene zip-compressed, UTF-8 text).

Material 0 is a textured panel whose texture has four vertical bands, left
to right: fully transparent, alpha 96, alpha 192, opaque; with the alpha
test on (reference 128) the two middle bands split visibly. Below it an
opaque box is the base. Sized for a camera at (0, 110, -280) looking at
(0, 100, 0)."""
import struct
import zipfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def texel(x, y):
    band = x * 4 // 128
    alpha = (0, 96, 192, 255)[band]
    checker = ((x // 16) + (y // 16)) % 2
    r, g, b = (255, 200, 40) if checker else (230, 60, 40)
    return (r, g, b, alpha)


def box(x0, x1, y0, y1, z0, z1):
    v = [(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
    sides = [(0, 1, 3, 2), (4, 5, 7, 6), (0, 2, 6, 4), (1, 3, 7, 5), (2, 3, 7, 6), (0, 1, 5, 4)]
    centre = ((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2)
    faces = []
    for f in sides:
        # Winding such that the normal (P1 - P0) x (P2 - P0), taken in the
        # library's space (file z flipped), points out of the box.
        p = [(v[i][0], v[i][1], -v[i][2]) for i in f]
        a = [p[1][k] - p[0][k] for k in range(3)]
        b = [p[2][k] - p[0][k] for k in range(3)]
        n = (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
        out = [p[0][0] - centre[0], p[0][1] - centre[1], p[0][2] + centre[2]]
        faces.append(f if sum(n[k] * out[k] for k in range(3)) > 0 else tuple(reversed(f)))
    return v, faces


def scene(header):
    base_v, base_f = box(-120, 120, 20, 50, -60, 60)
    # The panel stands on the box, facing the camera (file z is flipped, so the
    # camera's side is +z in the file).
    panel_v = [(-80, 180, 10), (80, 180, 10), (80, 60, 10), (-80, 60, 10)]
    out = [header, "Scene {", "\tpos 0.0000 0.0000 1500.0000", "\tlookat 0.0000 0.0000 0.0000",
           "\thead -0.5236", "\tpich 0.5236", "\tortho 0", "\tzoom2 5.0000", "\tamb 0.250 0.250 0.250", "}",
           "Material 2 {",
           '\t"Panel" shader(3) col(1.000 1.000 1.000 1.000) dif(1.000) amb(0.250) emi(0.000) spc(0.000) power(5.00) dbls(1) tex("AlphaTest.png")',
           '\t"Base" shader(3) col(0.300 0.500 0.800 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.200) power(10.00)',
           "}"]

    def obj(name, verts, faces, material, uvs=None):
        out.append(f'Object "{name}" {{')
        out.extend(["\tdepth 0", "\tfolding 0", "\tscale 1.000000 1.000000 1.000000",
                "\trotation 0.000000 0.000000 0.000000", "\ttranslation 0.000000 0.000000 0.000000",
                "\tvisible 15", "\tlocking 0", "\tshading 1", "\tfacet 59.5", "\tcolor 0.898 0.498 0.698",
                "\tcolor_type 0"])
        out.append(f"\tvertex {len(verts)} {{")
        out.extend([f"\t\t{x:.4f} {y:.4f} {z:.4f}" for x, y, z in verts])
        out.append("\t}")
        out.append(f"\tface {len(faces)} {{")
        for i, f in enumerate(faces):
            line = f"\t\t{len(f)} V({' '.join(map(str, f))}) M({material})"
            if uvs:
                line += " UV(" + " ".join(f"{u:.5f} {v:.5f}" for u, v in uvs[i]) + ")"
            out.append(line)
        out.append("\t}")
        out.append("}")

    obj("Panel", panel_v, [(0, 1, 2, 3)], 0, uvs=[[(0, 0), (1, 0), (1, 1), (0, 1)]])
    obj("Base", base_v, base_f, 1)
    out.append("Eof")
    return "\r\n".join(out) + "\r\n"


def main():
    (HERE / "AlphaTest.png").write_bytes(png(128, 128, texel))
    text = scene("Metasequoia Document\r\nFormat Text Ver 1.0\r\n")
    (HERE / "AlphaTest.mqo").write_bytes(text.encode("ascii"))
    utf8 = scene("Metasequoia Document\r\nFormat Text Ver 1.1\r\nCodePage utf8\r\n")
    with zipfile.ZipFile(HERE / "AlphaTest.mqoz", "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("AlphaTest.mqo", date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, utf8.encode("utf-8"))


if __name__ == "__main__":
    main()
