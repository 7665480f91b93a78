"""Tovik from Python: 2.5-D DC resistivity forward modelling and inversion.

    import tovik
    tovik.run("my_line")                       # as `cd my_line && tovik`
    tovik.import_field("line.data", "my_line", rho=100)   # as tovik-import
    f = tovik.forward(x, depth, rho, electrodes, readings)
    model = tovik.read_table("my_line/f001_res.dat")

The computations run the program's own code (the compiled module _core),
so they give the numbers the programs give, bit for bit; they release the
interpreter lock while they work. Units: metres, ohms, ohm-m. See
docs/python.md.
"""

import dataclasses
import os
import shutil

import numpy as np

# Idle OpenMP threads sleep instead of spinning, as in the programs (unless
# the environment says otherwise): spinning threads on a busy machine made a
# four-thread call three times slower than one. The OpenMP runtime reads the
# setting once, when _core loads it.
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

from . import _core  # noqa: E402
from ._core import FatalError  # noqa: E402
from .results import layout_of, read_results, read_table, write_protocol, write_start_file  # noqa: E402

__all__ = ["FatalError", "RunResult", "Forward", "version", "run", "import_field", "forward", "forward_folder",
           "read_table", "read_results", "layout_of", "write_start_file", "write_protocol"]


def version():
    """The program's version, as `tovik --version` prints it."""
    return _core.version()


@dataclasses.dataclass
class RunResult:
    """What a run gave: the exit status (0), the console text and the text
    written to standard error."""
    status: int
    console: str
    errors: str


def _fatal_message(console, folder):
    # Why the run stopped: the lines from the first FATAL (or "Error:") line
    # of the console on, the closing stop line left out; for a message
    # written to the run log only, those of Tovik.out.
    def why(text):
        lines = [l.strip() for l in text.splitlines()]
        first = next((i for i, l in enumerate(lines) if l.startswith(("FATAL", "Error:"))), len(lines))
        return [l for l in lines[first:] if l and l not in ("FATAL error", "FATAL  error")]
    found = why(console)
    if not found:
        try:
            with open(os.path.join(folder, "Tovik.out"), encoding="latin-1") as f:
                found = why(f.read())
        except OSError:
            pass
    return "\n".join(found) or "the run stopped: " + (console.strip().splitlines() or ["no console text"])[-1]


def run(folder, threads=0):
    """Runs tovik in `folder` as `cd folder && tovik` does: reads its
    Tovik.in and protocol.dat, writes Tovik.out and the results there.

    threads: the number of threads (0: OMP_NUM_THREADS, else every core);
    the results do not depend on it. Returns a RunResult after " All ok";
    a FATAL stop raises tovik.FatalError, whose message holds the FATAL
    lines and whose .console the whole console text (the run log Tovik.out
    is written as by the program)."""
    folder = os.fspath(folder)
    threads = _check_threads(threads)
    if not os.path.isdir(folder):
        raise ValueError("folder: %r is not a folder" % folder)
    status, console, errors = _core.run_folder(folder, threads)
    if status != 0:
        e = FatalError(_fatal_message(console, folder))
        e.status, e.console, e.errors = status, console, errors
        raise e
    return RunResult(status, console, errors)


def _program_folder():
    # The folder of the programs, named in the import report's run command:
    # beside the module in a build folder (build/python/tovik -> build), else
    # <prefix>/bin of an installed module, else wherever the shell finds them.
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "..", ".."), os.path.join(here, "..", "..", "..", "..", "bin")):
        if os.path.isfile(os.path.join(candidate, "tovik-import")):
            return os.path.normpath(candidate)
    found = shutil.which("tovik-import")
    return os.path.dirname(found) if found else "."


# Keyword arguments of import_field and the option each one gives. Values:
# True gives a flag; tuples and lists are joined (cell, ip_gates, ip_error,
# drop).
_IMPORT_OPTIONS = {
    "format": "--format", "reciprocal": "--reciprocal", "topography": "--topography", "ip_gates": "--ip-gates",
    "ip_error": "--ip-error", "max_reciprocal_error": "--max-reciprocal-error", "max_deviation": "--max-deviation",
    "max_factor": "--max-factor", "min_current": "--min-current", "drop": "--drop", "force": "--force",
    "forward": "--forward", "refine": "--refine", "padding": "--padding", "depth": "--depth", "error": "--error",
    "numbering": "--numbering", "rho": "--rho", "iterations": "--iterations", "singular": "--singular",
    "title": "--title", "surface": "--surface", "water": "--water", "water_level": "--water-level",
    "region": "--region", "cell": "--cell",
}
_FLAGS = {"force", "forward"}


