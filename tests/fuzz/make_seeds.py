#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz corpora (tests/fuzz/corpus/<target>/seed-*).

Every seed is made here from scratch, so the corpora stay small and reproducible: PNGs of
each colour type, bit depth and interlacing, damaged ones, tiny hand-built TrueType and BDF
fonts, and the texts of the other targets. Files named crash-* or slow-* are regression
inputs kept by hand; this script never touches them. Run it from anywhere.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def clear_seeds(target):
    folder = os.path.join(CORPUS, target)
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))


# ---- PNG -------------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, body):
    crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


def pack_row(samples, bit_depth):
    """Samples (already flattened channel values) packed at the bit depth."""
    if bit_depth == 8:
        return bytes(samples)
    if bit_depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, accumulator, bits = bytearray(), 0, 0
    for s in samples:
        accumulator = (accumulator << bit_depth) | s
        bits += bit_depth
        if bits == 8:
            out.append(accumulator)
            accumulator, bits = 0, 0
    if bits:
        out.append(accumulator << (8 - bits))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, previous, bpp):
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = previous[i] if previous else 0
        c = previous[i - bpp] if previous and i >= bpp else 0
        predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def image_data(rows, color_type, bit_depth, filters):
    """Filtered scanlines of one (sub)image; rows are lists of pixels, each a tuple."""
    bpp = max(1, CHANNELS[color_type] * bit_depth // 8)
    out, previous = bytearray(), None
    for y, row in enumerate(rows):
        packed = pack_row([s for pixel in row for s in pixel], bit_depth)
        out += filter_row(filters[y % len(filters)], packed, previous, bpp)
        previous = packed
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, color_type, bit_depth, pixel, interlace=0, filters=(0,), extra=(),
        idat_pieces=1):
    """A PNG whose pixel (x, y) is pixel(x, y), a tuple of channel samples."""
    rows = [[pixel(x, y) for x in range(width)] for y in range(height)]
    if interlace:
        raw = bytearray()
        for x0, y0, dx, dy in ADAM7:
            sub = [row[x0::dx] for row in rows[y0::dy]]
            if sub and sub[0]:
                raw += image_data(sub, color_type, bit_depth, filters)
    else:
        raw = image_data(rows, color_type, bit_depth, filters)
    compressed = zlib.compress(bytes(raw), 9)
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    body = PNG_SIGNATURE + chunk(b"IHDR", ihdr)
    for kind, data in extra:
        body += chunk(kind, data)
    step = max(1, -(-len(compressed) // idat_pieces))
    for at in range(0, len(compressed), step):
        body += chunk(b"IDAT", compressed[at:at + step])
    return body + chunk(b"IEND", b"")


def png_seeds():
    t = "fuzz_png_load"
    clear_seeds(t)
    palette = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])
    write(t, "grey8.png", png(3, 2, 0, 8, lambda x, y: (x * 80 + y * 20,)))
    write(t, "grey1.png", png(9, 2, 0, 1, lambda x, y: ((x + y) % 2,)))
    write(t, "grey4-trns.png", png(5, 3, 0, 4, lambda x, y: ((x * 3 + y) % 16,),
                                  extra=[(b"tRNS", struct.pack(">H", 3))]))
    write(t, "grey16.png", png(2, 2, 0, 16, lambda x, y: (x * 40000 + y * 1000,)))
    write(t, "rgb8-filters.png", png(4, 5, 2, 8, lambda x, y: (x * 60, y * 50, (x * y * 30) % 256),
                                     filters=(0, 1, 2, 3, 4)))
    write(t, "rgb16.png", png(2, 2, 2, 16, lambda x, y: (x * 65535, y * 300, 12345)))
    write(t, "palette2-trns.png", png(5, 3, 3, 2, lambda x, y: ((x + y) % 4,),
                                      extra=[(b"PLTE", palette[:12]), (b"tRNS", bytes([0, 128]))]))
    write(t, "palette8.png", png(3, 3, 3, 8, lambda x, y: ((x + 2 * y) % 5,),
                                 extra=[(b"PLTE", palette)]))
    write(t, "grey-alpha8.png", png(2, 2, 4, 8, lambda x, y: (x * 200, y * 255)))
    write(t, "rgba8.png", png(3, 2, 6, 8, lambda x, y: (10 * x, 20 * y, 30, 0 if x == y else 255),
                              filters=(4, 3)))
    write(t, "rgba16.png", png(2, 1, 6, 16, lambda x, y: (65535, 0, 32768, x * 65535)))
    write(t, "rgb8-interlaced.png", png(9, 9, 2, 8, lambda x, y: (x * 28, y * 28, 99), interlace=1,
                                        filters=(1, 2)))
    write(t, "grey2-interlaced.png", png(3, 5, 0, 2, lambda x, y: ((x + y) % 4,), interlace=1))
    text = chunk(b"tEXt", b"Comment\x00made for the fuzzer")
    write(t, "text-and-split-idat.png",
          png(8, 8, 2, 8, lambda x, y: (x, y, x ^ y), extra=[(b"gAMA", struct.pack(">I", 45455))],
              idat_pieces=3)[:-12] + text + chunk(b"IEND", b""))
    whole = png(6, 6, 2, 8, lambda x, y: (x * 40, 255 - y * 40, 7), filters=(2,))
    write(t, "truncated.png", whole[:len(whole) - 25])
    bad_crc = bytearray(whole)
    bad_crc[29] ^= 0xFF  # inside the IHDR's CRC
    write(t, "bad-crc.png", bytes(bad_crc))
    write(t, "huge-claim.png", PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 6, 0, 0, 0))
          + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
    write(t, "short.bin", PNG_SIGNATURE[:5])
    write(t, "not-png.bin", b"GIF89a\x01\x00\x01\x00")


