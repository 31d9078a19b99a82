#!/usr/bin/env python3
"""Writes code_page_tables.inc: tables of the code pages that this machine's
iconv converts without state, read from that iconv, so that the decoder
needs no iconv descriptor (and no conversion module loaded) for these pages.

    /usr/bin/python3 message/codepages/generate_tables.py [OUTPUT]

OUTPUT defaults to code_page_tables.inc beside this script. It calls the C
library's iconv through ctypes with the names the decoder opens (as
iconvNameFor in message/textcodec.cpp gives them, then WINDOWS-N), and
decodes as the decoder does: a byte iconv refuses is U+FFFD, and the bytes
after it are read again from the next one.

Single-byte pages: the character of each byte 0x80 to 0xFF. A page is kept
only if bytes 0x00 to 0x7F are ASCII, each byte is one character of the
Basic Multilingual Plane and every two-byte text decodes as its two bytes
apart (1255 and 1258 compose combining marks with the character before, so
iconv keeps them).

Double-byte pages: the character of each byte 0x80 to 0xFF alone, 0 for a
byte that begins pairs; the range of second bytes; and for each byte that
begins pairs, in order, the character of the pair with each second byte of
the range, 0 where iconv refuses the pair. A refused pair is U+FFFD for its
first byte, and its second byte is read again, as a character or as the
start of the next pair; a first byte at the end of the text is U+FFFD. A
pair that iconv takes and then refuses (CP949's 0xA2 0xE8) is 0xFFFF: the
decoder replaces and skips the byte after it, and where none follows, the
pair is nothing. A page is kept only if iconv decodes as that says: bytes
0x00 to 0x7F are ASCII and begin no pair, a byte that begins pairs is
U+FFFD alone, each character is one of the Basic Multilingual Plane and
none is U+0000 or U+FFFF, and every byte alone, every pair alone, every
pair followed by bytes of each kind, a text of all pairs and random texts
of characters and damage decode as the table does (EUC-JP has three-byte
characters and GB18030 four-byte ones, so iconv keeps them).

The output depends on iconv alone; it is committed, and the build never
runs this. Run it again after a change of the C library and check that the
codec tests still pass.
"""

import ctypes
import os
import random
import sys

# Single-byte Windows code page numbers worth a table: DOS, Windows, Mac,
# KOI8 and ISO-8859. Those that iconv does not convert, or not as a table
# can, are listed in the output as left to iconv.
CANDIDATES = ([437, 708, 720, 737, 775, 850, 852, 855, 857, 858] +
              list(range(860, 866 + 1)) + [869, 874] +
              list(range(1250, 1258 + 1)) + [10000, 10007, 10029] +
              [20127, 20866, 21866] + list(range(28591, 28606 + 1)))

# The code pages of East Asian texts: Shift-JIS, GBK, Unified Hangul and
# Big5 as Windows writes them, Johab and the EUC forms, GB18030.
DOUBLE_BYTE_CANDIDATES = [932, 936, 949, 950, 1361, 51932, 51936, 51949,
                          54936]

# Bytes that follow a pair in the checks: ASCII (some of it second bytes
# too), and the edges of the ranges of first bytes, second bytes and bytes
# that are characters alone in the pages above.
FOLLOWERS = [0x00, 0x30, 0x40, 0x41, 0x7F, 0x80, 0x81, 0x8E, 0x8F, 0xA0,
             0xA1, 0xC8, 0xDF, 0xE0, 0xFD, 0xFE, 0xFF]

REPLACEMENT = 0xFFFD
# The cells of pairs that iconv refuses: as two bytes apart, and as one
# sequence that iconv takes and then refuses, so that the decoder replaces
# the byte after it.
REFUSED = 0
TAKEN_AND_REFUSED = 0xFFFF

libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p,
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value


def iconv_names(code_page):
    """The names the decoder tries, in its order (see iconvNameFor)."""
    special = {20127: "ASCII", 20866: "KOI8-R", 21866: "KOI8-U",
               10000: "MACINTOSH", 51932: "EUC-JP", 51936: "GB2312",
               51949: "EUC-KR", 54936: "GB18030", 932: "CP932", 936: "GBK",
               949: "CP949", 950: "BIG5"}
    if code_page in special:
        first = special[code_page]
    elif 28591 <= code_page <= 28606:
        first = "ISO-8859-%d" % (code_page - 28590)
    else:
        first = "CP%d" % code_page
    return [first, "WINDOWS-%d" % code_page]


