#!/usr/bin/env python3
"""Writes code_page_tables.inc: for each single-byte code page that this
machine's iconv converts without state, the character of each byte 0x80 to
0xFF, as that iconv gives it, so that the decoder needs no iconv descriptor
(and no conversion module loaded) for these pages.

    /usr/bin/python3 message/codepages/generate_tables.py [OUTPUT]

OUTPUT defaults to code_page_tables.inc beside this script. It calls the C
library's iconv through ctypes with the names the decoder opens (as
iconvNameFor in message/textcodec.cpp gives them, then WINDOWS-N), and
decodes as the decoder does: a byte iconv refuses is U+FFFD. A page is kept
only if bytes 0x00 to 0x7F are ASCII, each byte is one character of the
Basic Multilingual Plane and every two-byte text decodes as its two bytes
apart (1255 and 1258 compose combining marks with the character before, so
iconv keeps them). The output depends on iconv alone; it is committed, and
the build never runs this. Run it again after a change of the C library and
check that the codec tests still pass.
"""

import ctypes
import os
import sys

# Single-byte Windows code page numbers worth a table: DOS, Windows, Mac,
# KOI8 and ISO-8859. Those that iconv does not convert, or not as a table
# can, are listed in the output as left to iconv.
CANDIDATES = ([437, 708, 720, 737, 775, 850, 852, 855, 857, 858] +
              list(range(860, 866 + 1)) + [869, 874] +
              list(range(1250, 1258 + 1)) + [10000, 10007, 10029] +
              [20127, 20866, 21866] + list(range(28591, 28606 + 1)))

REPLACEMENT = 0xFFFD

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
               10000: "MACINTOSH"}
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
            if rc == FAILED:
                out.append(chr(REPLACEMENT).encode("utf-8"))
                at += 1
            continue
        libc.iconv(cd, None, None, ctypes.byref(to), ctypes.byref(to_left))
        out.append(buffer.raw[:size - to_left.value])
        return b"".join(out).decode("utf-8")


def table_for(code_page):
    """The characters of bytes 0x80 to 0xFF, or why there is no table."""
    cd, name = open_page(code_page)
    if cd is None:
        return None, "no conversion"
    try:
        single = [decode(cd, bytes([b])) for b in range(256)]
        if any(single[b] != chr(b) for b in range(0x80)):
            return None, "%s: not ASCII below 0x80" % name
        if any(len(s) != 1 or ord(s) > 0xFFFF for s in single):
            return None, "%s: a byte is not one BMP character" % name
        for a in range(256):
            for b in range(256):
                if decode(cd, bytes([a, b])) != single[a] + single[b]:
                    return None, "%s: 0x%02X 0x%02X decode together" % (
                        name, a, b)
        return [ord(s) for s in single[0x80:]], name
    finally:
        libc.iconv_close(cd)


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
    out.append("// clang-format on")

    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print("%d tables, %d pages left to iconv" % (len(kept), len(left)))


if __name__ == "__main__":
    main()