# ---- fonts -----------------------------------------------------------------------------

def checksum(data):
    data += b"\x00" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables):
    """An sfnt file from {tag: bytes}, tables in tag order, 4-byte aligned."""
    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    header = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = len(header) + 16 * count
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode("latin-1"), checksum(data), offset + len(body), len(data))
        body += data + b"\x00" * (-len(data) % 4)
    font = bytearray(header + directory + body)
    if "head" in tables:
        head_at = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[:tags.index("head")])
        struct.pack_into(">I", font, head_at + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


def simple_glyph(contours, instructions=b""):
    """contours: lists of (x, y, on_curve)."""
    points = [p for c in contours for p in c]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", len(instructions)) + instructions
    out += bytes(1 if p[2] else 0 for p in points)
    previous = 0
    for x in xs:
        out += struct.pack(">h", x - previous)
        previous = x
    previous = 0
    for y in ys:
        out += struct.pack(">h", y - previous)
        previous = y
    return out


def composite_glyph(parts, box):
    """parts: (glyph index, dx, dy)."""
    out = struct.pack(">hhhhh", -1, *box)
    for i, (index, dx, dy) in enumerate(parts):
        flags = 0x0001 | 0x0002 | (0x0020 if i + 1 < len(parts) else 0)
        out += struct.pack(">HHhh", flags, index, dx, dy)
    return out


def cmap_format4(mapping):
    codes = sorted(mapping)
    segments = [(c, c, (mapping[c] - c) & 0xFFFF) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    count = len(segments)
    power = 1
    while power * 2 <= count:
        power *= 2
    body = struct.pack(">HHHH", count * 2, power * 2, power.bit_length() - 1, count * 2 - power * 2)
    body += b"".join(struct.pack(">H", s[1]) for s in segments) + b"\x00\x00"
    body += b"".join(struct.pack(">H", s[0]) for s in segments)
    body += b"".join(struct.pack(">H", s[2]) for s in segments)
    body += b"\x00\x00" * count
    return struct.pack(">HHH", 4, 6 + len(body), 0) + body


def cmap_format0(mapping):
    ids = bytes(mapping.get(c, 0) for c in range(256))
    return struct.pack(">HHH", 0, 262, 0) + ids


def cmap_table(records):
    """records: (platform, encoding, subtable bytes)."""
    out = struct.pack(">HH", 0, len(records))
    offset = 4 + 8 * len(records)
    bodies = b""
    for platform, encoding, sub in records:
        out += struct.pack(">HHI", platform, encoding, offset + len(bodies))
        bodies += sub
    return out + bodies


def name_table(names):
    strings, records = b"", b""
    for name_id, text in names:
        data = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(data), len(strings))
        strings += data
    return struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings


def truetype(mac_cmap_only=False, hinted=True):
    square = [(100, 0, 1), (100, 600, 1), (500, 600, 1), (500, 0, 1)]
    hole = [(200, 100, 1), (400, 100, 1), (400, 500, 1), (200, 500, 1)]
    glyph_program = bytes([0xB0, 0x00, 0x2B, 0xB0, 0x00, 0x2E, 0x30, 0x31]) if hinted else b""
    glyphs = [
        simple_glyph([[(50, 0, 1), (50, 700, 1), (450, 700, 1), (450, 0, 1)]]),  # .notdef
        b"",  # space
        simple_glyph([[(0, 0, 1), (300, 700, 1), (600, 0, 1)]], glyph_program),  # A
        simple_glyph([square, hole]),  # g
        simple_glyph([[(80, 0, 1), (40, 350, 0), (300, 380, 1), (520, 360, 0), (500, 100, 0),
                       (300, -200, 1), (120, 640, 1), (480, 700, 1)]]),  # 5: curves and a crossing
        composite_glyph([(3, 0, 0), (2, 150, -150)], (0, -150, 750, 600)),  # Q
    ]
    mapping = {0x20: 1, 0x41: 2, 0x67: 3, 0x35: 4, 0x51: 5, 0xE9: 2}
    glyf, loca = b"", []
    for g in glyphs:
        loca.append(len(glyf) // 2)
        glyf += g + b"\x00" * (len(g) % 2)
    loca.append(len(glyf) // 2)
    advances = [500, 250, 600, 600, 560, 750]
    tables = {
        "head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000, 0, 0,
                            0, -200, 750, 750, 0, 8, 2, 0, 0),
        "hhea": struct.pack(">Ihhh" + "H" + "hhh" + "hhh" + "hhhh" + "h" + "H", 0x00010000, 800, -200, 0, 750,
                            0, 0, 750, 1, 0, 0, 0, 0, 0, 0, 0, len(glyphs)),
        "maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, len(glyphs), 8, 2, 12, 3, 2, 0, 4, 1, 0, 16,
                            len(glyph_program), 2, 1),
        "hmtx": b"".join(struct.pack(">Hh", a, 0) for a in advances),
        "loca": b"".join(struct.pack(">H", o) for o in loca),
        "glyf": glyf,
        "name": name_table([(1, "Fuzz Seed"), (2, "Regular"), (4, "Fuzz Seed Regular"), (6, "FuzzSeed-Regular")]),
        "post": struct.pack(">IihhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    if mac_cmap_only:
        tables["cmap"] = cmap_table([(1, 0, cmap_format0(mapping))])
    else:
        tables["cmap"] = cmap_table([(3, 1, cmap_format4(mapping)), (1, 0, cmap_format0(mapping))])
    if hinted:
        tables["fpgm"] = bytes([0xB0, 0x00, 0x2C, 0x2D])  # FDEF 0 ... ENDF
        tables["prep"] = bytes([0xB0, 0x01, 0x85])  # SCANCTRL 1
        tables["cvt "] = struct.pack(">hh", 0, 100)
    return sfnt(tables)


BDF = """STARTFONT 2.1
FONT -fuzz-seed-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 -1
STARTPROPERTIES 3
FONT_ASCENT 7
FONT_DESCENT 1
DEFAULT_CHAR 81
ENDPROPERTIES
CHARS 2
STARTCHAR Q
ENCODING 81
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 -1
BITMAP
3C
42
81
81
89
85
42
3D
ENDCHAR
STARTCHAR five
ENCODING 53
SWIDTH 500 0
DWIDTH 6 0
BBX 5 7 0 0
BITMAP
F8
80
F0
08
08
88
70
ENDCHAR
ENDFONT
"""


def font_seeds():
    t = "fuzz_font"
    clear_seeds(t)
    basic = truetype()
    write(t, "hinted.ttf", basic)
    write(t, "unhinted.ttf", truetype(hinted=False))
    write(t, "mac-cmap-only.ttf", truetype(mac_cmap_only=True))
    write(t, "truncated.ttf", basic[: len(basic) * 3 // 5])
    write(t, "tiny.bdf", BDF)
    write(t, "not-a-font.bin", b"\x00\x01\x00\x00\x00\x00")


# ---- texts -----------------------------------------------------------------------------

TEXT_SEEDS = {
    "fuzz_compile": {
        "plain": "integer",
        "blanks": "  a   atom:b  ",
        "numbers": "integer:3 integer:-2 x float:1.5 float:-0.25e3",
        "kinds": "volume:5 integer:abc atom:a:b integer: y :z",
        "message": "integer:1 set-mode",
        "address": "/effect/0 set-mode integer:1",
        "address-wild": "/effect/* set-mode integer:0",
        "address-odd": " //a//b/ x   float:nan integer:99999999999",
        "blank": " ",
    },
    "fuzz_log_control": {
        "intro": "MOBR_INTROS_SYSTEM.thresh=2",
        "short-attribute": "A.t=1 B.thr=3 C.=4",
        "ignored": "A.threshold=1 A.level=2",
        "invalid": "A=1",
        "invalid-blank": "A.thresh 1",
        "trailing-blank": "X.thresh=3 ",
        "prefix": "MOBR_DEMOS_SYSTEM.thresh=1 MOBR_DEMOS_SYSTEM_KGO.thresh=7",
        "subcategory": "MOBR_MESSAGING_RECEIVER.thresh=2 EVENTS.thresh=9",
        "everything": ".thresh=0",
        "numbers": "A.thresh=-2 B.thresh=3x C.thresh=x D.thresh=  ROUTER.thresh=99999999999",
        "empty": "",
    },
    "fuzz_url": {
        "file": "data/map2.png\nother.png\nresources/x.hit",
        "file-scheme": "file://./data/map2.png\n/abs.png\nfile://./x.hit",
        "virtual": "virtual://fonts/arial.ttf\ncour.ttf\nvirtual://single/a.hit",
        "virtual-list": "virtual://list/x\n  rel\nvirtual://list/b.hit",
        "virtual-loop": "virtual://loop/x\nloop/y\nvirtual://loop/z.hit",
        "virtual-odd": "virtual://x\nlist/../up.hit\nvirtual:///x",
        "http": "http://h:8080/a/b?x=1\nc?new\nhttp://h/x",
        "http-odd": "http://h?q/r\nHTTP://h/p\nhttp://h:99999999999/p",
        "http-bare": "http://h\nhttp://g:81/p?q\nrec://host/x.hit",
        "unknown": "://x\na://b://c\nunknown://y",
        "no-base-path": "http://h\n\n",
    },
    "fuzz_signature": {
        "key-filter": "key ? ? *\nkey down left 97",
        "key-too-long": "key ? ? ? ?\nkey up right 0",
        "key-star": "key ? ? ? *\nkey down space 32",
        "mouse": "mouse ?\nmouse move 10 -20",
        "mouse-button": "mouse button down lmb\nmouse button down lmb",
        "drop": "drop\ndrop file $/tmp/a.png",
        "integers": "1 2 3\n1 2 3 4",
        "kinds": "integer:1 x\n1 x",
        "null-kind": "key ? -\nkey down -",
        "midi": "midi channel 0 noteon ? ?\nmidi channel 0 noteon 60 100",
        "empty-signature": "\nkey down a 97",
        "one-line": "a b ? *",
    },
}


REPLAY_HEADER = "qx5151-replay 1\nprogram 0.1.0\nseed 7\noptions autoplay\n"
TEXT_SEEDS["fuzz_replay"] = {
    "whole": REPLAY_HEADER + "f 0 0\nc 0 0123456789abcdef\nf 1 20 +up\nf 2 40 -up +left-control\n"
             "f 3 1000.0000000000001 -left-control\nc 3 fedcba9876543210\nend 4\n",
    "live": REPLAY_HEADER.replace("options autoplay", "options no-sound") +
            "f 0 0\nf 1 6.944444444444445 +left +left-alt\nf 2 13.88888888888889 -left -left-alt +escape\nend 3\n",
    "empty": REPLAY_HEADER + "end 0\n",
    "no-end": REPLAY_HEADER + "f 0 0\nf 1 20\n",
    "cut-mid-line": REPLAY_HEADER + "f 0 0\nf 1 2",
    "out-of-order": REPLAY_HEADER + "f 0 0\nf 2 40\nend 2\n",
    "unknown-key": REPLAY_HEADER + "f 0 0 +space\nend 1\n",
    "out-of-range": REPLAY_HEADER + "f 0 1e300\nend 1\n",
    "version-2": "qx5151-replay 2\nprogram 9.9\nseed 1\noptions\nend 0\n",
    "foreign": "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR",
    "crlf": (REPLAY_HEADER + "f 0 0\nc 0 0123456789abcdef\nf 1 20 +up\nf 2 20 -up\nend 3\n").replace("\n", "\r\n"),
    "time-back": REPLAY_HEADER + "f 0 0\nf 1 20 +up\nf 2 0 -up\nend 3\n",
}


def text_seeds():
    for target, seeds in TEXT_SEEDS.items():
        clear_seeds(target)
        for name, text in seeds.items():
            write(target, name + ".txt", text)


if __name__ == "__main__":
    png_seeds()
    font_seeds()
    text_seeds()
