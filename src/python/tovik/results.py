"""Readers of the result files of a run folder, and the start-file writer.

Every table the program writes is fixed-width text: the readers cut each
line at the field widths the program writes it with, so that a field
written as asterisks (a value that does not exist, or too wide for its
field) becomes NaN without touching its neighbours. Each reader returns a
numpy structured array, one row per line of the table: ``t["x"]``,
``t["rho"]``, ... are the columns as arrays.
"""

import os
import re

import numpy as np

# Field widths and names of each table, in the order they stand on a line.
# Integer columns are "i" (0 where the field is asterisks), the others "f".
_ELEMENT = [(15, "x", "f"), (15, "y", "f")]
_LAYOUTS = {
    "model": _ELEMENT + [(15, "rho", "f"), (15, "log10_rho", "f")],
    "sensitivity": _ELEMENT + [(15, "sensitivity", "f"), (15, "log10", "f")],
    "resolution": _ELEMENT + [(15, "resolution", "f"), (15, "log10", "f")],
    "doi": _ELEMENT + [(15, "doi", "f"), (15, "log10", "f")],
    "change": _ELEMENT + [(15, "change_percent", "f")],
    "chargeability": _ELEMENT + [(15, "chargeability", "f"), (15, "sensitivity", "f")],
    "fit": [(15, "normalised_error", "f"), (17, "observed_rho", "f"), (15, "calculated_rho", "f"),
            (16, "original_weight", "f"), (16, "final_weight", "f"), (3, "changed", "i"),
            (10, "p_plus", "i"), (5, "p_minus", "i"), (10, "c_plus", "i"), (5, "c_minus", "i")],
    "chargeability_fit": [(15, "normalised_error", "f"), (14, "observed_m", "f"), (14, "calculated_m", "f"),
                          (14, "error", "f"), (10, "p_plus", "i"), (5, "p_minus", "i"), (10, "c_plus", "i"),
                          (5, "c_minus", "i")],
    "forward": [(5, "reading", "i"), (7, "p_plus", "i"), (7, "p_minus", "i"), (7, "c_plus", "i"),
                (7, "c_minus", "i"), (20, "resistance", "f"), (15, "rhoa", "f")],
    "forward_chargeability": [(5, "reading", "i"), (7, "p_plus", "i"), (7, "p_minus", "i"), (7, "c_plus", "i"),
                              (7, "c_minus", "i"), (15, "m_a", "f")],
    "electrodes": [(12, "x", "f"), (12, "elevation", "f"), (12, "z", "f")],
}
# Tables that begin with a header line, and those that begin with their count.
_HEADER = {"fit", "chargeability_fit"}
_COUNT = {"forward", "forward_chargeability"}

# Which layout a result file has, by its name (f001_res.dat, f001.003_res.dat,
# f002_err.dat, forward_model.dat, ...).
_NAMES = [
    (r"forward_model\.dat", "model"),
    (r"Tovik_forward\.dat", "forward"),
    (r"Tovik_forward_ip\.dat", "forward_chargeability"),
    (r"electrodes\.dat", "electrodes"),
    (r"f\d{3}(\.\d{3})?_res\.dat", "model"),
    (r"f\d{3}_sen\.dat", "sensitivity"),
    (r"f\d{3}_rad\.dat", "resolution"),
    (r"f\d{3}_doi\.dat", "doi"),
    (r"f\d{3}_diffres\.dat", "change"),
    (r"f\d{3}_ip\.dat", "chargeability"),
    (r"f\d{3}_err\.dat", "fit"),
    (r"f\d{3}_iperr\.dat", "chargeability_fit"),
]


def layout_of(path):
    """The kind of table a result file holds, from its name ("model", "fit",
    "forward", ...), or None for a file that is not a result table."""
    name = os.path.basename(str(path))
    for pattern, kind in _NAMES:
        if re.fullmatch(pattern, name):
            return kind
    return None


def _number(text, integer):
    text = text.strip()
    if not text or text.startswith("*"):
        return 0 if integer else np.nan
    return int(text) if integer else float(text)


def read_table(path, kind=None):
    """Reads one result table into a numpy structured array.

    kind: the layout ("model", "sensitivity", "resolution", "doi", "change",
    "chargeability", "fit", "chargeability_fit", "forward",
    "forward_chargeability", "electrodes"); by default from the file name.
    Per-element tables give each element's centroid x (m) and y (m:
    elevation on a grid, depth on a triangular mesh) beside its values; a
    fourth column the program leaves out (log10 of a value of 0 or less) is
    NaN. An empty file (a result the run did not reach) gives no rows.
    """
    if kind is None:
        kind = layout_of(path)
        if kind is None:
            raise ValueError("%s: not a result table of tovik (name its layout with kind=...)" % path)
    if kind not in _LAYOUTS:
        raise ValueError("unknown table layout %r: expected one of %s" % (kind, ", ".join(sorted(_LAYOUTS))))
    fields = _LAYOUTS[kind]
    dtype = np.dtype([(name, np.int64 if t == "i" else np.float64) for _, name, t in fields])
    with open(path, "r", encoding="latin-1") as f:
        lines = f.read().splitlines()
    if kind in _HEADER and lines:
        lines = lines[1:]
    if kind in _COUNT and lines:
        count = int(lines[0])
        lines = lines[1:]
        if count != len(lines):
            raise ValueError("%s: the count line says %d readings, the file holds %d" % (path, count, len(lines)))
    rows = []
    for number, line in enumerate(lines, start=2 if kind in _HEADER | _COUNT else 1):
        if not line.strip():
            continue
        row, at = [], 0
        for width, _, t in fields:
            row.append(_number(line[at:at + width], t == "i"))
            at += width
        if line[at:].strip():
            raise ValueError("%s, line %d: more than the %d columns of a %s table" % (path, number, len(fields), kind))
        rows.append(tuple(row))
    return np.array(rows, dtype=dtype)


