#!/usr/bin/env python3
"""Refinement check of a triangular mesh: every triangle split into four.

Usage: refine_check.py FOLDER [TOVIK]

FOLDER is a forward-mode run folder on a triangular mesh (Tovik.in with
mesh_type 3, mesh.dat, protocol.dat and, when the region count is 0, the
start-resistivity file). The check copies it twice into a temporary folder:
once as it is, once with every triangle split into four by its edge
midpoints (each child keeps its parent's parameter, zone and resistivity;
nodes renumbered along x so that the system stays narrow), runs TOVIK
(default: the tovik beside this script's build/ folder, else on the PATH)
on both and prints, per reading and in summary, the change of the transfer
resistance in percent. The mesh error falls at second order, so the
refined mesh's error is about a quarter of the original's and the change
is about three quarters of the original mesh's error: where it is larger
than the accuracy the readings' errors need, refine the mesh there.
Nothing in FOLDER is changed.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def records(path):
    """The lines of a file as lists of values (blanks, tabs, commas)."""
    out = []
    with open(path) as f:
        for line in f:
            out.append(line.replace(",", " ").replace("\t", " ").split())
    return out


def expand(values):
    out = []
    for v in values:
        if "*" in v:
            n, x = v.split("*", 1)
            out.extend([x] * int(n))
        else:
            out.append(v)
    return out


def fail(text):
    sys.stderr.write("refine_check: " + text + "\n")
    sys.exit(1)


def read_control(folder):
    lines = open(os.path.join(folder, "Tovik.in")).read().split("\n")
    rec = [expand(l.replace(",", " ").replace("\t", " ").split()) for l in lines]
    job = rec[1]
    if len(job) < 5 or job[0] != "0" or job[1] != "3":
        fail("Tovik.in must be a forward run (job_type 0) on a triangular mesh (mesh_type 3)")
    i = 3  # title, job, mesh scale
    num_regions = int(rec[i][0])
    i += 1
    regions, start_file = [], None
    if num_regions > 0:
        for _ in range(num_regions):
            regions.append((int(rec[i][0]), int(rec[i][1]), rec[i][2]))
            i += 1
    else:
        start_file = lines[i][:15].strip()
        i += 1
    num_poly = int(rec[i][0])
    i += 1 + num_poly
    num_elec = int(rec[i][0])
    electrodes = []
    for k in range(num_elec):
        r = rec[i + 1 + k]
        electrodes.append((r[0], int(r[1])))
    return lines, regions, start_file, (i, num_elec), electrodes


def read_mesh(folder):
    rec = [r for r in records(os.path.join(folder, "mesh.dat")) if r]
    numel, numnp = int(rec[0][0]), int(rec[0][1])
    elems = [None] * (numel + 1)
    for r in rec[1:1 + numel]:
        elems[int(r[0])] = (int(r[1]), int(r[2]), int(r[3]), r[4], r[5])
    nodes = [None] + [(float(r[1]), float(r[2])) for r in rec[1 + numel:1 + numel + numnp]]
    return elems, nodes


def refine(folder, out):
    """Writes the refined copy of FOLDER into OUT."""
    lines, regions, start_file, (elec_line, num_elec), electrodes = read_control(folder)
    elems, nodes = read_mesh(folder)
    coords = list(nodes[1:])
    index = {}
    midpoint = {}

    def mid(a, b):
        key = (min(a, b), max(a, b))
        if key not in midpoint:
            (xa, ya), (xb, yb) = nodes[a], nodes[b]
            coords.append((0.5 * (xa + xb), 0.5 * (ya + yb)))
            midpoint[key] = len(coords)
        return midpoint[key]

    children = []
    for e in range(1, len(elems)):
        a, b, c, par, zone = elems[e]
        ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
        for t in ((a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca)):
            children.append((t, par, zone))
    # Number along x, then depth: neighbours get close numbers.
    order = sorted(range(1, len(coords) + 1), key=lambda n: (round(coords[n - 1][0], 9), coords[n - 1][1]))
    new = [0] * (len(coords) + 1)
    for k, n in enumerate(order, 1):
        new[n] = k
    with open(os.path.join(out, "mesh.dat"), "w") as f:
        f.write("%d %d\n" % (len(children), len(coords)))
        for k, (t, par, zone) in enumerate(children, 1):
            f.write("%d %d %d %d %s %s\n" % (k, new[t[0]], new[t[1]], new[t[2]], par, zone))
        for k, n in enumerate(order, 1):
            f.write("%d %.12g %.12g\n" % (k, coords[n - 1][0], coords[n - 1][1]))
    out_lines = list(lines)
    if regions:
        first = 4
        for q, (e1, e2, rho) in enumerate(regions):
            out_lines[first + q] = "%d %d %s" % (4 * e1 - 3, 4 * e2, rho)
    else:
        src = open(os.path.join(folder, start_file)).read().split("\n")
        with open(os.path.join(out, start_file), "w") as f:
            for e in range(1, len(elems)):
                for _ in range(4):
                    f.write(src[e - 1] + "\n")
    for k, (label, node) in enumerate(electrodes):
        out_lines[elec_line + 1 + k] = "%s %d" % (label, new[node])
    with open(os.path.join(out, "Tovik.in"), "w") as f:
        f.write("\n".join(out_lines))


def run(tovik, folder):
    subprocess.run([tovik], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    path = os.path.join(folder, "Tovik_forward.dat")
    if not os.path.exists(path):
        tail = open(os.path.join(folder, "Tovik.out")).read().strip().split("\n")[-3:]
        fail("tovik failed in %s:\n%s" % (folder, "\n".join(tail)))
    rows = []
    for line in open(path).readlines()[1:]:
        v = line.split()
        rows.append((" ".join(v[1:5]), float(v[5])))
    return rows


def main():
    if len(sys.argv) < 2:
        fail("usage: refine_check.py FOLDER [TOVIK]")
    folder = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    tovik = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "build", "tovik")
    if not os.path.exists(tovik):
        tovik = shutil.which("tovik") or fail("no tovik found; give its path")
    tovik = os.path.abspath(tovik)
    with tempfile.TemporaryDirectory() as tmp:
        base, fine = os.path.join(tmp, "mesh"), os.path.join(tmp, "split")
        for d in (base, fine):
            shutil.copytree(folder, d)
            for name in ("Tovik_forward.dat", "Tovik.out"):
                if os.path.exists(os.path.join(d, name)):
                    os.remove(os.path.join(d, name))
        refine(folder, fine)
        a, b = run(tovik, base), run(tovik, fine)
    changes = []
    print("reading  P+ P- C+ C-      R (mesh)    R (split)   change %")
    for k, ((elec, ra), (_, rb)) in enumerate(zip(a, b), 1):
        ch = 100.0 * (ra / rb - 1.0) if rb != 0.0 else float("inf")
        changes.append(abs(ch))
        print("%7d  %-14s %12.6g %12.6g %9.3f" % (k, elec, ra, rb, ch))
    print("Split into four: %d readings, change median %.3f %%, largest %.3f %% (reading %d)" %
          (len(changes), statistics.median(changes), max(changes), changes.index(max(changes)) + 1))


if __name__ == "__main__":
    main()
