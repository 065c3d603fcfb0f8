#!/usr/bin/env python3
"""Converts a binary 8-bit P6 file to PNG, optionally enlarged by an integer
factor (each pixel repeated), with nothing but the standard library.

    python3 tools/ppm_to_png.py in.ppm out.png [factor]
"""
import struct
import sys
import zlib


def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or int(fields[3]) != 255:
        sys.exit('%s: not an 8-bit P6 file' % path)
    w, h = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + w * h * 3]
    if len(pixels) != w * h * 3:
        sys.exit('%s: truncated' % path)
    return w, h, pixels


def chunk(kind, body):
    return (struct.pack('>I', len(body)) + kind + body +
            struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff))


def write_png(path, w, h, pixels, factor):
    rows = []
    for y in range(h):
        row = pixels[y * w * 3:(y + 1) * w * 3]
        wide = b''.join(row[x * 3:x * 3 + 3] * factor for x in range(w))
        rows.extend([b'\0' + wide] * factor)
    ihdr = struct.pack('>IIBBBBB', w * factor, h * factor, 8, 2, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
                chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    factor = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    w, h, pixels = read_ppm(sys.argv[1])
    write_png(sys.argv[2], w, h, pixels, factor)


if __name__ == '__main__':
    main()
