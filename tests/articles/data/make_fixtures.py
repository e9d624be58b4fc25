#!/usr/bin/env python3
"""Writes the tiny picture fixtures of tests/articles (standard library only, deterministic).

Run from anywhere: python3 make_fixtures.py. Each picture is a few pixels whose colours the
tests check; see picture_decode_test.cpp for the expected values.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

RED, GREEN, BLUE, WHITE, BLACK, YELLOW = (
    (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 255, 0))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# ---- Windows bitmaps -------------------------------------------------------------------------
# The picture of every BMP fixture (5 wide, 3 high, top row first):
#   row 0: red   green blue  white black
#   row 1: green blue  white black red
#   row 2: blue  white black red   green
PALETTE = [RED, GREEN, BLUE, WHITE, BLACK]
W, H = 5, 3
INDEX = [[(x + y) % 5 for x in range(W)] for y in range(H)]


def info_header(width, height, bits, compression=0, size_image=0, colors=0, header_size=40):
    return struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                       size_image, 2835, 2835, colors, 0)


def bmp_file(dib_header, palette_bytes, pixels):
    off = 14 + len(dib_header) + len(palette_bytes)
    size = off + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, off) + dib_header + palette_bytes + pixels


def quad_palette(colors, count=None):
    out = b"".join(bytes((b, g, r, 0)) for r, g, b in colors)
    if count:
        out += b"\0\0\0\0" * (count - len(colors))
    return out


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def packed_rows(bits, top_down=False):
    rows = []
    for y in range(H):
        acc, nbits, out = 0, 0, bytearray()
        for x in range(W):
            acc = (acc << bits) | INDEX[y][x]
            nbits += bits
            if nbits == 8:
                out.append(acc)
                acc, nbits = 0, 0
        if nbits:
            out.append(acc << (8 - nbits))
        rows.append(pad(bytes(out)))
    if not top_down:
        rows.reverse()
    return b"".join(rows)


def direct_rows(encode, top_down=False):
    rows = [pad(b"".join(encode(PALETTE[INDEX[y][x]]) for x in range(W))) for y in range(H)]
    if not top_down:
        rows.reverse()
    return b"".join(rows)


def bmp_fixtures():
    # 1 bit a pixel: only two colours, so this one has its own picture: a checkerboard.
    rows = []
    for y in range(H):
        bits = "".join("1" if (x + y) % 2 else "0" for x in range(W)).ljust(8, "0")
        rows.append(pad(bytes([int(bits, 2)])))
    write("bmp_1bit.bmp", bmp_file(info_header(W, H, 1), quad_palette([BLACK, WHITE]),
                                   b"".join(reversed(rows))))
    write("bmp_4bit.bmp", bmp_file(info_header(W, H, 4, colors=5), quad_palette(PALETTE),
                                   packed_rows(4)))
    # 8 bits, colour table shorter than 256 entries (biClrUsed = 5)
    write("bmp_8bit.bmp", bmp_file(info_header(W, H, 8, colors=5), quad_palette(PALETTE),
                                   packed_rows(8)))
    write("bmp_8bit_topdown.bmp", bmp_file(info_header(W, -H, 8, colors=5),
                                           quad_palette(PALETTE), packed_rows(8, top_down=True)))
    write("bmp_24bit.bmp", bmp_file(info_header(W, H, 24), b"",
                                    direct_rows(lambda c: bytes((c[2], c[1], c[0])))))
    write("bmp_24bit_topdown.bmp", bmp_file(info_header(W, -H, 24), b"",
                                            direct_rows(lambda c: bytes((c[2], c[1], c[0])),
                                                        top_down=True)))
    # 16 bits 5-5-5
    def rgb555(c):
        return struct.pack("<H", ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3))
    write("bmp_16bit_555.bmp", bmp_file(info_header(W, H, 16), b"", direct_rows(rgb555)))
    # 16 bits 5-6-5 through BI_BITFIELDS masks after the header
    def rgb565(c):
        return struct.pack("<H", ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3))
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    write("bmp_16bit_565.bmp", bmp_file(info_header(W, H, 16, compression=3), masks,
                                        direct_rows(rgb565)))
    # 32 bits BI_RGB: the fourth byte is not alpha (0 here, and the picture is opaque)
    write("bmp_32bit.bmp", bmp_file(info_header(W, H, 32), b"",
                                    direct_rows(lambda c: bytes((c[2], c[1], c[0], 0)))))
    # 32 bits, V5 header with an alpha mask: the white pixels are fully transparent and the
    # black ones half transparent (black at alpha 128 on white gives 127).
    def bgra(c):
        a = 0 if c == WHITE else 128 if c == BLACK else 255
        return bytes((c[2], c[1], c[0], a))
    v5 = struct.pack("<IiiHHIIiiII", 124, W, H, 1, 32, 3, 0, 2835, 2835, 0, 0)
    v5 += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    v5 += b"sRGB"[::-1] + b"\0" * 36 + struct.pack("<III", 0, 0, 0)  # CS type, endpoints, gamma
    v5 += struct.pack("<IIII", 4, 0, 0, 0)  # intent, profile data, profile size, reserved
    assert len(v5) == 124
    write("bmp_32bit_v5_alpha.bmp", bmp_file(v5, b"", direct_rows(bgra)))
    # RLE8: each row as one absolute run of 5 pixels (odd: padded) except row 2 (the top row,
    # written last) as encoded runs; end of line, end of bitmap.
    rle = bytearray()
    for y in reversed(range(H)):
        row = INDEX[y]
        if y == 0:
            for v in row:
                rle += bytes((1, v))
        else:
            rle += bytes((0, W)) + bytes(row) + b"\0"
        rle += b"\0\0"
    rle += b"\0\1"
    write("bmp_rle8.bmp", bmp_file(info_header(W, H, 8, compression=1, size_image=len(rle),
                                               colors=5), quad_palette(PALETTE), bytes(rle)))
    # RLE4: the bottom row by an absolute run, the others by two-colour encoded runs
    rle = bytearray()
    for y in reversed(range(H)):
        row = INDEX[y]
        if y == H - 1:
            packed = bytes(((row[0] << 4) | row[1], (row[2] << 4) | row[3], row[4] << 4))
            rle += bytes((0, W)) + packed + b"\0"  # 3 bytes padded to 4
        else:
            for i in range(0, W, 2):
                hi = row[i]
                lo = row[i + 1] if i + 1 < W else 0
                rle += bytes((2 if i + 1 < W else 1, (hi << 4) | lo))
        rle += b"\0\0"
    rle += b"\0\1"
    write("bmp_rle4.bmp", bmp_file(info_header(W, H, 4, compression=2, size_image=len(rle),
                                               colors=5), quad_palette(PALETTE), bytes(rle)))
    # OS/2 1.x core header with a 3-byte palette
    core = struct.pack("<IHHHH", 12, W, H, 1, 8)
    pal3 = b"".join(bytes((b, g, r)) for r, g, b in PALETTE) + b"\0\0\0" * 251
    write("bmp_os2_core.bmp", bmp_file(core, pal3, packed_rows(8)))


# ---- Icons -------------------------------------------------------------------------------------
def icon_dib(size, color, bits, mask_rows, alpha=None):
    """A square DIB for an icon: solid `color`; `mask_rows` gives the AND mask (1 = screen)."""
    header = info_header(size, size * 2, bits)
    if bits == 8:
        pal = quad_palette([BLACK, color], 256)
        pix = b"".join(pad(bytes(1 if not mask_rows[y][x] else 0 for x in range(size)))
                       for y in reversed(range(size)))
    else:
        pal = b""
        pix = b"".join(
            pad(b"".join(bytes((color[2], color[1], color[0],
                                alpha[y][x] if alpha else 0)) for x in range(size)))
            for y in reversed(range(size)))
    mask = b""
    for y in reversed(range(size)):
        bits_ = "".join("1" if mask_rows[y][x] else "0" for x in range(size)).ljust(
            ((size + 31) // 32) * 32, "0")
        mask += bytes(int(bits_[i:i + 8], 2) for i in range(0, len(bits_), 8))
    return header + pal + pix + mask


def ico_file(entries):
    """entries: (width, height, bits, data)"""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for w, h, bits, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bits, len(data),
                           offset + len(body))
        body += data
    return out + body


def ico_fixtures():
    # 2×2 red, 8 bits (the smaller entry, listed first), and 4×4 blue, 8 bits, whose AND mask
    # makes the top-left pixel show the (white) screen: the decoder must pick the 4×4 one.
    small = icon_dib(2, RED, 8, [[0, 0], [0, 0]])
    mask = [[1 if (x, y) == (0, 0) else 0 for x in range(4)] for y in range(4)]
    large = icon_dib(4, BLUE, 8, mask)
    write("ico_bmp.ico", ico_file([(2, 2, 8, small), (4, 4, 8, large)]))
    # 3×3 green, 32 bits with alpha: the centre pixel transparent, the rest opaque; the AND
    # mask is all zero and is ignored since alpha is present.
    alpha = [[0 if (x, y) == (1, 1) else 255 for x in range(3)] for y in range(3)]
    write("ico_32bit_alpha.ico", ico_file([(3, 3, 32, icon_dib(3, GREEN, 32, [[0] * 3] * 3,
                                                                   alpha))]))
    # A PNG entry (the 3×2 PNG below) beside a 2×2 BMP entry: the PNG one is larger.
    write("ico_png.ico", ico_file([(2, 2, 8, small), (3, 2, 32, png_rgba())]))


# ---- PNG and GIF -------------------------------------------------------------------------------
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_rgba():
    """3×2 RGBA: red, green, transparent / blue, half-transparent black, white."""
    rows = [[(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 0, 0)],
            [(0, 0, 255, 255), (0, 0, 0, 128), (255, 255, 255, 255)]]
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", 3, 2, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def png_empty_idat():
    """The 3×2 RGBA picture with an empty IDAT chunk before the real one (legal PNG). Kept as
    the fuzzer's regression: stb_image copied the empty chunk to a null pointer."""
    png = png_rgba()
    at = png.index(b"IDAT") - 4
    return png[:at] + png_chunk(b"IDAT", b"") + png[at:]


