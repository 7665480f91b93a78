#!/usr/bin/env python3
"""Forward accuracy on real ground, measured by running tovik binaries.

Usage: measure_accuracy.py WORK_DIR TOVIK [TOVIK ...]

Each case writes small run folders under WORK_DIR, runs every given tovik
binary in forward mode and compares the transfer resistances (R, ohm) and
apparent resistivities with a reference: the half-space formula for uniform
ground, or a no-removal run on a mesh of 1/16 m cells for contacts and
patchy models (the mesh error falls at second order, so that reference is
good to about 0.05 %). It prints one line per case and binary. Nothing here
is part of the test suite: the tests hold the same physics on smaller
meshes; this script gives the figures quoted in docs/choosing.md.
"""
import math
import os
import random
import statistics
import subprocess
import sys


# ----------------------------------------------------------------- meshes

def padded(core, num_pad, growth, low=True, high=True):
    """Node positions: the core list, then padding cells growing outwards."""
    step_low = core[1] - core[0]
    step_high = core[-1] - core[-2]
    out = list(core)
    if low:
        d, x, left = step_low, core[0], []
        for _ in range(num_pad):
            d *= growth
            x -= d
            left.append(x)
        out = left[::-1] + out
    if high:
        d, x = step_high, core[-1]
        for _ in range(num_pad):
            d *= growth
            x += d
            out.append(x)
    return out


def arange(a, b, step):
    n = int(round((b - a) / step))
    return [a + i * step for i in range(n + 1)]


def survey_grid(first, last, cell, depth_fine, pad_factor=3.0):
    """Columns: cells of `cell` m from first to last, padding out to about
    pad_factor line lengths each side; rows: `cell` m to depth_fine, then
    growing by 1.15 down to about the padding depth."""
    length = last - first
    core = arange(first, last, cell)
    xs = list(core)
    d = cell
    while xs[0] > first - pad_factor * length:
        d *= 1.4
        xs.insert(0, xs[0] - d)
    d = cell
    while xs[-1] < last + pad_factor * length:
        d *= 1.4
        xs.append(xs[-1] + d)
    ys = arange(0.0, depth_fine, cell)
    d = cell
    while ys[-1] < pad_factor * length:
        d *= 1.15 if d < 2.0 else 1.4
        ys.append(ys[-1] + d)
    return xs, ys


# --------------------------------------------------------------- run folder

def fmt(v):
    return "%.10g" % v


def lines_of(values, per=10):
    return "\n".join(" ".join(fmt(v) for v in values[i:i + per]) for i in range(0, len(values), per)) + "\n"


