#!/usr/bin/env python3
"""Runs the Python examples of docs/python.md as written and keeps their pictures.

Usage: PYTHONPATH=build/python python3 tools/python_guide.py [PICTURES]

The page's ```python blocks run one after the other in one namespace, in a
fresh folder where `examples` is the repository's examples folder, as a
reader runs them from the repository's folder. The pictures they save
(python_*.png) are copied to PICTURES (default: docs/pictures). Exits with
status 1, naming the block, when a block fails or saves no picture it
shows.
"""
import os
import re
import shutil
import sys
import tempfile
import traceback

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PAGE = os.path.join(ROOT, "docs", "python.md")


def blocks(text):
    return re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "pictures"))
    text = open(PAGE, encoding="utf-8").read()
    shown = re.findall(r"\]\(pictures/(python_[a-z_]+\.png)\)", text)
    work = tempfile.mkdtemp(prefix="python_guide.")
    here = os.getcwd()
    try:
        os.symlink(os.path.join(ROOT, "examples"), os.path.join(work, "examples"))
        os.chdir(work)
        namespace = {"__name__": "__guide__"}
        for k, code in enumerate(blocks(text), start=1):
            try:
                exec(compile(code, "docs/python.md block %d" % k, "exec"), namespace)
            except Exception:
                traceback.print_exc()
                print("python_guide: block %d of docs/python.md failed" % k, file=sys.stderr)
                return 1
        os.makedirs(out, exist_ok=True)
        for name in shown:
            if not os.path.isfile(name) or os.path.getsize(name) == 0:
                print("python_guide: the page shows %s, which no block saved" % name, file=sys.stderr)
                return 1
            shutil.copyfile(name, os.path.join(out, name))
        print("python_guide: %d blocks ran; %s in %s" % (len(blocks(text)), ", ".join(shown), out))
        return 0
    finally:
        os.chdir(here)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
