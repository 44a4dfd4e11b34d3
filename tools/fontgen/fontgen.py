#!/usr/bin/env python3
"""Generates the built-in fax font (faxformat/fax_font_data.cpp) from the public-domain
misc-fixed bitmap fonts of X11 (Debian package xfonts-base).

Layout of the data (16384 bytes):
  0     4096   small font: 256 glyphs x 16 bytes, 12 x 8 pixels, 8 rows of 2 bytes
  4096  12288  standard font: 256 glyphs x 48 bytes, 20 x 16 pixels, 16 rows of 3 bytes
Rows run top to bottom, pixels from the most significant bit, a set bit is black; bits beyond
the glyph width are 0.  Codes are Windows-1252 bytes; 0, 32 and 255 stay empty, every other
code has a drawn glyph.

Both sizes are a misc-fixed face drawn at double width, since a fax pixel in normal resolution
is about twice as tall as it is wide:
  small    6x9 (5 x 7 letters), shifted one pixel right, doubled to 12 wide; its 9 rows fit
           the 8-row cell by dropping the last row (glyphs that use it move up one row);
  standard 9x15, doubled to 18 wide, one pixel in from the left, one blank row on top.
Codes 1-31 and 127 get the symbols of the PC character set (smileys, card suits, arrows ...),
which misc-fixed has under their Unicode names; the five bytes that Windows-1252 leaves
undefined and the no-break space get artwork of our own (below).

Usage: fontgen.py [--fonts DIR] [--out FILE.cpp] [--png SHEET.png] [--check]
  --check compares the generated data with the file named by --out instead of writing it.
"""
import argparse
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pcf import PcfFont  # noqa: E402

# Unicode of codes 1..31 in the PC character set (code page 437).
CP437_LOW = [None, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
             0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
             0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]
HOUSE = 0x2302  # code 127

# Our own artwork, in the source grids (6x9 and 9x15, before doubling).
# The undefined bytes: a dotted box, so that such a byte is visible but not taken for a letter.
# The no-break space: an open box on the baseline.
OWN_SMALL = {
    "undefined": ["......",
                  "#.#.#.",
                  "......",
                  "#...#.",
                  "......",
                  "#...#.",
                  "......",
                  "#.#.#.",
                  "......"],
    "nbsp": ["......",
             "......",
             "......",
             "......",
             "......",
             "#...#.",
             "#####.",
             "......",
             "......"],
}
OWN_STANDARD = {
    "undefined": [".........",
                  ".........",
                  ".#.#.#.#.",
                  ".........",
                  ".#.....#.",
                  ".........",
                  ".#.....#.",
                  ".........",
                  ".#.....#.",
                  ".........",
                  ".#.#.#.#.",
                  ".........",
                  ".........",
                  ".........",
                  "........."],
    "nbsp": [".........",
             ".........",
             ".........",
             ".........",
             ".........",
             ".........",
             ".........",
             ".........",
             ".........",
             ".#.....#.",
             ".#.....#.",
             ".#######.",
             ".........",
             ".........",
             "........."],
}

SMALL = dict(source="6x9", width=12, rows=8, row_bytes=2, glyph_bytes=16, own=OWN_SMALL)
STANDARD = dict(source="9x15", width=20, rows=16, row_bytes=3, glyph_bytes=48, own=OWN_STANDARD)


def code_point(code):
    """Unicode of a glyph code, or the name of our own artwork."""
    if code < 32:
        return CP437_LOW[code]
    if code == 127:
        return HOUSE
    if code == 0xA0:
        return "nbsp"
    try:
        return ord(bytes([code]).decode("cp1252"))
    except UnicodeDecodeError:
        return "undefined"


def grid(pattern):
    return [[1 if ch == "#" else 0 for ch in row] for row in pattern]


def source_cell(font, size, code):
    cp = code_point(code)
    if isinstance(cp, str):
        return grid(size["own"][cp]), "own " + cp
    cell = font.cell(cp)
    if cell is None or not any(any(r) for r in cell):
        raise SystemExit("font %s has no glyph for code %d (U+%04X)" % (size["source"], code, cp))
    return cell, "U+%04X" % cp


def small_glyph(cell):
    """6x9 -> 12x8."""
    rows = [list(r) for r in cell]
    if any(rows[8]):
        if not any(rows[0]):
            rows = rows[1:]
        else:
            rows[7] = [a | b for a, b in zip(rows[7], rows[8])]
            rows = rows[:8]
    else:
        rows = rows[:8]
    if not any(r[5] for r in rows):
        rows = [[0] + r[:5] for r in rows]
    return [[b for b in r for _ in (0, 1)] for r in rows]