def read_results(folder):
    """Every result table of a run folder, as {file name: structured array}
    (f001_res.dat, f001.001_res.dat, f001_err.dat, Tovik_forward.dat,
    electrodes.dat, ...), in the order of their names."""
    out = {}
    for name in sorted(os.listdir(folder)):
        kind = layout_of(name)
        if kind is not None and os.path.isfile(os.path.join(folder, name)):
            out[name] = read_table(os.path.join(folder, name), kind)
    return out


def write_start_file(path, rho, x=None, y=None):
    """Writes a start-resistivity file: one line per element of the mesh, in
    element order, with x, y (not read by tovik; by habit the centroid) and
    the resistivity in ohm-m, to 17 significant digits, so that tovik reads
    back exactly the values given. rho must hold one positive finite value
    per element of the whole mesh (a model table of a run with an output
    region holds only the elements inside it). Name the file (at most 15
    characters) in Tovik.in with a region count of 0."""
    rho = np.asarray(rho, dtype=np.float64)
    if rho.ndim != 1 or rho.size == 0:
        raise ValueError("rho: expected a 1-D array of one resistivity per element, got shape %s" % (rho.shape,))
    bad = np.flatnonzero(~(np.isfinite(rho) & (rho > 0)))
    if bad.size:
        raise ValueError("rho: element %d has the resistivity %r; every resistivity must be above 0 and finite"
                         % (bad[0] + 1, rho[bad[0]]))
    columns = []
    for name, v in (("x", x), ("y", y)):
        v = np.zeros(rho.size) if v is None else np.asarray(v, dtype=np.float64)
        if v.shape != rho.shape:
            raise ValueError("%s: expected %d values (one per element, as rho), got shape %s"
                             % (name, rho.size, v.shape))
        # tovik reads these columns as numbers although it does not use
        # them: a "nan" or "inf" written here would stop its run.
        bad = np.flatnonzero(~np.isfinite(v))
        if bad.size:
            raise ValueError("%s: element %d has the value %r; the centroids must be finite"
                             % (name, bad[0] + 1, v[bad[0]]))
        columns.append(v)
    text = "".join("%.17g %.17g %.17g\n" % row for row in zip(columns[0], columns[1], rho))
    part = str(path) + ".part"
    with open(part, "w") as f:
        f.write(text)
    os.replace(part, path)


def write_protocol(path, readings, *datasets):
    """Writes a measurement file protocol.dat: one dataset per array of
    `datasets`, each a count line and one record per reading, "number P+ P-
    C+ C-" and then that reading's values to 17 significant digits.

    readings: (m, 4) electrode labels P+, P-, C+, C-, the same for every
    dataset. A dataset is an array of m values (R in ohms), or of shape
    (m, k) for the further columns of a record: R and its error, R and the
    background R0 of a difference inversion, ... (docs/input-files.md).
    With no dataset the records end after the labels (a forward run)."""
    readings = np.asarray(readings)
    if readings.ndim != 2 or readings.shape[1] != 4 or not np.issubdtype(readings.dtype, np.integer):
        raise ValueError("readings: expected (m, 4) whole-number electrode labels, got %s of shape %s"
                         % (readings.dtype, readings.shape))
    blocks = [np.zeros((len(readings), 0))] if not datasets else []
    for k, d in enumerate(datasets, start=1):
        d = np.asarray(d, dtype=np.float64)
        d = d.reshape(-1, 1) if d.ndim == 1 else d
        if d.ndim != 2 or d.shape[0] != len(readings):
            raise ValueError("dataset %d: expected %d values per column (one per reading), got shape %s"
                             % (k, len(readings), d.shape))
        if not np.isfinite(d).all():
            raise ValueError("dataset %d: every value must be finite" % k)
        blocks.append(d)
    lines = []
    for d in blocks:
        lines.append("%d\n" % len(readings))
        for i, (labels, values) in enumerate(zip(readings, d), start=1):
            lines.append("%d %d %d %d %d" % (i, *labels) + "".join(" %.17g" % v for v in values) + "\n")
    part = str(path) + ".part"
    with open(part, "w") as f:
        f.write("".join(lines))
    os.replace(part, path)
