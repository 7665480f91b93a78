"""The forward response from Python: the program's own numbers, and physics."""
import math
import os
import threading

import numpy as np
import pytest

import tovik
from conftest import run_program


def exponent_form(v, w, d):
    # The program's exponent layout: "0.", d significant digits, E, sign, two digits.
    if v == 0:
        s = "0." + "0" * d + "E+00"
    else:
        mantissa, exponent = ("%.*e" % (d - 1, abs(v))).split("e")
        s = ("-" if v < 0 else "") + "0." + mantissa.replace(".", "") + "E%+03d" % (int(exponent) + 1)
    return s.rjust(w)


def forward_table(f):
    # Tovik_forward.dat as the program writes it from these values.
    lines = ["%12d" % len(f.resistance)]
    for i, (labels, r, rhoa) in enumerate(zip(f.electrodes, f.resistance, f.rhoa), start=1):
        line = "%5d" % i + "".join("%7d" % l for l in labels) + exponent_form(r, 20, 10)
        line += "*" * 15 if math.isnan(rhoa) else "%15.5f" % rhoa
        lines.append(line)
    return "\n".join(lines) + "\n"


def grid_folder(folder, x, depth, rho, electrodes, readings, singular=0):
    """A forward-mode run folder of a flat grid whose cells take their
    resistivities from a start file written by tovik.write_start_file."""
    os.makedirs(folder, exist_ok=True)
    nx, ny = len(x), len(depth)
    lines = ["grid from Python", "0 4 3.0 %d 0" % singular, "%d %d" % (nx, ny), " ".join(map(repr, x)),
             "%d*0" % nx, " ".join(map(repr, depth)), "0", "start.dat", "0", str(len(electrodes))]
    lines += ["%d %d %d" % tuple(e) for e in electrodes]
    with open(os.path.join(folder, "Tovik.in"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "protocol.dat"), "w") as f:
        f.write("%d\n" % len(readings) + "".join("%d %d %d %d %d\n" % (i + 1, *r) for i, r in enumerate(readings)))
    tovik.write_start_file(os.path.join(folder, "start.dat"), np.asarray(rho).reshape(-1))


def small_line(num_electrodes=12):
    """A flat grid (1 m electrodes, 0.5 m cells under the line, padding
    growing outwards), its electrodes and Wenner readings."""
    inner = np.arange(0, num_electrodes - 0.5, 0.5)
    pad = np.cumsum(0.5 * 1.8 ** np.arange(1, 9))
    x = np.concatenate([-pad[::-1], inner, inner[-1] + pad])
    depth = np.concatenate([np.arange(0, 3, 0.25), 3 + np.cumsum(0.25 * 1.6 ** np.arange(1, 10))])
    first = len(pad) + 1
    electrodes = np.array([(k + 1, first + 2 * k, 1) for k in range(num_electrodes)])
    readings = [(k + a + 1, k + 2 * a + 1, k + 1, k + 3 * a + 1)
                for a in (1, 2, 3) for k in range(num_electrodes - 3 * a)]
    return x, depth, electrodes, np.array(readings)


def test_forward_of_the_bundled_example_prints_as_tovik_forward_dat(example):
    folder = example("forward_line")
    f = tovik.forward_folder(folder)
    assert sorted(os.listdir(folder)) == ["README.md", "Tovik.in", "protocol.dat"]
    assert run_program("tovik", folder).returncode == 0
    with open(os.path.join(folder, "Tovik_forward.dat")) as table:
        assert forward_table(f) == table.read()


def test_grid_forward_equals_the_folder_run_bit_for_bit_and_the_half_space(tmp_path):
    x, depth, electrodes, readings = small_line()
    rng = np.random.default_rng(7)
    rho = 100.0 * np.exp(rng.normal(0, 0.5, (len(x) - 1, len(depth) - 1)))
    grid_folder(tmp_path / "grid", x, depth, rho, electrodes, readings, singular=1)
    in_memory = tovik.forward(x, depth, rho, electrodes, readings, singularity_removal=True)
    from_folder = tovik.forward_folder(tmp_path / "grid")
    for name in ("electrodes", "resistance", "geometric_factor"):
        assert np.array_equal(getattr(in_memory, name), getattr(from_folder, name)), name
    np.testing.assert_array_equal(in_memory.rhoa, in_memory.geometric_factor * in_memory.resistance)

    # Uniform ground: Wenner apparent resistivities within 1 % of the truth,
    # and R = rho / (2 pi a) for a = 1 m.
    uniform = tovik.forward(x, depth, np.full(rho.shape, 50.0), electrodes, readings, singularity_removal=True)
    np.testing.assert_allclose(uniform.rhoa, 50.0, rtol=0.01)
    np.testing.assert_allclose(uniform.geometric_factor[:9], 2 * np.pi, rtol=1e-9)


