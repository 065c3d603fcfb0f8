#!/usr/bin/env python3
"""Builds the program's curve data set from measured reference data.

    python3 tools/make_curves.py REFERENCE_DATA_DIR [OUT_DIR]

REFERENCE_DATA_DIR holds the tab-separated measurement files (one `#` header
block, a line of column names, then one sample per line). OUT_DIR defaults to
`curves/` in the source tree (beside `tools/`). Every curve file is written
there; files of the same name are overwritten, nothing else is touched. The
pictures of the files, OUT_DIR/pictures/, are drawn by curvetool plot from
the files as written (tools/make_pictures.sh).

What is done to the measurements:

* Resampling. Every wavelength curve is sampled at the grid 380 + 10 k nm
  (the grid the curve products assume), at the grid points that lie inside
  the measured span, by linear interpolation between the two neighbouring
  measured points. Log sensitivities are interpolated in log10 (so the linear
  curve is piecewise exponential between the points, as it is drawn on a
  datasheet), densities in density, transmittances in percent. Tables that
  already lie on the grid are copied, not interpolated.
* Conversions. Log sensitivities become linear as 10^value. Filter
  transmittance percentages become fractions (value / 100). Dye densities are
  kept as densities: the dye stage builds its weighting curves from them.
* Outside the measured span a film is taken to be insensitive and a filter
  opaque, i.e. 0. Files simply end where the measurement ends (the curve
  products treat everything outside a curve's span as 0); only the print-film
  layers, whose three channels must share one set of wavelengths, carry
  explicit zeros on the common grid outside each layer's own span.
* Scaling (relative sensitivities have no unit):
  - print-film layers: each layer is first normalised to a peak of 1, then the
    three layers get the factors s that make the film colour matrix (row i =
    the three layers at layer i's peak sample) map white to white: M s = w 1,
    with w just below 1 so that rounding never pushes white above 1.
  - negative sensitivities: each is normalised to a peak of 1, then scaled so
    that a white pixel through the whole pipeline (modelled below) does not
    clip: the panchromatic stock fills both the red and the green record, so
    one factor brings the larger of those two to w; the orthochromatic stock
    fills the blue record, and its factor puts blue at the mean of red and
    green, the nearest to neutral that two factors allow.

The pipeline model repeats the program's arithmetic: the colour-matching
functions fitted into [0, 1] per channel, pixel spectrum r*xbar + g*ybar +
b*zbar, products aligned on the grid by the first wavelength of the right
curve (0 outside it), the separation filters with gain 3, the sensitivities,
and the weighting with the colour-matching functions divided by the sum of
xbar. It prints what a white and a mid-grey 8-bit pixel become.

Python 3 standard library only.
"""

import math
import os
import sys

GRID_START = 380.0
GRID_STEP = 10.0
MAX_SAMPLES = 128
# Just below 1: white is meant to reach the top of the range, never pass it.
WHITE_TARGET = 1.0 - 1e-6
FILTER_GAIN = 3.0
DIGITS = 8  # significant digits written for every y value


# ---------------------------------------------------------------- reading

def read_table(path):
    """Returns (comment lines, column names, rows of floats)."""
    comments, names, rows = [], None, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                comments.append(line[1:].strip())
            elif names is None:
                names = line.split("\t")
            else:
                rows.append([float(v) for v in line.split("\t")])
    return comments, names, rows


def column(rows, k):
    """(x, y) pairs from column 0 and column k."""
    return [(r[0], r[k]) for r in rows]


# ------------------------------------------------------------- resampling

def grid_inside(points):
    """Grid wavelengths within the measured span of `points`."""
    lo, hi = points[0][0], points[-1][0]
    k0 = math.ceil((lo - GRID_START) / GRID_STEP - 1e-9)
    k1 = math.floor((hi - GRID_START) / GRID_STEP + 1e-9)
    return [GRID_START + GRID_STEP * k for k in range(k0, k1 + 1)]


