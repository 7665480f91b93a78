#!/usr/bin/env python3
"""Mutated field files for tovik-import: does an import that succeeds always
write a folder of honest values, and does every other one end cleanly?

Each seed field file (the bundled hillslope survey, the instrument samples
of tests/data/import, and a general-array file made here) has sampled lines
(the first six, the last three and every n-th, some 15 per file) cut (the
file ends before it), removed, repeated and swapped with the next, each of
their first four values set to 0, -1, 1e308, 99999, -9999, 1e7, 1e-9 and
nan, and, on lines of values, one value written with a decimal comma or one
value added. Each mutated file is imported in a folder of its own with a time limit; the
sweep counts

  nan       imports that succeed with a NaN or Inf in a file they wrote
  shift     imports that succeed on a line with a decimal comma or a value
            too many (the values are then read shifted)
  leftover  imports that fail but leave the run folder or a temporary one
  crash     imports that died by a signal
  hang      imports past the time limit
  status    imports ending with an exit status other than 0, 1 or 2

and prints one line per finding (class, seed, line, mutation). Not run in CI.

Usage: tools/import_sweep.py [--binary build/tovik-import] [--jobs 6] [--limit 20]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = [
    ("hillslope.data", os.path.join(ROOT, "examples/field_hillslope/MuldaA-2008-05-09.data")),
    ("abem.dip", os.path.join(ROOT, "tests/data/import/abem_dip_excerpt.dip")),
    ("syscal_tab.txt", os.path.join(ROOT, "tests/data/import/syscal_tab_excerpt.txt")),
    ("syscal_el.txt", os.path.join(ROOT, "tests/data/import/syscal_el_array.txt")),
]
EXTREMES = ["0", "-1", "1e308", "99999", "-9999", "1e7", "1e-9", "nan"]
NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
NONFINITE = re.compile(r"(?i)(?<![a-z])(nan|inf)(?![a-z])")


def general_array():
    """A general-array file with a topography list: 12 electrodes, 2 m apart."""
    lines = ["Sweep line", "2.0", "11", "0", "Type of measurement (0=app. resistivity,1=resistance)", "1"]
    readings = []
    for a in range(0, 9):
        for s in (1, 2):
            if a + 3 * s <= 11:
                x = [2.0 * a, 2.0 * (a + 3 * s), 2.0 * (a + s), 2.0 * (a + 2 * s)]
                readings.append("4 %s %.4f" % (" ".join("%.1f 0.0" % v for v in x), 0.8 / s))
    lines += [str(len(readings)), "1", "0"] + readings
    lines += ["Topography in separate list", "2", "12"] + ["%.1f %.3f" % (2.0 * k, 100 + 0.3 * k) for k in range(12)]
    lines += ["1", "0", "0", "0", "0"]
    return "\n".join(lines) + "\n"


def is_value_line(line):
    t = line.strip()
    if not t or t[0] in "#/":
        return False
    return sum(1 for w in re.split(r"[\s,]+", t) if NUMBER.match(w)) >= 2


def sampled(lines):
    n = len(lines)
    keep = set(range(min(6, n))) | set(range(max(0, n - 3), n))
    step = max(1, n // 6)
    keep |= set(range(0, n, step))
    return sorted(keep)


def mutations(name, text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    join = lambda ls: "\n".join(ls) + "\n"
    for k in sampled(lines):
        line = lines[k]
        yield (name, k + 1, "cut", join(lines[:k]), False)
        yield (name, k + 1, "removed", join(lines[:k] + lines[k + 1:]), False)
        yield (name, k + 1, "repeated", join(lines[:k + 1] + lines[k:]), False)
        if k + 1 < len(lines):
            yield (name, k + 1, "swapped", join(lines[:k] + [lines[k + 1], line] + lines[k + 2:]), False)
        sep = "\t" if "\t" in line else " "
        words = line.split(sep)
        numeric = [i for i, w in enumerate(words) if NUMBER.match(w.strip())][:4]
        for i in numeric:
            for v in EXTREMES:
                w = list(words)
                w[i] = v
                yield (name, k + 1, "value %d = %s" % (i + 1, v), join(lines[:k] + [sep.join(w)] + lines[k + 1:]), False)
        if is_value_line(line):
            decimals = [i for i, w in enumerate(words) if "." in w and NUMBER.match(w.strip())]
            if decimals and "," not in line:
                w = list(words)
                w[decimals[0]] = w[decimals[0]].replace(".", ",")
                yield (name, k + 1, "decimal comma", join(lines[:k] + [sep.join(w)] + lines[k + 1:]), True)
            yield (name, k + 1, "one value more", join(lines[:k] + [line.rstrip() + sep + "7"] + lines[k + 1:]), True)


def run_case(args):
    binary, limit, (name, line, what, text, must_fail) = args
    d = tempfile.mkdtemp(prefix="import-sweep-")
    try:
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
        try:
            p = subprocess.run([binary, name, "run"], cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=limit)
        except subprocess.TimeoutExpired:
            return ("hang", name, line, what)
        if p.returncode < 0:
            return ("crash", name, line, what)
        if p.returncode not in (0, 1, 2):
            return ("status", name, line, what)
        left = [e for e in os.listdir(d) if e != name]
        if p.returncode != 0:
            return ("leftover", name, line, what) if left else None
        if must_fail:
            return ("shift", name, line, what)
        for f in os.listdir(os.path.join(d, "run")):
            with open(os.path.join(d, "run", f), errors="replace") as g:
                body = g.read()
            if f == "import.log":
                continue
            if NONFINITE.search(body):
                return ("nan", name, line, what + " (" + f + ")")
        return None
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build/tovik-import"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--limit", type=float, default=20)
    a = ap.parse_args()
    cases = []
    for name, path in SEEDS:
        with open(path, errors="replace") as f:
            cases += list(mutations(name, f.read()))
    cases += list(mutations("general.dat", general_array()))
    binary = os.path.abspath(a.binary)
    counts = {k: 0 for k in ("nan", "shift", "leftover", "crash", "hang", "status")}
    with ProcessPoolExecutor(a.jobs) as ex:
        for r in ex.map(run_case, [(binary, a.limit, c) for c in cases], chunksize=8):
            if r:
                counts[r[0]] += 1
                print("%-8s %s, line %d: %s" % r)
    print("%d imports: " % len(cases) + ", ".join("%s %d" % kv for kv in counts.items()))
    return 1 if any(counts.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