def write_grid_run(folder, xs, ys, topo, rho_of, electrodes, readings, singular, triangles=False,
                   node_one_at=None):
    """rho_of(xc, depth_c) gives the resistivity of the cell with centroid
    (xc, depth below the column's surface). electrodes: (x, depth) on grid
    nodes. With triangles, every cell is split in two and written as
    mesh.dat; node_one_at = electrode index whose node becomes node 1."""
    os.makedirs(folder, exist_ok=True)
    nx, ny = len(xs), len(ys)

    def col_of(x):
        return min(range(nx), key=lambda i: abs(xs[i] - x)) + 1

    def row_of(d):
        return min(range(ny), key=lambda j: abs(ys[j] - d)) + 1

    cells = []
    for i in range(1, nx):
        for j in range(1, ny):
            xc = 0.5 * (xs[i - 1] + xs[i])
            dc = 0.5 * (ys[j - 1] + ys[j])
            cells.append(rho_of(xc, dc))
    elec_cr = [(col_of(x), row_of(d)) for (x, d) in electrodes]
    with open(os.path.join(folder, "protocol.dat"), "w") as f:
        f.write("%d\n" % len(readings))
        for k, (pp, pm, cp, cm) in enumerate(readings, 1):
            f.write("%d %d %d %d %d\n" % (k, pp, pm, cp, cm))
    if not triangles:
        with open(os.path.join(folder, "start.dat"), "w") as f:
            for r in cells:
                f.write("0 0 %s\n" % fmt(r))
        s = "Accuracy case\n0 4 3.0 %d 0\n%d %d\n" % (singular, nx, ny)
        s += lines_of(xs) + lines_of(topo) + lines_of(ys)
        s += "0\nstart.dat\n0\n%d\n" % len(electrodes)
        for k, (c, r) in enumerate(elec_cr, 1):
            s += "%d %d %d\n" % (k, c, r)
        with open(os.path.join(folder, "Tovik.in"), "w") as f:
            f.write(s)
        return
    # Triangles: node (i, j) = (i-1) ny + j, optionally renumbered.
    def node(i, j):
        return (i - 1) * ny + j
    numnp = nx * ny
    perm = list(range(numnp + 1))
    if node_one_at is not None:
        c, r = elec_cr[node_one_at]
        n = node(c, r)
        perm[1], perm[n] = n, 1
    tris = []
    e = 0
    for i in range(1, nx):
        for j in range(1, ny):
            tl, tr, br, bl = node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)
            tris.append((tl, tr, br, cells[e]))
            tris.append((tl, br, bl, cells[e]))
            e += 1
    with open(os.path.join(folder, "mesh.dat"), "w") as f:
        f.write("%d %d\n" % (len(tris), numnp))
        for k, (a, b, c, _) in enumerate(tris, 1):
            f.write("%d %d %d %d 0 1\n" % (k, perm[a], perm[b], perm[c]))
        coords = [None] * (numnp + 1)
        for i in range(1, nx + 1):
            for j in range(1, ny + 1):
                coords[perm[node(i, j)]] = (xs[i - 1], ys[j - 1] - topo[i - 1])
        for n in range(1, numnp + 1):
            f.write("%d %s %s\n" % (n, fmt(coords[n][0]), fmt(coords[n][1])))
    with open(os.path.join(folder, "start.dat"), "w") as f:
        for (_, _, _, r) in tris:
            f.write("0 0 %s\n" % fmt(r))
    s = "Accuracy case\n0 3 3.0 %d 0\n1.0\n0\nstart.dat\n0\n%d\n" % (singular, len(electrodes))
    for k, (c, r) in enumerate(elec_cr, 1):
        s += "%d %d\n" % (k, perm[node(c, r)])
    with open(os.path.join(folder, "Tovik.in"), "w") as f:
        f.write(s)


def run(binary, folder):
    for name in ("Tovik_forward.dat",):
        p = os.path.join(folder, name)
        if os.path.exists(p):
            os.remove(p)
    subprocess.run([binary], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, env=dict(os.environ, OMP_NUM_THREADS="4"))
    r, rho = [], []
    with open(os.path.join(folder, "Tovik_forward.dat")) as f:
        next(f)
        for line in f:
            v = line.split()
            r.append(float(v[5]))
            rho.append(float(v[6]) if "*" not in v[6] else float("nan"))
    log = open(os.path.join(folder, "Tovik.out")).read()
    return r, rho, log


# ---------------------------------------------------------------- readings

def wenner_dd(n, max_a=6, max_n=6):
    """(P+, P-, C+, C-) labels: Wenner a = 1..max_a, dipole-dipole a = 1, n = 1..max_n."""
    out = []
    for a in range(1, max_a + 1):
        for i in range(1, n - 3 * a + 1):
            out.append((i + a, i + 2 * a, i, i + 3 * a))
    for m in range(1, max_n + 1):
        for i in range(1, n - m - 1):
            out.append((i + m + 1, i + m + 2, i + 1, i))
    return out


def errors(values, reference):
    return [abs(v / r - 1.0) for v, r in zip(values, reference)]


def summary(label, errs):
    print("  %-58s median %7.3f %%  max %7.3f %%" % (label, 100 * statistics.median(errs), 100 * max(errs)))


# -------------------------------------------------------------- half-space

def half_space_r(elec, rd, rho, y0, slope):
    """R over a uniform half-space below the line y = y0 + slope x (y down)."""
    th = math.atan(slope)

    def level(p):
        dx, dy = p[0], p[1] - y0
        return (dx * math.cos(th) + dy * math.sin(th), -dx * math.sin(th) + dy * math.cos(th))

    def v(p, c):
        a, b = level(p), level(c)
        return rho / (4 * math.pi) * (1 / math.hypot(a[0] - b[0], a[1] - b[1]) +
                                      1 / math.hypot(a[0] - b[0], a[1] + b[1]))
    pp, pm, cp, cm = (elec[k - 1] for k in rd)
    return v(pp, cp) - v(pp, cm) - v(pm, cp) + v(pm, cm)


# ------------------------------------------------------------------- cases

