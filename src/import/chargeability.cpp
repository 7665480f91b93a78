// Chargeability of the readings (time-domain IP), and the two tables an
// import folder holds beside Tovik.in and protocol.dat:
//
//   chargeability.dat    record 1: "floor relative", the error model of
//                        the chargeabilities (error = floor mV/V +
//                        relative |m_a|); then per dataset the reading
//                        count and one record "number m_a [error]" per
//                        reading of protocol.dat, in its order (mV/V);
//   import_readings.dat  every reading of the field file, kept or dropped:
//                        n A B M N xA zA xB zB xM zM xN zN R rhoa kept cause
//                        (x along the line and elevation in m, 0 0 for the
//                        remote electrode 0; R ohm; rhoa ohm-m, 0 where
//                        there is none).
//
// Which chargeability a reading keeps: the instrument's own M where the
// file has one, else the mean of the gates weighted by their widths
// (gates the instrument marked unused left out); --ip-gates K1-K2 takes
// the width-weighted mean of gates K1..K2 instead.
//
// Its error: floor + relative |m_a| (the error model of record 1), plus,
// where the reading has gates, the noise the gates themselves show. A
// decay is smooth from gate to gate, so the second differences of the
// gates g(k-1) - 2 g(k) + g(k+1) hold little but noise; for gate noise s
// (independent from gate to gate) their mean square is 6 s^2, and the
// width-weighted mean of the gates has the noise s sqrt(sum w^2) / sum w.
// The secondary voltage a receiver resolves is nearly fixed in mV, so on
// a weak reading (a primary voltage of a few mV, far from the current
// dipole) the gates scatter by tens of mV/V and the term dominates, while
// on a strong one it is a small fraction of the floor. Such a reading
// then gets its own error (the third value of its record).
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/number_format.h"
#include "import.h"

namespace {

// Width-weighted mean of gates first..last (1-based) of reading i; NaN
// when none of them is in use.
double gate_mean(const FieldFile& f, size_t i, int first, int last) {
  double sum = 0, weight = 0;
  for (int g = first; g <= last && g <= (int)f.gates[i].size(); ++g) {
    if (!f.gate_used.empty() && !f.gate_used[i][g - 1]) continue;
    double w = f.gate_widths.empty() ? 1.0 : f.gate_widths[g - 1];
    if (!(w > 0)) w = 1.0;
    sum += w * f.gates[i][g - 1];
    weight += w;
  }
  return weight > 0 ? sum / weight : std::nan("");
}

// Noise of the width-weighted mean of gates first..last (1-based) of
// reading i from the scatter of those in use (see above); NaN with fewer
// than four gates in use.
double gate_noise(const FieldFile& f, size_t i, int first, int last) {
  std::vector<double> g, w;
  for (int k = first; k <= last && k <= (int)f.gates[i].size(); ++k) {
    if (!f.gate_used.empty() && !f.gate_used[i][k - 1]) continue;
    if (!std::isfinite(f.gates[i][k - 1])) return std::nan("");
    double wk = f.gate_widths.empty() ? 1.0 : f.gate_widths[k - 1];
    g.push_back(f.gates[i][k - 1]);
    w.push_back(wk > 0 ? wk : 1.0);
  }
  if (g.size() < 4) return std::nan("");
  double sq = 0;
  for (size_t k = 1; k + 1 < g.size(); ++k) {
    double d = g[k - 1] - 2 * g[k] + g[k + 1];
    sq += d * d;
  }
  const double s = std::sqrt(sq / (6.0 * double(g.size() - 2)));
  double sw = 0, sw2 = 0;
  for (double wk : w) {
    sw += wk;
    sw2 += wk * wk;
  }
  return s * std::sqrt(sw2) / sw;
}

std::string number(double v, int w, int d) {
  char buf[64];
  format_exp(buf, v, w, d);
  return buf;
}

std::string position(double v) {
  char buf[64];
  format_fixed(buf, v, 14, 4);
  return buf;
}

std::string integer(long long v, int w) {
  char buf[32];
  format_int(buf, v, w);
  return buf;
}

}  // namespace

