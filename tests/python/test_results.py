"""Readers of the result tables and the start-file writer."""
import numpy as np
import pytest

import tovik

FORWARD = """\
           3
    1      2      3      1      4    0.1591076408E+02       99.97028
    2      3      3      2      5    0.0000000000E+00***************
    3     12    140    101    199   -0.1234567890E-03 **************
"""
FIT = """\
   Normalised Error  Observed Rho  Calculated Rho  Original Weight  Final Weight C         P+  P-         C+  C-
        0.03754      0.95544E+02    0.95616E+02     0.50000E+02     0.50000E+02  0         2    3         1    4
***************      0.12000E+03   ************     0.50000E+02     0.25000E+02  1       199  200       101  102
"""
MODEL = """\
   -0.45195E+02   -0.12500E+00    0.10287E+03    0.20123E+01
    0.50000E+00   -0.37500E+00    0.00000E+00
"""


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


def test_tables_are_cut_at_their_field_widths_and_asterisks_are_nan(tmp_path):
    f = tovik.read_table(write(tmp_path, "Tovik_forward.dat", FORWARD))
    assert list(f["p_plus"]) == [2, 3, 12] and list(f["c_minus"]) == [4, 5, 199]
    np.testing.assert_array_equal(f["resistance"], [15.91076408, 0.0, -0.1234567890e-3])
    assert f["rhoa"][0] == 99.97028 and np.isnan(f["rhoa"][1:]).all()

    e = tovik.read_table(write(tmp_path, "f012_err.dat", FIT))
    assert np.isnan(e["normalised_error"][1]) and np.isnan(e["calculated_rho"][1])
    assert list(e["changed"]) == [0, 1] and list(e["p_minus"]) == [3, 200] and list(e["c_plus"]) == [1, 101]
    assert e["final_weight"][1] == 25.0

    m = tovik.read_table(write(tmp_path, "f001.003_res.dat", MODEL))
    assert list(m.dtype.names) == ["x", "y", "rho", "log10_rho"]
    np.testing.assert_array_equal(m["x"], [-45.195, 0.5])
    assert m["rho"][1] == 0 and np.isnan(m["log10_rho"][1])

    assert tovik.read_table(write(tmp_path, "f001_sen.dat", "")).size == 0
    assert tovik.read_results(tmp_path).keys() == {"Tovik_forward.dat", "f012_err.dat", "f001.003_res.dat",
                                                  "f001_sen.dat"}


@pytest.mark.parametrize("name, text, words", [
    ("notes.dat", MODEL, "not a result table"),
    ("Tovik_forward.dat", FORWARD.replace("           3", "           4", 1), "count line says 4"),
    ("f001_res.dat", MODEL.replace("0.20123E+01", "0.20123E+01    0.1E+01"), "line 1: more than the 4 columns"),
])
def test_files_that_are_not_tables_of_their_name_are_refused(tmp_path, name, text, words):
    with pytest.raises(ValueError, match=words):
        tovik.read_table(write(tmp_path, name, text))


def test_start_file_takes_positive_values_one_per_element(tmp_path):
    rho = np.array([1e-3, 2.0 / 3.0, 123456.789])
    tovik.write_start_file(tmp_path / "start.dat", rho, x=[0, 1, 2])
    back = np.loadtxt(tmp_path / "start.dat")
    assert back.shape == (3, 3) and np.array_equal(back[:, 2], rho) and list(back[:, 0]) == [0, 1, 2]
    for bad, x, words in ((np.array([1.0, 0.0]), None, "element 2 has the resistivity 0.0"),
                          (np.array([np.nan]), None, "element 1"), (np.ones((2, 2)), None, "1-D array"),
                          (np.ones(2), [1, 2, 3], "x: expected 2 values"),
                          # tovik reads x and y as numbers too: a "nan" there stops its run.
                          (np.ones(2), [1, np.nan], "x: element 2 has the value nan")):
        with pytest.raises(ValueError, match=words):
            tovik.write_start_file(tmp_path / "bad.dat", bad, x=x)
    assert not (tmp_path / "bad.dat").exists()
