// protocol.dat: one dataset of four-electrode readings per call, with the
// screening, the data weights and the geometric factor.
//
// File layout (free-format records): a count record N, then N reading
// records "number P+ P- C+ C- [R [R0] [error]]" whose columns depend on the
// run (forward mode: labels only; inverse mode: R, then R0 in difference
// mode, then the error when the errors come with the data). The file is
// read strictly forwards; a call consumes one count record and its N
// reading records, and nothing is ever re-read.
//
// Storage: the accepted readings go to `dataset`, slots
// 1..num_meas in file order; a rejected reading leaves no trace (the next
// record is read into the same slot). Electrode labels are translated to
// positions 1..num_electrodes in `electrodes` (the last matching entry
// wins, so a repeated label refers to its later entry). Label 0
// (remote_label), when no entry carries it, is the remote electrode of a
// pole reading, position 0, at infinity; a pair of two remote electrodes is
// rejected in inverse mode and FATAL in forward mode.
//
// Guards beyond the plain rules, all of which keep an infinite or
// undefined number out of the inversion and the tables:
//   - a label that matches no electrode: rejected in inverse mode, FATAL in
//     forward mode (a synthetic reading cannot be modelled without it);
//   - a geometric factor that does not exist (a potential electrode on a
//     current electrode or on its mirror image in the ground, or potential electrodes
//     placed so that the response of the pair cancels, S = 0): rejected in
//     inverse mode; in forward mode the reading is modelled and its
//     apparent resistivity written as asterisks, with a warning;
//   - an error of 0 (infinite weight): rejected;
//   - a file that ends inside an inverse-mode dataset: FATAL, naming the
//     dataset and how many of its readings were found.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "data/geometric_factor.h"
#include "mesh/mesh.h"

// Where electrode-table entry e sits, with the ground surface above it.
static ElectrodeSite electrode_site(const Mesh& mesh, const ElectrodeTable& electrodes, int e) {
  const int n = electrodes.elec_node[e];
  return {mesh.x[n], mesh.y[n], electrodes.elec_surface_y[e], electrodes.elec_surface_slope[e]};
}

double geometric_factor(const RunSettings& settings, const Mesh& mesh,
                        const ElectrodeTable& electrodes, int p_plus, int p_minus, int c_plus,
                        int c_minus) {
  if (settings.flux_type == 2.0) return 1.0;
  int n = electrodes.num_electrodes;
  if (p_plus < 0 || p_plus > n || p_minus < 0 || p_minus > n || c_plus < 0 || c_plus > n ||
      c_minus < 0 || c_minus > n)
    return 0.0;
  if (p_plus == 0 || p_minus == 0 || c_plus == 0 || c_minus == 0) {
    // Position 0: the remote electrode, at infinity.
    ElectrodeSite site[4];
    const int pos[4] = {p_plus, p_minus, c_plus, c_minus};
    for (int k = 0; k < 4; ++k)
      if (pos[k] > 0) site[k] = electrode_site(mesh, electrodes, pos[k]);
    return pole_geometric_factor(pos[0] > 0 ? &site[0] : nullptr, pos[1] > 0 ? &site[1] : nullptr,
                                 pos[2] > 0 ? &site[2] : nullptr, pos[3] > 0 ? &site[3] : nullptr);
  }
  return half_space_geometric_factor(
      electrode_site(mesh, electrodes, p_plus), electrode_site(mesh, electrodes, p_minus),
      electrode_site(mesh, electrodes, c_plus), electrode_site(mesh, electrodes, c_minus));
}

// Position in the electrode table of the entry with this label; the last
// match wins. 0 when no entry has the label.
static int find_electrode(const ElectrodeTable& electrodes, int label) {
  int pos = 0;
  for (int k = 1; k <= electrodes.num_electrodes; ++k)
    if (electrodes.elec_label[k] == label) pos = k;
  return pos;
}

static void warn_rejected(RunFiles& files, int reading) {
  Text t;
  text_clear(t);
  text_add(t, " WARNING:  Rejecting reading");
  text_int(t, reading, 4);
  log_then_console(files, t.s);
}