def open_page(code_page):
    for name in iconv_names(code_page):
        cd = libc.iconv_open(b"UTF-8", name.encode("ascii"))
        if cd is not None and cd != ctypes.c_void_p(-1).value:
            return cd, name
    return None, None


def decode(cd, data):
    """The text as the decoder makes it through iconv: from the initial
    state, each refused byte one U+FFFD, the state flushed at the end."""
    libc.iconv(cd, None, None, None, None)
    size = 64 * (len(data) + 1)
    buffer = ctypes.create_string_buffer(size)
    out = []
    at = 0
    while True:
        to = ctypes.c_char_p(ctypes.addressof(buffer))
        to_left = ctypes.c_size_t(size)
        if at < len(data):
            source = ctypes.create_string_buffer(data[at:], len(data) - at)
            start = ctypes.addressof(source)
            from_ = ctypes.c_char_p(start)
            from_left = ctypes.c_size_t(len(data) - at)
            rc = libc.iconv(cd, ctypes.byref(from_), ctypes.byref(from_left),
                            ctypes.byref(to), ctypes.byref(to_left))
            out.append(buffer.raw[:size - to_left.value])
            at = len(data) - from_left.value
            # iconv may refuse a sequence it has taken (CP949's 0xA2 0xE8):
            # then the byte after it is the one replaced and skipped, and at
            # the end of the text nothing is.
            if rc == FAILED and at < len(data):
                out.append(chr(REPLACEMENT).encode("utf-8"))
                at += 1
            continue
        libc.iconv(cd, None, None, ctypes.byref(to), ctypes.byref(to_left))
        out.append(buffer.raw[:size - to_left.value])
        return b"".join(out).decode("utf-8")


def bytes_alone(cd, name):
    """What each byte decodes to on its own, or (None, why) where bytes
    0x00 to 0x7F are not ASCII or a byte is not one BMP character."""
    alone = [decode(cd, bytes([b])) for b in range(256)]
    if any(alone[b] != chr(b) for b in range(0x80)):
        return None, "%s: not ASCII below 0x80" % name
    if any(len(s) != 1 or ord(s) > 0xFFFF for s in alone):
        return None, "%s: a byte is not one BMP character" % name
    return alone, None


def table_for(code_page):
    """The characters of bytes 0x80 to 0xFF, or why there is no table."""
    cd, name = open_page(code_page)
    if cd is None:
        return None, "no conversion"
    try:
        single, why = bytes_alone(cd, name)
        if single is None:
            return None, why
        for a in range(256):
            for b in range(256):
                if decode(cd, bytes([a, b])) != single[a] + single[b]:
                    return None, "%s: 0x%02X 0x%02X decode together" % (
                        name, a, b)
        return [ord(s) for s in single[0x80:]], name
    finally:
        libc.iconv_close(cd)


class DoubleBytePage:
    """What the decoder keeps of a double-byte page: `alone[b]` is the
    character of byte b alone, None for a byte that begins pairs; `pairs`
    maps each pair iconv decodes as one character to that character, and
    each pair iconv takes and refuses to None."""

    def __init__(self, alone, pairs):
        self.alone = alone
        self.pairs = pairs

    def decode(self, data):
        out = []
        i = 0
        while i < len(data):
            c = data[i]
            if self.alone[c] is not None:
                out.append(self.alone[c])
                i += 1
                continue
            pair = self.pairs.get((c, data[i + 1]), "") if i + 1 < len(
                data) else ""
            if pair is None:
                if i + 2 < len(data):
                    out.append(chr(REPLACEMENT))
                i += 3
            elif pair:
                out.append(pair)
                i += 2
            else:
                out.append(chr(REPLACEMENT))
                i += 1
        return "".join(out)


def first_mismatch(cd, page, texts):
    for text in texts:
        if decode(cd, text) != page.decode(text):
            return text
    return None


