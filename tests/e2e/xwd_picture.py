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
    with open(path, "rb") as f:
        data = f.read()
    header_size = struct.unpack(">I", data[0:4])[0]
    fields = struct.unpack(">25I", data[0:100])
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colours = fields[19]
    if bits_per_pixel != 32:
        raise SystemExit(f"{path}: {bits_per_pixel} bits a pixel, only 32 are read here")
    start = header_size + colours * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        row = []
        for x in range(width):
            b0, b1, b2, b3 = line[x * 4:x * 4 + 4]
            # LSB first: blue, green, red, pad.
            row.append((b2, b1, b0) if byte_order == 0 else (b1, b2, b3))
        rows.append(row)
    return width, height, rows


def picture_area(width, height):
    """(x, y, w, h) of the picture in the window, as the window fits it."""
    w, h = width, height
    if width * PICTURE_HEIGHT > height * PICTURE_WIDTH:
        w = height * PICTURE_WIDTH // PICTURE_HEIGHT
    else:
        h = width * PICTURE_HEIGHT // PICTURE_WIDTH
    return (width - w) // 2, (height - h) // 2, w, h


def text_rows(path):
    width, height, rows = read_xwd(path)
    x0, y0, w, h = picture_area(width, height)
    background = collections.Counter(p for row in rows for p in row).most_common(1)[0][0]
    lit = set()
    for y in range(y0, y0 + h):
        row = rows[y][x0:x0 + w]
        if any(p != background for p in row):
            lit.add((y - y0) * PICTURE_HEIGHT // h // CELL_HEIGHT)
    return sorted(lit)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("text-rows", "colour"):
        raise SystemExit(__doc__)
    if sys.argv[2] == "text-rows":
        print(" ".join(str(r) for r in text_rows(sys.argv[1])))
    else:
        _, _, rows = read_xwd(sys.argv[1])
        colour = collections.Counter(p for row in rows for p in row).most_common(1)[0][0]
        print(",".join(str(c) for c in colour))


if __name__ == "__main__":
    main()