def case_dyke(work, binaries):
    """Outcropping 10 ohm-m dyke from x = 10 to 13 in 100 ohm-m, 24 electrodes
    at 1 m, contacts through electrodes 11 and 14; 0.5 m cells against a
    no-removal reference on 1/16 m cells."""
    print("Dyke, 0.5 m nodes (readings with a current electrode on a contact / all)")
    rho = lambda x, d: 10.0 if 10.0 < x < 13.0 else 100.0
    n = 24
    elec = [(float(i), 0.0) for i in range(n)]
    rd = wenner_dd(n)
    xs_f, ys_f = survey_grid(0, n - 1, 1.0 / 16, 4.0, pad_factor=2.0)
    ref_dir = os.path.join(work, "dyke_ref")
    write_grid_run(ref_dir, xs_f, ys_f, [0.0] * len(xs_f), rho, elec, rd, 0)
    ref, _, _ = run(binaries[-1], ref_dir)
    contact = [k for k, q in enumerate(rd) if q[2] in (11, 14) or q[3] in (11, 14)]
    xs, ys = survey_grid(0, n - 1, 0.5, 2.0)
    for singular in (0, 1):
        folder = os.path.join(work, "dyke_%d" % singular)
        write_grid_run(folder, xs, ys, [0.0] * len(xs), rho, elec, rd, singular)
        for b in binaries:
            r, _, _ = run(b, folder)
            e = errors(r, ref)
            summary("%s removal %d, current on contact" % (os.path.basename(b), singular), [e[k] for k in contact])
            summary("%s removal %d, all readings" % (os.path.basename(b), singular), e)


def case_patchy(work, binaries):
    """Patchy 50..200 ohm-m model: 1 m x 0.5 m patches near the surface,
    2 m x 1 m below 2 m; 0.25 m cells against 1/16 m no-removal."""
    print("Patchy 50-200 ohm-m model, 0.25 m nodes")
    rng = random.Random(7)
    values = {}

    def rho(x, d):
        if d < 2.0:
            key = (math.floor(x), math.floor(d / 0.5))
        else:
            key = (1000 + math.floor(x / 2.0), 1000 + math.floor(d))
        if x < 0 or x > 23 or d > 8:
            return 100.0
        if key not in values:
            values[key] = math.exp(rng.uniform(math.log(50), math.log(200)))
        return values[key]
    n = 24
    elec = [(float(i), 0.0) for i in range(n)]
    rd = wenner_dd(n)
    xs_f, ys_f = survey_grid(0, n - 1, 1.0 / 16, 4.0, pad_factor=2.0)
    ref_dir = os.path.join(work, "patchy_ref")
    write_grid_run(ref_dir, xs_f, ys_f, [0.0] * len(xs_f), rho, elec, rd, 0)
    ref, _, _ = run(binaries[-1], ref_dir)
    xs, ys = survey_grid(0, n - 1, 0.25, 2.0)
    for singular in (0, 1):
        folder = os.path.join(work, "patchy_%d" % singular)
        write_grid_run(folder, xs, ys, [0.0] * len(xs), rho, elec, rd, singular)
        for b in binaries:
            r, _, _ = run(b, folder)
            summary("%s removal %d" % (os.path.basename(b), singular), errors(r, ref))


def case_reciprocity(work, binaries):
    """Readings and their reciprocals on the dyke model, grid and triangles."""
    print("Reciprocity on the dyke, 0.5 m nodes (|R - R_reciprocal| / |R|)")
    rho = lambda x, d: 10.0 if 10.0 < x < 13.0 else 100.0
    n = 24
    elec = [(float(i), 0.0) for i in range(n)]
    base = wenner_dd(n, 4, 4)
    rd = []
    for (pp, pm, cp, cm) in base:
        rd.append((pp, pm, cp, cm))
        rd.append((cp, cm, pp, pm))
    xs, ys = survey_grid(0, n - 1, 0.5, 2.0)
    for tri in (False, True):
        for singular in (0, 1):
            folder = os.path.join(work, "recip_%d_%d" % (tri, singular))
            write_grid_run(folder, xs, ys, [0.0] * len(xs), rho, elec, rd, singular, triangles=tri)
            for b in binaries:
                r, _, _ = run(b, folder)
                e = [abs(r[k] - r[k + 1]) / abs(r[k]) for k in range(0, len(r), 2)]
                summary("%s %s removal %d" % (os.path.basename(b), "triangles" if tri else "grid", singular), e)


