// The run sequence: the order of everything in a run.
//
// The control file is read once, top to bottom, each section by the
// subsystem that owns it; then one of two modes runs. Every end of the run
// is a stop (run_log.h): "All ok" exits 0, a FATAL stop exits 1, and every
// stop flushes and closes the open files.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/number_format.h"
#include "common/progress.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"
#include "output/results.h"
#include "run/run_control.h"
#include "run/run_storage.h"

// Builds `files.dataset_prefix`: "f" and the dataset number in three digits
// (f001, f027); numbers past 999 widen to the digits they need (f1000).
static void build_dataset_prefix(RunFiles& files, int n) {
  char* s = files.dataset_prefix;
  if (n <= 999) {
    s[0] = 'f';
    s[1] = char('0' + n / 100);
    s[2] = char('0' + (n % 100) / 10);
    s[3] = char('0' + n % 10);
    s[4] = '\0';
  } else {
    std::snprintf(s, sizeof files.dataset_prefix, "f%d", n);
  }
}

static void dataset_file_name(const RunFiles& files, char* out, size_t size, const char* suffix) {
  std::snprintf(out, size, "%s%s", files.dataset_prefix, suffix);
}

// Files an earlier run left for this dataset number: the result tables and
// the per-iteration models (prefix, ".", digits, "_res.dat"). They go before
// the dataset starts, so that whatever this run writes is never mixed with
// an older run's files under the same prefix, however this run ends.
static void remove_earlier_dataset_files(RunFiles& files) {
  static const char* const suffixes[] = {"_res.dat", "_res.vtk",  "_err.dat",  "_diffres.dat",
                                         "_rad.dat", "_sen.dat",  "_ip.dat",   "_ip.vtk",
                                         "_iperr.dat"};
  char name[64];
  for (const char* suffix : suffixes) {
    dataset_file_name(files, name, sizeof name, suffix);
    remove_output(files, name);
  }
  // The folder read through a descriptor of its own (closedir closes it).
  const int folder = run_folder_fd(files);
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return;
  }
  const size_t plen = std::strlen(files.dataset_prefix);
  while (struct dirent* d = readdir(dir)) {
    const char* n = d->d_name;
    if (std::strncmp(n, files.dataset_prefix, plen) != 0 || n[plen] != '.') continue;
    const char* p = n + plen + 1;
    if (!std::isdigit((unsigned char)*p)) continue;
    while (std::isdigit((unsigned char)*p)) ++p;
    if (std::strcmp(p, "_res.dat") == 0 || std::strcmp(p, "_res.dat.part") == 0)
      unlinkat(folder, n, 0);
  }
  closedir(dir);
}

static void open_dataset_files(const RunSettings& settings, RunFiles& files) {
  char name[64];
  dataset_file_name(files, name, sizeof name, "_res.dat");
  open_output(files, files.res_dat, name);
  // The qualitative type writes only the model table and its image.
  dataset_file_name(files, name, sizeof name, "_res.vtk");
  open_output(files, files.res_vtk, name);
  if (settings.qualitative) return;
  dataset_file_name(files, name, sizeof name, "_err.dat");
  open_output(files, files.err_dat, name);
  if (settings.difference) {
    dataset_file_name(files, name, sizeof name, "_diffres.dat");
    open_output(files, files.diffres_dat, name);
  }
  if (settings.resolution_wanted) {
    dataset_file_name(files, name, sizeof name, "_rad.dat");
    open_output(files, files.rad_dat, name);
  }
  if (settings.sensitivity_wanted) {
    dataset_file_name(files, name, sizeof name, "_sen.dat");
    open_output(files, files.sen_dat, name);
  }
  if (settings.doi_wanted) {
    dataset_file_name(files, name, sizeof name, "_doi.dat");
    open_output(files, files.doi_dat, name);
  }
}

static void close_dataset_files(RunFiles& files) {
  close_output(files, files.res_dat);
  close_output(files, files.res_vtk);
  close_output(files, files.err_dat);
  close_output(files, files.diffres_dat);
  close_output(files, files.rad_dat);
  close_output(files, files.sen_dat);
  close_output(files, files.doi_dat);
}

// Every parameter element takes the value of its parameter.
static void reset_model(Mesh& mesh, ModelVectors& models) {
  for (int p = 1; p <= mesh.num_params; ++p) {
    models.current_model[p] = models.start_model[p];
    models.iteration_model[p] = models.start_model[p];
  }
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.elem_param[e] != 0) mesh.log_cond[e] = models.start_model[mesh.elem_param[e]];
}

