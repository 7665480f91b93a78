// The public core (include/tovik/tovik.h) on the program's run sequence.
//
// Every call is a run of its own (a Run, made and freed here). The program
// reads and writes its files in the current folder and shows its console
// on standard output, so a call runs under one process-wide lock: it moves
// into the folder, points standard output and standard error at memory
// buffers, runs, and puts the folder, the streams, the signal handlers and
// the thread count back before it returns. Every end of a run is a stop,
// thrown as a RunStop and completed by run_tovik (or, for a forward call,
// here with finish_stop).
#include "tovik/tovik.h"

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <limits>
#include <mutex>
#include <sstream>

#include "common/capacities.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "mesh/mesh.h"
#include "run/run.h"

namespace tovik {
namespace {

std::mutex one_run_at_a_time;

// Standard output and standard error into memory for the length of a call.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = stdout;
    saved_err_ = stderr;
    out_ = open_memstream(&out_text_, &out_size_);
    err_ = open_memstream(&err_text_, &err_size_);
    if (!out_ || !err_) {
      if (out_) std::fclose(out_);
      if (err_) std::fclose(err_);
      std::free(out_text_);
      std::free(err_text_);
      throw std::runtime_error("tovik: cannot capture the console (no memory)");
    }
    stdout = out_;
    stderr = err_;
  }
  ~ConsoleCapture() { finish(); }
  void finish() {
    if (!out_) return;
    stdout = saved_out_;
    stderr = saved_err_;
    std::fclose(out_);
    std::fclose(err_);
    out_ = err_ = nullptr;
    console.assign(out_text_ ? out_text_ : "", out_size_);
    errors.assign(err_text_ ? err_text_ : "", err_size_);
    std::free(out_text_);
    std::free(err_text_);
    out_text_ = err_text_ = nullptr;
  }
  std::string console, errors;

 private:
  FILE* saved_out_ = nullptr;
  FILE* saved_err_ = nullptr;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  char* out_text_ = nullptr;
  char* err_text_ = nullptr;
  size_t out_size_ = 0, err_size_ = 0;
};

// The run's folder as the current folder, the caller's back afterwards.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0) throw std::runtime_error(std::string("tovik: cannot open the current folder (") +
                                            std::strerror(errno) + ")");
    if (chdir(folder.c_str()) != 0) {
      const int err = errno;
      close(home_);
      throw std::invalid_argument("tovik: cannot enter the folder \"" + folder + "\" (" +
                                  std::strerror(err) + ")");
    }
  }
  ~InFolder() {
    if (fchdir(home_) != 0) {
      // The caller's folder is gone: nothing better to return to.
    }
    close(home_);
  }

 private:
  int home_ = -1;
};

// The run takes the stop signals and the file-size signal for itself; the
// caller's handlers come back afterwards.
class SavedSignals {
 public:
  SavedSignals() {
    for (int i = 0; i < count; ++i) sigaction(signals_[i], nullptr, &saved_[i]);
  }
  ~SavedSignals() {
    for (int i = 0; i < count; ++i) sigaction(signals_[i], &saved_[i], nullptr);
  }

 private:
  static constexpr int count = 4;
  const int signals_[count] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};
  struct sigaction saved_[count];
};

// threads > 0 sets the calling thread's OpenMP thread count for the call.
class ThreadCount {
 public:
  explicit ThreadCount(int threads) : saved_(omp_get_max_threads()), set_(threads > 0) {
    if (set_) omp_set_num_threads(threads);
  }
  ~ThreadCount() {
    if (set_) omp_set_num_threads(saved_);
  }

 private:
  int saved_;
  bool set_;
};

void require_folder(const std::string& folder, const char* call) {
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::invalid_argument(std::string("tovik::") + call + ": \"" + folder +
                                "\" is not a folder");
}