def png_gray():
    """4×1 grayscale 8-bit: 0, 85, 170, 255."""
    raw = b"\0" + bytes((0, 85, 170, 255))
    ihdr = struct.pack(">IIBBBBB", 4, 1, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def gif_lzw(indices, min_code_size=2):
    """LZW without table growth: a clear code before every pixel pair keeps codes 3 bits."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    codes = []
    for i, v in enumerate(indices):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    width = min_code_size + 1
    acc, nbits, out = 0, 0, bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc)
    blocks = b""
    for i in range(0, len(out), 255):
        chunk = bytes(out[i:i + 255])
        blocks += bytes((len(chunk),)) + chunk
    return bytes((min_code_size,)) + blocks + b"\0"


def gif_frame(indices, transparent=None):
    gce = b""
    if transparent is not None:
        gce = b"\x21\xf9\x04" + bytes((1,)) + b"\0\0" + bytes((transparent,)) + b"\0"
    return gce + b"\x2c" + struct.pack("<HHHHB", 0, 0, 3, 2, 0) + gif_lzw(indices)


def gif_fixture():
    """3×2, palette red, green, blue, black; index 3 transparent. First frame:
    red green (transparent) / blue blue red. A second frame (all green) must be ignored."""
    screen = b"GIF89a" + struct.pack("<HHBBB", 3, 2, 0xF1, 0, 0)  # global table of 4 entries
    table = bytes(RED + GREEN + BLUE + BLACK)
    frames = gif_frame([0, 1, 3, 2, 2, 0], transparent=3) + gif_frame([1] * 6)
    return screen + table + frames + b"\x3b"


# ---- Metafiles -------------------------------------------------------------------------------
def colorref(c):
    return struct.pack("<I", c[0] | (c[1] << 8) | (c[2] << 16))


def wmf_record(function, params=b""):
    return struct.pack("<IH", (6 + len(params)) // 2, function) + params


def wmf_body():
    """Window 0..200 × 0..100 logical units; red left half, blue right half, no pen."""
    records = [
        wmf_record(0x020B, struct.pack("<hh", 0, 0)),          # SETWINDOWORG y, x
        wmf_record(0x020C, struct.pack("<hh", 100, 200)),      # SETWINDOWEXT y, x
        wmf_record(0x02FA, struct.pack("<Hhh", 5, 0, 0) + colorref(BLACK)),  # null pen
        wmf_record(0x012D, struct.pack("<H", 0)),              # select pen (object 0)
        wmf_record(0x02FC, struct.pack("<H", 0) + colorref(RED) + struct.pack("<H", 0)),
        wmf_record(0x012D, struct.pack("<H", 1)),              # select red brush (object 1)
        wmf_record(0x041B, struct.pack("<hhhh", 100, 100, 0, 0)),  # RECTANGLE b, r, t, l
        wmf_record(0x01F0, struct.pack("<H", 1)),              # delete object 1
        wmf_record(0x02FC, struct.pack("<H", 0) + colorref(BLUE) + struct.pack("<H", 0)),
        wmf_record(0x012D, struct.pack("<H", 1)),
        wmf_record(0x041B, struct.pack("<hhhh", 100, 200, 0, 100)),
        wmf_record(0x0000),                                    # EOF
    ]
    body = b"".join(records)
    max_record = max(struct.unpack_from("<I", r)[0] for r in records)
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(body)) // 2, 2, max_record, 0)
    return header + body


def wmf_offset_body():
    """Window origin 100, 50, extent 200 × 100; only the left half (x 100..200) is red."""
    records = [
        wmf_record(0x020B, struct.pack("<hh", 50, 100)),
        wmf_record(0x020C, struct.pack("<hh", 100, 200)),
        wmf_record(0x02FA, struct.pack("<Hhh", 5, 0, 0) + colorref(BLACK)),
        wmf_record(0x012D, struct.pack("<H", 0)),
        wmf_record(0x02FC, struct.pack("<H", 0) + colorref(RED) + struct.pack("<H", 0)),
        wmf_record(0x012D, struct.pack("<H", 1)),
        wmf_record(0x041B, struct.pack("<hhhh", 150, 200, 50, 100)),
        wmf_record(0x0000),
    ]
    body = b"".join(records)
    max_record = max(struct.unpack_from("<I", r)[0] for r in records)
    return struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(body)) // 2, 2, max_record, 0) + body


def placeable(body, bbox, inch):
    head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, *bbox, inch, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", head):
        checksum ^= word
    return head + struct.pack("<H", checksum) + body


def emf_record(kind, params):
    return struct.pack("<II", kind, 8 + len(params)) + params


def emf_fixture():
    """200 × 100 device pixels (frame in 0.01 mm at 96 dpi), red left half, blue right half."""
    body = [
        emf_record(37, struct.pack("<I", 0x80000008)),                   # select NULL_PEN
        emf_record(39, struct.pack("<IIII", 1, 0, *struct.unpack("<I", colorref(RED)), 0)),
        emf_record(37, struct.pack("<I", 1)),
        emf_record(43, struct.pack("<iiii", 0, 0, 100, 100)),            # RECTANGLE
        emf_record(40, struct.pack("<I", 1)),                            # DELETEOBJECT
        emf_record(39, struct.pack("<IIII", 1, 0, *struct.unpack("<I", colorref(BLUE)), 0)),
        emf_record(37, struct.pack("<I", 1)),
        emf_record(43, struct.pack("<iiii", 100, 0, 200, 100)),
        emf_record(14, struct.pack("<III", 0, 16, 20)),                  # EOF
    ]
    records = b"".join(body)
    frame = (0, 0, round(200 * 2540 / 96) - 1, round(100 * 2540 / 96) - 1)
    size = 88 + len(records)
    header = struct.pack("<II", 1, 88) + struct.pack("<iiii", 0, 0, 199, 99) + \
        struct.pack("<iiii", *frame) + struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, size,
                                                   1 + len(body), 2, 0, 0, 0, 0) + \
        struct.pack("<iiii", 1920, 1080, 508, 286)
    assert len(header) == 88
    return header + records


def main():
    bmp_fixtures()
    ico_fixtures()
    write("png_rgba.png", png_rgba())
    write("png_gray.png", png_gray())
    write("png_empty_idat.png", png_empty_idat())
    write("gif_two_frames.gif", gif_fixture())
    body = wmf_body()
    write("wmf_placeable.wmf", placeable(body, (0, 0, 200, 100), 96))
    write("wmf_plain.wmf", body)
    # a box that does not start at 0, 0, at 1440 units an inch: 200 × 100 units are
    # 13 1/3 × 6 2/3 pixels, so 13 × 7
    write("wmf_placeable_offset.wmf", placeable(wmf_offset_body(), (100, 50, 300, 150), 96))
    write("wmf_placeable_twips.wmf", placeable(body, (0, 0, 200, 100), 1440))
    write("emf_rects.emf", emf_fixture())


if __name__ == "__main__":
    main()