def case_lifted(work, binaries):
    """The bundled forward example with its topography at 0 and at 100 m."""
    print("Flat ground lifted 100 m (bundled forward example): largest relative change of R and rho_a")
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "..", "examples", "forward_line")
    text = open(os.path.join(src, "Tovik.in")).read()
    for singular in (1, 0):
        t = text.replace("0 4 3.0 1 0", "0 4 3.0 %d 0" % singular, 1)
        for b in binaries:
            out = {}
            for z in (0, 100):
                folder = os.path.join(work, "lift_%d_%d" % (singular, z))
                os.makedirs(folder, exist_ok=True)
                open(os.path.join(folder, "Tovik.in"), "w").write(t.replace("79*0 ", "79*%d " % z, 1))
                open(os.path.join(folder, "protocol.dat"), "w").write(open(os.path.join(src, "protocol.dat")).read())
                out[z] = run(b, folder)
            dr = max(abs(a / c - 1) for a, c in zip(out[100][0], out[0][0]))
            drho = max(abs(a / c - 1) for a, c in zip(out[100][1], out[0][1]))
            print("  %-30s removal %d: R %.2e, rho_a %.2e (rho_a range at 100 m %.1f..%.1f)" %
                  (os.path.basename(b), singular, dr, drho, min(out[100][1]), max(out[100][1])))


def case_inclined(work, binaries):
    """Uniform 100 ohm-m under a plane rising at 0.2 (11.3 degrees), 24
    electrodes on it, against the tilted half-space formula."""
    print("Inclined plane (slope 0.2), uniform 100 ohm-m, 0.5 m nodes: R against the half-space formula")
    n = 24
    slope = -0.2  # y down: elevation rises with x
    xs, ys = survey_grid(0, n - 1, 0.5, 2.0)
    topo = [-slope * x for x in xs]
    elec = [(float(i), 0.0) for i in range(n)]
    elec_xy = [(x, slope * x) for (x, _) in elec]
    rd = wenner_dd(n)
    ref = [half_space_r(elec_xy, q, 100.0, 0.0, slope) for q in rd]
    for singular in (1, 0):
        folder = os.path.join(work, "incl_%d" % singular)
        write_grid_run(folder, xs, ys, topo, lambda x, d: 100.0, elec, rd, singular)
        for b in binaries:
            r, rho, log = run(b, folder)
            summary("%s removal %d, R" % (os.path.basename(b), singular), errors(r, ref))
            summary("%s removal %d, rho_a against 100" % (os.path.basename(b), singular),
                    [abs(v / 100 - 1) for v in rho])


def case_node_one(work, binaries):
    """Triangles (grid cells split), uniform 100 ohm-m; node 1 at electrode 12
    or in the far corner; no removal and removal."""
    print("Triangles, node 1 at an electrode / in the corner: rho_a against 100")
    n = 24
    xs, ys = survey_grid(0, n - 1, 0.5, 2.0)
    elec = [(float(i), 0.0) for i in range(n)]
    rd = wenner_dd(n)
    for where in (11, None):
        for singular in (0, 1):
            folder = os.path.join(work, "node1_%s_%d" % (where, singular))
            write_grid_run(folder, xs, ys, [0.0] * len(xs), lambda x, d: 100.0, elec, rd, singular,
                           triangles=True, node_one_at=where)
            for b in binaries:
                _, rho, _ = run(b, folder)
                summary("%s node 1 %s, removal %d" % (os.path.basename(b), "at electrode 12" if where is not None
                                                      else "in the corner", singular),
                        [abs(v / 100 - 1) for v in rho])