void require_threads(int threads, const char* call) {
  if (threads < 0)
    throw std::invalid_argument(std::string("tovik::") + call + ": threads must be 0 (the " +
                                "program's own rule) or positive, not " +
                                std::to_string(threads));
}

// The message of a FATAL stop as the program showed it: the console lines
// from the first FATAL (or "Error:") line on, without the stop line, then
// what went to standard error only.
std::string stop_message(const std::string& console, const std::string& errors) {
  std::vector<std::string> lines;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (!lines.empty() && (lines.back() == fatal_stop_text || lines.back() == fatal_mesh_stop_text ||
                            lines.back().empty()))
    lines.pop_back();
  size_t first = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("FATAL") != std::string::npos || lines[i].find("Error:") != std::string::npos) {
      first = i;
      break;
    }
  std::string message;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!message.empty()) message += '\n';
    message += lines[i];
  }
  std::istringstream err(errors);
  for (std::string line; std::getline(err, line);) {
    if (line.empty() || message.find(line) != std::string::npos) continue;
    if (!message.empty()) message += '\n';
    message += line;
  }
  return message.empty() ? std::string(" FATAL: the program stopped with a FATAL error") : message;
}

// The forward computation of the folder now current, in the program state:
// the reading part of a run without its run log, lock or result files,
// then the forward mode's dataset and forward call. Returns false at a
// normal stop inside (the end of the measurement data); throws
// the stop (RunStop, FatalStop) at either, for the caller to complete.
enum class Modelled { readings, no_readings, inverse_folder, too_many_cells, singular };

Modelled model_current_folder(Run& run, bool jacobian) {
  const RunState s = state_of(run);
  RunSettings& settings = run.settings;
  RunFiles& files = run.files;
  Timers& timers = run.timers;
  Mesh& mesh = run.mesh;
  ElectrodeTable& electrodes = run.electrodes;
  ModelVectors& models = run.models;
  Dataset& dataset = run.dataset;
  double*& jac = run.jac;  // reserved by create_program_state below
  Wavenumbers& wavenumbers = run.wavenumbers;
  ForwardWork& fwd = run.fwd;
  FastWork& fast = run.fast;
  ForwardScratch& forward_scratch = run.forward_scratch;
  timer(timers, "init");
  set_fixed_inverse_values(settings);
  // read_electrodes writes the electrode tables: here they go nowhere.
  files.electrodes_dat = std::fopen("/dev/null", "w");
  files.electrodes_vtk = std::fopen("/dev/null", "w");
  if (!files.electrodes_dat || !files.electrodes_vtk)
    fatal(fatal_console_then_log, " FATAL: cannot open /dev/null for the electrode tables");
  open_run_inputs(files);
  read_run_inputs(s);
  if (settings.job_type != 0) return Modelled::inverse_folder;
  if (jacobian) {
    // Every element its own column of the Jacobian. The forward mode never
    // looks at the parameters otherwise, so the response does not change.
    if (mesh.numel > mnum_params) return Modelled::too_many_cells;
    for (int e = 1; e <= mesh.numel; ++e) mesh.elem_param[e] = e;
    mesh.num_params = mesh.numel;
  }
  size_program_state(s, system_entries(mesh), electrodes.num_electrodes, mesh.num_params,
                     mesh.numel);
  create_program_state(s);
  locate_ground_surface(mesh, electrodes, run.mesh_scratch);
  report_singularity_removal(settings, files, mesh, electrodes, fwd, forward_scratch);

  // The end of the data is a normal stop.
  read_dataset(settings, files, timers, mesh, electrodes, dataset, run.data_scratch);
  if (dataset.num_meas < 1)
    fatal(fatal_log_then_console, " FATAL: protocol.dat holds no readings to model");
  // The wavenumbers as the forward mode chooses them.
  if (settings.flux_type > 2.0) {
    double min_spacing = 0.0, max_spacing = 0.0;
    electrode_spacing(mesh, electrodes, dataset, min_spacing, max_spacing);
    if (!(min_spacing > 0.0) || !(max_spacing > 0.0)) {
      log_then_console(files, " FATAL: no reading has a positive distance between a current and a");
      fatal(fatal_log_then_console,
            "        potential electrode - the wavenumbers cannot be chosen");
    }
    select_wavenumbers(wavenumbers, max_wavenumbers, min_spacing, max_spacing);
  }
  if (forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers,
                     fwd, fast, forward_scratch},
                    dataset.calculated, jacobian) != 0)
    return Modelled::singular;
  return Modelled::readings;
}