def interpolate(points, x):
    """Linear interpolation in a list of (x, y) sorted by x; x inside the span."""
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        if x0 <= x <= x1:
            if x1 == x0:
                return y0
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    if abs(x - points[0][0]) < 1e-9:
        return points[0][1]
    if abs(x - points[-1][0]) < 1e-9:
        return points[-1][1]
    raise ValueError("%g lies outside the measured span" % x)


def resample(points, xs):
    return [(x, interpolate(points, x)) for x in xs]


def on_grid(x):
    k = (x - GRID_START) / GRID_STEP
    return abs(k - round(k)) < 1e-9


# ------------------------------------------------------------- conversions

def delog(points):
    return [(x, 10.0 ** y) for x, y in points]


def scaled(points, factor):
    return [(x, y * factor) for x, y in points]


def peak(points):
    return max(y for _, y in points)


def normalised(points):
    return scaled(points, 1.0 / peak(points))


def padded(points, xs):
    """`points` on the wavelengths `xs`, 0 where `points` has no sample."""
    have = {round(x): y for x, y in points}
    return [(x, have.get(round(x), 0.0)) for x in xs]


# ----------------------------------------------------- model of the program

def mult_ch(left, right):
    """Left y values times right, aligned by the right curve's first x."""
    steps = int(right[0][0] - GRID_START)  # truncated toward zero, as in C++
    offset = abs(steps) // 10 * (1 if steps >= 0 else -1)
    out = []
    for i, y in enumerate(left):
        k = i - offset
        out.append(y * right[k][1] if 0 <= k < len(right) else 0.0)
    return out


def fit_unit(points):
    """fit_y(1, 0) as the program does it: extremes start at max 0, min 1."""
    hi, lo = 0.0, 1.0
    for _, y in points:
        if y > hi:
            hi = y
        if y < lo:
            lo = y
    f = 1.0 / (hi - lo)
    return [(x, (y - lo) * f) for x, y in points]


def peak_index(points):
    best = 0
    for i, (_, y) in enumerate(points):
        if y > points[best][1]:
            best = i
    return best


def film_matrix(film):
    idx = [peak_index(ch) for ch in film]
    return [[film[j][idx[i]][1] for j in range(3)] for i in range(3)]


