// The files of the run: the input files being read and the output files
// now open. One instance, `files`, lives for the run.
#pragma once
#include <csignal>
#include <cstdio>

#include "common/record_reader.h"

// An output file now open (common/run_log.h, open_output): the caller's
// slot, the final name and the name being written. `in_use` is read by
// the signal handler.
struct OpenOutput {
  FILE** slot;
  char name[64];
  char part_name[72];
  volatile sig_atomic_t in_use;
};
constexpr int max_open_outputs = 64;

// The progress line on a terminal (common/progress.h). Times are seconds
// of clock_seconds().
struct ProgressLine {
  bool enabled;      // standard error is a terminal
  bool shown;        // the line is on the screen now
  double started;    // clock at progress_start
  double last_draw;  // clock at the last redraw; negative: redraw at once
  int dataset, iteration, trial, w, n;  // what the line shows; 0 = not shown
};

// An input handed to a run as text in memory (common/record_reader.h,
// open_run_input): read instead of a file of that name. The text belongs to
// the caller and must outlive the run.
struct InputText {
  const char* name;  // the file name the run asks for ("Tovik.in")
  const char* text;
  size_t size;       // bytes of text
};

// Files of the run. The run sequence opens and closes them; every stop
// flushes and closes those still open. All-zero is the state before a run
// (the descriptors below count only while their flag is set): the current
// folder, standard output and standard error.
struct RunFiles {
  // Where the run reads and writes. Every name of the run (inputs, results,
  // their ".part" files, Tovik.out, Tovik.lock) is relative to folder_fd
  // when folder_open is set (the caller owns the descriptor and closes it
  // after the run), else to the current folder. folder_fd -1 with
  // folder_open set is a run without a folder: only input_texts are read.
  int folder_fd;
  volatile sig_atomic_t folder_open;  // folder_fd is the run's folder
  const InputText* input_texts;  // looked up by name before the folder
  int num_input_texts;
  // The run's console and error text; nullptr: standard output and error.
  FILE* console;
  FILE* errors;

  InputFile control;        // Tovik.in
  InputFile protocol;       // protocol.dat (missing = empty)
  InputFile mesh_file;      // mesh.dat
  InputFile start_file;     // the start-resistivity file Tovik.in names
  InputFile chargeability;  // chargeability.dat (inverse mode; missing = no chargeability step)
  FILE* electrodes_dat;
  FILE* electrodes_vtk;
  FILE* forward_model_dat;
  FILE* forward_model_vtk;
  FILE* forward_data;       // Tovik_forward.dat
  FILE* res_dat;            // per dataset: <prefix>_res.dat
  FILE* res_vtk;            // <prefix>_res.vtk
  FILE* err_dat;            // <prefix>_err.dat
  FILE* diffres_dat;        // <prefix>_diffres.dat
  FILE* rad_dat;            // <prefix>_rad.dat
  FILE* sen_dat;            // <prefix>_sen.dat
  FILE* doi_dat;            // <prefix>_doi.dat
  FILE* ip_dat;             // <prefix>_ip.dat, the chargeability model
  FILE* ip_vtk;             // <prefix>_ip.vtk
  FILE* iperr_dat;          // <prefix>_iperr.dat, its data fit
  FILE* forward_ip;         // Tovik_forward_ip.dat
  int dataset_number;       // 1-based dataset counter
  int num_inverted;         // datasets whose inversion ended with a model (and so wrote results)
  char dataset_prefix[16];  // "f001"; wider past dataset 999

  // The console's and the run log's state, and what a stop must close.
  FILE* run_log;            // Tovik.out; nullptr before it is opened and after the close
  int run_log_fd;           // its descriptor, for the signal handler
  volatile sig_atomic_t run_log_open;  // run_log_fd is valid
  OpenOutput outputs[max_open_outputs];
  int lock_fd;              // the folder lock Tovik.lock, held to the end of the run
  volatile sig_atomic_t folder_locked;  // lock_fd is valid
  // The folder this run has claimed against the other runs of the process
  // (whose record locks on Tovik.lock would not keep it out): its device
  // and inode, valid while folder_claimed is set (atomic accesses only).
  unsigned long long folder_dev, folder_ino;
  int folder_claimed;
  bool stopping;            // a stop is under way (a FATAL while closing)
  ProgressLine progress;
};