ForwardResult collect_readings(Run& run, bool jacobian) {
  const RunSettings& settings = run.settings;
  const Mesh& mesh = run.mesh;
  const ElectrodeTable& electrodes = run.electrodes;
  const Dataset& dataset = run.dataset;
  double* jac = run.jac;
  ForwardResult r;
  const int n = dataset.num_meas;
  r.num_readings = n;
  r.electrodes.resize(4 * (size_t)n);
  r.transfer_resistance.resize(n);
  r.geometric_factor.resize(n);
  r.apparent_resistivity.resize(n);
  for (int i = 1; i <= n; ++i) {
    for (int k = 0; k < 4; ++k) r.electrodes[4 * (size_t)(i - 1) + k] = dataset.elec_labels[i][k];
    const double R = dataset.calculated[i];
    const double K = geometric_factor(settings, mesh, electrodes, dataset.p_plus[i], dataset.p_minus[i], dataset.c_plus[i],
                                      dataset.c_minus[i]);
    r.transfer_resistance[i - 1] = R;
    r.geometric_factor[i - 1] = K;
    r.apparent_resistivity[i - 1] = K != 0.0 ? R * K : std::numeric_limits<double>::quiet_NaN();
  }
  if (jacobian) {
    const int nc = mesh.num_params;
    r.num_cells = nc;
    r.jacobian.resize((size_t)n * nc);
    for (int c = 1; c <= nc; ++c)
      for (int i = 1; i <= n; ++i) r.jacobian[(size_t)(i - 1) * nc + (c - 1)] = jac_at(jac, i, c);
  }
  return r;
}

}  // namespace

std::string version() { return tovik_version; }

RunResult run_folder(const std::string& folder, int threads) {
  require_folder(folder, "run_folder");
  require_threads(threads, "run_folder");
  std::lock_guard<std::mutex> lock(one_run_at_a_time);
  RunResult result;
  {
    InFolder in(folder);
    SavedSignals signals;
    ThreadCount count(threads);
    ConsoleCapture capture;
    RunPtr run = new_run();
    result.exit_status = run_tovik(*run);
    capture.finish();
    result.console = capture.console;
    result.errors = capture.errors;
  }
  return result;
}

ForwardResult forward_folder(const std::string& folder, bool jacobian, int threads) {
  require_folder(folder, "forward_folder");
  require_threads(threads, "forward_folder");
  std::lock_guard<std::mutex> lock(one_run_at_a_time);
  ForwardResult result;
  Modelled how = Modelled::no_readings;
  int status = 0;
  std::string console, errors;
  {
    InFolder in(folder);
    ThreadCount count(threads);
    ConsoleCapture capture;
    RunPtr run = new_run();
    RunFiles& files = run->files;
    // The electrode tables' sinks are no output of the run: closed here
    // however the call ends.
    struct CloseSinks {
      RunFiles& files;
      ~CloseSinks() {
        for (FILE** sink : {&files.electrodes_dat, &files.electrodes_vtk})
          if (*sink) {
            std::fclose(*sink);
            *sink = nullptr;
          }
      }
    } sinks{files};
    try {
      how = model_current_folder(*run, jacobian);
      if (how == Modelled::readings) result = collect_readings(*run, jacobian);
    } catch (const RunStop& stop) {
      status = finish_stop(files, stop);
    }
    // A stop has closed the inputs already; a call that ended here has not.
    close_all_files(files, false);
    capture.finish();
    console = capture.console;
    errors = capture.errors;
  }
  if (status != 0) throw Error(stop_message(console, errors));
  switch (how) {
    case Modelled::inverse_folder:
      throw std::invalid_argument("tovik::forward_folder: the control file of \"" + folder +
                                  "\" is not of a forward run (job type 0)");
    case Modelled::too_many_cells:
      throw std::invalid_argument("tovik::forward_folder: a Jacobian of more than " +
                                  std::to_string(mnum_params) + " elements does not fit (\"" +
                                  folder + "\")");
    case Modelled::singular:
      throw Error(" FATAL ERROR:  Singular matrix in forward solution");
    default:
      break;
  }
  result.console = console;
  return result;
}