def case_hill(work, binaries):
    """The bundled hillslope geometry (topography_line), uniform 100 ohm-m."""
    print("Hill (bundled topography example), uniform 100 ohm-m: rho_a range, and R against a fine reference")
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "..", "examples", "topography_line")
    lines = open(os.path.join(src, "Tovik.in")).read().split("\n")
    # Forward mode: job record, drop the inverse records (patches and settings).
    head = lines[:1] + [lines[1].replace("1 4 3.0 0 0", "0 4 3.0 %d 0")]
    for singular in (0, 1):
        for b in binaries:
            folder = os.path.join(work, "hill_%d" % singular)
            os.makedirs(folder, exist_ok=True)
            text = "\n".join(lines)
            text = text.replace("1 4 3.0 0 0", "0 4 3.0 %d 0" % singular, 1)
            a = text.index("2 1                parameters")
            c = text.index("5                  output region")
            text = text[:a] + text[c:]
            open(os.path.join(folder, "Tovik.in"), "w").write(text)
            prot = open(os.path.join(src, "protocol.dat")).read().split("\n")
            out = [prot[0]] + [" ".join(l.split()[:5]) for l in prot[1:] if l.strip()]
            open(os.path.join(folder, "protocol.dat"), "w").write("\n".join(out) + "\n")
            r, rho, log = run(b, folder)
            good = [v for v in rho if v == v]
            print("  %-30s removal %d: rho_a %.1f..%.1f, above 2000: %d of %d%s" %
                  (os.path.basename(b), singular, min(good), max(good), sum(1 for v in good if v > 2000),
                   len(rho), "  [log: removal not used]" if "not plane" in log else ""))


def contact_r(elec, rd, c, rho1, rho2):
    """R over a vertical contact at x = c reaching the surface (rho1 for
    x < c, rho2 beyond), surface electrodes: the image solution."""
    def v(p, s):
        left = s[0] < c
        ri, ro = (rho1, rho2) if left else (rho2, rho1)
        k = (ro - ri) / (ro + ri)
        r = abs(p[0] - s[0])
        if (p[0] < c) == left:
            return ri / (2 * math.pi) * (1 / r + k / abs(p[0] - (2 * c - s[0])))
        return ri * (1 + k) / (2 * math.pi * r)
    pp, pm, cp, cm = (elec[q - 1] for q in rd)
    return v(pp, cp) - v(pp, cm) - v(pm, cp) + v(pm, cm)


def case_contacts(work, binaries):
    """Removal beside contrasts: walls (against the image solution), a
    dipping contact, a 1 ohm-m patch at two electrodes, a resistive block
    and two boreholes beside a contact (against a plain run on 1/16 m
    cells), on 0.5 m and 0.25 m cells. Per binary: median / largest error
    with removal and the most a reading is worse than without removal (the
    last binary's plain run); the table of docs/choosing.md."""
    print("Contacts: with removal median / max error % and most worse than without removal")
    n = 24
    line = ([(float(i), 0.0) for i in range(n)], wenner_dd(n))
    holes_el = [(6.0, float(d)) for d in range(1, 9)] + [(14.0, float(d)) for d in range(1, 9)]
    holes_rd = [(b, b + 1, a, a + 1) for a in range(1, 8) for b in range(9, 16) if abs(a - (b - 8)) <= 3]
    stair = lambda d: 11.5 + 0.5 * math.floor(d / 0.5)
    cases = [("wall 100:10", line, lambda x, d: 10.0 if x > 13 else 100.0, 4.0, (13.0, 100.0, 10.0)),
             ("wall 100:1000", line, lambda x, d: 1e3 if x > 13 else 100.0, 4.0, (13.0, 100.0, 1e3)),
             ("wall 100:10000", line, lambda x, d: 1e4 if x > 13 else 100.0, 4.0, (13.0, 100.0, 1e4)),
             ("wall 100:100000", line, lambda x, d: 1e5 if x > 13 else 100.0, 4.0, (13.0, 100.0, 1e5)),
             ("wall 100:0.1", line, lambda x, d: 0.1 if x > 13 else 100.0, 4.0, (13.0, 100.0, 0.1)),
             ("dipping 100:10", line, lambda x, d: 10.0 if x > stair(d) else 100.0, 4.0, None),
             ("dipping 100:1000", line, lambda x, d: 1e3 if x > stair(d) else 100.0, 4.0, None),
             ("patch 1 ohm-m", line, lambda x, d: 1.0 if 8.0 < x < 10.0 and d < 1.0 else 100.0, 4.0, None),
             ("block 100:10000", line, lambda x, d: 1e4 if 15.5 < x < 17.5 else 100.0, 4.0, None),
             ("boreholes 100:10", (holes_el, holes_rd), lambda x, d: 10.0 if x > 10.5 else 100.0, 8.0, None)]
    for cell in (0.5, 0.25):
        for label, (elec, rd), rho, depth, exact in cases:
            if exact:
                ref = [contact_r(elec, q, *exact) for q in rd]
            else:
                ref_dir = os.path.join(work, "contact_ref_" + label.replace(" ", "_").replace(":", "_"))
                xs_f, ys_f = survey_grid(0, n - 1, 1.0 / 16, depth, pad_factor=2.0)
                write_grid_run(ref_dir, xs_f, ys_f, [0.0] * len(xs_f), rho, elec, rd, 0)
                ref, _, _ = run(binaries[-1], ref_dir)
            xs, ys = survey_grid(0, n - 1, cell, depth)
            folder = os.path.join(work, "contact_0")
            write_grid_run(folder, xs, ys, [0.0] * len(xs), rho, elec, rd, 0)
            plain = errors(run(binaries[-1], folder)[0], ref)
            folder = os.path.join(work, "contact_1")
            write_grid_run(folder, xs, ys, [0.0] * len(xs), rho, elec, rd, 1)
            parts = ["without %.2f / %.2f" % (100 * statistics.median(plain), 100 * max(plain))]
            for b in binaries:
                e = errors(run(b, folder)[0], ref)
                parts.append("%s %.2f / %.2f / %.2f" % (os.path.basename(b), 100 * statistics.median(e),
                                                        100 * max(e), 100 * max(a - p for a, p in zip(e, plain))))
            print("  %-18s %.2f m  %s" % (label, cell, "  ".join(parts)))