// Range screening: run log only, electrode positions rather than labels.
static void warn_rejected_range(RunFiles& files, const Dataset& dataset, int reading, int slot,
                                double app_res) {
  Text t;
  text_clear(t);
  text_add(t, " WARNING:  Rejecting reading");
  text_int(t, reading, 4);
  text_add(t, " P+");
  text_int(t, dataset.p_plus[slot], 4);
  text_add(t, " P-");
  text_int(t, dataset.p_minus[slot], 4);
  text_add(t, " C+");
  text_int(t, dataset.c_plus[slot], 4);
  text_add(t, " C-");
  text_int(t, dataset.c_minus[slot], 4);
  text_add(t, " App Res ");
  text_fixed(t, app_res, 12, 2);
  log_line(files, t.s);
}

// The end of the data. An inversion that read datasets but skipped every
// one (no reading accepted, none with a usable electrode spacing, or a
// start model that already fitted) has no result at all: that is a failure, not "All ok", though the warnings
// that name the cause are already written. An empty protocol.dat still
// ends normally.
[[noreturn]] static void stop_at_end_of_data(const RunSettings& settings, RunFiles& files,
                                             Timers& timers) {
  log_line(files, "");
  log_line(files, " End of data:  Terminating");
  console_line(files, "");
  console_line(files, " End of data:  Terminating");
  const int num_read = files.dataset_number - 1;
  if (settings.job_type == 1 && num_read > 0 && files.num_inverted == 0) {
    timer(timers, "stop");
    write_timing_report(files, timers);
    Text t;
    text_clear(t);
    text_add(t, " FATAL: no dataset gave results: ");
    if (num_read == 1)
      text_add(t, "the dataset of protocol.dat was skipped");
    else {
      text_add(t, "all ");
      text_int(t, num_read, 0);
      text_add(t, " datasets of protocol.dat were skipped");
    }
    text_add(t, " (the warnings above say why)");
    log_line(files, "");
    fatal(fatal_log_then_console, t.s);
  }
  end_of_data_stop(files, timers);
}

// The count record. An unreadable count is always fatal, also where the
// reading records are screened, so the reader reports it itself.
static int read_count(const RunSettings& settings, RunFiles& files, Timers& timers) {
  InputFile& in = files.protocol;
  if (!begin_record_if_any(in, "the measurement count"))
    stop_at_end_of_data(settings, files, timers);
  bool report = in.report_errors;
  in.report_errors = false;
  int count = 0;
  read_int(in, count, "number of measurements");
  in.report_errors = report;
  return count;
}

[[noreturn]] static void stop_inside_dataset(RunFiles& files, const DataScratch& data_scratch,
                                             int found, int announced) {
  const int first_spanning_reading = data_scratch.first_spanning_reading;
  const int first_spanning_line = data_scratch.first_spanning_line;
  if (first_spanning_reading > 0) {
    Text e;
    text_clear(e);
    text_add(e, " FATAL: a_wgt and b_wgt are 0 in Tovik.in, so every reading of protocol.dat needs its error (ohm)"
                " as the last value of its line, but reading ");
    text_int(e, first_spanning_reading, 0);
    text_add(e, " (line ");
    text_int(e, first_spanning_line, 0);
    text_add(e, ") has none and ran on into the next line: add the error column, or give a_wgt and b_wgt");
    log_then_console(files, e.s);
  }
  Text t;
  text_clear(t);
  text_add(t, " FATAL: protocol.dat ends inside dataset ");
  text_int(t, files.dataset_number, 0);
  text_add(t, ": ");
  text_int(t, found, 0);
  text_add(t, " of ");
  text_int(t, announced, 0);
  text_add(t, " readings found");
  fatal(fatal_log_then_console, t.s);
}

[[noreturn]] static void stop_unknown_label(int reading, int label) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: reading ");
  text_int(t, reading, 0);
  text_add(t, " of protocol.dat uses electrode ");
  text_int(t, label, 0);
  text_add(t, ", which is not in the electrode list");
  fatal(fatal_log_then_console, t.s);
}

[[noreturn]] static void stop_remote_pair(int reading) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: reading ");
  text_int(t, reading, 0);
  text_add(t, " of protocol.dat has both current or both potential electrodes remote (0)");
  fatal(fatal_log_then_console, t.s);
}

static void warn_no_geometric_factor(RunFiles& files, int reading) {
  Text t;
  text_clear(t);
  text_add(t, " WARNING:  Reading");
  text_int(t, reading, 4);
  text_add(t, " has no geometric factor - its apparent resistivity is written as *");
  log_then_console(files, t.s);
}