def test_jacobian_matches_finite_differences_and_the_scaling_rule():
    x, depth, electrodes, readings = small_line(8)
    rho = np.full((len(x) - 1, len(depth) - 1), 100.0)
    rho[10:14, 2:6] = 10.0
    f = tovik.forward(x, depth, rho, electrodes, readings, jacobian=True)
    cells = rho.size
    assert f.jacobian.shape == (len(readings), cells)
    # Scaling every conductivity by c scales every R by 1/c: the derivatives
    # with respect to ln(sigma) of all cells add up to -R.
    np.testing.assert_allclose(f.jacobian.sum(axis=1), -f.resistance, rtol=1e-6)
    h = 1e-4
    for i, j in ((11, 3), (13, 1), (9, 0)):
        up, down = rho.copy(), rho.copy()
        up[i, j] *= math.exp(-h)  # ln(sigma) + h
        down[i, j] *= math.exp(h)
        r_up = tovik.forward(x, depth, up, electrodes, readings).resistance
        r_down = tovik.forward(x, depth, down, electrodes, readings).resistance
        column = f.jacobian[:, i * (len(depth) - 1) + j]
        np.testing.assert_allclose(column, (r_up - r_down) / (2 * h), rtol=1e-4,
                                   atol=1e-6 * np.abs(f.resistance).max())
    assert tovik.forward(x, depth, rho, electrodes, readings).jacobian is None


def test_two_threads_give_what_each_gives_alone():
    # Today the two calls take turns (one call into the program at a time);
    # once the program's state is one object per run they overlap, and the
    # same check holds them to the results of each alone.
    x, depth, electrodes, readings = small_line(8)
    models = [np.full((len(x) - 1, len(depth) - 1), v) for v in (30.0, 300.0)]
    alone = [tovik.forward(x, depth, m, electrodes, readings, jacobian=True) for m in models]
    got = [None, None]

    def work(k):
        got[k] = tovik.forward(x, depth, models[k], electrodes, readings, jacobian=True)

    threads = [threading.Thread(target=work, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, g in zip(alone, got):
        assert np.array_equal(a.resistance, g.resistance) and np.array_equal(a.jacobian, g.jacobian)


@pytest.mark.parametrize("change, error, words", [
    (dict(rho=np.full(5, 100.0)), ValueError, r"rho: expected \(len\(x\) - 1\) \* \(len\(depth\) - 1\) = 520 values"),
    (dict(rho=np.full((3, 3), 100.0)), ValueError, "shape"),
    (dict(x=[[0, 1], [2, 3]]), ValueError, "x: expected a 1-D array"),
    (dict(x="abc"), TypeError, "x: expected an array of numbers"),
    (dict(electrodes=[(1, 2)]), ValueError, "electrodes: expected an array of 3 columns"),
    (dict(readings=[(1.5, 2, 3, 4)]), TypeError, "readings: expected whole numbers"),
    # Numbers beyond the program's 32-bit labels and node numbers must not
    # wrap round onto a valid one (2**32 + 2 would be read as 2).
    (dict(readings=[(2**32 + 2, 3, 1, 4)]), ValueError, "readings: expected whole numbers from -2147483648"),
    (dict(readings=[(2.0, 3.0, 1.0, math.inf)]), ValueError, "readings: expected whole numbers from"),
    (dict(electrodes=[(1, 2**32 + 9, 1)]), ValueError, "electrodes: expected whole numbers from"),
    (dict(jacobian="yes"), TypeError, "jacobian: expected True or False"),
    (dict(threads=-1), ValueError, "threads"),
    (dict(threads=1.5), TypeError, "threads: expected an integer"),
    (dict(threads=True), TypeError, "threads: expected an integer"),
    (dict(threads=2**40), ValueError, "threads: expected 0"),
])
def test_bad_arguments_raise_with_the_reason(change, error, words):
    x, depth, electrodes, readings = small_line(6)
    args = dict(x=x, depth=depth, rho=np.full((len(x) - 1, len(depth) - 1), 100.0), electrodes=electrodes,
                readings=readings)
    args.update(change)
    with pytest.raises(error, match=words):
        tovik.forward(**args)


def test_the_core_refuses_what_does_not_fit_the_grid():
    x, depth, electrodes, readings = small_line(6)
    rho = np.full((len(x) - 1, len(depth) - 1), 100.0)
    off_grid = electrodes.copy()
    off_grid[0, 1] = len(x) + 5
    with pytest.raises(ValueError):
        tovik.forward(x, depth, rho, off_grid, readings)
    with pytest.raises(ValueError):
        tovik.forward(x, depth, rho, electrodes, [(1, 2, 3, 99)])
    with pytest.raises(ValueError):
        tovik.forward(x[::-1].copy(), depth, rho, electrodes, readings)
    with pytest.raises(ValueError, match="not a folder"):
        tovik.forward_folder("/nonexistent/folder")


def test_the_folder_call_checks_its_switches_as_the_array_call_does(tmp_path):
    # "no" is a true object: taken as bool it asked for the Jacobian.
    with pytest.raises(TypeError, match="jacobian: expected True or False"):
        tovik.forward_folder(tmp_path, jacobian="no")
    with pytest.raises(TypeError, match="threads: expected an integer"):
        tovik.forward_folder(tmp_path, threads="2")
    # A count that comes from NumPy is an integer like any other.
    x, depth, electrodes, readings = small_line(6)
    rho = np.full((len(x) - 1, len(depth) - 1), 100.0)
    a = tovik.forward(x, depth, rho, electrodes, readings, threads=np.int64(2))
    b = tovik.forward(x, depth, rho, electrodes, readings, threads=1)
    assert np.array_equal(a.resistance, b.resistance)