def random_texts(page, count):
    """Texts of ASCII, characters of one byte and of two, and damage: bytes
    at random, first bytes alone and pairs cut off at the end."""
    rng = random.Random(1)
    pairs = sorted(page.pairs)  # those taken and refused too
    firsts = sorted({a for a, _ in pairs})
    high = [b for b in range(0x80, 256) if page.alone[b] is not None]
    for _ in range(count):
        text = bytearray()
        for _ in range(rng.randint(1, 24)):
            kind = rng.randrange(10)
            if kind < 4:
                text += bytes(rng.choice(pairs))
            elif kind < 6:
                text.append(rng.randrange(0x20, 0x7F))
            elif kind < 7 and high:
                text.append(rng.choice(high))
            elif kind < 9:
                text.append(rng.randrange(256))
            else:
                text.append(rng.choice(firsts))
        yield bytes(text)


def cell(pair):
    if pair is None:
        return TAKEN_AND_REFUSED
    return ord(pair) if pair else REFUSED


def double_byte_table_for(code_page):
    """(name, alone, first, last, rows) for a double-byte page, where rows
    holds for each byte that begins pairs the characters of its pairs with
    second bytes `first` to `last`; or (None, why)."""
    cd, name = open_page(code_page)
    if cd is None:
        return None, "no conversion"
    try:
        alone, why = bytes_alone(cd, name)
        if alone is None:
            return None, why
        pairs = {}
        for a in range(256):
            for b in range(256):
                got = decode(cd, bytes([a, b]))
                if got == alone[a] + alone[b]:
                    continue
                if a < 0x80 or alone[a] != chr(REPLACEMENT) or len(got) > 1 or (
                        got and ord(got) in (REFUSED, TAKEN_AND_REFUSED)) or (
                            got and ord(got) > 0xFFFF):
                    return None, "%s: 0x%02X 0x%02X is not one pair" % (
                        name, a, b)
                # Nothing at the end of the text: a sequence taken and
                # refused.
                pairs[(a, b)] = got if got else None
        if not pairs:
            return None, "%s: no pairs" % name
        for a, _ in pairs:
            alone[a] = None
        page = DoubleBytePage(alone, pairs)

        every_pair = bytes(x for a in range(256) for b in range(256)
                           for x in (a, b))
        checks = [
            ("a text of all pairs", [every_pair]),
            ("a random text", random_texts(page, 4000)),
            ("a pair and a byte",
             (bytes([a, b, c]) for c in FOLLOWERS for a in range(256)
              for b in range(256))),
        ]
        for what, texts in checks:
            bad = first_mismatch(cd, page, texts)
            if bad is not None:
                return None, "%s: %s (%s) decodes otherwise" % (
                    name, what, bad[:8].hex(" ").upper())

        first = min(b for _, b in pairs)
        last = max(b for _, b in pairs)
        rows = []
        for a in range(0x80, 256):
            if alone[a] is None:
                rows.append((a, [cell(pairs.get((a, b), ""))
                                 for b in range(first, last + 1)]))
        cells = [0 if s is None else ord(s) for s in alone[0x80:]]
        return (name, cells, first, last, rows), None
    finally:
        libc.iconv_close(cd)


# Characters that stand as themselves in the string literals of the
# double-byte tables: letters and symbols of these pages that show as one
# character and that no text tool recomposes. Anything else (ASCII, C1,
# spaces, combining marks, compatibility ideographs, private use) is escaped.
LITERAL_RANGES = [
    (0x00A1, 0x00AC), (0x00AE, 0x017F), (0x02C6, 0x02DD), (0x0391, 0x03C9),
    (0x0401, 0x045F), (0x2010, 0x2027), (0x2030, 0x205E), (0x2100, 0x23FF),
    (0x2460, 0x26FF), (0x3001, 0x3029), (0x3030, 0x303F), (0x3041, 0x3096),
    (0x309B, 0x30FF), (0x3131, 0x318E), (0x3200, 0x33FF), (0x3400, 0x4DBF),
    (0x4E00, 0x9FFF), (0xAC00, 0xD7A3), (0xFF01, 0xFF9F), (0xFFE0, 0xFFE6),
]


