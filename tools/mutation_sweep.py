#!/usr/bin/env python3
"""Mutated runs of the bundled examples: does a run that ends " All ok" always
leave honest, complete, loadable results?

Every record (line) of every input file of every bundled example is, in turn,
cut (the file ends before it), removed, repeated, swapped with the next line,
and has each of its values set to an extreme value (0, -1, 1e308, 1e-308,
99999, NaN, a huge count). Each mutated folder is run by build/tovik in a
folder of its own with a time limit; the sweep counts

  nan      runs ending " All ok" with a NaN or Inf in a result file
  empty    runs ending " All ok" with a 0-byte result file
  vtk      runs ending " All ok" with a VTK file a legacy VTK reader cannot load
           (a field that is no number, values glued together, counts that do
           not match)
  crash    runs that died by a signal
  hang     runs past the time limit
  status   runs ending with an exit status other than 0 or 1, or a last
           console line other than " All ok" / " FATAL error"

and prints one line per finding (class, example, file, line, mutation). Not
run in CI: about 10,600 runs.

Inversions are shortened to keep the sweep in minutes: the inverse examples
run with max_iterations 2 (the mutation of that record itself included), the
records of protocol.dat and mesh.dat are sampled (the first six, the last
three and every n-th, some 15 of each file), and only the first four values
of a line are set to the extreme values.


Usage: tools/mutation_sweep.py [--binary build/tovik] [--jobs 6] [--limit 60]
                               [--examples forward_line,...]
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INPUTS = ("Tovik.in", "protocol.dat", "mesh.dat")
VALUES = ("0", "-1", "1e308", "1e-308", "99999", "NaN", "2147483647")
NUMBER = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?")


def read_example(name):
    folder = os.path.join(ROOT, "examples", name)
    files = {}
    for f in INPUTS:
        p = os.path.join(folder, f)
        if os.path.exists(p):
            with open(p, newline="") as fh:
                files[f] = fh.read()
    return files


def shorten_inversion(files):
    """max_iterations 2 in an inverse control file (the record after the
    data-weight record: 'alpha max_iterations ...')."""
    lines = files["Tovik.in"].split("\n")
    job = lines[1].split()
    if not job or job[0] != "1":
        return files
    for i, line in enumerate(lines):
        t = line.split()
        # the inverse-settings record: "alpha max_iterations reg_mode alpha_aniso"
        if len(t) >= 4 and NUMBER.fullmatch(t[0]) and re.fullmatch(r"\d+", t[1]) \
                and "." in t[0] and int(t[1]) > 2 and i > 5:
            t[1] = "2"
            lines[i] = " ".join(t)
            break
    out = dict(files)
    out["Tovik.in"] = "\n".join(lines)
    return out


def sampled_lines(name, text):
    n = text.count("\n")
    if name == "Tovik.in" or n <= 24:
        return list(range(n))
    step = max(1, n // 8)
    picks = set(range(0, 6)) | set(range(n - 3, n)) | set(range(0, n, step))
    return sorted(p for p in picks if p < n)


def mutations(files):
    """(file, line index, label, new files) for every mutation."""
    for name, text in files.items():
        lines = text.split("\n")
        for i in sampled_lines(name, text):
            def with_lines(new_lines):
                out = dict(files)
                out[name] = "\n".join(new_lines)
                return out

            yield name, i, "cut", with_lines(lines[:i])
            yield name, i, "removed", with_lines(lines[:i] + lines[i + 1:])
            yield name, i, "repeated", with_lines(lines[:i + 1] + lines[i:])
            if i + 1 < len(lines):
                sw = list(lines)
                sw[i], sw[i + 1] = sw[i + 1], sw[i]
                yield name, i, "swapped", with_lines(sw)
            tokens = list(NUMBER.finditer(lines[i]))
            for k, m in enumerate(tokens[:4]):
                for v in VALUES:
                    new = lines[i][:m.start()] + v + lines[i][m.end():]
                    yield name, i, "value %d = %s" % (k + 1, v), with_lines(
                        lines[:i] + [new] + lines[i + 1:])


def vtk_problem(text):
    """None when a legacy VTK reader loads the file, else why not."""
    lines = text.split("\n")
    if len(lines) < 4 or not lines[0].startswith("# vtk DataFile") or lines[2].strip() != "ASCII":
        return "header"
    tokens = " ".join(lines[3:]).split()
    pos = 0

    def take_numbers(count, what):
        nonlocal pos
        if pos + count > len(tokens):
            return "%s: %d values expected, file ends" % (what, count)
        for t in tokens[pos:pos + count]:
            try:
                x = float(t)
            except ValueError:
                return "%s: %r is no number" % (what, t)
            if math.isnan(x) or math.isinf(x):
                return "%s: %r" % (what, t)
        pos += count
        return None

    npoints = ncells = 0
    while pos < len(tokens):
        key = tokens[pos].upper()
        pos += 1
        try:
            if key == "DATASET":
                pos += 1
            elif key == "POINTS":
                npoints = int(tokens[pos]); pos += 2
                r = take_numbers(3 * npoints, "POINTS")
                if r:
                    return r
            elif key in ("CELLS", "POLYGONS", "LINES", "VERTICES"):
                ncells = int(tokens[pos]); size = int(tokens[pos + 1]); pos += 2
                r = take_numbers(size, key)
                if r:
                    return r
            elif key == "CELL_TYPES":
                n = int(tokens[pos]); pos += 1
                r = take_numbers(n, key)
                if r:
                    return r
            elif key in ("CELL_DATA", "POINT_DATA"):
                current = int(tokens[pos]); pos += 1
                expected = ncells if key == "CELL_DATA" else npoints
                if current != expected:
                    return "%s %d for %d" % (key, current, expected)
                cur_count = current
            elif key == "SCALARS":
                ncomp = 1
                pos += 2
                if pos < len(tokens) and re.fullmatch(r"\d+", tokens[pos]):
                    ncomp = int(tokens[pos]); pos += 1
                if pos < len(tokens) and tokens[pos].upper() == "LOOKUP_TABLE":
                    pos += 2
                r = take_numbers(cur_count * ncomp, "SCALARS")
                if r:
                    return r
            else:
                return "unknown keyword %r" % tokens[pos - 1]
        except (IndexError, ValueError, UnboundLocalError) as e:
            return "bad counts (%s)" % e
    return None


def has_nan(text):
    return re.search(r"(?<![A-Za-z])(nan|inf)(?![A-Za-z])", text, re.IGNORECASE) is not None


def run_case(args):
    binary, limit, example, fname, line, label, files = args
    work = tempfile.mkdtemp(prefix="tovik-sweep-")
    try:
        for name, text in files.items():
            with open(os.path.join(work, name), "w", newline="") as fh:
                fh.write(text)
        env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
        try:
            p = subprocess.run([binary], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=limit)
        except subprocess.TimeoutExpired:
            return [("hang", "")]
        found = []
        if p.returncode < 0:
            return [("crash", "signal %d" % -p.returncode)]
        console = p.stdout.decode("latin-1").rstrip("\n").split("\n")
        last = console[-1] if console else ""
        if p.returncode not in (0, 1) or (p.returncode == 0) != (last == " All ok") or \
                (p.returncode == 1 and last not in (" FATAL error", " FATAL  error")):
            found.append(("status", "exit %d, last line %r" % (p.returncode, last)))
        if p.returncode == 0:
            for name in sorted(os.listdir(work)):
                if name in INPUTS or name == "Tovik.out" or name in files:
                    continue
                path = os.path.join(work, name)
                if not os.path.isfile(path):
                    continue
                with open(path, encoding="latin-1") as fh:
                    text = fh.read()
                if not text:
                    found.append(("empty", name))
                    continue
                if has_nan(text):
                    found.append(("nan", name))
                if name.endswith(".vtk"):
                    why = vtk_problem(text)
                    if why:
                        found.append(("vtk", "%s: %s" % (name, why)))
        return found
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "tovik"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--limit", type=float, default=60.0, help="seconds per run")
    ap.add_argument("--examples", default="")
    args = ap.parse_args()
    names = [n for n in sorted(os.listdir(os.path.join(ROOT, "examples")))
             if os.path.exists(os.path.join(ROOT, "examples", n, "Tovik.in"))]
    if args.examples:
        names = [n for n in names if n in args.examples.split(",")]
    # The field example's inversion takes a minute and a half at one thread;
    # its mutated runs would take hours. Its control file is read by the
    # same readers as the others.
    names = [n for n in names if n != "field_hillslope" or args.examples]
    cases = []
    for name in names:
        files = shorten_inversion(read_example(name))
        for fname, line, label, mutated in mutations(files):
            cases.append((os.path.abspath(args.binary), args.limit, name, fname, line + 1, label,
                          mutated))
    print("%d mutated runs of %s" % (len(cases), ", ".join(names)), flush=True)
    counts = {k: 0 for k in ("nan", "empty", "vtk", "crash", "hang", "status")}
    ok = 0
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for n, (case, found) in enumerate(zip(cases, pool.map(run_case, cases, chunksize=4)), 1):
            if n % 500 == 0:
                print("... %d of %d runs" % (n, len(cases)), file=sys.stderr, flush=True)
            if not found:
                ok += 1
            for cls, what in found:
                counts[cls] += 1
                print("%-6s %s %s line %d, %s: %s" % (cls, case[2], case[3], case[4], case[5], what),
                      flush=True)
    print("runs: %d; without a finding: %d" % (len(cases), ok))
    print("All ok with NaN/Inf: %(nan)d; with a 0-byte result: %(empty)d; with an unloadable VTK: "
          "%(vtk)d; crashes: %(crash)d; hangs: %(hang)d; bad exit status or stop line: %(status)d"
          % counts)
    return 1 if any(counts.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