def solve3(m, v):
    """Solves m s = v for 3x3 m (Gaussian elimination, partial pivoting)."""
    a = [row[:] + [v[i]] for i, row in enumerate(m)]
    for c in range(3):
        p = max(range(c, 3), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        for r in range(3):
            if r != c:
                f = a[r][c] / a[c][c]
                a[r] = [a[r][k] - f * a[c][k] for k in range(4)]
    return [a[i][3] / a[i][i] for i in range(3)]


def quantise8(v):
    v = min(1.0, max(0.0, v))
    return int(v * 255 + 0.5) / 255.0


class Model:
    """The program's pipeline for one pixel of an 8-bit image."""

    def __init__(self, xyz, wr, film, ss):
        self.cmf = [fit_unit(ch) for ch in xyz]
        self.wr = wr
        self.mat = film_matrix(film)
        self.ss = ss
        self.xbar_sum = sum(y for _, y in self.cmf[0])

    def records(self, pix):
        m = self.mat
        p = [quantise8(m[i][0] * pix[0] + m[i][1] * pix[1] + m[i][2] * pix[2])
             for i in range(3)]
        spectrum = [p[0] * xb + p[1] * yb + p[2] * zb for (_, xb), (_, yb), (_, zb)
                in zip(*self.cmf)]
        red = mult_ch(mult_ch(spectrum, self.wr[1]), self.wr[2])
        green = mult_ch(spectrum, self.wr[0])
        blue = mult_ch(spectrum, self.wr[1])
        return [[FILTER_GAIN * y for y in rec] for rec in (red, green, blue)]

    def output(self, pix, ss=None):
        ss = ss or self.ss
        out = []
        for c, rec in enumerate(self.records(pix)):
            rec = mult_ch(mult_ch(rec, ss[c]), self.cmf[c])
            out.append(sum(rec) / self.xbar_sum)
        return out


# ------------------------------------------------------------------ writing

def fmt(v):
    return "%.*g" % (DIGITS, v)


def fmt_x(x):
    return "%d" % round(x) if abs(x - round(x)) < 1e-9 else "%.10g" % x


def write_curve(path, points):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for x, y in points:
            f.write("%s\t%s\n" % (fmt_x(x), fmt(y)))


def read_back(path):
    with open(path, encoding="ascii") as f:
        nums = [float(t) for t in f.read().split()]
    return list(zip(nums[0::2], nums[1::2]))


# -------------------------------------------------------------------- build

def log_sensitivity(data, name):
    """Measured points (linear) and the linear curve on the grid."""
    _, _, rows = read_table(os.path.join(data, name))
    logs = column(rows, 1)
    return delog(logs), delog(resample(logs, grid_inside(logs)))


def build(data, out):
    def path(rel):
        return os.path.join(out, rel)

    # Colour-matching functions: already on the grid, 380-780 nm.
    _, _, rows = read_table(os.path.join(data, "cie1931_2deg_10nm.tsv"))
    xyz = [column(rows, k) for k in (1, 2, 3)]
    assert xyz[0][0][0] == GRID_START and all(on_grid(x) for x, _ in xyz[0])

    # Separation filters: on the grid, percent to fraction.
    _, _, rows = read_table(os.path.join(data, "gelatin_filters_transmittance_10nm.tsv"))
    wr = [scaled(column(rows, k), 0.01) for k in (1, 2, 3)]

    # Print-film layers: linear, one common grid, white-preserving matrix.
    film_grid = []
    for layer in ("red", "green", "blue"):
        _, grid = log_sensitivity(data, "colour_print_film_%s_layer_log_sensitivity.tsv" % layer)
        film_grid.append(grid)
    common = sorted({x for ch in film_grid for x, _ in ch})
    film_peaks = [peak(ch) for ch in film_grid]
    film_unit = [padded(normalised(ch), common) for ch in film_grid]
    film_scale = solve3(film_matrix(film_unit), [WHITE_TARGET] * 3)
    film = [scaled(ch, s) for ch, s in zip(film_unit, film_scale)]

    # Dyes: densities on the grid points inside all three measured spans.
    dye_raw = []
    for dye in ("cyan", "magenta", "yellow"):
        _, _, rows = read_table(os.path.join(data, "three_strip_print_dye_%s_density.tsv" % dye))
        dye_raw.append(column(rows, 1))
    lo = max(ch[0][0] for ch in dye_raw)
    hi = min(ch[-1][0] for ch in dye_raw)
    dye_grid = grid_inside([(lo, 0), (hi, 0)])
    dyes = [resample(ch, dye_grid) for ch in dye_raw]

    # Characteristic curve of the panchromatic negative, every 0.1 log exposure.
    _, _, rows = read_table(os.path.join(data, "bw_negative_panchromatic_characteristic_dev6.tsv"))
    hd_raw = column(rows, 1)
    k0 = math.ceil(hd_raw[0][0] * 10 - 1e-9)
    k1 = math.floor(hd_raw[-1][0] * 10 + 1e-9)
    hd = resample(hd_raw, [k / 10.0 for k in range(k0, k1 + 1)])

    # Negative sensitivities, normalised, then scaled by the pipeline model.
    _, pan = log_sensitivity(data, "bw_negative_panchromatic_log_sensitivity.tsv")
    _, ortho = log_sensitivity(data, "bw_negative_orthochromatic_log_sensitivity.tsv")
    pan_peak, ortho_peak = peak(pan), peak(ortho)
    pan, ortho = normalised(pan), normalised(ortho)
    model = Model(xyz, wr, film, [pan, pan, ortho])
    unit_white = model.output([1.0, 1.0, 1.0])
    pan_scale = WHITE_TARGET / max(unit_white[0], unit_white[1])
    ortho_scale = pan_scale * (unit_white[0] + unit_white[1]) / 2.0 / unit_white[2]
    pan, ortho = scaled(pan, pan_scale), scaled(ortho, ortho_scale)

    files = {
        "wratten/green61.cv": wr[0],
        "wratten/magenta32.cv": wr[1],
        "wratten/yellow12.cv": wr[2],
        "kodak2393/red_bw.jpg.cv": film[0],
        "kodak2393/green_bw.jpg.cv": film[1],
        "kodak2393/blue_bw.jpg.cv": film[2],
        "dyes/cyan.jpg.cv": dyes[0],
        "dyes/mag.jpg.cv": dyes[1],
        "dyes/yel.jpg.cv": dyes[2],
        "filmss/hd.jpg.cv": hd,
        "xyz_functions/xbar.match": xyz[0],
        "xyz_functions/ybar.match": xyz[1],
        "xyz_functions/zbar.match": xyz[2],
        "filmss/doubleX.jpg.cv": pan,
        "filmss/ortho_ilford.jpg.cv": ortho,
    }
    for rel, pts in files.items():
        assert len(pts) <= MAX_SAMPLES, rel
        write_curve(path(rel), pts)

    # Everything below uses the files as written, rounding included.
    got = {rel: read_back(path(rel)) for rel in files}

    def cset(a, b, c):
        return [got[a], got[b], got[c]]

    film_w = cset("kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv",
                  "kodak2393/blue_bw.jpg.cv")
    model = Model(cset("xyz_functions/xbar.match", "xyz_functions/ybar.match",
                       "xyz_functions/zbar.match"),
                  cset("wratten/green61.cv", "wratten/magenta32.cv", "wratten/yellow12.cv"),
                  film_w,
                  cset("filmss/doubleX.jpg.cv", "filmss/doubleX.jpg.cv",
                       "filmss/ortho_ilford.jpg.cv"))

    report(model, film_scale, film_peaks, pan_scale, pan_peak, ortho_scale, ortho_peak,
           unit_white)


def report(model, film_scale, film_peaks, pan_scale, pan_peak, ortho_scale, ortho_peak,
           unit_white):
    print("film matrix (rows: red, green, blue layer peak):")
    for row in model.mat:
        print("  %s   row sum %.9f" % ("  ".join("%.6f" % v for v in row), sum(row)))
    print("film layer factors after peak normalisation: %s"
          % ", ".join("%.6f" % s for s in film_scale))
    print("panchromatic: peak %.6g, factor %.6g; orthochromatic: peak %.6g, factor %.6g"
          % (pan_peak, pan_scale, ortho_peak, ortho_scale))
    print("white with unit-peak sensitivities: %s" % ", ".join("%.6f" % v for v in unit_white))
    for name, v in (("white 255", 1.0), ("mid-grey 128", 128 / 255.0),
                    ("grey 64", 64 / 255.0), ("black", 0.0)):
        out = model.output([v, v, v])
        print("%-13s -> %s   8-bit %s" % (name, ", ".join("%.6f" % c for c in out),
                                          " ".join(str(int(quantise8(c) * 255 + 0.5))
                                                   for c in out)))
    for name, pix in (("red", [1, 0, 0]), ("green", [0, 1, 0]), ("blue", [0, 0, 1])):
        out = model.output(pix)
        print("%-13s -> %s" % (name, ", ".join("%.6f" % c for c in out)))


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: make_curves.py REFERENCE_DATA_DIR [OUT_DIR]\n")
        return 2
    data = argv[1]
    out = argv[2] if len(argv) == 3 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "curves")
    build(data, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
