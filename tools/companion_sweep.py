#!/usr/bin/env python3
"""Hostile inputs and faults for the companions: does a run that ends with
exit status 0 always leave honest, complete results, and does every other
run end with a message instead of a crash or a hang?

  import  every line of the bundled field file (examples/field_hillslope) cut,
          removed, repeated, swapped with the next, each of its first six
          values set to an extreme (0, -1, 1e308, -1e308, 1e-308, 99999, NaN,
          inf, a decimal comma, one value too many; the electrode block whole,
          every 40th reading), plus files that are no
          field file (a FIFO, /dev/zero, a folder, a text followed by NULs, a
          sparse 3 GB file). Counted:
            crash     died by a signal        hang    past the time limit
            status    exit status not 0, 1 or 2
            nonfinite exit 0 and NaN or Inf in a file written
            refused   exit 0 but tovik stops FATAL on the folder before its
                      first dataset (a folder tovik refuses)
  plot    every line of every result file of a small inversion (the plot
          fixture tests/data/plot/grid and a Tovik_forward.dat) cut, removed,
          repeated, swapped, its first four values set to extremes, plus a
          FIFO or /dev/zero for a result file and a file-size limit. Counted:
          crash, hang, status (not 0 or 1), nan_svg (an SVG attribute holding
          NaN or Inf), cut_svg (an SVG that is empty or does not end with
          </svg>), leftover (a .part or .tmp file left).
  batch   fault cases of split, slurm and gather on a series of four datasets
          split into two chunks: swapped chunk folders or manifest records, a
          chunk's protocol.dat replaced or edited, links planted at the
          temporary and result names, FIFOs, /dev/zero, sparse files, a file
          size limit, concurrent gathers, an --sbatch text with a line end, a
          manifest leading out of its folder. Counted: crash, hang, status,
          wrong (exit 0 with results that differ from one run's, or with the
          fault let through), followed (a file outside the folder changed
          through a link), leftover.

Prints one line per finding and the counts per class. Not run in CI; each
companion's sweep takes a few minutes with 4 jobs.

Usage: tools/companion_sweep.py --bin DIR [--jobs 4] [--limit 20] [--only import,plot,batch]
                                 [--sanitized]
  DIR holds tovik, tovik-import, tovik-plot and tovik-batch; with --sanitized
  (a build of make test-sanitize) every AddressSanitizer or UBSan report
  aborts the run and counts as a crash.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NUMBER = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?")
EXTREMES = ("0", "-1", "1e308", "-1e308", "1e-308", "99999", "NaN", "inf")
NONFINITE = re.compile(r"(?<![A-Za-z])[-+]?(nan|inf)(?![A-Za-z])", re.I)
SVG_NONFINITE = re.compile(r'="[^"]*(?<![A-Za-z])-?(nan|inf)(?![A-Za-z])[^"]*"', re.I)
ENV = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive",
           ASAN_OPTIONS="abort_on_error=1:detect_leaks=0", UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1")
MEMORY_LIMIT = 4 << 30


def run(cmd, cwd, limit, shell=False, preexec=None):
    """(class or None, exit status, output). The signal is at its default,
    as from a user's shell."""
    def defaults():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        # 4 GiB of address space: a run that would take the machine's memory
        # (a grid sized from a no-data position) fails here instead. Not for
        # sanitizer builds, whose shadow memory needs far more address space.
        if MEMORY_LIMIT:
            resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
        if preexec:
            preexec()
    try:
        p = subprocess.run(cmd, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=limit, shell=shell, preexec_fn=defaults)
    except subprocess.TimeoutExpired:
        return "hang", None, ""
    out = (p.stdout + p.stderr).decode("utf-8", "replace")
    if p.returncode < 0 or p.returncode >= 128:
        return "crash", p.returncode, out
    return None, p.returncode, out