def _import_arguments(options):
    args = []
    for key, value in options.items():
        if key not in _IMPORT_OPTIONS:
            raise TypeError("import_field() got an unexpected keyword argument %r (the options: %s)"
                            % (key, ", ".join(sorted(_IMPORT_OPTIONS))))
        if value is None:
            continue
        option = _IMPORT_OPTIONS[key]
        if key in _FLAGS or key == "singular":
            if not isinstance(value, bool):
                raise TypeError("%s: expected True or False, got %r" % (key, value))
            if key == "singular":
                args.append("--singular" if value else "--no-singular")
            elif value:
                args.append(option)
            continue
        if key == "cell":
            if not isinstance(value, (tuple, list)) or len(value) != 2:
                raise TypeError("cell: expected (width, height), in m or as '2a', got %r" % (value,))
            args += [option, str(value[0]), str(value[1])]
            continue
        if isinstance(value, (tuple, list)):
            sep = "-" if key == "ip_gates" else ","
            value = sep.join(str(v) for v in value)
        elif isinstance(value, bool) or not isinstance(value, (str, int, float, os.PathLike)):
            raise TypeError("%s: expected a number or a text, got %r" % (key, value))
        args += [option, os.fspath(value) if isinstance(value, os.PathLike) else str(value)]
    return args


def import_field(field_file, run_folder, **options):
    """Imports a field file into a run folder as `tovik-import` does. Every
    option of tovik-import is a keyword argument, its name without the
    leading dashes and with _ for - (max_deviation=5, rho=100, force=True,
    singular=False, cell=(1, "2a"), ip_gates=(3, 20), drop=[3, 7]).

    Returns the import report (the text tovik-import prints, also kept in
    the folder's import.log). A wrong option raises ValueError with the
    importer's reason (nothing read); a failed import raises
    tovik.FatalError with its reason (nothing written)."""
    args = [os.fspath(field_file), os.fspath(run_folder)] + _import_arguments(options)
    status, report, errors = _core.import_command(args, _program_folder())
    message = "\n".join(l[len("tovik-import: "):] if l.startswith("tovik-import: ") else l
                        for l in errors.strip().splitlines())
    if status == 2:
        raise ValueError(message)
    if status != 0:
        e = FatalError(message)
        e.status, e.console, e.errors = status, report, errors
        raise e
    return report


@dataclasses.dataclass
class Forward:
    """The forward response of a set of readings.

    electrodes: (readings, 4) labels P+, P-, C+, C-; resistance: the
    modelled transfer resistances (ohm); geometric_factor: K (m; 0 where a
    reading has none); rhoa: K R (ohm-m; NaN where K is 0); jacobian:
    (readings, cells) dR/d ln(sigma) in ohm, cell order as the model's
    (None unless asked for); console: what the program printed while it
    read the inputs."""
    electrodes: np.ndarray
    resistance: np.ndarray
    geometric_factor: np.ndarray
    rhoa: np.ndarray
    jacobian: object
    console: str


def _forward_result(r):
    return Forward(r["electrodes"], r["resistance"], r["geometric_factor"], r["rhoa"], r.get("jacobian"),
                   r["console"])


def _check_threads(threads):
    # Any integer type (a NumPy count from an array's size included), never
    # a bool; the core holds the count as a C int.
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (int, np.integer)):
        raise TypeError("threads: expected an integer, got %s" % type(threads).__name__)
    threads = int(threads)
    if threads < 0 or threads > np.iinfo(np.int32).max:
        raise ValueError("threads: expected 0 (the program's own rule) to %d, got %d"
                         % (np.iinfo(np.int32).max, threads))
    return threads


def _check_flag(name, flag):
    # bool() would take any object ("no" is true), so a typo would switch on
    # what the caller meant to switch off.
    if not isinstance(flag, (bool, np.bool_)):
        raise TypeError("%s: expected True or False, got %r" % (name, flag))
    return bool(flag)