def case_triangles(work, binaries):
    """Triangles (every grid cell split along its top-left to bottom-right
    diagonal), uniform 100 ohm-m, no removal, 24 electrodes at 1 m, Wenner
    and dipole-dipole: level ground, a plane at 30 degrees and a knee (level,
    then 30 degrees from x = 11.5 m), each rising and falling with x. The
    grid columns follow the ground, so the cells are sheared: on rising
    ground the split keeps the triangles acute, on falling ground every cell
    has a triangle of 120 degrees. Against the half-space formula (planes)
    or a 1/16 m grid of cells (knees); the table of docs/choosing.md."""
    print("Triangles on level, 30-degree and knee ground: median / largest error of R in %")
    n = 24
    elec = [(float(i), 0.0) for i in range(n)]
    rd = wenner_dd(n)
    t = math.tan(math.pi / 6)
    grounds = [("level", lambda x: 0.0, 0.0),
               ("plane at 30 deg, rising", lambda x: t * x, -t),
               ("plane at 30 deg, falling", lambda x: -t * x, t),
               ("knee, level then rising at 30 deg", lambda x: t * max(0.0, x - 11.5), None),
               ("knee, level then falling at 30 deg", lambda x: -t * max(0.0, x - 11.5), None)]
    for label, topo_of, slope in grounds:
        elec_xy = [(x, -topo_of(x)) for (x, _) in elec]
        if slope is not None:
            ref = [half_space_r(elec_xy, q, 100.0, 0.0, slope) for q in rd]
        else:
            ref_dir = os.path.join(work, "tri_ref")
            xs_f, ys_f = survey_grid(0, n - 1, 1.0 / 16, 2.0)
            write_grid_run(ref_dir, xs_f, ys_f, [topo_of(x) for x in xs_f], lambda x, d: 100.0, elec, rd, 0)
            ref, _, _ = run(binaries[-1], ref_dir)
        for cell in (0.5, 0.25, 0.125):
            xs, ys = survey_grid(0, n - 1, cell, 2.0)
            folder = os.path.join(work, "tri")
            write_grid_run(folder, xs, ys, [topo_of(x) for x in xs], lambda x, d: 100.0, elec, rd, 0,
                           triangles=True)
            for b in binaries:
                e = errors(run(b, folder)[0], ref)
                print("  %-36s %5.3f m  %s %.2f / %.2f" % (label, cell, os.path.basename(b),
                                                          100 * statistics.median(e), 100 * max(e)))


CASES = [case_lifted, case_inclined, case_node_one, case_hill, case_dyke, case_patchy, case_reciprocity,
         case_contacts, case_triangles]

if __name__ == "__main__":
    work = sys.argv[1]
    binaries = [os.path.abspath(b) for b in sys.argv[2:]]
    only = os.environ.get("CASES")
    for c in CASES:
        if only and c.__name__ not in only.split(","):
            continue
        c(work, binaries)
        sys.stdout.flush()