// Spacings and wavenumbers of the dataset just read (point electrodes).
// Returns false when the readings hold no positive current-to-potential
// distance, so the wavenumber rule has nothing to scale by.
static bool choose_wavenumbers(const RunSettings& settings, const Mesh& mesh,
                               const ElectrodeTable& electrodes, const Dataset& dataset,
                               Wavenumbers& wavenumbers) {
  if (settings.flux_type <= 2.0) return true;
  double min_spacing = 0.0, max_spacing = 0.0;
  electrode_spacing(mesh, electrodes, dataset, min_spacing, max_spacing);
  if (!(min_spacing > 0.0) || !(max_spacing > 0.0)) return false;
  select_wavenumbers(wavenumbers, max_wavenumbers, min_spacing, max_spacing);
  return true;
}

[[noreturn]] static void run_forward_mode(const RunState& s) {
  auto& settings = s.settings;
  auto& files = s.files;
  auto& timers = s.timers;
  auto& mesh = s.mesh;
  auto& electrodes = s.electrodes;
  auto& models = s.models;
  auto& dataset = s.dataset;
  auto& jac = s.jac;
  auto& charge = s.charge;
  auto& wavenumbers = s.wavenumbers;
  auto& fwd = s.fwd;
  auto& fast = s.fast;
  auto& data_scratch = s.data_scratch;
  auto& forward_scratch = s.forward_scratch;
  auto& output_scratch = s.output_scratch;
  // 1. The input model.
  open_output(files, files.forward_model_dat, "forward_model.dat");
  open_output(files, files.forward_model_vtk, "forward_model.vtk");
  write_results(mesh, output_scratch, mesh.log_cond, files.forward_model_dat,
                files.forward_model_vtk, value_resistivity, scalar_model);
  close_output(files, files.forward_model_dat);
  close_output(files, files.forward_model_vtk);

  // 2. The measurements (an empty file ends the run here).
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  if (dataset.num_meas < 1) {
    fatal(fatal_log_then_console, " FATAL: protocol.dat holds no readings to model");
  }
  check_pole_readings(settings, files, mesh, electrodes, dataset, s.fwd, forward_scratch);

  // 3. Wavenumbers for point electrodes.
  if (!choose_wavenumbers(settings, mesh, electrodes, dataset, wavenumbers)) {
    log_then_console(files, " FATAL: no reading has a positive distance between a current and a");
    fatal(fatal_log_then_console, "        potential electrode - the wavenumbers cannot be chosen");
  }

  // 4. The forward computation (a second one for a chargeability model)
  // and the timing report.
  const bool chargeable = read_chargeability_model(files, mesh, charge.element_eta);
  int failed = forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                              wavenumbers, fwd, fast, forward_scratch},
                             dataset.calculated, false);
  if (!failed && chargeable)
    failed = forward_chargeability({settings, files, timers, mesh, electrodes, models, dataset, jac,
                                    wavenumbers, fwd, fast, forward_scratch},
                                   charge.element_eta, dataset.calculated, charge.element_work,
                                   charge.calculated, charge.exists);
  timer(timers, "stop");
  write_timing_report(files, timers);

  // 5. A singular system.
  if (failed) {
    log_line(files, "");
    fatal(fatal_to_log, " FATAL ERROR:  Singular matrix in forward solution");
  }

  report_readings_without_removal(settings, files, dataset, fwd);

  // 6. The synthetic data.
  open_output(files, files.forward_data, "Tovik_forward.dat");
  write_forward_data(settings, mesh, electrodes, dataset, files.forward_data);
  close_output(files, files.forward_data);
  if (chargeable) {
    open_output(files, files.forward_ip, "Tovik_forward_ip.dat");
    write_forward_chargeability(dataset, files.forward_ip, charge.calculated, charge.exists);
    close_output(files, files.forward_ip);
  }
  normal_stop(files);
}

static void write_dataset_heading(RunFiles& files, int n) {
  Text t;
  text_clear(t);
  text_add(t, " Processing dataset ");
  text_int(t, n, n > 999 ? 0 : 3);
  log_line(files, "");
  log_line(files, "");
  log_line(files, t.s);
  log_line(files, "");
  console_line(files, "");
  console_line(files, "");
  console_line(files, t.s);
  console_line(files, "");
}