def forward_folder(folder, jacobian=False, threads=0):
    """The forward response of a forward-mode run folder (Tovik.in of job
    type 0, protocol.dat, mesh.dat for triangles), computed as `tovik`
    computes it there, without writing anything into the folder: its
    resistances are those Tovik_forward.dat prints. jacobian=True adds the
    Jacobian (per mesh element). A FATAL stop raises tovik.FatalError."""
    threads = _check_threads(threads)
    jacobian = _check_flag("jacobian", jacobian)
    folder = os.fspath(folder)
    if not os.path.isdir(folder):
        raise ValueError("folder: %r is not a folder" % folder)
    return _forward_result(_core.forward_folder(folder, jacobian, threads))


def _real_array(name, value, ndim):
    try:
        a = np.ascontiguousarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError("%s: expected an array of numbers, got %s" % (name, type(value).__name__)) from None
    if a.ndim not in ndim:
        raise ValueError("%s: expected a %s array, got one of shape %s"
                         % (name, " or ".join("%d-D" % n for n in ndim), a.shape))
    return a


def _int_array(name, value, columns):
    a = np.asarray(value)
    if a.size and not np.issubdtype(a.dtype, np.integer):
        if not np.issubdtype(a.dtype, np.floating) or np.any(a != np.round(a)):
            raise TypeError("%s: expected whole numbers, got an array of %s" % (name, a.dtype))
    # The program holds labels and node numbers as 32-bit integers: a value
    # beyond them (or an infinity) would wrap round, perhaps onto a valid
    # label or node, in the cast below.
    limits = np.iinfo(np.int32)
    if a.size and (np.any(a < limits.min) or np.any(a > limits.max)):
        raise ValueError("%s: expected whole numbers from %d to %d, got %s"
                         % (name, limits.min, limits.max, a[(a < limits.min) | (a > limits.max)][0]))
    a = np.ascontiguousarray(a, dtype=np.int32) if a.size else np.zeros((0, columns), dtype=np.int32)
    if a.ndim != 2 or a.shape[1] != columns:
        raise ValueError("%s: expected an array of %d columns per row, got one of shape %s" % (name, columns, a.shape))
    return a


def forward(x, depth, rho, electrodes, readings, elevation=None, point_electrodes=True, singularity_removal=False,
            jacobian=False, threads=0):
    """The forward response of readings over a grid model, in memory.

    x: node column positions (m, increasing); depth: node row depths below
    the surface (m, increasing from 0); elevation: surface elevation per
    node column (m; None: flat). rho: cell resistivities (ohm-m), either of
    shape (len(x) - 1, len(depth) - 1), rho[i, j] the cell of column i and
    row j, or flat in that order (down each column first). electrodes:
    rows (label, node column, node row), columns and rows counted from 1
    (row 1 the surface). readings: rows of the labels P+, P-, C+, C-.
    point_electrodes: 3-D current flow from point sources (False: 2-D flow,
    K = 1); singularity_removal as the program's control file sets it.

    Returns a Forward: the same values as tovik's forward mode on the same
    grid, model and readings (Tovik_forward.dat), bit for bit. Bad sizes,
    ranges or labels raise ValueError; a FATAL stop of the program raises
    tovik.FatalError."""
    threads = _check_threads(threads)
    x = _real_array("x", x, (1,))
    depth = _real_array("depth", depth, (1,))
    rho = _real_array("rho", rho, (1, 2))
    if rho.ndim == 2:
        if rho.shape != (x.size - 1, depth.size - 1):
            raise ValueError("rho: expected the shape (len(x) - 1, len(depth) - 1) = (%d, %d), got %s"
                             % (x.size - 1, depth.size - 1, rho.shape))
        rho = rho.reshape(-1)
    elif rho.size != (x.size - 1) * (depth.size - 1):
        raise ValueError("rho: expected (len(x) - 1) * (len(depth) - 1) = %d values, one per cell, got %d"
                         % ((x.size - 1) * (depth.size - 1), rho.size))
    elevation = np.zeros(0) if elevation is None else _real_array("elevation", elevation, (1,))
    electrodes = _int_array("electrodes", electrodes, 3)
    readings = _int_array("readings", readings, 4)
    point_electrodes = _check_flag("point_electrodes", point_electrodes)
    singularity_removal = _check_flag("singularity_removal", singularity_removal)
    jacobian = _check_flag("jacobian", jacobian)
    return _forward_result(_core.forward(x, depth, elevation, rho, electrodes, readings, point_electrodes,
                                         singularity_removal, jacobian, threads))