// One reading record in the layout of the run. Returns read_ok, or (where
// the file reports errors) why the record could not be read.
static ReadError read_reading_record(const RunSettings& settings, RunFiles& files,
                                     DataScratch& data_scratch, int labels[4], double& r,
                                     double& r0, double& error, int& number) {
  InputFile& in = files.protocol;
  begin_record(in, "a measurement record");
  const int first_line = in.line_no;
  number = 0;
  read_int(in, number, "measurement number");
  read_int(in, labels[0], "P+");
  read_int(in, labels[1], "P-");
  read_int(in, labels[2], "C+");
  read_int(in, labels[3], "C-");
  if (settings.job_type != 0) {
    read_real(in, r, "R");
    if (settings.difference) read_real(in, r0, "R0");
    if (settings.weights_from_data) read_real(in, error, "error");
    if (settings.weights_from_data && in.line_no != first_line &&
        data_scratch.first_spanning_reading == 0 && in.error == read_ok) {
      data_scratch.first_spanning_reading = number;
      data_scratch.first_spanning_line = first_line;
    }
  }
  return in.report_errors ? in.error : read_ok;
}

void check_protocol_format(InputFile& protocol) {
  // The whole file from its first byte, through the reader's own stream,
  // which then goes on where it stood.
  FILE* f = protocol.f;
  if (!f) return;
  const long resume_at = std::ftell(f);
  std::rewind(f);
  char line[256];
  int line_no = 0;
  bool at_start = true;
  while (std::fgets(line, sizeof line, f)) {
    bool whole = std::strchr(line, '\n') != nullptr;
    if (at_start) {
      ++line_no;
      // the first word of the line: a '#' in it cannot start a record
      const char* p = line;
      while (*p == ' ' || *p == '\t') ++p;
      const char* q = p;
      while (*q && *q != ' ' && *q != '\t' && *q != ',' && *q != '\n' && *q != '\r') ++q;
      if (std::memchr(p, '#', q - p)) {
        Text t;
        text_clear(t);
        text_add(t, " FATAL: protocol.dat, line ");
        text_int(t, line_no, 0);
        const char* hash = static_cast<const char*>(std::memchr(p, '#', q - p));
        if (hash > p) {
          // "48# Number of sensors": a value with a comment glued on, which
          // the record reader takes as one word that is not a number
          char word[64];
          size_t n = std::min<size_t>((size_t)(hash - p), sizeof word - 1);
          std::memcpy(word, p, n);
          word[n] = '\0';
          text_add(t, ", begins with \"");
          text_add(t, word);
          text_add(t, "\" and a '#' comment glued to it");
        } else {
          text_add(t, ", begins with a '#' comment");
        }
        text_add(t, ": this looks like a field file in the unified data format"
                    " (electrode positions, then readings with named columns a b m n ...), which tovik does not"
                    " read. Turn it into a run folder with: tovik-import FIELD_FILE RUN_FOLDER");
        fatal(fatal_log_then_console, t.s);
      }
    }
    at_start = whole;
  }
  std::clearerr(f);
  std::fseek(f, resume_at, SEEK_SET);
}