namespace {

// A private folder for the inputs of a grid, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tovik-core-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
      throw std::runtime_error("tovik::forward: cannot create the temporary folder " + tmpl +
                               " (" + std::strerror(errno) + ")");
    path = name.data();
  }
  ~TemporaryFolder() {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
         8, FTW_DEPTH | FTW_PHYS);
  }
  void write(const char* name, const std::string& text) const {
    const std::string file = path + "/" + name;
    FILE* f = std::fopen(file.c_str(), "w");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error("tovik::forward: cannot write " + file);
  }
  std::string path;
};

// Every value printed so that the program reads back the same double.
void add_real(std::string& s, double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  s += buf;
}

[[noreturn]] void bad(const std::string& what) {
  throw std::invalid_argument("tovik::forward: " + what);
}

void check_grid(const GridModel& g) {
  const size_t nx = g.x.size(), ny = g.depth.size();
  if (nx < 2 || nx > (size_t)mnumnp_x)
    bad("the grid needs 2 to " + std::to_string(mnumnp_x) + " node columns (x), not " +
        std::to_string(nx));
  if (ny < 2 || ny > (size_t)mnumnp_y)
    bad("the grid needs 2 to " + std::to_string(mnumnp_y) + " node rows (depth), not " +
        std::to_string(ny));
  if (nx * ny > (size_t)mnumnp)
    bad(std::to_string(nx) + " x " + std::to_string(ny) + " nodes exceed the " +
        std::to_string(mnumnp) + " the program holds");
  for (size_t i = 0; i < nx; ++i)
    if (!std::isfinite(g.x[i]) || (i > 0 && !(g.x[i] > g.x[i - 1])))
      bad("x must be finite and increasing (x[" + std::to_string(i) + "])");
  for (size_t j = 0; j < ny; ++j)
    if (!std::isfinite(g.depth[j]) || (j > 0 && !(g.depth[j] > g.depth[j - 1])))
      bad("depth must be finite and increasing (depth[" + std::to_string(j) + "])");
  if (!g.elevation.empty() && g.elevation.size() != nx)
    bad("elevation holds " + std::to_string(g.elevation.size()) + " values for " +
        std::to_string(nx) + " node columns (give one per column, or none)");
  for (size_t i = 0; i < g.elevation.size(); ++i)
    if (!std::isfinite(g.elevation[i])) bad("elevation[" + std::to_string(i) + "] is not finite");
  const size_t cells = (nx - 1) * (ny - 1);
  if (g.resistivity.size() != cells)
    bad("resistivity holds " + std::to_string(g.resistivity.size()) + " values for the " +
        std::to_string(cells) + " cells of a " + std::to_string(nx) + " x " + std::to_string(ny) +
        " grid");
  for (size_t c = 0; c < cells; ++c)
    if (!std::isfinite(g.resistivity[c]) || !(g.resistivity[c] > 0.0))
      bad("resistivity[" + std::to_string(c) + "] must be positive and finite");
}