def line_mutations(text, values_per_line, extra, sample=None):
    """(label, new text) for every mutation of every line (or of the lines
    `sample` picks, 0-based)."""
    lines = text.split("\n")
    n = len(lines)
    for i in range(n):
        if not lines[i].strip() or (sample and not sample(i, n)):
            continue
        def with_line(new):
            return "\n".join(lines[:i] + new + lines[i + 1:])
        yield "line %d cut" % (i + 1), "\n".join(lines[:i])
        yield "line %d removed" % (i + 1), with_line([])
        yield "line %d repeated" % (i + 1), with_line([lines[i], lines[i]])
        if i + 1 < n:
            yield "line %d swapped" % (i + 1), "\n".join(lines[:i] + [lines[i + 1], lines[i]] + lines[i + 2:])
        tokens = list(NUMBER.finditer(lines[i]))
        for k, m in enumerate(tokens[:values_per_line]):
            vals = list(EXTREMES)
            if extra and "." in m.group(0):
                vals.append(m.group(0).replace(".", ","))
            for v in vals:
                yield ("line %d value %d = %s" % (i + 1, k + 1, v),
                       with_line([lines[i][:m.start()] + v + lines[i][m.end():]]))
        if extra:
            yield "line %d one value too many" % (i + 1), with_line([lines[i] + "\t7"])


# --- tovik-import ------------------------------------------------------------

FIELD = os.path.join(ROOT, "examples", "field_hillslope", "MuldaA-2008-05-09.data")


def tovik_refuses(tovik, folder):
    """True when tovik stops FATAL on the folder before its first dataset."""
    p = subprocess.Popen([tovik], cwd=folder, env=ENV, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    refused = False
    try:
        for raw in p.stdout:
            line = raw.decode("utf-8", "replace")
            if "Processing dataset" in line:
                break
            if "FATAL" in line:
                refused = True
                break
    finally:
        p.kill()
        p.wait()
    return refused


def import_case(bins, limit, label, content, special):
    work = tempfile.mkdtemp(prefix="sweep-import-")
    try:
        field = os.path.join(work, "f.data")
        if special:
            subprocess.run(special.replace("FIELD", field), shell=True, cwd=work)
        else:
            with open(field, "w", newline="") as fh:
                fh.write(content)
        cls, status, out = run([bins["tovik-import"], field, os.path.join(work, "run")], work, limit)
        if cls:
            return [(cls, label, "")]
        if status not in (0, 1, 2):
            return [("status", label, "exit %d" % status)]
        found = []
        if status == 0:
            for root, _, names in os.walk(os.path.join(work, "run")):
                for n in names:
                    with open(os.path.join(root, n), "rb") as fh:
                        text = fh.read().decode("utf-8", "replace")
                    m = NONFINITE.search(text)
                    if m and n != "import.log":
                        found.append(("nonfinite", label, "%s: %r" % (n, m.group(0))))
            if not found and tovik_refuses(bins["tovik"], os.path.join(work, "run")):
                found.append(("refused", label, "tovik stops FATAL on the folder"))
        return found
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work])
        shutil.rmtree(work, ignore_errors=True)


def import_cases():
    text = open(FIELD).read()
    # The electrode block and the column headers whole, the readings sampled.
    def sample(i, n):
        return i < 56 or i >= n - 3 or i % 40 == 0
    for label, new in line_mutations(text, 6, True, sample):
        yield label, new, None
    for label, special in [
            ("a FIFO", "mkfifo FIELD"), ("/dev/zero", "ln -s /dev/zero FIELD"),
            ("a folder", "mkdir FIELD"),
            ("text followed by 1 MB of NULs", "cp '%s' FIELD && head -c 1000000 /dev/zero >> FIELD" % FIELD),
            ("a file of NULs", "head -c 100000 /dev/zero > FIELD"),
            ("text followed by a 3 GB sparse tail", "cp '%s' FIELD && truncate -s 3G FIELD" % FIELD)]:
        yield label, None, special


# --- tovik-plot --------------------------------------------------------------

PLOT_FIXTURE = os.path.join(ROOT, "tests", "data", "plot", "grid")
FORWARD = "3\n 1 1 2 3 4 0.50000E+00 0.10000E+03\n 2 2 3 1 4 0.40000E+00 0.90000E+02\n 3 1 3 2 4 0.30000E+00 0.80000E+02\n"


