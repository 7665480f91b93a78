#!/usr/bin/env python3
"""What a forward call from Python costs beside the program's own.

    PYTHONPATH=build/python python3 bench/python_forward_cost.py [--rounds N] [--threads 1,4]
        [--bench build-bench/bench/tovik_bench] [BUILD]

The case is the 24-electrode line of examples/chargeability_line made a
forward run: its grid (63 x 24 nodes), its start model (100 ohm-m) and its
195 readings. In every round, one after the other with each thread count:
  program   BUILD/tovik in a fresh process on the forward folder (start,
            reading, computing, writing Tovik_forward.dat);
  C++       the public core's calls timed inside a C++ process (the
            Google Benchmark cases core_forward_folder/core_forward_arrays
            of --bench): the program's own compute time of each call;
  Python    tovik.forward_folder on the folder and tovik.forward on the
            same grid, model and readings given as numpy arrays.
Each call is repeated in blocks of about 50 ms for about --seconds, and
the mean of the fastest block taken; the table gives the fastest of the
rounds of each, and the Python calls' cost over the same call from C++. The values of the calls are checked against the program's
Tovik_forward.dat first.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def forward_folder(where):
    """The chargeability line as a forward run: job type 0 and no inverse
    settings (the five records after the region)."""
    source = os.path.join(ROOT, "examples", "chargeability_line")
    os.makedirs(where)
    lines = open(os.path.join(source, "Tovik.in")).read().splitlines()
    lines[1] = "0" + lines[1][1:]
    region = next(i for i, l in enumerate(lines) if l.startswith("1                  one region"))
    del lines[region + 2:region + 7]
    open(os.path.join(where, "Tovik.in"), "w").write("\n".join(lines) + "\n")
    shutil.copy(os.path.join(source, "protocol.dat"), where)
    return lines


def grid_of(lines):
    """x, depth, rho and electrodes of that control file, for tovik.forward:
    its free-format records read in order (a record takes values from its
    lines until it has them all; the rest of its last line is a comment)."""
    at = [2]

    def record(n):
        values = []
        while len(values) < n:
            for word in lines[at[0]].replace(",", " ").split():
                if len(values) == n:
                    break
                count, _, value = word.rpartition("*")
                values += [float(value)] * (int(count) if count else 1)
            at[0] += 1
        return values

    nx, ny = map(int, record(2))
    x = np.array(record(nx))
    record(nx)  # topography: flat
    depth = np.array(record(ny))
    assert record(1) == [1.0], "one region expected"
    first, last, value = record(3)
    assert (first, last) == (1, (nx - 1) * (ny - 1)), "a region over the whole grid expected"
    rho = np.full((nx - 1) * (ny - 1), value)
    num_poly = int(record(1)[0])
    for _ in range(num_poly):
        record(2)
    electrodes = np.array([record(3) for _ in range(int(record(1)[0]))], dtype=int)
    return x, depth, rho, electrodes


def mean_time(call, seconds):
    """The wall time of one call: calls repeated in blocks of about 50 ms for
    about `seconds`, the mean of the fastest block (on a busy machine the
    blocks that other work interrupted are slower, never faster)."""
    fastest, started = float("inf"), time.perf_counter()
    while time.perf_counter() - started < seconds:
        n, t = 0, time.perf_counter()
        while True:
            call()
            n += 1
            elapsed = time.perf_counter() - t
            if elapsed >= 0.05:
                break
        fastest = min(fastest, elapsed / n)
    return fastest


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--threads", default="1")
    p.add_argument("--seconds", type=float, default=0.5)
    p.add_argument("--bench", help="tovik_bench of a build with -DTOVIK_BENCH=ON")
    a = p.parse_args()
    a.build = os.path.abspath(a.build)
    a.bench = a.bench and os.path.abspath(a.bench)
    sys.path.insert(0, os.path.join(a.build, "python"))
    import tovik
    work = tempfile.mkdtemp(prefix="python_forward_cost.")
    try:
        folder = os.path.join(work, "line")
        lines = forward_folder(folder)
        x, depth, rho, electrodes = grid_of(lines)
        proto = open(os.path.join(folder, "protocol.dat")).read().split("\n")
        readings = np.array([l.split()[1:5] for l in proto[1:] if l.strip()], dtype=int)
        with open(os.path.join(folder, "arrays.txt"), "w") as f:
            for v in (x, depth, rho):
                f.write(" ".join("%.17g" % t for t in v) + "\n")
            for v in (electrodes, readings):
                f.write(" ".join(str(t) for t in v.reshape(-1)) + "\n")
        program = os.path.join(a.build, "tovik")
        print("24-electrode forward: %d x %d nodes, %d readings; load %s" % (
            len(x), len(depth), len(readings), open("/proc/loadavg").read().split()[0]))
        print("%8s %12s %12s %12s %12s %12s %9s %9s" % (
            "threads", "program", "C++ folder", "C++ arrays", "Py folder", "Py arrays", "folder", "arrays"))
        for threads in [int(t) for t in a.threads.split(",")]:
            env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_WAIT_POLICY="passive")
            subprocess.run([program], cwd=folder, env=env, stdout=subprocess.DEVNULL, check=True)
            written = tovik.read_table(os.path.join(folder, "Tovik_forward.dat"))
            f = tovik.forward_folder(folder, threads=threads)
            g = tovik.forward(x, depth, rho, electrodes, readings, threads=threads)
            # Tovik_forward.dat prints R to 10 digits: the calls must agree
            # with it there, and with each other bit for bit.
            assert np.array_equal(np.array(["%.9e" % v for v in f.resistance]),
                                  np.array(["%.9e" % v for v in written["resistance"]])), "values differ"
            assert np.array_equal(f.resistance, g.resistance), "the arrays call differs from the folder call"
            runs = {k: [] for k in ("program", "cpp_folder", "cpp_arrays", "folder", "arrays")}
            for _ in range(a.rounds):
                t = time.perf_counter()
                subprocess.run([program], cwd=folder, env=env, stdout=subprocess.DEVNULL, check=True)
                runs["program"].append(time.perf_counter() - t)
                if a.bench:
                    # The same blocks of about 50 ms, the fastest taken.
                    done = subprocess.run([a.bench, "--benchmark_filter=core_forward", "--benchmark_format=json",
                                           "--benchmark_min_time=0.05",
                                           "--benchmark_repetitions=%d" % max(1, round(a.seconds / 0.05))],
                                          env=dict(env, TOVIK_BENCH_CORE_CASE=folder), capture_output=True,
                                          text=True, check=True)
                    for b in json.loads(done.stdout)["benchmarks"]:
                        if b.get("run_type", "iteration") != "iteration":
                            continue
                        key = "cpp_folder" if b["name"].startswith("core_forward_folder") else "cpp_arrays"
                        runs[key].append(b["real_time"] / 1e3)  # ms
                runs["folder"].append(mean_time(lambda: tovik.forward_folder(folder, threads=threads), a.seconds))
                runs["arrays"].append(mean_time(lambda: tovik.forward(x, depth, rho, electrodes, readings,
                                                                      threads=threads), a.seconds))
            t = {k: min(v) if v else float("nan") for k, v in runs.items()}
            print("%8d %10.2fms %10.2fms %10.2fms %10.2fms %10.2fms %+8.1f%% %+8.1f%%" % (
                threads, 1e3 * t["program"], 1e3 * t["cpp_folder"], 1e3 * t["cpp_arrays"], 1e3 * t["folder"],
                1e3 * t["arrays"], 100 * (t["folder"] / t["cpp_folder"] - 1), 100 * (t["arrays"] / t["cpp_arrays"] - 1)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
