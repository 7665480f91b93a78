#!/usr/bin/env python3
"""Rebuilds examples/chargeability_line: a resistivity and chargeability line.

24 electrodes 1 m apart, Wenner and dipole-dipole readings over a block
10 times more conductive than its host (10 in 100 ohm-m) that is also
chargeable (100 mV/V in a 10 mV/V host). The transfer resistances and the
apparent chargeabilities are computed by Tovik in forward mode (the
chargeabilities by two forward solutions), then given noise with a fixed
seed: 2 % on the resistances, 1 mV/V + 3 % on the chargeabilities.

    python3 examples/tools/make_chargeability_example.py build/tovik [folder]
"""
import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_examples import (DEPTHS, EXAMPLES, block_regions, dipole_dipole, electrodes_on_grid,  # noqa: E402
                           grid_records, output_region, padded_columns, protocol, wenner)

IP_FLOOR, IP_RELATIVE = 1.0, 0.03  # mV/V, fraction


def gauss(rng):
    return math.sqrt(-2 * math.log(1 - rng.random())) * math.cos(2 * math.pi * rng.random())


def forward_with_ip(tovik, control, readings, ip_regions):
    """Transfer resistances and apparent chargeabilities (mV/V) of `readings`."""
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "Tovik.in"), "w").write(control)
        open(os.path.join(d, "chargeability_model.dat"), "w").write(
            "%d\n%s\n" % (len(ip_regions), "\n".join(ip_regions)))
        with open(os.path.join(d, "protocol.dat"), "w") as f:
            f.write("%d\n" % len(readings))
            for k, r in enumerate(readings):
                f.write("%d %d %d %d %d\n" % ((k + 1,) + tuple(r)))
        subprocess.run([tovik], cwd=d, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        res = open(os.path.join(d, "Tovik_forward.dat")).read().split("\n")[1:]
        ip = open(os.path.join(d, "Tovik_forward_ip.dat")).read().split("\n")[1:]
        return ([float(l.split()[5]) for l in res if l.strip()],
                [float(l.split()[5]) for l in ip if l.strip()])


def main():
    tovik = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tovik")
    folder = sys.argv[2] if len(sys.argv) > 2 else os.path.join(EXAMPLES, "chargeability_line")
    rng = random.Random(20261229)
    xs = padded_columns(0, 23, 0.5)
    nx, ny = len(xs), len(DEPTHS)
    nel = (nx - 1) * (ny - 1)
    head = grid_records(xs, [0.0] * nx, DEPTHS)
    elec = electrodes_on_grid(xs, [float(k) for k in range(24)])
    readings = wenner(24, 7) + dipole_dipole(24, 6)
    blocks = block_regions(xs, DEPTHS, 9, 14, 1, 3, 10.0)
    model = ("Forward model: a conductive, chargeable block\n0 4 3.0 0 0\n" + head +
             "%d\n1 %d 100.0\n%s\n0\n" % (1 + len(blocks), nel, "\n".join(blocks)) + elec)
    ip_regions = ["1 %d 10" % nel] + [b.rsplit(" ", 1)[0] + " 100" for b in blocks]
    r, ma = forward_with_ip(tovik, model, readings, ip_regions)
    r = [v * (1 + 0.02 * gauss(rng)) for v in r]
    ma = [v + (IP_FLOOR + IP_RELATIVE * abs(v)) * gauss(rng) for v in ma]
    control = ("Resistivity and chargeability: a conductive, chargeable block, 24 electrodes\n"
               "1 4 3.0 0 0        job: inverse, grid, point sources, no singularity removal\n" + head +
               "1                  one region: the start model\n1 %d 100.0\n" % nel +
               "2 1                parameters: 2 element columns by 1 element row\n"
               "1                  inverse_type 1: regularised, linear filter\n"
               "1 0                log data, normal regularisation\n"
               "1.0 8 0 1.0        tolerance, max_iterations, error_mod, alpha_aniso\n"
               "0.0001 0.02 0.1 10000  a_wgt (ohm), b_wgt (relative), rho_min, rho_max (ohm-m)\n" +
               output_region(-2, 25, 0, 6) + elec)
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "Tovik.in"), "w").write(control)
    open(os.path.join(folder, "protocol.dat"), "w").write(protocol(readings, r))
    lines = ["%g %g            error model: floor (mV/V), relative" % (IP_FLOOR, IP_RELATIVE),
             "%d                 readings of dataset 1" % len(readings)]
    lines += ["%d %.4f" % (k + 1, v) for k, v in enumerate(ma)]
    open(os.path.join(folder, "chargeability.dat"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
