#!/usr/bin/env python3
"""Whole inversion runs of the size of a 64-electrode field line, side by side.

The folder is synthetic but has the field line's geometry: a 155 x 35 node
grid (0.5 m cells under the electrodes, padding growing by 1.3 outwards
and downwards), 64 surface electrodes 1 m apart, 1223 Wenner and
dipole-dipole readings, every one of the 154 x 34 cells its own parameter
(5236 parameters), log data, two Gauss-Newton iterations. Its data are
computed by the first program given, in forward mode, from a model with a
conductive and a resistive block, with 2 % noise (fixed seed).

    python3 bench/field_line.py [--rounds N] [--threads 1,15] [--electrodes 48 --readings 700]
                                [--res-calc 2] NAME=path/to/tovik ...

--electrodes and --readings make a shorter line of the same kind (cells,
padding and arrays alike, the first readings of the same list); --res-calc
2 adds the resolution diagonal after the last iteration.

Every program runs in the same rounds with every thread count, one run at
a time, so their times are side by side under the same load; the table
gives the fastest of the rounds and the peak resident memory. Runs of one
program with different thread counts must write the same bytes.
"""
import argparse
import math
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def axis(first, last, cell, pads, growth, left):
    inner = [first + cell * i for i in range(int(round((last - first) / cell)) + 1)]
    out, w, lo, hi = [], cell, first, last
    before, after = [], []
    for _ in range(pads):
        w *= growth
        lo -= w
        hi += w
        before.insert(0, round(lo, 3))
        after.append(round(hi, 3))
    return (before if left else []) + inner + after


ELECTRODES, READINGS, RES_CALC = 64, 1223, 0
XS, DEPTHS = [], []


def set_line(electrodes, readings, res_calc):
    global ELECTRODES, READINGS, RES_CALC, XS, DEPTHS
    ELECTRODES, READINGS, RES_CALC = electrodes, readings, res_calc
    XS = axis(0.0, electrodes - 1.0, 0.5, 14, 1.3, True)  # 64 electrodes: 127 + 28 = 155 node columns
    DEPTHS = axis(0.0, 10.0, 0.5, 14, 1.3, False)         # 21 + 14 = 35 node rows


set_line(64, 1223, 0)
assert len(XS) == 155 and len(DEPTHS) == 35


def values(vals, per=10):
    return "\n".join(" ".join("%g" % v for v in vals[i:i + per]) for i in range(0, len(vals), per))


def readings():
    out = []
    for a in range(1, 11):  # Wenner
        out += [(i + a, i + 2 * a, i, i + 3 * a) for i in range(1, ELECTRODES - 3 * a + 1)]
    for a in (1, 2, 3):  # dipole-dipole
        for n in range(1, 7):
            for i in range(1, ELECTRODES + 1):
                cm, cp, pp, pm = i, i + a, i + a + n * a, i + 2 * a + n * a
                if pm > ELECTRODES:
                    break
                out.append((pp, pm, cp, cm))
    return out[:READINGS]


def electrodes():
    lines = ["%d                 electrodes: label, node column, node row" % ELECTRODES]
    for k in range(ELECTRODES):
        lines.append("%d %d 1" % (k + 1, 15 + 2 * k))
    return "\n".join(lines) + "\n"


def head(job):
    return ("Field-line size: %d x %d grid, %d electrodes, %d readings\n" % (len(XS), len(DEPTHS), ELECTRODES, READINGS) +
            "%d 5 3.0 0 %d        job, grid with depths per column, point sources\n" % (job, RES_CALC if job else 0) +
            "%d %d\n" % (len(XS), len(DEPTHS)) + values(XS) + "\n" +
            "\n".join(values(DEPTHS) for _ in XS) + "\n")


def block_regions(x0, x1, y0, y1, rho):
    ny = len(DEPTHS)
    out = []
    for c in range(len(XS) - 1):
        if XS[c] >= x0 and XS[c + 1] <= x1:
            rows = [j for j in range(ny - 1) if DEPTHS[j] >= y0 and DEPTHS[j + 1] <= y1]
            out.append("%d %d %g" % (c * (ny - 1) + rows[0] + 1, c * (ny - 1) + rows[-1] + 1, rho))
    return out


def output_region():
    return "5\n-2 0\n%d 0\n%d 12\n-2 12\n-2 0\n" % (ELECTRODES + 1, ELECTRODES + 1)


