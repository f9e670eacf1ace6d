#!/usr/bin/env python3
"""What a window shows, from its xwd dump (`xwd -id WINDOW -silent`).

  xwd_picture.py FILE text-rows     the text screen's rows (0-24) with lit pixels
  xwd_picture.py FILE colour        the most common colour, as R,G,B

The machine's 640 x 400 picture lies in the window scaled with its aspect
kept and centred; a text row is 16 of its pixel rows.
"""
import collections
import struct
import sys

PICTURE_WIDTH, PICTURE_HEIGHT, CELL_HEIGHT = 640, 400, 16


def read_xwd(path):
    """(width, height, bytes_per_line, pixel data, byte order), 32 bits a pixel."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[0:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colours = fields[19]
    pixels = data[header_size + colours * 12:]
    if bits_per_pixel == 24:
        # Packed (a whole screen under windows of another visual): widened to 32.
        packed = b"".join(pixels[y * bytes_per_line:y * bytes_per_line + width * 3] for y in range(height))
        wide = bytearray(width * height * 4)
        at = 0 if byte_order == 0 else 1
        for c in range(3):
            wide[at + c::4] = packed[c::3]
        pixels, bytes_per_line = bytes(wide), width * 4
    elif bits_per_pixel != 32:
        raise SystemExit(f"{path}: {bits_per_pixel} bits a pixel, only 24 and 32 are read here")
    return width, height, bytes_per_line, pixels, byte_order


def rgb(pixel, byte_order):
    # LSB first: blue, green, red, pad.
    return (pixel[2], pixel[1], pixel[0]) if byte_order == 0 else (pixel[1], pixel[2], pixel[3])


def commonest(width, height, stride, pixels):
    """The commonest pixel's bytes, from every fourth pixel of every fourth row."""
    seen = collections.Counter()
    for y in range(0, height, 4):
        line = pixels[y * stride:y * stride + width * 4]
        seen.update(line[x:x + 4] for x in range(0, width * 4, 16))
    return seen.most_common(1)[0][0]


def picture_area(width, height):
    """(x, y, w, h) of the picture in the window, as the window fits it."""
    w, h = width, height
    if width * PICTURE_HEIGHT > height * PICTURE_WIDTH:
        w = height * PICTURE_WIDTH // PICTURE_HEIGHT
    else:
        h = width * PICTURE_HEIGHT // PICTURE_WIDTH
    return (width - w) // 2, (height - h) // 2, w, h


def text_rows(path):
    width, height, stride, pixels, _ = read_xwd(path)
    x0, y0, w, h = picture_area(width, height)
    background = commonest(width, height, stride, pixels)
    blank = background * w
    lit = set()
    for y in range(y0, y0 + h):
        start = y * stride + x0 * 4
        line = pixels[start:start + w * 4]
        if line == blank:
            continue
        # A pixel lit more than half way: a scale that is not whole blends a
        # row's edge into the next one's first line by half at most.
        if any(abs(line[i] - background[i % 4]) > 128 for i in range(len(line)) if i % 4 != 3):
            lit.add((y - y0) * PICTURE_HEIGHT // h // CELL_HEIGHT)
    return sorted(lit)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("text-rows", "colour"):
        raise SystemExit(__doc__)
    if sys.argv[2] == "text-rows":
        print(" ".join(str(r) for r in text_rows(sys.argv[1])))
    else:
        width, height, stride, pixels, byte_order = read_xwd(sys.argv[1])
        print(",".join(str(c) for c in rgb(commonest(width, height, stride, pixels), byte_order)))


if __name__ == "__main__":
    main()
