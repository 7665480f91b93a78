// chargeability.dat: the apparent chargeability of every reading of
// protocol.dat, dataset by dataset, and its error model.
//
// Layout (free-format records):
//   floor relative             error of a reading = floor + relative * |m_a|
//                              (floor in mV/V, relative a fraction)
// then for each dataset of protocol.dat, in the same order:
//   n                          the dataset's reading count (as in protocol.dat)
//   number m_a [error]         n records, in protocol.dat's order; m_a and the
//                              optional error in mV/V (the error overrides the
//                              model for that reading)
// The file is read strictly forwards beside protocol.dat, one block per
// dataset; readings that protocol.dat's screening rejected are read and
// passed over.
#include <cmath>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "data/chargeability.h"
#include "data/dataset.h"

static void stop_with(const char* first, long long value, const char* rest) {
  Text t;
  text_clear(t);
  text_add(t, first);
  text_int(t, value, 0);
  text_add(t, rest);
  fatal(fatal_log_then_console, t.s);
}

void open_chargeability_input(RunFiles& files, ChargeabilityData& charge) {
  InputFile& in = files.chargeability;
  if (!open_run_input(files, in, "chargeability.dat")) {
    if (in.not_regular || in.too_large) {
      report_refused_input(files, in);
      fatal(fatal_log_then_console, " FATAL: cannot open the chargeability file chargeability.dat");
    }
    return;
  }
  begin_record(in, "the chargeability error model");
  double floor = 0.0, relative = 0.0;
  read_real(in, floor, "error floor (mV/V)");
  read_real(in, relative, "relative error");
  if (!(floor >= 0.0) || !(relative >= 0.0) || !(floor + relative > 0.0) || relative >= 1.0)
    fatal(fatal_log_then_console,
          " FATAL: chargeability.dat, record 1: the error floor (mV/V) and the relative error must"
          " not be negative, the relative error must lie below 1, and not both may be 0");
  charge.active = true;
  charge.error_floor = floor;
  charge.error_relative = relative;
  Text t;
  text_clear(t);
  text_add(t, " Chargeability step on: chargeability.dat, error of a reading =");
  text_fixed(t, floor, 8, 3);
  text_add(t, " mV/V +");
  text_fixed(t, relative, 7, 4);
  text_add(t, " * |m_a|");
  log_line(files, "");
  log_line(files, t.s);
}

static void warn_reading(RunFiles& files, int number, const char* why) {
  Text t;
  text_clear(t);
  text_add(t, " WARNING:  Reading");
  text_int(t, number, 5);
  text_add(t, why);
  log_line(files, t.s);
}

void read_chargeability_dataset(RunFiles& files, const Dataset& dataset,
                                ChargeabilityData& charge) {
  InputFile& in = files.chargeability;
  charge.num_used = 0;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    charge.used[i] = 0;
    charge.observed[i] = charge.error[i] = charge.calculated[i] = 0.0;
  }
  if (!begin_record_if_any(in, "the chargeability count"))
    stop_with(" FATAL: chargeability.dat ends before the chargeabilities of dataset ",
              files.dataset_number, " of protocol.dat");
  int count = 0;
  read_int(in, count, "number of readings");
  if (count != dataset.num_announced) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: chargeability.dat announces ");
    text_int(t, count, 0);
    text_add(t, " readings for dataset ");
    text_int(t, files.dataset_number, 0);
    text_add(t, ", protocol.dat ");
    text_int(t, dataset.num_announced, 0);
    fatal(fatal_log_then_console, t.s);
  }
  int slot = 1;  // next accepted reading, in protocol.dat order
  for (int k = 1; k <= count; ++k) {
    begin_record(in, "a chargeability record");
    int number = 0;
    double ma = 0.0, error = 0.0;
    read_int(in, number, "reading number");
    read_real(in, ma, "chargeability (mV/V)");
    bool own_error = read_real_if_on_line(in, error, "error (mV/V)");
    if (slot > dataset.num_meas || dataset.reading_position[slot] != k) continue;  // rejected
    const int i = slot++;
    if (number != dataset.reading_number[i]) {
      Text t;
      text_clear(t);
      text_add(t, " FATAL: chargeability.dat, line ");
      text_int(t, in.line_no, 0);
      text_add(t, ": reading number ");
      text_int(t, number, 0);
      text_add(t, " where protocol.dat has reading ");
      text_int(t, dataset.reading_number[i], 0);
      text_add(t, " - both files must list the readings in the same order");
      fatal(fatal_log_then_console, t.s);
    }
    if (!(std::fabs(ma) < max_apparent_chargeability)) {
      warn_reading(files, number,
                   " has a chargeability of 1000 mV/V or more - left out of the"
                   " chargeability step");
      continue;
    }
    double e = own_error ? std::fabs(error)
                         : charge.error_floor + charge.error_relative * std::fabs(ma);
    if (!(e > 0.0)) {
      warn_reading(files, number,
                   " has a chargeability error of 0 - left out of the chargeability step");
      continue;
    }
    // An error beyond any chargeability says the reading has none (the
    // importer writes such a reading as 0 with a huge error, to keep the
    // counts of protocol.dat): it is left out, silently, so that it does
    // not count towards the misfit.
    if (e > max_apparent_chargeability) continue;
    charge.observed[i] = ma;
    charge.error[i] = e;
    charge.used[i] = 1;
    charge.num_used += 1;
  }
  // A dataset whose chargeabilities are mostly below 0 cannot be fitted by
  // a ground whose chargeability is 0 or more: most likely its values come
  // with the opposite sign convention (an IP phase, for instance).
  int negative = 0;
  for (int i = 1; i <= dataset.num_meas; ++i)
    if (charge.used[i] && charge.observed[i] < 0.0) negative += 1;
  if (charge.num_used > 0 && 2 * negative > charge.num_used) {
    Text t;
    text_clear(t);
    text_add(t, " WARNING: ");
    text_int(t, negative, 0);
    text_add(t, " of the ");
    text_int(t, charge.num_used, 0);
    text_add(t, " chargeabilities of this dataset are below 0 (a chargeable ground gives that for a few at most):");
    log_then_console(files, "");
    log_then_console(files, t.s);
    log_then_console(files, "          if the instrument writes IP with the opposite sign, negate the values in"
                     " chargeability.dat");
  }
}