def make_folder(tovik, folder):
    numel = (len(XS) - 1) * (len(DEPTHS) - 1)
    f = (ELECTRODES - 1) / 63.0  # the blocks where they lie on the 64-electrode line
    blocks = block_regions(15 * f, 22 * f, 1, 4, 20.0) + block_regions(38 * f, 46 * f, 2, 6, 500.0)
    model = (head(0) + "%d\n1 %d 100.0\n%s\n" % (1 + len(blocks), numel, "\n".join(blocks)) +
             output_region() + electrodes())
    rs = readings()
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "Tovik.in"), "w").write(model)
        with open(os.path.join(d, "protocol.dat"), "w") as f:
            f.write("%d\n" % len(rs))
            for k, r in enumerate(rs):
                f.write("%d %d %d %d %d\n" % ((k + 1,) + r))
        subprocess.run([tovik], cwd=d, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        lines = open(os.path.join(d, "Tovik_forward.dat")).read().split("\n")[1:]
        data = [float(l.split()[5]) for l in lines if l.strip()]
    rng = random.Random(64)
    noisy = []
    for v in data:
        g = math.sqrt(-2 * math.log(1 - rng.random())) * math.cos(2 * math.pi * rng.random())
        noisy.append(v * (1 + 0.02 * g))
    control = (head(1) + "1\n1 %d 100.0\n" % numel + "1 1                parameters: one per cell\n" +
               "1                  inverse_type 1\n1 0                log data, normal\n"
               "1.0 2 0 1.0        tolerance, max_iterations (2), error_mod, alpha_aniso\n"
               "0.0001 0.02 0.1 100000\n" + output_region() + electrodes())
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "Tovik.in"), "w").write(control)
    with open(os.path.join(folder, "protocol.dat"), "w") as f:
        f.write("%d\n" % len(rs))
        for k, r in enumerate(rs):
            f.write("%d %d %d %d %d %.6e\n" % ((k + 1,) + r + (noisy[k],)))


def run(tovik, source, threads):
    d = tempfile.mkdtemp(prefix="tovik-field-line-")
    for f in ("Tovik.in", "protocol.dat"):
        shutil.copy(os.path.join(source, f), d)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    env.pop("OMP_WAIT_POLICY", None)
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t0 = time.monotonic()
    # /usr/bin/time would be simpler, but the children's peak of this
    # process is what a fresh child shows: run each under a wrapper.
    p = subprocess.run(["/usr/bin/env", "python3", "-c",
                        "import resource,subprocess,sys;"
                        "subprocess.run([sys.argv[1]],stdin=subprocess.DEVNULL,stdout=subprocess.DEVNULL);"
                        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)", tovik],
                       cwd=d, env=env, check=True, capture_output=True, text=True)
    seconds = time.monotonic() - t0
    peak_mb = int(p.stdout.strip()) / 1024.0
    outputs = {}
    for f in sorted(os.listdir(d)):
        if f.endswith(".dat") or f.endswith(".vtk"):
            outputs[f] = open(os.path.join(d, f), "rb").read()
    log = open(os.path.join(d, "Tovik.out")).read()
    shutil.rmtree(d)
    return seconds, peak_mb, outputs, log


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--threads", default="1,%d" % os.cpu_count())
    ap.add_argument("--electrodes", type=int, default=64)
    ap.add_argument("--readings", type=int, default=1223)
    ap.add_argument("--res-calc", type=int, default=0)
    ap.add_argument("programs", nargs="+", help="NAME=path")
    args = ap.parse_args()
    set_line(args.electrodes, args.readings, args.res_calc)
    progs = [p.split("=", 1) for p in args.programs]
    threads = [int(t) for t in args.threads.split(",")]
    source = tempfile.mkdtemp(prefix="tovik-field-line-src-")
    make_folder(os.path.abspath(progs[0][1]), source)
    best, peak, outs = {}, {}, {}
    print("load before:", open("/proc/loadavg").read().strip())
    for r in range(args.rounds):
        for name, path in progs:
            for t in threads:
                s, mb, o, log = run(os.path.abspath(path), source, t)
                key = (name, t)
                best[key] = min(best.get(key, 1e30), s)
                peak[key] = max(peak.get(key, 0), mb)
                outs.setdefault(name, {})[t] = o
                iters = log.count("Initial RMS Misfit")
                print("round %d %-8s %2d threads %8.2f s %7.1f MB (%d iterations)" % (r + 1, name, t, s, mb, iters),
                      flush=True)
    print("load after:", open("/proc/loadavg").read().strip())
    for name, _ in progs:
        runs = list(outs[name].values())
        same = all(x == runs[0] for x in runs)
        print("%s: output files %s for every thread count" % (name, "identical" if same else "DIFFER"))
    ref = progs[0][0]
    print("| program | threads | time (s) | vs %s at the same threads | peak MB |" % ref)
    for name, _ in progs:
        for t in threads:
            print("| %s | %d | %.2f | %.2f | %.0f |" % (name, t, best[(name, t)], best[(ref, t)] / best[(name, t)],
                                                     peak[(name, t)]))
    shutil.rmtree(source)


if __name__ == "__main__":
    main()
