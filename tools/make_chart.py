#!/usr/bin/env python3
"""Writes the bundled example image, a small colour chart, as a binary PPM.

From top to bottom: a hue sweep at full saturation, a grey ramp, eight
saturated and neutral patches (red, green, blue, cyan, magenta, yellow,
white, black), a row of softer patches (skin, sky, foliage, sand and
others), then red, green and blue ramps.

    python3 tools/make_chart.py [output.ppm]     (default examples/chart.ppm)
"""
import colorsys
import os
import sys

WIDTH, HEIGHT = 192, 128

SATURATED = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255),
             (255, 0, 255), (255, 255, 0), (255, 255, 255), (0, 0, 0)]
SOFT = [(194, 150, 130), (98, 122, 157), (87, 108, 67), (214, 199, 160),
        (133, 128, 177), (103, 189, 170), (224, 163, 46), (193, 90, 99)]


def patch(row, x):
    return row[x * len(row) // WIDTH]


def pixel(x, y):
    t = x / (WIDTH - 1)
    if y < 32:
        r, g, b = colorsys.hsv_to_rgb(t * 5 / 6, 1.0, 1.0)
        return round(r * 255), round(g * 255), round(b * 255)
    if y < 56:
        v = round(t * 255)
        return v, v, v
    if y < 80:
        return patch(SATURATED, x)
    if y < 104:
        return patch(SOFT, x)
    v = round(t * 255)
    return [(v, 0, 0), (0, v, 0), (0, 0, v)][(y - 104) // 8]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "chart.ppm")
    raster = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            raster.extend(pixel(x, y))
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(raster)


if __name__ == "__main__":
    main()
