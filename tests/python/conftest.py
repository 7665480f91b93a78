"""Fixtures of the module's tests: the built programs (TOVIK_BUILD, set by
CTest) and copies of the bundled examples in a temporary folder."""
import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")
BUILD = os.environ.get("TOVIK_BUILD", os.path.join(ROOT, "build"))

# Lines of Tovik.out that tell times, which differ from run to run.
TIMING = re.compile(r"time|seconds|[0-9]+\.[0-9]+ s\b|thread", re.I)


@pytest.fixture
def example(tmp_path):
    """example(name, where="run"): a copy of examples/<name> in a fresh folder."""
    def copy(name, where="run"):
        dest = tmp_path / where
        shutil.copytree(os.path.join(EXAMPLES, name), dest)
        return dest
    return copy


def run_program(name, folder, *args):
    """Runs a built program (tovik, tovik-import) in `folder` with one
    thread; returns the completed process."""
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
    return subprocess.run([os.path.join(BUILD, name), *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace")


def folder_files(folder):
    """{relative name: bytes} of every file in a folder, the timing lines of
    Tovik.out left out."""
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if name == "Tovik.out":
            data = b"".join(l for l in data.splitlines(True) if not TIMING.search(l.decode("latin-1")))
        out[name] = data
    return out
