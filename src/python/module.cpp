// tovik._core: the compiled half of the Python module. Each function runs
// the program's own code (the public core, tovik/tovik.h, and the importer's
// command) and hands back plain values: strings, numbers and numpy arrays.
// The Python half (tovik/__init__.py) checks the arguments, turns statuses
// into exceptions and gives the calls their keyword arguments.
//
// The interpreter lock is released while the program computes, and calls
// from several Python threads run side by side: every call is a run (or an
// import) with records of its own, in its own folder. Results
// reach Python without a copy: each numpy array takes over the vector the
// core filled. A FATAL stop inside a computation is tovik.FatalError; an
// argument the core refuses (std::invalid_argument) is ValueError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "import_entry.h"
#include "tovik/tovik.h"

namespace py = pybind11;

namespace {

// A numpy array of `shape` over the data of `v`, which it then owns.
template <typename T>
py::array_t<T> adopt(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(v));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), free_when_done);
}

template <typename T>
std::vector<T> to_vector(const py::array_t<T, py::array::c_style | py::array::forcecast>& a) {
  return std::vector<T>(a.data(), a.data() + a.size());
}

py::dict forward_dict(tovik::ForwardResult&& r) {
  const py::ssize_t n = r.num_readings;
  py::dict d;
  d["electrodes"] = adopt(std::move(r.electrodes), {n, 4});
  d["resistance"] = adopt(std::move(r.transfer_resistance), {n});
  d["geometric_factor"] = adopt(std::move(r.geometric_factor), {n});
  d["rhoa"] = adopt(std::move(r.apparent_resistivity), {n});
  if (r.num_cells > 0) d["jacobian"] = adopt(std::move(r.jacobian), {n, (py::ssize_t)r.num_cells});
  d["console"] = r.console;
  return d;
}

std::tuple<int, std::string, std::string> run_folder(const std::string& folder, int threads) {
  tovik::RunResult r;
  {
    py::gil_scoped_release release;
    r = tovik::run_folder(folder, threads);
  }
  return {r.exit_status, std::move(r.console), std::move(r.errors)};
}

py::dict forward_folder(const std::string& folder, bool jacobian, int threads) {
  tovik::ForwardResult r;
  {
    py::gil_scoped_release release;
    r = tovik::forward_folder(folder, jacobian, threads);
  }
  return forward_dict(std::move(r));
}

using Reals = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Integers = py::array_t<int, py::array::c_style | py::array::forcecast>;

// electrodes: (n, 3) label, node column, node row; readings: (m, 4) labels.
py::dict forward(const Reals& x, const Reals& depth, const Reals& elevation, const Reals& rho,
                 const Integers& electrodes, const Integers& readings, bool point_electrodes,
                 bool singularity_removal, bool jacobian, int threads) {
  tovik::GridModel grid;
  grid.x = to_vector(x);
  grid.depth = to_vector(depth);
  grid.elevation = to_vector(elevation);
  grid.resistivity = to_vector(rho);
  tovik::Survey survey;
  const int* e = electrodes.data();
  for (py::ssize_t k = 0; k + 2 < electrodes.size(); k += 3) survey.electrodes.push_back({e[k], e[k + 1], e[k + 2]});
  survey.readings = to_vector(readings);
  survey.point_electrodes = point_electrodes;
  survey.singularity_removal = singularity_removal;
  tovik::ForwardResult r;
  {
    py::gil_scoped_release release;
    r = tovik::forward(grid, survey, jacobian, threads);
  }
  return forward_dict(std::move(r));
}

// (status, report, errors) of `tovik-import ARGS`.
std::tuple<int, std::string, std::string> import_command(const std::vector<std::string>& args,
                                                         const std::string& program_folder) {
  std::ostringstream out, err;
  int status;
  {
    py::gil_scoped_release release;
    status = run_import_command(args, program_folder, out, err);
  }
  return {status, out.str(), err.str()};
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of the tovik module (use the functions of tovik itself).";
  py::register_exception<tovik::Error>(m, "FatalError", PyExc_RuntimeError);
  m.def("version", &tovik::version);
  m.def("run_folder", &run_folder, py::arg("folder"), py::arg("threads"),
        "Runs the program in the folder; returns (status, console, errors).");
  m.def("forward_folder", &forward_folder, py::arg("folder"), py::arg("jacobian"), py::arg("threads"));
  m.def("forward", &forward, py::arg("x"), py::arg("depth"), py::arg("elevation"), py::arg("rho"),
        py::arg("electrodes"), py::arg("readings"), py::arg("point_electrodes"), py::arg("singularity_removal"),
        py::arg("jacobian"), py::arg("threads"));
  m.def("import_command", &import_command, py::arg("args"), py::arg("program_folder"),
        "Runs tovik-import with the argument list; returns (status, report, errors).");
}
