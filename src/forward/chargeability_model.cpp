// Forward mode with a chargeability model: the apparent chargeability of
// every reading by its definition,
//
//   m_a = (V(sigma (1 - eta)) - V(sigma)) / V(sigma (1 - eta)),
//
// from two forward solutions: the model as it is, and the model whose
// every element has its conductivity lowered by the factor 1 - eta
// (log_cond + ln(1 - eta)).
//
// chargeability_model.dat (free-format records, chargeabilities in mV/V,
// elements numbered as in the mesh):
//   N                    the number of region records that follow
//   elem1 elem2 m        N > 0: elements elem1..elem2 take m (later records
//                        overwrite earlier ones; elements no record names
//                        have none)
//   element m            N = 0: one record per element, in element order
#include <cmath>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "mesh/mesh.h"

static void stop_on_record(int line, const char* what) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: chargeability_model.dat, line ");
  text_int(t, line, 0);
  text_add(t, ": ");
  text_add(t, what);
  fatal(fatal_log_then_console, t.s);
}

static void check_value(int line, double m) {
  if (!(m >= 0.0 && m < max_apparent_chargeability))
    stop_on_record(line, "a chargeability must lie from 0 to below 1000 mV/V");
}

bool read_chargeability_model(RunFiles& files, const Mesh& mesh, double* eta) {
  InputFile& in = files.chargeability;
  if (!open_run_input(files, in, "chargeability_model.dat")) {
    if (in.not_regular || in.too_large) {
      report_refused_input(files, in);
      fatal(fatal_log_then_console, " FATAL: cannot open the chargeability model chargeability_model.dat");
    }
    return false;
  }
  for (int e = 1; e <= mesh.numel; ++e) eta[e] = 0.0;
  begin_record(in, "the number of chargeability regions");
  int count = -1;
  read_int(in, count, "number of regions");
  if (count < 0) stop_on_record(in.line_no, "the number of regions must not be negative");
  if (count > 0) {
    for (int k = 1; k <= count; ++k) {
      begin_record(in, "a chargeability region");
      int e1 = 0, e2 = 0;
      double m = 0.0;
      read_int(in, e1, "first element");
      read_int(in, e2, "last element");
      read_real(in, m, "chargeability (mV/V)");
      if (e1 < 1 || e2 < e1 || e2 > mesh.numel)
        stop_on_record(in.line_no, "the elements of a region must run from 1 to the mesh's element count,"
                                   " the first not after the last");
      check_value(in.line_no, m);
      for (int e = e1; e <= e2; ++e) eta[e] = m;
    }
  } else {
    for (int e = 1; e <= mesh.numel; ++e) {
      begin_record(in, "an element's chargeability");
      int number = 0;
      double m = 0.0;
      read_int(in, number, "element number");
      read_real(in, m, "chargeability (mV/V)");
      if (number != e) stop_on_record(in.line_no, "the elements must be listed in order, 1 to the last");
      check_value(in.line_no, m);
      eta[e] = m;
    }
  }
  close_input(in);
  log_line(files, "");
  log_line(files, " Chargeability model read from chargeability_model.dat");
  return true;
}

int forward_chargeability(const ForwardState& s, const double* eta, const double* base,
                          double* work, double* ma, int* exists) {
  Mesh& mesh = s.mesh;
  const Dataset& dataset = s.dataset;
  // work holds log_cond while the chargeable model is solved.
  for (int e = 1; e <= mesh.numel; ++e) {
    work[e] = mesh.log_cond[e];
    mesh.log_cond[e] += std::log1p(-eta[e] / 1000.0);
  }
  double* lowered = s.forward_scratch.lowered;
  int failed = forward_model(s, lowered, false);
  for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] = work[e];
  if (failed) return failed;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    const double v = lowered[i];
    exists[i] = v != 0.0 && std::isfinite(v) && std::isfinite(base[i]);
    ma[i] = exists[i] ? 1000.0 * (v - base[i]) / v : 0.0;
  }
  return 0;
}
