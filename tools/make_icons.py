#!/usr/bin/env python3
"""Draws the product logo and writes the bundle icons under icons/.

The logo: a blue hexagonal mark (0, 86, 222) on a white tile with rounded, anti-aliased (partly
transparent) corners. Run it by hand after changing the drawing; its outputs are committed:
  icons/32x32.png (also the compiled-in window icon), icons/128x128.png,
  icons/128x128@2x.png (256x256), icons/icon.ico, icons/icon.icns
"""
import math
import os
import struct
import sys
import zlib

BLUE = (0, 86, 222)
SAMPLES = 8  # supersampling per axis


def tile_coverage(x, y, size, radius):
    """Fraction of the pixel (x, y) inside the rounded tile."""
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            cx = min(max(px, radius), size - radius)
            cy = min(max(py, radius), size - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def hexagon(size):
    """Corners of a pointy-top hexagon, with a hexagonal hole (the mark is a ring)."""
    c = size / 2
    outer = size * 0.36
    inner = size * 0.17
    ring = [(c + outer * math.sin(math.pi / 3 * k), c - outer * math.cos(math.pi / 3 * k))
            for k in range(6)]
    hole = [(c + inner * math.sin(math.pi / 3 * k), c - inner * math.cos(math.pi / 3 * k))
            for k in range(6)]
    return ring, hole


def inside_polygon(px, py, poly):
    sign = 0
    for i in range(len(poly)):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % len(poly)]
        cross = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)
        if cross != 0:
            s = 1 if cross > 0 else -1
            if sign == 0:
                sign = s
            elif s != sign:
                return False
    return True


def mark_coverage(x, y, ring, hole):
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            if inside_polygon(px, py, ring) and not inside_polygon(px, py, hole):
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def draw(size):
    radius = size * 0.24
    ring, hole = hexagon(size)
    rgba = bytearray()
    for y in range(size):
        for x in range(size):
            a = tile_coverage(x, y, size, radius)
            m = mark_coverage(x, y, ring, hole)
            color = [round(255 * (1 - m) + BLUE[i] * m) for i in range(3)]
            rgba += bytes(color + [round(255 * a)])
    return bytes(rgba)


def png(size, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def icns(images):
    kinds = {32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data for size, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out, exist_ok=True)
    pngs = {}
    for size in (32, 64, 128, 256):
        rgba = draw(size)
        pngs[size] = png(size, rgba)
        if size == 32:
            opaque = sum(1 for i in range(3, len(rgba), 4) if rgba[i] == 255)
            print(f"32x32: {opaque} of 1024 pixels opaque")
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(32, pngs[32]), (64, pngs[64]), (256, pngs[256])]),
        "icon.icns": icns([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