void check_survey(const GridModel& g, const Survey& s) {
  const size_t ne = s.electrodes.size();
  if (ne > (size_t)mnum_electrodes)
    bad(std::to_string(ne) + " electrodes exceed the " + std::to_string(mnum_electrodes) +
        " the program holds");
  for (size_t i = 0; i < ne; ++i) {
    const Electrode& e = s.electrodes[i];
    if (e.column < 1 || e.column > (int)g.x.size() || e.row < 1 || e.row > (int)g.depth.size())
      bad("electrode " + std::to_string(i) + " (label " + std::to_string(e.label) + ") at column " +
          std::to_string(e.column) + ", row " + std::to_string(e.row) + " is off the " +
          std::to_string(g.x.size()) + " x " + std::to_string(g.depth.size()) + " grid");
  }
  if (s.readings.size() % 4 != 0)
    bad("readings holds " + std::to_string(s.readings.size()) +
        " labels, not 4 (P+ P- C+ C-) per reading");
  const size_t nm = s.readings.size() / 4;
  if (nm < 1) bad("the survey has no readings");
  if (nm > (size_t)mnum_ind_meas)
    bad(std::to_string(nm) + " readings exceed the " + std::to_string(mnum_ind_meas) +
        " the program holds");
  for (size_t k = 0; k < s.readings.size(); ++k) {
    bool found = false;
    for (const Electrode& e : s.electrodes) found = found || e.label == s.readings[k];
    if (!found)
      bad("reading " + std::to_string(k / 4) + " names electrode " + std::to_string(s.readings[k]) +
          ", which the survey does not have");
  }
}

}  // namespace

ForwardResult forward(const GridModel& grid, const Survey& survey, bool jacobian, int threads) {
  check_grid(grid);
  check_survey(grid, survey);
  require_threads(threads, "forward");
  const size_t nx = grid.x.size(), ny = grid.depth.size();
  const size_t cells = (nx - 1) * (ny - 1);
  if (jacobian && cells > (size_t)mnum_params)
    bad("a Jacobian of " + std::to_string(cells) + " cells exceeds the " +
        std::to_string(mnum_params) + " columns the program holds");

  // The control file of a forward run on this grid: one region per cell.
  std::string in = "tovik::forward\n0 4 ";
  in += survey.point_electrodes ? "3.0" : "2.0";
  in += survey.singularity_removal ? " 1 0\n" : " 0 0\n";
  in += std::to_string(nx) + " " + std::to_string(ny) + "\n";
  for (double v : grid.x) {
    add_real(in, v);
    in += '\n';
  }
  for (size_t i = 0; i < nx; ++i) {  // topography: the elevation of each column
    add_real(in, grid.elevation.empty() ? 0.0 : grid.elevation[i]);
    in += '\n';
  }
  for (double v : grid.depth) {
    add_real(in, v);
    in += '\n';
  }
  in += std::to_string(cells) + "\n";
  for (size_t c = 1; c <= cells; ++c) {
    in += std::to_string(c) + " " + std::to_string(c) + " ";
    add_real(in, grid.resistivity[c - 1]);
    in += '\n';
  }
  in += "0\n" + std::to_string(survey.electrodes.size()) + "\n";
  for (const Electrode& e : survey.electrodes)
    in += std::to_string(e.label) + " " + std::to_string(e.column) + " " + std::to_string(e.row) +
          "\n";
  const size_t nm = survey.readings.size() / 4;
  std::string protocol = std::to_string(nm) + "\n";
  for (size_t m = 0; m < nm; ++m) {
    protocol += std::to_string(m + 1);
    for (int k = 0; k < 4; ++k) protocol += " " + std::to_string(survey.readings[4 * m + k]);
    protocol += '\n';
  }
  TemporaryFolder folder;
  folder.write("Tovik.in", in);
  folder.write("protocol.dat", protocol);
  return forward_folder(folder.path, jacobian, threads);
}

}  // namespace tovik