def plot_folder_files():
    files = {}
    for n in sorted(os.listdir(PLOT_FIXTURE)):
        with open(os.path.join(PLOT_FIXTURE, n), newline="") as fh:
            files[n] = fh.read()
    files["Tovik_forward.dat"] = FORWARD
    return files


def plot_case(bins, limit, label, files, special, shell_prefix=""):
    work = tempfile.mkdtemp(prefix="sweep-plot-")
    try:
        for n, text in files.items():
            with open(os.path.join(work, n), "w", newline="") as fh:
                fh.write(text)
        if special:
            subprocess.run(special, shell=True, cwd=work)
        cmd = "%s'%s' ." % (shell_prefix, bins["tovik-plot"])
        cls, status, out = run(cmd, work, limit, shell=True)
        if cls:
            return [(cls, label, "")]
        found = []
        if status not in (0, 1):
            found.append(("status", label, "exit %d" % status))
        for n in os.listdir(work):
            p = os.path.join(work, n)
            if ".part" in n or n.endswith(".tmp"):
                found.append(("leftover", label, n))
            if not n.endswith(".svg") or not os.path.isfile(p):
                continue
            svg = open(p, "rb").read().decode("utf-8", "replace")
            m = SVG_NONFINITE.search(svg)
            if m:
                found.append(("nan_svg", label, "%s: %s" % (n, m.group(0)[:40])))
            if not svg.rstrip().endswith("</svg>"):
                found.append(("cut_svg", label, n))
        return found
    finally:
        shutil.rmtree(work, ignore_errors=True)


def plot_cases():
    files = plot_folder_files()
    for name in sorted(files):
        for label, new in line_mutations(files[name], 4, False):
            f = dict(files)
            f[name] = new
            yield "%s %s" % (name, label), f, None, ""
    for name in ("f001_res.vtk", "f001_err.dat", "Tovik.out", "electrodes.vtk"):
        f = dict(files)
        del f[name]
        yield "%s a FIFO" % name, f, "mkfifo %s" % name, ""
        yield "%s /dev/zero" % name, f, "ln -s /dev/zero %s" % name, ""
        yield "%s a sparse 3 GB file" % name, f, "truncate -s 3G %s" % name, ""
    # Good pictures first, then a file-size limit: the earlier ones must stay whole.
    yield "file-size limit after good pictures", files, "'%s' . > /dev/null 2>&1" % "{plot}", "ulimit -f 8; "


# --- tovik-batch -------------------------------------------------------------

def batch_setup(bins, base):
    """A run folder of four datasets (the inversion example, two iterations)
    run once whole (ref/) and as two chunks (run/batch)."""
    ex = os.path.join(ROOT, "examples", "inversion_line")
    control = open(os.path.join(ex, "Tovik.in")).read()
    lines = control.split("\n")
    for i, line in enumerate(lines):
        t = line.split()
        if i > 5 and len(t) >= 4 and "." in t[0] and re.fullmatch(r"\d+", t[1]) and int(t[1]) > 2:
            t[1] = "2"
            lines[i] = " ".join(t)
            break
    control = "\n".join(lines)
    protocol = open(os.path.join(ex, "protocol.dat")).read()
    body = protocol[:protocol.rstrip().rfind("\n0")] if protocol.rstrip().endswith("\n0") else protocol
    # Four datasets that differ in their bytes (a comment after each count),
    # so that a chunk holding another's datasets can be told apart.
    one = body.rstrip("\n").split("\n")
    series = ""
    for k in range(1, 5):
        series += one[0] + "   dataset %d\n" % k + "\n".join(one[1:]) + "\n"
    for d in ("ref", "run"):
        os.makedirs(os.path.join(base, d))
        open(os.path.join(base, d, "Tovik.in"), "w").write(control)
        open(os.path.join(base, d, "protocol.dat"), "w").write(series)
    subprocess.run([bins["tovik"]], cwd=os.path.join(base, "ref"), env=ENV, capture_output=True)
    b = bins["tovik-batch"]
    env = dict(ENV, TOVIK=bins["tovik"])
    subprocess.run([b, "split", "2", "batch"], cwd=os.path.join(base, "run"), env=env, capture_output=True)
    for c in ("chunk001", "chunk002"):
        subprocess.run([b, "chunk", "batch", c], cwd=os.path.join(base, "run"), env=env, capture_output=True)