[[noreturn]] static void run_inverse_mode(const RunState& s) {
  auto& settings = s.settings;
  auto& files = s.files;
  auto& timers = s.timers;
  auto& mesh = s.mesh;
  auto& electrodes = s.electrodes;
  auto& models = s.models;
  auto& dataset = s.dataset;
  auto& jac = s.jac;
  auto& charge = s.charge;
  auto& wavenumbers = s.wavenumbers;
  auto& fwd = s.fwd;
  auto& fast = s.fast;
  auto& inv = s.inv;
  auto& data_scratch = s.data_scratch;
  auto& forward_scratch = s.forward_scratch;
  auto& roughness = s.roughness;
  auto& inverse_scratch = s.inverse_scratch;
  // 1. The roughness operator, once; the chargeability input.
  if (!settings.qualitative) build_roughness(settings, mesh, roughness, inverse_scratch);
  open_chargeability_input(files, charge);
  if (charge.active && !settings.qualitative) reserve_chargeability_state(s);

  // 2. The dataset loop; read_dataset ends the run at the end of data.
  const InverseState inverse_state{settings,        files,         timers,      mesh,
                                   electrodes,      models,        dataset,     s.jac,
                                   charge,          s.wavenumbers, s.fwd,       s.fast,
                                   roughness,       inv,           s.jacobian_rows,
                                   s.cg_team_storage, forward_scratch, s.output_scratch,
                                   s.inverse_tuning, inverse_scratch};
  for (;;) {
    reset_model(mesh, models);
    files.dataset_number += 1;
    progress_dataset(files, files.dataset_number);
    write_dataset_heading(files, files.dataset_number);
    read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
    check_pole_readings(settings, files, mesh, electrodes, dataset, s.fwd, forward_scratch);
    warn_coarse_triangles(settings, files, mesh, electrodes, dataset, s.fwd, forward_scratch);
    if (charge.active) read_chargeability_dataset(files, dataset, charge);
    for (int i = 1; i <= dataset.num_meas; ++i) dataset.original_weight[i] = dataset.weight[i];
    if (settings.difference)
      for (int i = 1; i <= dataset.num_meas; ++i)
        dataset.observed[i] -= dataset.background_obs[i];
    build_dataset_prefix(files, files.dataset_number);
    remove_earlier_dataset_files(files);
    open_dataset_files(settings, files);

    if (dataset.num_meas < 1) {
      console_then_log(files, "");
      console_then_log(files, " WARNING: no reading of this dataset was accepted - it has no results;");
      console_then_log(files, "          skipping to the next dataset");
      close_dataset_files(files);
      continue;
    }
    if (!choose_wavenumbers(settings, mesh, electrodes, dataset, wavenumbers)) {
      console_then_log(files, "");
      console_then_log(files, " No reading of this dataset has a positive distance between a current");
      console_then_log(files, " and a potential electrode - skipping to the next dataset");
      close_dataset_files(files);
      continue;
    }
    report_inversion_readings_without_removal(settings, files, mesh, electrodes, dataset, fwd,
                                              forward_scratch);
    if (settings.difference) {
      if (forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                         wavenumbers, fwd, fast, forward_scratch},
                        dataset.background_calc, false) != 0) {
        close_output(files, files.res_dat);
        close_output(files, files.err_dat);
        console_then_log(files, "");
        fatal(fatal_console_then_log, " Forward solution error using background data - exiting");
      }
    }
    const double started = clock_seconds();
    inv.ended_with_model = false;
    invert_dataset(inverse_state);
    close_dataset_files(files);
    // Only a dataset that ended with a model counts: one refused because
    // its start model already fitted wrote nothing, and a run of only such
    // datasets has no result to call "All ok".
    if (inv.ended_with_model) files.num_inverted += 1;
    if (charge.active) {
      if (inv.ended_with_model && settings.qualitative) {
        image_chargeability(inverse_state, clock_seconds() - started);
      } else if (inv.ended_with_model) {
        invert_chargeability(inverse_state, clock_seconds() - started);
      } else {
        console_then_log(files, "");
        console_then_log(files, " No chargeability inversion: the resistivity inversion of this dataset");
        console_then_log(files, " ended without a final model");
      }
    }
  }
}