def standard_glyph(cell):
    """9x15 -> 20x16."""
    rows = [[0] * 9] + [list(r) for r in cell]
    return [[0] + [b for b in r for _ in (0, 1)] + [0] for r in rows]


def pack(rows, row_bytes):
    out = bytearray()
    for r in rows:
        bits = r + [0] * (row_bytes * 8 - len(r))
        for i in range(row_bytes):
            v = 0
            for b in bits[8 * i:8 * i + 8]:
                v = (v << 1) | b
            out.append(v)
    return out


def build(fonts_dir):
    data = bytearray()
    sheets = []
    notes = {}
    for size, make in ((SMALL, small_glyph), (STANDARD, standard_glyph)):
        font = PcfFont(os.path.join(fonts_dir, size["source"] + ".pcf.gz"))
        glyphs = []
        for code in range(256):
            if code in (0, 32, 255):
                rows = [[0] * size["width"] for _ in range(size["rows"])]
                src = "empty"
            else:
                cell, src = source_cell(font, size, code)
                rows = make(cell)
            assert len(rows) == size["rows"] and all(len(r) == size["width"] for r in rows), code
            if code not in (0, 32, 255):
                assert any(any(r) for r in rows), code
            packed = pack(rows, size["row_bytes"])
            assert len(packed) == size["glyph_bytes"]
            data += packed
            glyphs.append(rows)
            notes.setdefault(code, src)
        sheets.append(glyphs)
    assert len(data) == 16384
    return data, sheets, notes


def cpp_text(data, notes):
    lines = [
        "// Generated by tools/fontgen/fontgen.py from the misc-fixed fonts 6x9 and 9x15 of X11",
        "// (public domain); do not edit.  Layout: see faxformat/font.h.",
        "#include \"faxformat/font.h\"",
        "",
        "namespace vel {",
        "",
        "extern const std::uint8_t kFaxFontData[kFaxFontDataBytes] = {",
    ]

    def label(code):
        if code in (0, 32, 255):
            return "%3d empty" % code
        n = notes[code]
        ch = ""
        if 33 <= code <= 126 and chr(code) not in "\\":
            ch = " '%s'" % chr(code)
        return "%3d%s %s" % (code, ch, n)

    lines.append("    // small font, 12 x 8")
    for code in range(256):
        g = data[16 * code:16 * code + 16]
        lines.append("    " + ", ".join("0x%02X" % b for b in g) + ",  // " + label(code))
    lines.append("    // standard font, 20 x 16")
    for code in range(256):
        g = data[4096 + 48 * code:4096 + 48 * code + 48]
        lines.append("    // " + label(code))
        for half in (0, 1):
            part = g[24 * half:24 * half + 24]
            lines.append("    " + ", ".join("0x%02X" % b for b in part) + ",")
    lines += ["};", "", "}  // namespace vel", ""]
    return "\n".join(lines)


def write_png(path, sheets, scale=3):
    """Both sizes, 16 x 16 glyphs each, cells outlined in grey."""
    pad = 2
    blocks = []
    for glyphs in sheets:
        h, w = len(glyphs[0]), len(glyphs[0][0])
        cw, ch = w * scale + pad, h * scale * 2 + pad  # rows drawn twice as tall: fax aspect
        img = [[200] * (16 * cw + pad) for _ in range(16 * ch + pad)]
        for code, rows in enumerate(glyphs):
            ox, oy = pad + (code % 16) * cw, pad + (code // 16) * ch
            for y in range(h * scale * 2):
                for x in range(w * scale):
                    img[oy + y][ox + x] = 0 if rows[y // (scale * 2)][x // scale] else 255
        blocks.append(img)
    width = max(len(b[0]) for b in blocks)
    pixels = []
    for b in blocks:
        for row in b:
            pixels.append(row + [200] * (width - len(row)))
        pixels += [[128] * width for _ in range(6)]
    height = len(pixels)
    raw = b"".join(b"\0" + bytes(r) for r in pixels)

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fonts", default="/usr/share/fonts/X11/misc")
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "faxformat", "fax_font_data.cpp"))
    ap.add_argument("--png")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    data, sheets, notes = build(args.fonts)
    text = cpp_text(data, notes)
    if args.check:
        with open(args.out) as f:
            if f.read() != text:
                raise SystemExit("%s is not what the generator makes: run tools/fontgen/fontgen.py" % args.out)
    else:
        with open(args.out, "w") as f:
            f.write(text)
    if args.png:
        write_png(args.png, sheets)


if __name__ == "__main__":
    main()