def results_of(folder):
    out = {}
    for n in os.listdir(folder):
        p = os.path.join(folder, n)
        if os.path.isfile(p) and re.match(r"f\d+.*\.(dat|vtk)$", n):
            out[n] = open(p, "rb").read()
    return out


BATCH_CASES = [
    # (label, shell command in the run folder before, tovik-batch arguments, must it fail?)
    ("plain gather", "", "gather batch", False),
    ("chunk folders swapped", "mv batch/chunk001 batch/x && mv batch/chunk002 batch/chunk001 && mv batch/x batch/chunk002",
     "gather batch", True),
    ("manifest chunk records swapped",
     "python3 -c \"import re;p='batch/manifest.txt';t=open(p).read();"
     "t=t.replace('chunk chunk001','chunk TMP').replace('chunk chunk002','chunk chunk001').replace('chunk TMP','chunk chunk002');"
     "open(p,'w').write(t)\"", "gather batch", True),
    ("chunk protocol.dat replaced by the other's", "cp batch/chunk001/protocol.dat batch/chunk002/protocol.dat",
     "gather batch", True),
    ("one reading of a chunk edited", "sed -i '3s/[0-9]\\.[0-9]/9.9/' batch/chunk002/protocol.dat", "gather batch", True),
    ("chunk Tovik.in edited", "sed -i '1s/.*/another title/' batch/chunk002/Tovik.in", "gather batch", True),
    ("manifest chunk name out of the folder", "sed -i 's/chunk002/..\\/..\\/x/g' batch/manifest.txt", "gather batch", True),
    ("manifest cut", "head -c 200 batch/manifest.txt > m && mv m batch/manifest.txt", "gather batch", True),
    ("manifest a FIFO", "rm batch/manifest.txt && mkfifo batch/manifest.txt", "gather batch", True),
    ("manifest /dev/zero", "rm batch/manifest.txt && ln -s /dev/zero batch/manifest.txt", "gather batch", True),
    ("chunk Tovik.out a FIFO", "rm batch/chunk002/Tovik.out && mkfifo batch/chunk002/Tovik.out", "gather batch", True),
    ("chunk result a FIFO", "rm batch/chunk001/f001_err.dat && mkfifo batch/chunk001/f001_err.dat", "gather batch", True),
    ("chunk result sparse 3 GB", "truncate -s 3G batch/chunk001/f001_err.dat", "gather batch", True),
    ("link planted at the old temporary name", "ln -s ../precious f001_res.dat.tmp", "gather batch", False),
    ("link planted at a result name", "ln -s ../precious f001_res.dat", "gather --force batch", False),
    ("a folder at a result name", "mkdir f002_err.dat", "gather --force batch", True),
    ("file-size limit", "", "SHELL:ulimit -f 16; {batch} gather batch", True),
    ("three gathers at once", "", "SHELL:({batch} gather batch & {batch} gather batch & {batch} gather batch & wait) "
     "> g.txt 2>&1; grep -c 'gathered here' g.txt | grep -qx 3", False),
    ("protocol.dat a FIFO", "rm -rf batch && rm protocol.dat && mkfifo protocol.dat", "split 2 b", True),
    ("protocol.dat /dev/zero", "rm -rf batch && rm protocol.dat && ln -s /dev/zero protocol.dat", "split 2 b", True),
    ("protocol.dat sparse 3 GB", "rm -rf batch && truncate -s 3G protocol.dat", "split 2 b", True),
    ("protocol.dat followed by NULs", "rm -rf batch && head -c 100000 /dev/zero >> protocol.dat", "split 2 b", True),
    ("Tovik.in a folder", "rm -rf batch && rm Tovik.in && mkdir Tovik.in", "split 2 b", True),
    ("sbatch text with a line end", "", "slurm --sbatch '--time=1:00:00\necho injected' batch", True),
    ("slurm script over a link", "ln -s ../precious job.sh", "slurm --write job.sh batch", True),
]


