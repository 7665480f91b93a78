"""Running folders and importing field files from Python: the same files as
the programs, stops and bad arguments as exceptions."""
import os
import threading
import time

import pytest

import tovik
from conftest import folder_files, run_program


def test_an_inversion_from_python_writes_the_files_of_the_program(example):
    by_python = example("chargeability_line", "python")
    by_program = example("chargeability_line", "program")
    result = tovik.run(by_python, threads=2)
    assert result.status == 0 and result.console.rstrip().endswith("All ok")
    done = run_program("tovik", by_program)
    assert done.returncode == 0
    python_files, program_files = folder_files(by_python), folder_files(by_program)
    assert sorted(python_files) == sorted(program_files)
    for name in program_files:
        assert python_files[name] == program_files[name], name
    strip = lambda text: [l for l in text.splitlines() if "time" not in l.lower()]
    assert strip(result.console) == strip(done.stdout)
    results = tovik.read_results(by_python)
    assert {"f001_res.dat", "f001_err.dat", "f001_ip.dat", "f001_iperr.dat", "electrodes.dat"} <= set(results)


def test_a_fatal_stop_raises_with_its_message(example, tmp_path):
    folder = example("forward_line")
    with open(folder / "Tovik.in") as f:
        lines = f.read().splitlines()
    lines[2] = "79 0               node rows missing"
    with open(folder / "Tovik.in", "w") as f:
        f.write("\n".join(lines) + "\n")
    program = run_program("tovik", example("forward_line", "program"))
    with open(example("forward_line", "program2") / "Tovik.in", "w") as f:
        f.write("\n".join(lines) + "\n")
    expected = run_program("tovik", tmp_path / "program2")
    assert expected.returncode == 1 and program.returncode == 0
    with pytest.raises(tovik.FatalError) as stop:
        tovik.run(folder)
    assert stop.value.status == 1
    assert stop.value.console == expected.stdout
    assert str(stop.value) and "FATAL" in str(stop.value)
    assert str(stop.value) in expected.stdout + open(tmp_path / "program2" / "Tovik.out").read()

    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(tovik.FatalError, match="cannot open the control file Tovik.in"):
        tovik.run(empty)
    # The process goes on: a run after a stop is a run like any other.
    assert tovik.run(example("forward_line", "again")).status == 0


@pytest.mark.parametrize("call, error, words", [
    (lambda: tovik.run("/nonexistent/folder"), ValueError, "is not a folder"),
    (lambda: tovik.run(".", threads="4"), TypeError, "threads: expected an integer"),
    (lambda: tovik.run(".", threads=-2), ValueError, "threads"),
    (lambda: tovik.import_field("a.data", "out", colour="red"), TypeError, "unexpected keyword argument 'colour'"),
    (lambda: tovik.import_field("a.data", "out", force="yes"), TypeError, "force: expected True or False"),
    (lambda: tovik.import_field("a.data", "out", rho=-5), ValueError, r"--rho: expected a number from"),
    (lambda: tovik.import_field("a.data", "out", format="excel"), ValueError, "--format: expected"),
    (lambda: tovik.import_field("a.data", "out", cell=3), TypeError, r"cell: expected \(width, height\)"),
])
def test_bad_arguments_raise_with_the_reason(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_import_from_python_writes_the_folder_of_tovik_import(example, tmp_path):
    source = example("field_hillslope", "source")
    field = str(source / "MuldaA-2008-05-09.data")
    options = dict(rho=200, iterations=4, max_deviation=5, cell=(2, "1a"))
    report = tovik.import_field(field, tmp_path / "python", **options)
    done = run_program("tovik-import", tmp_path, field, str(tmp_path / "program"), "--rho", "200", "--iterations", "4",
                       "--max-deviation", "5", "--cell", "2", "1a")
    assert done.returncode == 0
    assert report.replace(str(tmp_path / "python"), "FOLDER") == done.stdout.replace(str(tmp_path / "program"), "FOLDER")
    assert folder_files(tmp_path / "python") == folder_files(tmp_path / "program")
    with pytest.raises(tovik.FatalError, match="RUN_FOLDER|not empty|exists|--force"):
        tovik.import_field(field, tmp_path / "python", **options)
    tovik.import_field(field, tmp_path / "python", force=True, **options)
    with pytest.raises(tovik.FatalError) as failed:
        tovik.import_field(tmp_path / "missing.data", tmp_path / "none")
    assert "missing.data" in str(failed.value) and not os.path.exists(tmp_path / "none")


def test_a_run_releases_the_interpreter(example):
    folder = example("chargeability_line")
    done = []
    worker = threading.Thread(target=lambda: done.append(tovik.run(folder, threads=1)))
    started = last = time.perf_counter()
    worker.start()
    longest = 0.0
    while worker.is_alive():
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
    elapsed = time.perf_counter() - started
    assert done and done[0].status == 0
    # Held for the run, the lock would stop this loop for the whole run.
    assert elapsed > 0.2 and longest < 0.5 * elapsed, (longest, elapsed)


SMALL_FORWARD = {
    "Tovik.in": "Small forward grid\n0 4 3.0 0 0\n5 3\n0 1 2 3 4\n0 0 0 0 0\n0 1 2\n1\n1 8 100.0\n0\n"
                "4\n1 1 1\n2 2 1\n3 3 1\n4 4 1\n",
    "protocol.dat": "2\n1 1 2 3 4\n2 4 3 2 1\n",
}


def test_two_threads_run_side_by_side_and_write_what_each_writes_alone(example, tmp_path):
    long_run, long_alone = example("inversion_line", "long"), example("inversion_line", "long_alone")
    short_run, short_alone = tmp_path / "short", tmp_path / "short_alone"
    for folder in (short_run, short_alone):
        folder.mkdir()
        for name, text in SMALL_FORWARD.items():
            (folder / name).write_text(text)
    assert run_program("tovik", long_alone).returncode == 0
    assert run_program("tovik", short_alone).returncode == 0

    done = []
    inversion = threading.Thread(target=lambda: done.append(tovik.run(long_run, threads=1)))
    inversion.start()
    # Tovik.lock is in the folder from the start of a run to its stop.
    give_up = time.monotonic() + 60
    while not (long_run / "Tovik.lock").exists() and inversion.is_alive() and time.monotonic() < give_up:
        time.sleep(0.0002)
    inside_before = (long_run / "Tovik.lock").exists() and inversion.is_alive()
    short = tovik.run(short_run, threads=1)
    inside_after = (long_run / "Tovik.lock").exists() and inversion.is_alive()
    inversion.join()
    # The short run began and ended while the inversion was inside the core:
    # calls that took turns would have made it wait for the inversion's end.
    assert inside_before and inside_after
    assert short.status == 0 and done and done[0].status == 0
    assert folder_files(short_run) == folder_files(short_alone)
    assert folder_files(long_run) == folder_files(long_alone)
