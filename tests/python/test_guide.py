"""The examples of docs/python.md run as written and draw the pictures it shows."""
import os
import subprocess
import sys

from conftest import ROOT


def test_the_guide_page_runs_as_written(tmp_path):
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "python_guide.py"), str(tmp_path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(os.listdir(tmp_path)) == ["python_hillslope.png", "python_survey.png", "python_timelapse.png"]