def batch_case(bins, limit, base, label, before, args, must_fail):
    work = tempfile.mkdtemp(prefix="sweep-batch-")
    try:
        shutil.copytree(os.path.join(base, "run"), os.path.join(work, "run"), symlinks=True)
        with open(os.path.join(work, "precious"), "w") as fh:
            fh.write("not a result\n")
        folder = os.path.join(work, "run")
        if before:
            subprocess.run(before, shell=True, cwd=folder, capture_output=True)
        b = "TOVIK='%s' '%s'" % (bins["tovik"], bins["tovik-batch"])
        if args.startswith("SHELL:"):
            cmd = args[6:].replace("{batch}", b)
        else:
            cmd = b + " " + args
        cls, status, out = run(cmd, folder, limit, shell=True)
        found = []
        if cls:
            found.append((cls, label, ""))
        elif status not in (0, 1, 2):
            found.append(("status", label, "exit %d" % status))
        if open(os.path.join(work, "precious")).read() != "not a result\n":
            found.append(("followed", label, "a file outside the folder was written through a link"))
        for root, _, names in os.walk(folder):
            for n in names:
                if n.endswith(".tmp") or ".part" in n:
                    if not (label.startswith("link planted at the old") and n == "f001_res.dat.tmp"):
                        found.append(("leftover", label, n))
        if cls is None and status == 0:
            if must_fail:
                found.append(("wrong", label, "exit 0: " + out.strip().split("\n")[-1][:100]))
            elif "gather" in args:
                ref = results_of(os.path.join(base, "ref"))
                got = results_of(folder)
                if ref != got:
                    found.append(("wrong", label, "gathered files differ from one run's"))
        if "sbatch" in args and status == 0 and "echo injected" in out.split("\n"):
            found.append(("wrong", label, "a line injected into the job script"))
        return found
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work])
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--limit", type=float, default=20)
    ap.add_argument("--only", default="import,plot,batch")
    ap.add_argument("--sanitized", action="store_true",
                    help="binaries built with the sanitizers: no address-space limit; a report aborts (a crash)")
    a = ap.parse_args()
    global MEMORY_LIMIT
    if a.sanitized:
        MEMORY_LIMIT = 0
    bins = {n: os.path.abspath(os.path.join(a.bin, n)) for n in ("tovik", "tovik-import", "tovik-plot", "tovik-batch")}
    totals = {}

    def report(tool, results, runs):
        counts = {}
        for found in results:
            for cls, label, detail in found:
                counts[cls] = counts.get(cls, 0) + 1
                print("%-7s %-10s %s  %s" % (tool, cls, label, detail), flush=True)
        totals[tool] = (runs, counts)

    pool = ThreadPoolExecutor(a.jobs)
    tools = a.only.split(",")
    if "import" in tools:
        cases = list(import_cases())
        res = pool.map(lambda c: import_case(bins, a.limit, *c), cases)
        report("import", list(res), len(cases))
    if "plot" in tools:
        cases = [(l, f, s.replace("{plot}", bins["tovik-plot"]) if s else s, p) for l, f, s, p in plot_cases()]
        res = pool.map(lambda c: plot_case(bins, a.limit, *c), cases)
        report("plot", list(res), len(cases))
    if "batch" in tools:
        base = tempfile.mkdtemp(prefix="sweep-batch-base-")
        try:
            batch_setup(bins, base)
            res = pool.map(lambda c: batch_case(bins, a.limit, base, *c), BATCH_CASES)
            report("batch", list(res), len(BATCH_CASES))
        finally:
            shutil.rmtree(base, ignore_errors=True)
    print()
    for tool, (runs, counts) in totals.items():
        text = ", ".join("%s %d" % kv for kv in sorted(counts.items())) or "no finding"
        print("%-7s %5d runs: %s (faults %d)" % (tool, runs, text, sum(counts.values())))


if __name__ == "__main__":
    main()
