#!/usr/bin/env python3
"""Draws the application icon and writes the five icon files into icons/.

Run by hand when the design changes (the files are committed; the build does not run this):
    python3 tools/make-icons/make_icons.py [ICON_FOLDER]
Needs only the standard library: shapes are drawn as signed distance fields, which gives clean
anti-aliased edges at every size, and PNG, ICO and ICNS are written directly.
"""
import math
import pathlib
import struct
import sys
import zlib

GREEN = (0x2E, 0x6A, 0x44)
WHITE = (0xFF, 0xFF, 0xFF)
FOLD = (0xB7, 0xD3, 0xC1)

# Shapes in a unit square, y pointing down.
BACKGROUND_MARGIN = 0.03
BACKGROUND_RADIUS = 0.22
DOCUMENT = [(0.28, 0.17), (0.58, 0.17), (0.72, 0.31), (0.72, 0.83), (0.28, 0.83)]
DOCUMENT_ROUNDING = 0.02
FOLD_TRIANGLE = [(0.58, 0.17), (0.72, 0.31), (0.58, 0.31)]
ARROW = [(0.455, 0.38), (0.545, 0.38), (0.545, 0.57), (0.63, 0.57), (0.50, 0.72),
         (0.37, 0.57), (0.455, 0.57)]


def sd_rounded_square(x, y, margin, radius):
    half = 0.5 - margin - radius
    qx = abs(x - 0.5) - half
    qy = abs(y - 0.5) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_polygon(x, y, points):
    distance = float("inf")
    sign = 1.0
    j = len(points) - 1
    for i, (vx, vy) in enumerate(points):
        ex, ey = points[j][0] - vx, points[j][1] - vy
        wx, wy = x - vx, y - vy
        t = min(max((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0), 1.0)
        bx, by = wx - ex * t, wy - ey * t
        distance = min(distance, bx * bx + by * by)
        above, below, left = y >= vy, y < points[j][1], ex * wy > ey * wx
        if (above and below and left) or (not above and not below and not left):
            sign = -sign
        j = i
    return sign * math.sqrt(distance)


def shrink(points, amount):
    """Moves each vertex towards the centroid; with a matching offset the corners come out round."""
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    out = []
    for px, py in points:
        length = math.hypot(px - cx, py - cy)
        out.append((px - (px - cx) / length * amount, py - (py - cy) / length * amount))
    return out


def coverage(distance, pixel):
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def over(dst, colour, alpha):
    """Straight-alpha 'over' of a colour with coverage alpha onto an (r, g, b, a) pixel."""
    r, g, b, a = dst
    out_a = alpha + a * (1.0 - alpha)
    if out_a == 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c * alpha + d * a * (1.0 - alpha)) / out_a
    return (mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), out_a)


def render(size):
    pixel = 1.0 / size
    document = shrink(DOCUMENT, DOCUMENT_ROUNDING)
    rows = []
    for row in range(size):
        y = (row + 0.5) * pixel
        line = bytearray()
        for column in range(size):
            x = (column + 0.5) * pixel
            colour = (0.0, 0.0, 0.0, 0.0)
            colour = over(colour, GREEN,
                          coverage(sd_rounded_square(x, y, BACKGROUND_MARGIN, BACKGROUND_RADIUS), pixel))
            if 0.2 < x < 0.8 and 0.1 < y < 0.9:
                colour = over(colour, WHITE,
                              coverage(sd_polygon(x, y, document) - DOCUMENT_ROUNDING, pixel))
                colour = over(colour, FOLD, coverage(sd_polygon(x, y, FOLD_TRIANGLE), pixel))
                colour = over(colour, GREEN, coverage(sd_polygon(x, y, ARROW), pixel))
            r, g, b, a = colour
            line += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(line))
    return rows


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(rows):
    height, width = len(rows), len(rows[0]) // 4
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def ico_bytes(pngs):
    """ICO with PNG-compressed images (read by every Windows since Vista)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    directory = b""
    offset = len(header) + 16 * len(pngs)
    for size, data in pngs:
        dimension = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(data for _, data in pngs)


def icns_bytes(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                          pathlib.Path(__file__).resolve().parents[2] / "icons")
    folder.mkdir(parents=True, exist_ok=True)
    png = {size: png_bytes(render(size)) for size in (16, 32, 48, 64, 128, 256, 512)}
    (folder / "32x32.png").write_bytes(png[32])
    (folder / "128x128.png").write_bytes(png[128])
    (folder / "128x128@2x.png").write_bytes(png[256])
    (folder / "icon.ico").write_bytes(ico_bytes([(s, png[s]) for s in (16, 32, 48, 256)]))
    (folder / "icon.icns").write_bytes(icns_bytes([
        (b"icp4", png[16]), (b"icp5", png[32]), (b"ic11", png[32]), (b"ic12", png[64]),
        (b"ic07", png[128]), (b"ic13", png[256]), (b"ic08", png[256]), (b"ic14", png[512]),
        (b"ic09", png[512]),
    ]))


if __name__ == "__main__":
    main()
