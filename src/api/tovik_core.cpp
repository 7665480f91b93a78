// The public core (include/tovik/tovik.h) on the program's run sequence.
//
// Every call is a run of its own (a Run, made and freed here), and runs
// share nothing: a call gives its run the folder as a descriptor (every
// name the run reads, writes, renames or removes is relative to it) and
// two memory streams as its console and error text, so calls on other
// threads run side by side, each in its own folder. The only process-wide
// things a call touches are the signal handlers (held for the callers'
// runs together, see CallerSignals) and the calling thread's OpenMP thread
// count. Every end of a run is a stop, thrown as a RunStop and completed
// by run_tovik (or, for a forward call, here with finish_stop).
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

// A run's console and error text, written into memory.
class MemoryStreams {
 public:
  MemoryStreams() {
    out_ = open_memstream(&out_text_, &out_size_);
    err_ = open_memstream(&err_text_, &err_size_);
    if (!out_ || !err_) {
      release();
      throw std::runtime_error("tovik: cannot capture the console (no memory)");
    }
  }
  ~MemoryStreams() { release(); }
  MemoryStreams(const MemoryStreams&) = delete;
  MemoryStreams& operator=(const MemoryStreams&) = delete;
  FILE* out() const { return out_; }
  FILE* err() const { return err_; }
  // Closes both streams and hands over their text.
  void finish(std::string& console, std::string& errors) {
    close_streams();
    console.assign(out_text_ ? out_text_ : "", out_size_);
    errors.assign(err_text_ ? err_text_ : "", err_size_);
    release();
  }

 private:
  void close_streams() {
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
    out_ = err_ = nullptr;
  }
  void release() {
    close_streams();
    std::free(out_text_);
    std::free(err_text_);
    out_text_ = err_text_ = nullptr;
    out_size_ = err_size_ = 0;
  }
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  char* out_text_ = nullptr;
  char* err_text_ = nullptr;
  size_t out_size_ = 0, err_size_ = 0;
};

// The run's folder, open as a descriptor for the length of a call. O_PATH
// asks for no permission on the folder itself, as entering it would not:
// each name the run opens there is checked as it is opened.
class FolderDescriptor {
 public:
  explicit FolderDescriptor(const std::string& folder) {
    fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      throw std::invalid_argument("tovik: cannot open the folder \"" + folder + "\" (" +
                                  std::strerror(errno) + ")");
  }
  ~FolderDescriptor() { close(fd); }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int fd = -1;
};

// A run takes the stop signals and the file-size signal for itself (its
// handler finds every run in progress); the caller's handlers come back
// when the last of the calls in progress ends. The handlers are the
// process's, so the calls share this one record: the first call in saves
// the caller's, the last one out restores them.
struct CallerSignals {
  static constexpr int count = 4;
  std::mutex mutex;
  int calls_in_progress = 0;
  struct sigaction saved[count];
};
constexpr int caller_signal_numbers[CallerSignals::count] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};
CallerSignals caller_signals;

class SignalLease {
 public:
  SignalLease() {
    std::lock_guard<std::mutex> lock(caller_signals.mutex);
    if (caller_signals.calls_in_progress++ == 0)
      for (int i = 0; i < CallerSignals::count; ++i)
        sigaction(caller_signal_numbers[i], nullptr, &caller_signals.saved[i]);
  }
  ~SignalLease() {
    std::lock_guard<std::mutex> lock(caller_signals.mutex);
    if (--caller_signals.calls_in_progress == 0)
      for (int i = 0; i < CallerSignals::count; ++i)
        sigaction(caller_signal_numbers[i], &caller_signals.saved[i], nullptr);
  }
  SignalLease(const SignalLease&) = delete;
  SignalLease& operator=(const SignalLease&) = delete;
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

// The forward computation of a run's inputs (its folder or texts): the
// reading part of a run without its run log, lock or result files,
// then the forward mode's dataset and forward call. Returns false at a
// normal stop inside (the end of the measurement data); throws
// the stop (RunStop, FatalStop) at either, for the caller to complete.
enum class Modelled { readings, no_readings, inverse_folder, too_many_cells, singular };

Modelled model_run_inputs(Run& run, bool jacobian) {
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
  RunResult result;
  // Declared before the run, so that they outlive it: freeing a run that
  // ended other than by a stop still closes its files in the folder.
  FolderDescriptor dir(folder);
  SignalLease signals;
  ThreadCount count(threads);
  MemoryStreams streams;
  {
    RunPtr run = new_run();
    RunFiles& files = run->files;
    files.folder_fd = dir.fd;
    files.folder_open = 1;
    files.console = streams.out();
    files.errors = streams.err();
    result.exit_status = run_tovik(*run);
  }
  streams.finish(result.console, result.errors);
  return result;
}

namespace {

// What a forward call's run gave: its readings, or how it ended.
struct Modelling {
  ForwardResult result;
  Modelled how = Modelled::no_readings;
  int status = 0;  // 1 after a FATAL stop
  std::string console, errors;
};

// The forward response of the inputs a run finds in the folder `folder_fd`
// or, with folder_fd -1, only among `texts`.
Modelling model_inputs(int folder_fd, const InputText* texts, int num_texts, bool jacobian,
                       int threads) {
  Modelling m;
  ThreadCount count(threads);
  MemoryStreams streams;
  {
    RunPtr run = new_run();
    RunFiles& files = run->files;
    files.folder_fd = folder_fd;
    files.folder_open = 1;
    files.input_texts = texts;
    files.num_input_texts = num_texts;
    files.console = streams.out();
    files.errors = streams.err();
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
      m.how = model_run_inputs(*run, jacobian);
      if (m.how == Modelled::readings) m.result = collect_readings(*run, jacobian);
    } catch (const RunStop& stop) {
      m.status = finish_stop(files, stop);
    }
    // A stop has closed the inputs already; a call that ended here has not.
    close_all_files(files, false);
  }
  streams.finish(m.console, m.errors);
  return m;
}

// The result of a forward call, or its error.
ForwardResult forward_result(Modelling&& m, const std::string& folder) {
  if (m.status != 0) throw Error(stop_message(m.console, m.errors));
  switch (m.how) {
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
  m.result.console = std::move(m.console);
  return std::move(m.result);
}

}  // namespace

ForwardResult forward_folder(const std::string& folder, bool jacobian, int threads) {
  require_folder(folder, "forward_folder");
  require_threads(threads, "forward_folder");
  FolderDescriptor dir(folder);
  return forward_result(model_inputs(dir.fd, nullptr, 0, jacobian, threads), folder);
}

namespace {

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
  // The run reads the two texts and nothing else: it has no folder.
  const InputText texts[] = {{"Tovik.in", in.data(), in.size()},
                             {"protocol.dat", protocol.data(), protocol.size()}};
  return forward_result(model_inputs(-1, texts, 2, jacobian, threads), "tovik::forward");
}

}  // namespace tovik