void read_dataset(const RunSettings& settings, RunFiles& files, Timers& timers, const Mesh& mesh,
                  const ElectrodeTable& electrodes, Dataset& dataset, DataScratch& data_scratch) {
  const bool inverse = settings.job_type != 0;

  // 1. The count record.
  int count = read_count(settings, files, timers);
  if (count == 0) stop_at_end_of_data(settings, files, timers);
  if (count > mnum_ind_meas) {
    fatal(fatal_to_log, " FATAL:   Too many measurements - increase mnum_ind_meas");
  }

  // 2. The reading records; `slot` is the next free place in the dataset.
  int slot = 1;
  int num_log_sum = 0;
  double log_sum = 0.0;  // sum of ln(app_res) over accepted positive app_res
  for (int i = 1; i <= count; ++i) {
    int labels[4] = {0, 0, 0, 0};
    double r = 0.0, r0 = 0.0, error = 0.0;
    int number = 0;

    // 2.1 Read.
    ReadError status =
        read_reading_record(settings, files, data_scratch, labels, r, r0, error, number);
    if (status == read_end_of_file) stop_inside_dataset(files, data_scratch, i - 1, count);
    if (status != read_ok) {
      warn_rejected(files, i);
      continue;
    }

    // 2.2 The error term.
    if (inverse) {
      if (settings.weights_from_data)
        error = std::fmax(std::fabs(error), 0.001);
      else
        error = std::sqrt(settings.a_wgt * settings.a_wgt +
                          (settings.b_wgt * r) * (settings.b_wgt * r));
    }

    // 2.3 Electrode positions.
    int pos[4];
    bool all_found = true;
    for (int k = 0; k < 4; ++k) {
      pos[k] = find_electrode(electrodes, labels[k]);
      if (pos[k] == 0 && labels[k] == remote_label) continue;  // the remote electrode
      if (pos[k] == 0) {
        if (!inverse) stop_unknown_label(i, labels[k]);
        all_found = false;
      }
    }
    // A pair with both electrodes remote drives no current or measures
    // nothing: no reading.
    if (all_found && ((pos[0] == 0 && pos[1] == 0) || (pos[2] == 0 && pos[3] == 0))) {
      if (!inverse) stop_remote_pair(i);
      all_found = false;
    }
    if (!all_found) {
      warn_rejected(files, i);
      continue;
    }
    for (int k = 0; k < 4; ++k) dataset.elec_labels[slot][k] = labels[k];
    dataset.p_plus[slot] = pos[0];
    dataset.p_minus[slot] = pos[1];
    dataset.c_plus[slot] = pos[2];
    dataset.c_minus[slot] = pos[3];
    dataset.observed[slot] = inverse ? r : 0.0;
    dataset.background_obs[slot] = inverse && settings.difference ? r0 : 0.0;
    dataset.weight[slot] = 0.0;
    dataset.original_weight[slot] = 0.0;
    dataset.calculated[slot] = 0.0;
    dataset.background_calc[slot] = 0.0;
    dataset.ignored[slot] = 0;
    dataset.reading_position[slot] = i;
    dataset.reading_number[slot] = number;

    if (!inverse) {
      if (geometric_factor(settings, mesh, electrodes, pos[0], pos[1], pos[2], pos[3]) == 0.0)
        warn_no_geometric_factor(files, i);
      slot += 1;
      continue;
    }

    // 2.4 Screening and weight.
    if (settings.log_data && r == 0.0) {
      warn_rejected(files, i);
      continue;
    }
    if (settings.qualitative) {
      dataset.weight[slot] = error;  // |R|; the qualitative image uses no weights
      slot += 1;
      continue;
    }
    double k = geometric_factor(settings, mesh, electrodes, pos[0], pos[1], pos[2], pos[3]);
    if (k == 0.0) {
      warn_rejected(files, i);
      continue;
    }
    double app_res = k * r;
    if (app_res > settings.rho_max || app_res < settings.rho_min) {
      warn_rejected_range(files, dataset, i, slot, app_res);
      continue;
    }
    // The background reading of a time-lapse pair passes the same screen:
    // a mistyped R0 would otherwise become a huge difference datum.
    if (settings.difference) {
      if (settings.log_data && r0 == 0.0) {
        warn_rejected(files, i);
        continue;
      }
      double app_res0 = k * r0;
      if (app_res0 > settings.rho_max || app_res0 < settings.rho_min) {
        warn_rejected_range(files, dataset, i, slot, app_res0);
        continue;
      }
    }
    if (error == 0.0) {
      warn_rejected(files, i);
      continue;
    }
    if (app_res > 0.0) {
      log_sum += std::log(app_res);
      num_log_sum += 1;
    }
    dataset.weight[slot] = settings.log_data ? std::fabs(r / error) : 1.0 / error;
    slot += 1;
  }

  // 3. Counts.
  dataset.num_meas = slot - 1;
  dataset.num_announced = count > 0 ? count : 0;
  dataset.num_ignored = 0;
  int num_rejected = (count > 0 ? count : 0) - dataset.num_meas;
  Text t;
  text_clear(t);
  text_add(t, " Measurements read: ");
  text_int(t, dataset.num_meas, 5);
  text_add(t, "     Measurements rejected: ");
  text_int(t, num_rejected, 5);
  log_line(files, "");
  log_line(files, t.s);
  console_line(files, "");
  console_line(files, t.s);

  // 4. Geometric mean, reported only when it exceeds 1 ohm-m.
  if (inverse && !settings.qualitative && log_sum > 0.0) {
    text_clear(t);
    text_add(t, "   Geometric mean of apparent resistivities: ");
    text_exp(t, std::exp(log_sum / num_log_sum), 12, 5);
    log_then_console(files, t.s);
  }
}
