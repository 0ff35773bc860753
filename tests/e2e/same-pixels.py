#!/usr/bin/python3
"""Exits 0 when the two image files hold the same size and the same RGBA pixels."""
import sys

import gi

gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf  # noqa: E402


def rgba(file):
    image = GdkPixbuf.Pixbuf.new_from_file(file)
    if not image.get_has_alpha():
        image = image.add_alpha(False, 0, 0, 0)
    rows = image.get_pixels()
    stride, width = image.get_rowstride(), image.get_width()
    pixels = b''.join(rows[y * stride:y * stride + width * 4] for y in range(image.get_height()))
    return image.get_width(), image.get_height(), pixels


first, second = rgba(sys.argv[1]), rgba(sys.argv[2])
if first != second:
    what = 'the pixels differ' if first[:2] == second[:2] else 'the sizes differ'
    print(f'{sys.argv[1]} is {first[0]}x{first[1]}, {sys.argv[2]} is {second[0]}x{second[1]}: {what}')
    sys.exit(1)