def literal(cells):
    """A char16_t string literal of `cells`: each escape is followed by
    another escape or by a character that is not a hexadecimal digit."""
    out = []
    for c in cells:
        if c == REFUSED:
            out.append("\\0")
        elif any(low <= c <= high for low, high in LITERAL_RANGES):
            out.append(chr(c))
        else:
            out.append("\\x%X" % c)
    return 'u"' + "".join(out) + '"'


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "code_page_tables.inc")

    kept = []
    left = []
    for code_page in CANDIDATES:
        table, why = table_for(code_page)
        if table is None:
            left.append("//   %d (%s)" % (code_page, why))
        else:
            kept.append((code_page, why, table))

    double_kept = []
    double_left = []
    for code_page in DOUBLE_BYTE_CANDIDATES:
        table, why = double_byte_table_for(code_page)
        if table is None:
            double_left.append("//   %d (%s)" % (code_page, why))
        else:
            double_kept.append((code_page, table))

    out = []
    out.append("// Generated by message/codepages/generate_tables.py from this")
    out.append("// machine's iconv; do not edit, run it again. For each code")
    out.append("// page, by number: the iconv name it was read through and the")
    out.append("// characters of bytes 0x80 to 0xFF, U+FFFD for a byte iconv")
    out.append("// refuses. Bytes below 0x80 are ASCII in all of them.")
    out.append("// Left to iconv:")
    out.extend(left)
    out.append("// clang-format off")
    out.append("constexpr CodePageTable kCodePageTables[] = {")
    for code_page, name, table in kept:
        out.append("    {%d, {  // %s" % (code_page, name))
        for row in range(0, 128, 8):
            out.append("        " + " ".join(
                "0x%04X," % c for c in table[row:row + 8]))
        out.append("    }},")
    out.append("};")
    out.append("")
    out.append("// Double-byte pages. For each, the characters of its pairs: for")
    out.append("// each byte that begins pairs, in order, those of the pairs it")
    out.append("// makes with each second byte of the page's range, 0 where iconv")
    out.append("// refuses the pair, 0xFFFF where it takes the pair and then")
    out.append("// refuses it (the byte after the pair is lost). Then by number:")
    out.append("// the iconv name it was read through, the range of second bytes,")
    out.append("// the pairs and how many there are, and the characters of bytes")
    out.append("// 0x80 to 0xFF alone, 0 for a byte that begins pairs, U+FFFD for")
    out.append("// one iconv refuses. Bytes below 0x80 are ASCII in all of them")
    out.append("// and begin none.")
    out.append("// Left to iconv:")
    out.extend(double_left)
    size = 0
    for code_page, (name, cells, first, last, rows) in double_kept:
        width = last - first + 1
        out.append("constexpr char16_t kPairs%d[] =" % code_page)
        for a, row in rows:
            out.append("    // 0x%02X 0x%02X to 0x%02X" % (a, first, last))
            for at in range(0, width, 32):
                out.append("    " + literal(row[at:at + 32]))
        out[-1] += ";"
        out.append("static_assert(sizeof kPairs%d == (%d * %d + 1) * "
                   "sizeof(char16_t), \"one row for each first byte\");" %
                   (code_page, len(rows), width))
        size += 2 * (len(rows) * width + 1)
    out.append("constexpr DoubleByteTable kDoubleByteTables[] = {")
    for code_page, (name, cells, first, last, rows) in double_kept:
        out.append("    {%d, 0x%02X, 0x%02X, kPairs%d, %d, {  // %s" % (
            code_page, first, last, code_page, len(rows) * (last - first + 1),
            name))
        for row in range(0, 128, 8):
            out.append("        " + " ".join(
                "0x%04X," % c for c in cells[row:row + 8]))
        out.append("    }},")
    out.append("};")
    out.append("// clang-format on")

    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print("%d single-byte tables, %d pages left to iconv" % (
        len(kept), len(left)))
    print("%d double-byte tables (%d bytes of pairs), %d pages left to "
          "iconv" % (len(double_kept), size, len(double_left)))


if __name__ == "__main__":
    main()