ChargeabilityReport choose_chargeability(FieldFile& f, const ChargeabilityChoice& choice) {
  ChargeabilityReport rep;
  int cip = f.column("ip");
  const int num_gates = f.gates.empty() ? 0 : (int)f.gates.front().size();
  rep.num_gates = num_gates;
  if (choice.first_gate > 0) {
    if (num_gates == 0)
      throw ImportError("--ip-gates: " + f.path + " holds no chargeability gates");
    if (choice.last_gate > num_gates)
      throw ImportError("--ip-gates: " + f.path + " holds " + std::to_string(num_gates) + " gates, not " +
                        std::to_string(choice.last_gate));
  }
  if (cip < 0) return rep;
  const bool from_gates = choice.first_gate > 0 || (num_gates > 0 && [&] {
                            for (const auto& row : f.readings)
                              if (std::isfinite(row[cip])) return false;
                            return true;
                          }());
  if (from_gates) {
    int first = choice.first_gate > 0 ? choice.first_gate : 1;
    int last = choice.first_gate > 0 ? choice.last_gate : num_gates;
    for (size_t i = 0; i < f.readings.size(); ++i) f.readings[i][cip] = gate_mean(f, i, first, last);
    char buf[200];
    std::snprintf(buf, sizeof buf, "the width-weighted mean of gates %d-%d%s", first, last,
                  f.gate_used.empty() ? "" : " (those the instrument used)");
    rep.kept_as = buf;
  } else {
    rep.kept_as = f.format == "Syscal Pro ASCII export" ? "the instrument's M" : "the file's chargeability column";
  }
  for (const auto& row : f.readings)
    if (std::isfinite(row[cip])) ++rep.num_with_ip;
  rep.any = rep.num_with_ip > 0;
  // The noise of the kept value: of the gates it is the mean of (the
  // instrument's M spans all of them).
  if (num_gates >= 4 && f.column("ip_noise") < 0) {
    const int first = choice.first_gate > 0 ? choice.first_gate : 1;
    const int last = choice.first_gate > 0 ? choice.last_gate : num_gates;
    f.columns.push_back("ip_noise");
    for (size_t i = 0; i < f.readings.size(); ++i) {
      const double noise = std::isfinite(f.readings[i][cip]) ? gate_noise(f, i, first, last) : std::nan("");
      f.readings[i].push_back(noise);
      if (!std::isfinite(noise)) continue;
      rep.min_noise = rep.num_with_noise == 0 ? noise : std::fmin(rep.min_noise, noise);
      rep.max_noise = rep.num_with_noise == 0 ? noise : std::fmax(rep.max_noise, noise);
      ++rep.num_with_noise;
    }
  }
  return rep;
}

std::string chargeability_file(const ReadingReport& data, const ChargeabilityChoice& choice) {
  std::string s;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%g %g          error of a chargeability: floor (mV/V), relative\n", choice.floor,
                choice.relative);
  s += buf;
  std::snprintf(buf, sizeof buf, "%d          readings of dataset 1: number, m_a (mV/V) [, error (mV/V)]\n",
                (int)data.readings.size());
  s += buf;
  int n = 0;
  for (const Reading& r : data.readings) {
    ++n;
    // A reading without a chargeability gets none that counts: 0 with an
    // error of 1e6 mV/V, so that the count stays that of protocol.dat.
    if (std::isfinite(r.ip) && std::isfinite(r.ip_noise))
      s += integer(n, 5) + " " + number(r.ip, 16, 9) + " " +
           number(choice.floor + choice.relative * std::fabs(r.ip) + r.ip_noise, 16, 9) + "\n";
    else if (std::isfinite(r.ip))
      s += integer(n, 5) + " " + number(r.ip, 16, 9) + "\n";
    else
      s += integer(n, 5) + " " + number(0.0, 16, 9) + " " + number(1e6, 16, 9) + "\n";
  }
  return s;
}

std::string readings_table(const ReadingReport& data, const std::vector<double>& x, const std::vector<double>& z) {
  std::string s =
      "# n A B M N xA zA xB zB xM zM xN zN R rhoa kept cause   (every reading of the field file; x along the line, z "
      "elevation (m); R ohm; rhoa ohm-m; electrode 0 = remote)\n";
  int n = 0;
  for (const ReadingRow& r : data.rows) {
    ++n;
    s += integer(n, 5);
    const int labels[4] = {r.a, r.b, r.m, r.n};
    for (int e : labels) s += " " + integer(e, 3);
    for (int e : labels) {
      bool on = e >= 1 && e <= (int)x.size();
      s += " " + position(on ? x[e - 1] : 0.0) + " " + position(on ? z[e - 1] : 0.0);
    }
    s += " " + number(std::isfinite(r.r) ? r.r : 0.0, 16, 9) + " " + number(std::isfinite(r.rhoa) ? r.rhoa : 0.0, 16, 9);
    s += std::string(" ") + (r.kept ? "1" : "0") + " " + (r.cause.empty() ? "invalid" : r.cause) + "\n";
  }
  return s;
}
