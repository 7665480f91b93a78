// Control-file header: start-up lines, title, job record and its checks,
// and the scale record of a triangular mesh.
#include <ctime>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "forward/forward.h"
#include "mesh/mesh.h"
#include "run/run_control.h"

// Takes the opening records of the control file from one sequential input, so the title has to be
// read before the job record. The job record's five values are stored together, but only job_type
// and mesh_type are checked as they are read. The other three wait for check_job_settings and
// check_flux_type, which read nothing and turn them into the flags and the wavenumber count. The
// banner needs no input, only the clock and the open output files.
void write_banner(RunFiles& files) {
  std::time_t now = std::time(nullptr);
  // localtime_r: localtime's result is one buffer for the whole process,
  // which runs on other threads would overwrite.
  std::tm local{};
  localtime_r(&now, &local);
  Text date;
  text_clear(date);
  text_add(date, " >> D a t e : ");
  char two[16];
  std::snprintf(two, sizeof two, "%02d", local.tm_mday);
  text_add(date, two);
  text_add(date, " - ");
  // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and + 1900: January 2025 is held as
  // 0 and 125.
  std::snprintf(two, sizeof two, "%02d", local.tm_mon + 1);
  text_add(date, two);
  text_add(date, " - ");
  text_int(date, local.tm_year + 1900, 4);
  const char* banner = " >> T o v i k    R e s i s t i v i t y   I n v e r s i o n   v2.7 <<";
  console_line(files, "");
  console_line(files, "");
  console_line(files, banner);
  console_line(files, "");
  console_line(files, date.s);
  log_line(files, "");
  log_line(files, "");
  log_line(files, banner);
  log_line(files, "");
  log_line(files, date.s);
}

void read_title(RunSettings& settings, RunFiles& files) {
  read_text_line(files.control, settings.title, 80, "the title line");
  Text t;
  text_clear(t);
  text_add(t, " >> ");
  console_then_log(files, text_add(t, settings.title).s);
}

void read_job_record(RunSettings& settings, RunFiles& files) {
  InputFile& in = files.control;
  begin_record(in, "the job record");
  read_int(in, settings.job_type, "job_type");
  read_int(in, settings.mesh_type, "mesh_type");
  read_real(in, settings.flux_type, "flux_type");
  read_int(in, settings.Singular_type, "Singular_type");
  read_int(in, settings.res_calc, "res_calc");
  if (settings.job_type == 1) {
    log_then_console(files, " >> I n v e r s e   S o l u t i o n   S e l e c t e d <<");
  } else if (settings.job_type == 0) {
    log_then_console(files, " >> F o r w a r d   S o l u t i o n   S e l e c t e d <<");
  } else {
    fatal(fatal_console_then_log, " FATAL: Incorrect job type specified - must be 0/1");
  }
  // The solution type is already announced by now, so a bad mesh type stops the run after that
  // line.
  if (settings.mesh_type < 3 || settings.mesh_type > 5) {
    fatal(fatal_to_log, " FATAL: Incorrect mesh type specified - must be 3/4/5");
  }
}

void check_job_settings(RunSettings& settings) {
  if (settings.Singular_type != 0 && settings.Singular_type != 1) {
    fatal(fatal_to_log, " FATAL: Singular_type must be 0/1");
  }
  if (settings.res_calc < 0 || settings.res_calc > 3) {
    fatal(fatal_to_log, " FATAL: res_calc must be 0/1/2/3");
  }
  // One value sets all three flags, so at most one is true; res_calc 0 clears them all.
  settings.sensitivity_wanted = settings.res_calc == 1;
  settings.resolution_wanted = settings.res_calc == 2;
  settings.doi_wanted = settings.res_calc == 3;
}

void check_flux_type(const RunSettings& settings, Wavenumbers& wavenumbers) {
  // Exact comparison works here because 2.0 and 3.0 have exact floating-point forms; 2.5 is
  // refused.
  if (settings.flux_type != 2.0 && settings.flux_type != 3.0) {
    fatal(fatal_to_log, " FATAL: Incorrect flux type specified - must be 2 or 3");
  }
  // Only 2 and 3 pass the check above, giving 1 and 10 wavenumbers.
  wavenumbers.num_wavenumbers = settings.flux_type > 2.0 ? 10 : 1;
}

// Scales the coordinates in place, so they must be loaded first and this must run once: with scale
// 0.5, x = 10 becomes 5, and a second pass would start from 5.
void read_mesh_scale(RunSettings& settings, RunFiles& files, Mesh& mesh) {
  begin_record(files.control, "the mesh scale record");
  read_real(files.control, settings.mesh_scale, "mesh_scale");
  // Nodes are numbered from 1; element 0 is left alone.
  for (int n = 1; n <= mesh.numnp; ++n) {
    mesh.x[n] *= settings.mesh_scale;
    mesh.y[n] *= settings.mesh_scale;
  }
}
