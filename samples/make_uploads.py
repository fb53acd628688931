#!/usr/bin/env python3
"""Writes the sample uploads in samples/uploads/: a 640x480 GIF picture with
a 256-colour global table (SUNSET.GIF, LZW-compressed by this script and
checked by decoding it again), a text file and a small ZIP archive."""

import os
import struct
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "uploads")
WIDTH, HEIGHT = 640, 480


def palette():
    """A sunset: deep blue at the top through red to yellow, 256 entries."""
    out = bytearray()
    for i in range(256):
        t = i / 255
        r = int(40 + 215 * min(1, t * 1.6))
        g = int(20 + 200 * max(0, t - 0.45) / 0.55)
        b = int(120 * (1 - t) + 20)
        out += bytes((min(r, 255), min(g, 255), min(b, 255)))
    return bytes(out)


def pixels():
    """Bands of sky with a round sun in the lower half."""
    out = bytearray()
    cx, cy, r2 = WIDTH // 2, HEIGHT * 2 // 3, 90 * 90
    for y in range(HEIGHT):
        band = y * 230 // HEIGHT
        for x in range(WIDTH):
            d = (x - cx) ** 2 + (y - cy) ** 2
            out.append(255 if d < r2 else band)
    return bytes(out)


def lzw_encode(data, min_size=8):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, min_size + 1, eoi + 1

    table, size, next_code = reset()
    emit(clear, size)
    w = b""
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w], size)
        if next_code < 4000:
            table[wc] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, size, next_code = reset()
        w = bytes([c])
    emit(table[w], size)
    emit(eoi, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def lzw_decode(data, min_size=8):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    pos, out = 0, bytearray()
    size, table, prev = min_size + 1, None, None

    def read(size):
        nonlocal pos
        v = 0
        for i in range(size):
            byte = data[(pos + i) // 8]
            v |= ((byte >> ((pos + i) % 8)) & 1) << i
        pos += size
        return v

    while True:
        code = read(size)
        if code == clear:
            table = [bytes([i]) for i in range(clear)] + [b"", b""]
            size, prev = min_size + 1, None
            continue
        if code == eoi:
            return bytes(out)
        if code < len(table):
            entry = table[code]
            if prev is not None:
                table.append(prev + entry[:1])
        else:
            entry = prev + prev[:1]
            table.append(entry)
        out += entry
        prev = entry
        if len(table) == (1 << size) and size < 12:
            size += 1


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b"\x00"


def gif():
    image = pixels()
    packed = lzw_encode(image)
    assert lzw_decode(packed) == image, "LZW round trip failed"
    head = b"GIF89a" + struct.pack("<HHBBB", WIDTH, HEIGHT, 0xF7, 0, 0) + palette()
    descriptor = b"\x2C" + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
    return head + descriptor + b"\x08" + sub_blocks(packed) + b"\x3B"


def main():
    os.makedirs(HERE, exist_ok=True)
    with open(os.path.join(HERE, "SUNSET.GIF"), "wb") as f:
        f.write(gif())
    notes = ("Sample upload: a plain text file.\r\n"
             "It has a few lines, CR LF line ends, and nothing else.\r\n")
    with open(os.path.join(HERE, "NOTES.TXT"), "wb") as f:
        f.write(notes.encode("ascii"))
    stamp = (1992, 3, 7, 10, 15, 20)
    with zipfile.ZipFile(os.path.join(HERE, "TOOLS.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("README.TXT", stamp), "Tools for the sample board.\r\n")
        z.writestr(zipfile.ZipInfo("TOOL.DOC", stamp), "Nothing to see here.\r\n" * 20)


if __name__ == "__main__":
    main()