void run_program(const RunState& s) {
  auto& settings = s.settings;
  auto& files = s.files;
  auto& timers = s.timers;
  auto& mesh = s.mesh;
  auto& electrodes = s.electrodes;
  auto& fwd = s.fwd;
  auto& mesh_scratch = s.mesh_scratch;
  auto& forward_scratch = s.forward_scratch;
  // 1. Clocks, the fixed inversion values and the start-up files.
  timer(timers, "init");
  set_fixed_inverse_values(settings);
  use_line_buffered_console(files);
  progress_start(files);
  // One run per folder: a second run must not touch the first one's log.
  long other_pid = 0;
  if (!lock_run_folder(files, other_pid)) {
    char msg[160];
    if (other_pid > 0)
      std::snprintf(msg, sizeof msg,
                    " FATAL: another Tovik run (process %ld) is working in this folder", other_pid);
    else
      std::snprintf(msg, sizeof msg, " FATAL: another Tovik run is working in this folder");
    console_line(files, msg);
    console_line(files, " FATAL: wait for it to end, or run this one in a folder of its own");
    stop_run(files, " FATAL error", 1);
  }
  catch_stop_signals();
  if (!open_run_log(files, "Tovik.out")) {
    // Without a run log the console alone shows the reason.
    fatal(fatal_console_then_log, " FATAL: cannot create the run log Tovik.out in this folder");
  }
  open_output(files, files.electrodes_dat, "electrodes.dat");
  open_output(files, files.electrodes_vtk, "electrodes.vtk");
  open_run_inputs(files);
  read_run_inputs(s);

  // 7. The working storage, sized by the problem now that it is known.
  size_program_state(s, system_entries(mesh), electrodes.num_electrodes, mesh.num_params,
                     mesh.numel);
  create_program_state(s);
  locate_ground_surface(mesh, electrodes, mesh_scratch);
  report_singularity_removal(settings, files, mesh, electrodes, fwd, forward_scratch);

  // 8. Mode dispatch.
  if (settings.job_type == 0) run_forward_mode(s);
  run_inverse_mode(s);
}

void open_run_inputs(RunFiles& files) {
  if (!open_run_input(files, files.control, "Tovik.in")) {
    write_banner(files);
    report_refused_input(files, files.control);
    fatal(fatal_log_then_console, " FATAL: cannot open the control file Tovik.in in this folder");
  }
  // A missing measurement file counts as an empty one; one that is there
  // but cannot be read to its end does not.
  if (!open_run_input(files, files.protocol, "protocol.dat", false, max_measurement_bytes) &&
      (files.protocol.not_regular || files.protocol.too_large)) {
    write_banner(files);
    report_refused_input(files, files.protocol);
    fatal(fatal_log_then_console, " FATAL: cannot open the measurement file protocol.dat in this folder");
  }
}

void read_run_inputs(const RunState& s) {
  auto& settings = s.settings;
  auto& files = s.files;
  auto& mesh = s.mesh;
  auto& electrodes = s.electrodes;
  auto& models = s.models;
  auto& wavenumbers = s.wavenumbers;
  auto& mesh_scratch = s.mesh_scratch;
  // 2. Banner, title and job record.
  write_banner(files);
  read_title(settings, files);
  read_job_record(settings, files);
  check_protocol_format(files.protocol);
  // Unreadable inverse-mode readings are rejected, not fatal.
  files.protocol.report_errors = (settings.job_type == 1);

  // 3. The mesh; from here on mesh_type is 3 (triangles) or 4 (grid).
  if (settings.mesh_type == 3) {
    read_triangle_mesh(files, mesh, mesh_scratch);
  } else {
    build_grid_mesh(settings, files, mesh);
    settings.mesh_type = 4;
  }
  check_element_orientation(files, mesh);
  if (settings.mesh_type == 3) check_unused_nodes(mesh, mesh_scratch);

  // 4. Settings checks and the profile index.
  check_job_settings(settings);
  for (int n = 1; n <= mesh.numnp; ++n) mesh.fixed_node[n] = 0;
  mesh.fixed_node[1] = 1;
  build_profile_index(mesh, mesh_scratch);
  check_flux_type(settings, wavenumbers);

  // 5. Triangles: the scale record.
  if (settings.mesh_type == 3) {
    read_mesh_scale(settings, files, mesh);
    check_element_orientation(files, mesh);
  }

  // 6. Regions and parameters, inverse settings, output region, electrodes.
  read_regions_and_parameters(settings, files, mesh, models, mesh_scratch);
  if (settings.job_type == 1) read_inverse_settings(settings, files, mesh);
  read_output_polyline(files, mesh);
  read_electrodes(files, mesh, electrodes, mesh_scratch);
}
