"""A small reader of X11 PCF bitmap fonts (the misc-fixed fonts of xfonts-base).

Only what the font generator needs: font ascent/descent, per-glyph metrics and bitmaps, and
the encoding table (Unicode for the ISO10646-1 fonts).
"""
import gzip
import struct

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_BYTE_MASK = 1 << 2
PCF_BIT_MASK = 1 << 3
PCF_COMPRESSED_METRICS = 0x100


class Glyph:
    def __init__(self, lsb, rsb, width, ascent, descent, rows):
        self.lsb, self.rsb, self.width = lsb, rsb, width
        self.ascent, self.descent = ascent, descent
        self.rows = rows  # list of lists of 0/1, (ascent+descent) x (rsb-lsb)


class PcfFont:
    def __init__(self, path):
        data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        if data[:4] != b"\x01fcp":
            raise ValueError("not a PCF font: " + path)
        (count,) = struct.unpack_from("<i", data, 4)
        self.tables = {}
        for i in range(count):
            t, fmt, size, off = struct.unpack_from("<iiii", data, 8 + 16 * i)
            self.tables[t] = (fmt, size, off)
        self.data = data
        self.properties = self._properties()
        self.ascent, self.descent = self._accel()
        metrics = self._metrics()
        bitmaps = self._bitmaps(metrics)
        self.glyphs = [Glyph(*m, rows=b) for m, b in zip(metrics, bitmaps)]
        self.encoding = self._encodings()

    def _fmt(self, table):
        fmt, size, off = self.tables[table]
        (f,) = struct.unpack_from("<i", self.data, off)
        big = bool(f & PCF_BYTE_MASK)
        return f, off + 4, (">" if big else "<")

    def _properties(self):
        if PCF_PROPERTIES not in self.tables:
            return {}
        f, p, e = self._fmt(PCF_PROPERTIES)
        (n,) = struct.unpack_from(e + "i", self.data, p)
        p += 4
        props = []
        for _ in range(n):
            name, is_str, value = struct.unpack_from(e + "iBi", self.data, p)
            props.append((name, is_str, value))
            p += 9
        if n & 3:
            p += 4 - (n & 3)
        (ssize,) = struct.unpack_from(e + "i", self.data, p)
        p += 4
        strings = self.data[p:p + ssize]

        def s(o):
            return strings[o:strings.index(b"\0", o)].decode("latin-1")

        return {s(nm): (s(v) if st else v) for nm, st, v in props}

    def _accel(self):
        t = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        f, p, e = self._fmt(t)
        asc, desc = struct.unpack_from(e + "ii", self.data, p + 8)
        return asc, desc

    def _metrics(self):
        f, p, e = self._fmt(PCF_METRICS)
        out = []
        if f & PCF_COMPRESSED_METRICS:
            (n,) = struct.unpack_from(e + "h", self.data, p)
            p += 2
            for i in range(n):
                b = self.data[p + 5 * i:p + 5 * i + 5]
                out.append(tuple(x - 0x80 for x in b))
        else:
            (n,) = struct.unpack_from(e + "i", self.data, p)
            p += 4
            for i in range(n):
                out.append(struct.unpack_from(e + "hhhhh", self.data, p + 12 * i))
        return out

    def _bitmaps(self, metrics):
        f, p, e = self._fmt(PCF_BITMAPS)
        (n,) = struct.unpack_from(e + "i", self.data, p)
        p += 4
        offsets = struct.unpack_from(e + "%di" % n, self.data, p)
        p += 4 * n
        sizes = struct.unpack_from(e + "4i", self.data, p)
        p += 16
        pad = 1 << (f & 3)
        unit = 1 << ((f >> 4) & 3)
        msb_bit = bool(f & PCF_BIT_MASK)
        msb_byte = bool(f & PCF_BYTE_MASK)
        base = p
        out = []
        for (lsb, rsb, width, asc, desc), off in zip(metrics, offsets):
            w, h = rsb - lsb, asc + desc
            row_bytes = ((w + 7) // 8 + pad - 1) // pad * pad
            rows = []
            for r in range(h):
                raw = bytearray(self.data[base + off + r * row_bytes:base + off + (r + 1) * row_bytes])
                if unit > 1 and msb_bit != msb_byte:
                    for u in range(0, len(raw), unit):
                        raw[u:u + unit] = raw[u:u + unit][::-1]
                bits = []
                for x in range(w):
                    byte = raw[x >> 3]
                    bit = (byte >> (7 - (x & 7))) & 1 if msb_bit else (byte >> (x & 7)) & 1
                    bits.append(bit)
                rows.append(bits)
            out.append(rows)
        return out

    def _encodings(self):
        f, p, e = self._fmt(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, default = struct.unpack_from(e + "hhhhh", self.data, p)
        p += 10
        cols = max2 - min2 + 1
        n = cols * (max1 - min1 + 1)
        idx = struct.unpack_from(e + "%dH" % n, self.data, p)
        enc = {}
        for i, g in enumerate(idx):
            if g != 0xFFFF:
                code = ((min1 + i // cols) << 8) | (min2 + i % cols)
                enc[code] = g
        return enc

    def cell(self, code, cell_width=None):
        """The glyph of `code` placed in its cell: rows (ascent+descent) of cell_width bits,
        or None when the font has no glyph for the code."""
        if code not in self.encoding:
            return None
        g = self.glyphs[self.encoding[code]]
        cw = cell_width or g.width
        h = self.ascent + self.descent
        out = [[0] * cw for _ in range(h)]
        for r, row in enumerate(g.rows):
            y = self.ascent - g.ascent + r
            for c, bit in enumerate(row):
                x = g.lsb + c
                if bit and 0 <= y < h and 0 <= x < cw:
                    out[y][x] = 1
        return out
