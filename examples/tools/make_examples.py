#!/usr/bin/env python3
"""Rebuilds the example folders that carry synthetic data.

Each example's measurements are computed by Tovik itself in forward mode
from a known model, then given 2 % Gaussian noise with a fixed seed, so the
folders can be regenerated exactly:

    python3 examples/tools/make_examples.py build/tovik
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.dirname(HERE)


def values(vals, per=10):
    return "\n".join(" ".join("%g" % v for v in vals[i:i + per]) for i in range(0, len(vals), per))


def padded_columns(first, last, cell, pads=8, growth=1.6):
    inner = [first + cell * i for i in range(int(round((last - first) / cell)) + 1)]
    left, right, w = [], [], cell
    xl, xr = first, last
    for _ in range(pads):
        w *= growth
        xl -= w
        xr += w
        left.insert(0, round(xl, 3))
        right.append(round(xr, 3))
    return left + inner + right


DEPTHS = [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 5, 6, 7, 8.5, 10, 12, 15, 19,
          25, 33, 45]


def wenner(n, amax):
    return [(i + a, i + 2 * a, i, i + 3 * a) for a in range(1, amax + 1) for i in range(1, n - 3 * a + 1)]


def dipole_dipole(n, nmax, a=1):
    out = []
    for k in range(1, nmax + 1):
        for i in range(1, n + 1):
            cm, cp, pp, pm = i, i + a, i + a + k * a, i + 2 * a + k * a
            if pm > n:
                break
            out.append((pp, pm, cp, cm))
    return out


def forward(tovik, control, readings, mesh=None):
    """Transfer resistances of `readings` for the model of `control`."""
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "Tovik.in"), "w").write(control)
        if mesh:
            open(os.path.join(d, "mesh.dat"), "w").write(mesh)
        with open(os.path.join(d, "protocol.dat"), "w") as f:
            f.write("%d\n" % len(readings))
            for k, r in enumerate(readings):
                f.write("%d %d %d %d %d\n" % ((k + 1,) + tuple(r)))
        subprocess.run([tovik], cwd=d, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        lines = open(os.path.join(d, "Tovik_forward.dat")).read().split("\n")[1:]
        return [float(l.split()[5]) for l in lines if l.strip()]


def noisy(rng, values, level=0.02):
    out = []
    for v in values:
        g = math.sqrt(-2 * math.log(1 - rng.random())) * math.cos(2 * math.pi * rng.random())
        out.append(v * (1 + level * g))
    return out


def protocol(readings, *columns):
    lines = ["%d" % len(readings)]
    for k, r in enumerate(readings):
        extra = " ".join("%.6e" % c[k] for c in columns)
        lines.append("%d %d %d %d %d %s" % ((k + 1,) + tuple(r) + (extra,)))
    return "\n".join(lines) + "\n"


def write(folder, name, text):
    os.makedirs(os.path.join(EXAMPLES, folder), exist_ok=True)
    open(os.path.join(EXAMPLES, folder, name), "w").write(text)


def grid_records(xs, topo, depths):
    return "%d %d              node columns, node rows\n%s\n%s\n%s\n" % (
        len(xs), len(depths), values(xs), values(topo), values(depths))


def block_regions(xs, depths, x0, x1, y0, y1, rho):
    """Region records (element ranges) of a rectangular block on a grid."""
    ny = len(depths)
    out = []
    for c in range(len(xs) - 1):
        if xs[c] >= x0 and xs[c + 1] <= x1:
            rows = [j for j in range(ny - 1) if depths[j] >= y0 and depths[j + 1] <= y1]
            out.append("%d %d %g" % (c * (ny - 1) + rows[0] + 1, c * (ny - 1) + rows[-1] + 1, rho))
    return out


def electrodes_on_grid(xs, positions, rows=None):
    lines = ["%d                 electrodes: label, node column, node row" % len(positions)]
    for k, x in enumerate(positions):
        col = min(range(len(xs)), key=lambda i: abs(xs[i] - x)) + 1
        lines.append("%d %d %d" % (k + 1, col, rows[k] if rows else 1))
    return "\n".join(lines) + "\n"


def output_region(x0, x1, top, bottom):
    """A closed polyline around the survey area (x, depth) for the result files."""
    pts = [(x0, top), (x1, top), (x1, bottom), (x0, bottom), (x0, top)]
    return "5                  output region: the survey area (x, depth)\n" + "".join(
        "%g %g\n" % p for p in pts)


INVERSION = ("1                  inverse_type 1: regularised, linear filter\n"
             "%s                log data / reg_mode\n"
             "1.0 8 0 1.0        tolerance, max_iterations, error_mod, alpha_aniso\n"
             "0.0001 0.02 0.1 10000  a_wgt (ohm), b_wgt (relative), rho_min, rho_max (ohm-m)\n")


def topography_line(tovik, rng):
    xs = padded_columns(0, 31, 0.5)
    topo = [3.0 * math.exp(-((x - 15.5) / 6.0) ** 2) if -5 < x < 36 else 0.0 for x in xs]
    nx, ny = len(xs), len(DEPTHS)
    head = grid_records(xs, topo, DEPTHS)
    blocks = block_regions(xs, DEPTHS, 20, 26, 1, 3, 300.0)
    elec = electrodes_on_grid(xs, [float(k) for k in range(32)])
    readings = wenner(32, 8) + dipole_dipole(32, 6)
    model = ("Forward model with topography\n0 4 3.0 0 0\n" + head +
             "%d\n1 %d 100.0\n%s\n0\n" % (1 + len(blocks), (nx - 1) * (ny - 1), "\n".join(blocks)) + elec)
    data = noisy(rng, forward(tovik, model, readings))
    control = ("Inversion of a line over a hill: a resistive block under its flank\n"
               "1 4 3.0 0 0        job: inverse, grid with topography line, point sources\n" + head +
               "1                  one region: the start model\n1 %d 100.0\n" % ((nx - 1) * (ny - 1)) +
               "2 1                parameters: 2 element columns by 1 element row\n" +
               INVERSION % "1 0" + output_region(-2, 33, -4, 8) + elec)
    write("topography_line", "Tovik.in", control)
    write("topography_line", "protocol.dat", protocol(readings, data))


def difference_pair(tovik, rng):
    xs = padded_columns(0, 31, 0.5)
    nx, ny = len(xs), len(DEPTHS)
    head = grid_records(xs, [0.0] * nx, DEPTHS)
    elec = electrodes_on_grid(xs, [float(k) for k in range(32)])
    readings = wenner(32, 8) + dipole_dipole(32, 6)
    def model(rho_plume):
        blocks = block_regions(xs, DEPTHS, 10, 16, 0.5, 2.5, rho_plume) if rho_plume else []
        return ("Time-lapse state\n0 4 3.0 0 0\n" + head + "%d\n1 %d 100.0\n%s\n0\n" % (
            1 + len(blocks), (nx - 1) * (ny - 1), "\n".join(blocks)) + elec)
    r0 = forward(tovik, model(None), readings)
    r1 = forward(tovik, model(60.0), readings)
    r2 = forward(tovik, model(30.0), readings)
    base = noisy(rng, r0, 0.002)
    text = (protocol(readings, noisy(rng, r1, 0.002), base) +
            protocol(readings, noisy(rng, r2, 0.002), base))
    control = ("Time-lapse pair: a conductive plume appears and grows\n"
               "1 4 3.0 0 0        job: inverse, grid, point sources\n" + head +
               "1                  one region: the start model\n1 %d 100.0\n" % ((nx - 1) * (ny - 1)) +
               "2 1                parameters: 2 element columns by 1 element row\n" +
               ("1                  inverse_type 1: regularised, linear filter\n"
                "0 2                true data, difference regularisation\n"
                "1.0 8 0 1.0        tolerance, max_iterations, error_mod, alpha_aniso\n"
                "0.0002 0.005 -1e6 1e6  a_wgt (ohm), b_wgt (relative), rho_min, rho_max (ohm-m)\n") +
               output_region(-2, 33, 0, 8) + elec)
    write("difference_pair", "Tovik.in", control)
    write("difference_pair", "protocol.dat", text)


def triangle_borehole(tovik, rng):
    # Structured triangulation: each rectangle split into two triangles,
    # nodes numbered down the columns, oriented with y positive downwards.
    xs = padded_columns(0, 24, 1.0, pads=6)
    ys = [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5, 8, 9, 10, 12, 15, 20, 28, 40]
    ny = len(ys)
    node = lambda i, j: i * ny + j + 1
    # One parameter per triangle (a parameter may also be made of several
    # triangles, e.g. the two of each rectangle).
    elems = []
    for i in range(len(xs) - 1):
        for j in range(ny - 1):
            a, b, c, d = node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)
            elems.append((a, b, c, len(elems) + 1))
            elems.append((a, c, d, len(elems) + 1))
    def mesh_text():
        lines = ["%d %d" % (len(elems), len(xs) * ny)]
        for k, (a, b, c, q) in enumerate(elems):
            lines.append("%d %d %d %d %d 1" % (k + 1, a, b, c, q))
        k = 0
        for x in xs:
            for y in ys:
                k += 1
                lines.append("%d %g %g" % (k, x, y))
        return "\n".join(lines) + "\n"
    mesh = mesh_text()
    # Electrodes: 25 on the surface at x = 0..24, 12 in a borehole at x = 12, 1 to 7.5 m deep.
    surface = [node(xs.index(float(x)), 0) for x in range(25)]
    hole = [node(xs.index(12.0), ys.index(d)) for d in (1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 7.5)]
    elec_nodes = surface + hole
    elec = "%d                 electrodes: label, node\n" % len(elec_nodes)
    elec += "\n".join("%d %d" % (k + 1, n) for k, n in enumerate(elec_nodes)) + "\n"
    readings = wenner(25, 6) + dipole_dipole(25, 5)
    h = list(range(26, 38))
    for k in range(len(h) - 3):  # borehole Wenner-type readings
        readings.append((h[k + 1], h[k + 2], h[k], h[k + 3]))
    for s in range(1, 25, 3):  # surface current pair, borehole potential dipoles
        for k in range(0, len(h) - 1, 2):
            readings.append((h[k], h[k + 1], s, s + 1))
    # Model: a 20 ohm-m lens 3..5 m deep between x = 8 and 16 (cells by their centres).
    lens = []
    for e, (a, b, c, q) in enumerate(elems):
        i, j = (a - 1) // ny, (a - 1) % ny
        xc, yc = 0.5 * (xs[i] + xs[i + 1]), 0.5 * (ys[j] + ys[j + 1])
        if 8 < xc < 16 and 3 < yc < 5:
            lens.append(e + 1)
    regions = ["1 %d 100.0" % len(elems)] + ["%d %d 20.0" % (e, e) for e in lens]
    model = ("Forward model with a borehole\n0 3 3.0 0 0\n1.0\n%d\n%s\n0\n" % (len(regions), "\n".join(regions)) + elec)
    data = noisy(rng, forward(tovik, model, readings, mesh))
    control = ("Surface and borehole electrodes over a conductive lens (triangular mesh)\n"
               "1 3 3.0 0 0        job: inverse, triangles from mesh.dat, point sources\n"
               "1.0                mesh scale\n"
               "1                  one region: the start model\n1 %d 100.0\n" % len(elems) +
               INVERSION % "1 0" + output_region(-2, 26, 0, 10) + elec)
    write("triangle_borehole", "Tovik.in", control)
    write("triangle_borehole", "mesh.dat", mesh)
    write("triangle_borehole", "protocol.dat", protocol(readings, data))


def main():
    tovik = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tovik")
    rng = random.Random(20261221)
    topography_line(tovik, rng)
    difference_pair(tovik, rng)
    triangle_borehole(tovik, rng)


if __name__ == "__main__":
    main()
