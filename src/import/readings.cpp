// Which readings of a field file go to protocol.dat, with what R and what
// error.
//
// R in ohm is U/I for current into a and out of b, U = V(m) - V(n). It
// comes from the first of: an r column; u and i columns (V and A); rhoa
// and k columns (R = rhoa / k); rhoa alone, divided by the program's own
// geometric factor of the positions (so that tovik, which prints
// rhoa = K R with the same K, gives back the file's values).
//
// Dropped readings, each counted: valid = 0 or a value that is not a
// number; a zero current; an electrode used twice; a remote electrode
// (electrode 0, at infinity) that tovik cannot model: both electrodes of a
// pair remote, or one of each pair (pole-pole) where the run will not use
// singularity removal; no geometric factor or an apparent resistivity of
// 0 or below (the inversion works on log data). Pole-dipole readings (one
// remote electrode) are kept, with 0 for the remote one in protocol.dat.
//
// Errors in ohm, from the first of: --error a%+b (error = a |R| + b); an
// err column (relative, error = err |R|); normal/reciprocal pairs (see
// fit_reciprocal_errors; each pair becomes one reading, the mean of the
// two, whose error is that of one reading divided by sqrt 2); otherwise
// 3 % + 1 mOhm, said so.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "import.h"
#include "mesh/mesh.h"

namespace {

const double default_relative = 0.03, default_absolute = 0.001;
const int min_pairs_for_fit = 10;

// Sound values: apparent resistivities from sea water to dry rock and ice
// with room on both sides (ohm-m), the same range --rho takes; a relative
// error of more than 100 times |R| says nothing about the reading.
const double min_sound_rhoa = 1e-6, max_sound_rhoa = 1e9, max_sound_relative_error = 100;

std::string line_of(const FieldFile& f, size_t i) { return f.path + ", line " + std::to_string(f.reading_lines[i]); }

bool is_integer(double v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e9; }

}  // namespace

std::string dropped_by_filters(const ReadingReport& rep) {
  std::string s;
  auto add = [&](int n, const char* what) {
    if (n) s += ", " + std::to_string(n) + " " + what;
  };
  add(rep.num_out_of_range, "with values out of range");
  add(rep.num_listed, "listed by --drop");
  add(rep.num_reciprocal_error, "above the reciprocal error limit");
  add(rep.num_deviation, "above the stacking deviation limit");
  add(rep.num_factor, "above the geometric factor limit");
  add(rep.num_low_current, "below the current limit");
  return s;
}

double program_geometric_factor(const RunSettings& settings, const Mesh& mesh,
                                const ElectrodeTable& electrodes, int a, int b, int m, int n) {
  // tovik's positions: P+ = m, P- = n, C+ = a, C- = b (labels = positions).
  return geometric_factor(settings, mesh, electrodes, m, n, a, b);
}

ErrorModel parse_error_model(const std::string& text) {
  ErrorModel e;
  std::string s;
  for (char c : text)
    if (c != ' ') s += c;
  const std::string expected = "expected an error model such as 3%+1mOhm, 2%, 0.5mOhm or 0.03+0.001, found \"" + text + "\"";
  if (s.empty()) throw ImportError("--error: " + expected);
  size_t pos = 0;
  bool any = false;
  while (pos < s.size()) {
    if (s[pos] == '+') ++pos;
    const char* start = s.c_str() + pos;
    char* end = nullptr;
    double v = std::strtod(start, &end);
    if (end == start || !std::isfinite(v) || v < 0) throw ImportError("--error: " + expected);
    pos += end - start;
    std::string unit;
    while (pos < s.size() && s[pos] != '+') unit += s[pos++];
    std::string u;
    for (char c : unit) u += (char)std::tolower((unsigned char)c);
    if (u == "%") e.relative += v / 100;
    else if (u == "ohm") e.absolute += v;
    else if (u == "mohm") e.absolute += v * 1e-3;
    else if (u == "uohm") e.absolute += v * 1e-6;
    else if (u.empty() && !any && v < 1) e.relative += v;  // first bare value: a fraction
    else if (u.empty() && any) e.absolute += v;            // second bare value: ohm
    else throw ImportError("--error: " + expected);
    any = true;
  }
  if (e.relative == 0 && e.absolute == 0) throw ImportError("--error: the error model is 0: " + expected);
  return e;
}

ErrorModel fit_reciprocal_errors(const std::vector<double>& r_normal, const std::vector<double>& r_reciprocal,
                                 std::vector<ReciprocalBin>& bins) {
  // 1. pairs sorted by their mean |R|
  std::vector<std::pair<double, double>> pairs;  // (mean |R|, |difference|)
  for (size_t i = 0; i < r_normal.size(); ++i)
    pairs.push_back({0.5 * (std::fabs(r_normal[i]) + std::fabs(r_reciprocal[i])), std::fabs(r_normal[i] - r_reciprocal[i])});
  std::sort(pairs.begin(), pairs.end());
  // 2. equal-count bins (about 20 pairs each, 3 to 20 bins); the error of
  // one reading from the mean |difference|: for Gaussian errors of standard
  // deviation s in both readings the difference has deviation s sqrt 2 and
  // mean |difference| = s sqrt 2 sqrt(2 / pi) = 2 s / sqrt(pi). Pairs whose
  // difference exceeds five times the bin's median (bad readings) are left
  // out of the mean, each difference taken relative to the pair's |R|: a
  // bin of a short line spans a decade or more of |R|, and there the
  // differences in ohm of its largest resistances would pass for bad
  // readings and pull the fit low.
  bins.clear();
  int n = (int)pairs.size();
  int num_bins = std::max(1, std::min(20, n / 20));
  if (n >= 15) num_bins = std::max(num_bins, 3);
  for (int b = 0; b < num_bins; ++b) {
    int i0 = (int)((long)n * b / num_bins), i1 = (int)((long)n * (b + 1) / num_bins);
    auto relative_difference = [&](int i) { return pairs[i].first > 0 ? pairs[i].second / pairs[i].first : 0.0; };
    std::vector<double> sorted;
    for (int i = i0; i < i1; ++i) sorted.push_back(relative_difference(i));
    std::sort(sorted.begin(), sorted.end());
    double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                      : 0.5 * (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]);
    double sum_d = 0, sum_r = 0;
    int used = 0;
    for (int i = i0; i < i1; ++i) {
      if (median > 0 && relative_difference(i) > 5 * median) continue;
      sum_d += pairs[i].second;
      sum_r += pairs[i].first;
      ++used;
    }
    bins.push_back({used, sum_r / used, sum_d / used * std::sqrt(M_PI) / 2});
  }
  // 3. error = a + b |R| through the bins, least squares weighted by the
  // inverse square of the model (relative fit, so that small resistances
  // count as much as large ones), a few passes from an unweighted start;
  // a negative coefficient is set to 0 and the other refitted.
  ErrorModel e{0, 0};
  for (int pass = 0; pass < 5; ++pass) {
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const ReciprocalBin& bin : bins) {
      double model = e.absolute + e.relative * bin.mean_r;
      double w = pass == 0 || !(model > 0) ? 1.0 : 1.0 / (model * model);
      sw += w;
      sx += w * bin.mean_r;
      sy += w * bin.error;
      sxx += w * bin.mean_r * bin.mean_r;
      sxy += w * bin.mean_r * bin.error;
    }
    double det = sw * sxx - sx * sx;
    double a = 0, b = 0;
    if (bins.size() >= 2 && det > 1e-300 * sw * sxx) {
      b = (sw * sxy - sx * sy) / det;
      a = (sy - b * sx) / sw;
    } else {
      a = sy / sw;
    }
    if (a < 0) {
      a = 0;
      b = sxx > 0 ? sxy / sxx : 0;
    }
    if (b < 0) {
      b = 0;
      a = sy / sw;
    }
    e.absolute = a;
    e.relative = b;
  }
  return e;
}

ReadingReport choose_readings(const RunSettings& settings, const Mesh& mesh,
                              const ElectrodeTable& electrodes, const FieldFile& f,
                              const ReadingChoice& choice) {
  ReadingReport rep;
  const int ne = (int)f.electrodes.size();
  int ca = f.column("a"), cb = f.column("b"), cm = f.column("m"), cn = f.column("n");
  int cr = f.column("r"), cu = f.column("u"), ci = f.column("i"), crhoa = f.column("rhoa"), ck = f.column("k");
  int cerr = f.column("err"), cvalid = f.column("valid");
  const bool no_r = cr < 0 && !(cu >= 0 && ci >= 0) && crhoa < 0;
  if (no_r && !choice.forward)
    throw ImportError(f.path + ": the readings need a column r (transfer resistance), u and i, or rhoa; the header names " +
                      [&] {
                        std::string s;
                        for (const std::string& c : f.columns) s += (s.empty() ? "" : " ") + c;
                        return s;
                      }());
  rep.resistance_source = !f.resistance_source.empty() ? f.resistance_source
                          : no_r ? "none (a forward run needs only the electrodes)"
                          : cr >= 0 ? "column r (ohm)"
                          : (cu >= 0 && ci >= 0) ? "columns u / i"
                          : ck >= 0 ? "columns rhoa / k"
                                    : "column rhoa divided by tovik's geometric factor of the positions";

  // 1. numbering: from 1 (0 = infinity) unless the file shows otherwise
  Numbering numbering = choice.numbering;
  if (f.positions_from_readings) {
    numbering = Numbering::from_one;
    rep.numbering_note = "electrodes numbered along the line from their positions (0 = a pole array's remote electrode)";
  } else if (numbering == Numbering::automatic) {
    bool any_minus_one = false, any_zero_in_a_or_m = false, any_n = false, any_zero = false;
    for (const auto& row : f.readings)
      for (int c : {ca, cb, cm, cn}) {
        double v = row[c];
        if (v == -1) any_minus_one = true;
        if (v == 0) any_zero = true;
        if (v == ne) any_n = true;
        if (v == 0 && (c == ca || c == cm)) any_zero_in_a_or_m = true;
      }
    // A remote electrode is written as b or n; electrode 0 as a or m, with
    // the last electrode never used, only makes sense counted from 0.
    if (any_minus_one || (any_zero && any_zero_in_a_or_m && !any_n)) {
      numbering = Numbering::from_zero;
      rep.numbering_note = any_minus_one ? "electrodes counted from 0 (-1 = infinity), since the readings use -1"
                                         : "electrodes counted from 0, since the readings use 0 as a or m and never " +
                                               std::to_string(ne);
    } else {
      numbering = Numbering::from_one;
      rep.numbering_note = "electrodes counted from 1 (0 = infinity)";
    }
  } else {
    rep.numbering_note = numbering == Numbering::from_zero ? "electrodes counted from 0 (-1 = infinity), as asked"
                                                           : "electrodes counted from 1 (0 = infinity), as asked";
  }
  const int offset = numbering == Numbering::from_zero ? 1 : 0;

  // 2. each reading
  struct Candidate {
    Reading r;
    double rel_err;  // err column, NaN when none
    size_t row;      // index of the reading in the field file
  };
  std::vector<Candidate> kept;
  rep.num_read = (int)f.readings.size();
  rep.num_rejected_in_field = f.num_rejected_in_field;
  rep.rows.assign(f.readings.size(), ReadingRow());
  std::vector<char> listed(f.readings.size() + 1, 0);
  // A number beyond the file is a slip (another file's numbering, a typo):
  // going on would drop nothing the user meant and say nothing of it.
  for (int n : choice.listed) {
    if (n < 1 || n > (int)f.readings.size())
      throw ImportError("--drop: reading " + std::to_string(n) + " is not in " + f.path + ", which holds " +
                        std::to_string(f.readings.size()) + (f.readings.size() == 1 ? " reading" : " readings") +
                        " (numbered as in import_readings.dat)");
    listed[n] = 1;
  }
  const int cip = f.column("ip"), cdev = f.column("dev"), cnoise = f.column("ip_noise");
  auto drop = [&](size_t i, int& counter, const char* cause) {
    ++counter;
    rep.rows[i].kept = false;
    rep.rows[i].cause = cause;
  };
  for (size_t i = 0; i < f.readings.size(); ++i) {
    const std::vector<double>& row = f.readings[i];
    ReadingRow& out = rep.rows[i];
    if (cvalid >= 0 && !(row[cvalid] != 0)) {
      drop(i, rep.num_invalid, "invalid");
      continue;
    }
    const int cols[4] = {ca, cb, cm, cn};
    int e[4] = {0, 0, 0, 0};
    bool bad = false;
    for (int k = 0; k < 4; ++k) {
      double v = row[cols[k]];
      if (std::isnan(v)) { bad = true; break; }
      if (!is_integer(v))
        throw ImportError(line_of(f, i) + ": expected an electrode number (an integer) in column " +
                          f.columns[cols[k]] + ", found " + std::to_string(v));
      int label = (int)v + offset;
      if (label == 0) continue;  // the remote electrode
      if (label < 0 || label > ne)
        throw ImportError(line_of(f, i) + ": electrode " + std::to_string((int)v) + " in column " +
                          f.columns[cols[k]] + " is not one of the " + std::to_string(ne) +
                          " electrodes of the file (" + rep.numbering_note + ")");
      e[k] = label;
    }
    if (bad) { drop(i, rep.num_invalid, "invalid"); continue; }
    out.a = e[0];
    out.b = e[1];
    out.m = e[2];
    out.n = e[3];
    if (cr >= 0 && std::isfinite(row[cr])) out.r = row[cr];
    if (listed[i + 1]) { drop(i, rep.num_listed, "listed"); continue; }
    const bool current_remote = e[0] == 0 || e[1] == 0, potential_remote = e[2] == 0 || e[3] == 0;
    if ((e[0] == 0 && e[1] == 0) || (e[2] == 0 && e[3] == 0) ||
        (current_remote && potential_remote && !choice.pole_pole_modelled)) {
      drop(i, rep.num_remote, "remote");
      continue;
    }
    auto same = [](int p, int q) { return p != 0 && p == q; };  // two remote electrodes are not one
    if (same(e[0], e[1]) || same(e[0], e[2]) || same(e[0], e[3]) || same(e[1], e[2]) || same(e[1], e[3]) ||
        same(e[2], e[3])) {
      drop(i, rep.num_repeated, "repeated_electrode");
      continue;
    }
    if (ci >= 0 && row[ci] == 0) {
      drop(i, rep.num_zero_current, "zero_current");
      continue;
    }
    double k = program_geometric_factor(settings, mesh, electrodes, e[0], e[1], e[2], e[3]);
    double r;
    if (no_r) {
      if (k == 0) {
        drop(i, rep.num_no_factor, "geometric_factor");
        continue;
      }
      Reading rd{e[0], e[1], e[2], e[3], 0.0, 0.0, 0.0, f.reading_lines[i]};
      rd.number = (int)i + 1;
      kept.push_back({rd, std::nan(""), i});
      out.kept = true;
      out.cause = "kept";
      continue;
    }
    if (cr >= 0) r = row[cr];
    else if (cu >= 0 && ci >= 0) r = row[cu] / row[ci];
    else if (ck >= 0) r = row[ck] != 0 ? row[crhoa] / row[ck] : std::nan("");
    else r = k != 0 ? row[crhoa] / k : std::nan("");
    double rel = cerr >= 0 ? std::fabs(row[cerr]) : std::nan("");
    if (!std::isfinite(r) || (cerr >= 0 && !std::isfinite(rel))) {
      drop(i, rep.num_invalid, "invalid");
      continue;
    }
    out.r = r;
    out.rhoa = std::isfinite(k * r) ? k * r : 0;
    if (k == 0 || !(k * r > 0)) {
      drop(i, rep.num_no_factor, "no_positive_rhoa");
      continue;
    }
    // Values no ground gives (no-data markers, overflowing exports):
    // they would make the start model or an error infinite.
    if (!(k * r >= min_sound_rhoa && k * r <= max_sound_rhoa) || (cerr >= 0 && !(rel <= max_sound_relative_error))) {
      drop(i, rep.num_out_of_range, "out_of_range");
      continue;
    }
    if (choice.max_factor > 0 && std::fabs(k) > choice.max_factor) {
      drop(i, rep.num_factor, "geometric_factor");
      continue;
    }
    if (choice.min_current > 0 && ci >= 0 && std::fabs(row[ci]) < choice.min_current) {
      drop(i, rep.num_low_current, "low_current");
      continue;
    }
    if (choice.max_deviation_percent > 0 && cdev >= 0 && !(std::fabs(row[cdev]) <= choice.max_deviation_percent)) {
      drop(i, rep.num_deviation, "stack_deviation");
      continue;
    }
    Reading rd{e[0], e[1], e[2], e[3], r, 0.0, k * r, f.reading_lines[i]};
    rd.number = (int)i + 1;
    if (cip >= 0) rd.ip = row[cip];
    if (cnoise >= 0) rd.ip_noise = row[cnoise];
    kept.push_back({rd, rel, i});
    out.kept = true;
    out.cause = "kept";
  }

  // 3. normal/reciprocal pairs: (a b m n) and (m n a b) with either pair's
  // electrodes in either order; the second of a pair, in file order, is the
  // reciprocal, and its R is turned to the normal's sign convention.
  std::vector<long> partner(kept.size(), -1);
  std::vector<double> rec_r(kept.size(), 0);
  auto find_pairs = [&] {
    std::map<std::tuple<int, int, int, int>, size_t> first_of;
    partner.assign(kept.size(), -1);
    rec_r.assign(kept.size(), 0);
    for (size_t i = 0; i < kept.size(); ++i) {
      const Reading& r = kept[i].r;
      auto key = std::make_tuple(std::min(r.a, r.b), std::max(r.a, r.b), std::min(r.m, r.n), std::max(r.m, r.n));
      auto rkey = std::make_tuple(std::min(r.m, r.n), std::max(r.m, r.n), std::min(r.a, r.b), std::max(r.a, r.b));
      auto it = first_of.find(rkey);
      if (it != first_of.end() && partner[it->second] < 0 && rkey != key) {
        size_t j = it->second;
        const Reading& nrm = kept[j].r;
        double sign = (r.a == nrm.m ? 1.0 : -1.0) * (r.m == nrm.a ? 1.0 : -1.0);
        partner[j] = (long)i;
        partner[i] = (long)j;
        rec_r[j] = sign * r.r;
        first_of.erase(it);
      } else if (first_of.find(key) == first_of.end()) {
        first_of[key] = i;
      }
    }
  };
  find_pairs();
  for (long p : partner) rep.num_pairs_found += p >= 0;
  rep.num_pairs_found /= 2;
  // the reciprocal-error filter drops both readings of a pair that differ
  // by more than the given share of their mean
  if (choice.max_reciprocal_percent > 0) {
    std::vector<Candidate> left;
    std::vector<char> gone(kept.size(), 0);
    for (size_t j = 0; j < kept.size(); ++j)
      if (partner[j] > (long)j) {
        double mean = 0.5 * std::fabs(kept[j].r.r + rec_r[j]);
        if (!(std::fabs(kept[j].r.r - rec_r[j]) <= 0.01 * choice.max_reciprocal_percent * mean))
          gone[j] = gone[partner[j]] = 1;
      }
    for (size_t j = 0; j < kept.size(); ++j) {
      if (!gone[j]) {
        left.push_back(kept[j]);
        continue;
      }
      drop(kept[j].row, rep.num_reciprocal_error, "reciprocal_error");
    }
    if (left.size() != kept.size()) {
      kept.swap(left);
      find_pairs();
    }
  }
  std::vector<double> rn, rr;
  for (size_t j = 0; j < kept.size(); ++j)
    if (partner[j] > (long)j) {
      rn.push_back(kept[j].r.r);
      rr.push_back(rec_r[j]);
    }

  // 4. errors
  bool use_fit = false;
  ErrorModel model{default_relative, default_absolute};
  char buf[256];
  if (no_r) {
    rep.error_source = "none (forward run)";
  } else if (choice.has_error_model && !choice.force_reciprocal) {
    model = choice.error_model;
    std::snprintf(buf, sizeof buf, "--error: %g %% of |R| + %g ohm", 100 * model.relative, model.absolute);
    rep.error_source = buf;
  } else if (choice.force_reciprocal || (cerr < 0 && (int)rn.size() >= min_pairs_for_fit && !choice.forward)) {
    if ((int)rn.size() < min_pairs_for_fit)
      throw ImportError(f.path + ": an error model from reciprocals needs at least " + std::to_string(min_pairs_for_fit) +
                        " normal/reciprocal pairs, the readings hold " + std::to_string(rn.size()));
    model = fit_reciprocal_errors(rn, rr, rep.bins);
    rep.fit = model;
    rep.fitted = true;
    use_fit = true;
    std::snprintf(buf, sizeof buf,
                  "fitted to %d normal/reciprocal pairs: error of one reading = %.3g %% of |R| + %.3g ohm; each "
                  "pair is merged into its mean with that error / sqrt 2",
                  (int)rn.size(), 100 * model.relative, model.absolute);
    rep.error_source = buf;
  } else if (cerr >= 0) {
    rep.error_source = "column err (relative), times |R|";
    // A column in per cent (3 for 3 %) reads as errors of 300 %: the start
    // model then fits at once and the inversion is refused. Say so here,
    // where the cause can be seen.
    std::vector<double> rel;
    for (const Candidate& c : kept) rel.push_back(c.rel_err);
    if (!rel.empty()) {
      std::nth_element(rel.begin(), rel.begin() + rel.size() / 2, rel.end());
      const double median = rel[rel.size() / 2];
      if (median >= 1) {
        std::snprintf(buf, sizeof buf,
                      "; WARNING: its median is %.3g, an error of %.3g %%: if the column is in per cent, divide it "
                      "by 100 (0.03 = 3 %%) or give --error",
                      median, 100 * median);
        rep.error_source += buf;
      }
    }
  } else {
    std::snprintf(buf, sizeof buf, "none in the file: %g %% of |R| + %g ohm assumed (give --error to change it)",
                  100 * default_relative, default_absolute);
    rep.error_source = buf;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (use_fit && partner[i] >= 0 && partner[i] < (long)i) continue;  // the reciprocal of a merged pair
    Reading r = kept[i].r;
    if (use_fit && partner[i] > (long)i) {
      double k = r.rhoa / r.r;
      r.r = 0.5 * (r.r + rec_r[i]);
      r.rhoa = k * r.r;
      r.error = (model.absolute + model.relative * std::fabs(r.r)) / std::sqrt(2.0);
      const Reading& rec = kept[partner[i]].r;
      if (std::isfinite(r.ip) && std::isfinite(rec.ip)) {
        r.ip = 0.5 * (r.ip + rec.ip);
        // The noise of a mean of two; a pair with one estimate keeps it.
        if (std::isfinite(r.ip_noise) && std::isfinite(rec.ip_noise))
          r.ip_noise = 0.5 * std::hypot(r.ip_noise, rec.ip_noise);
        else if (!std::isfinite(r.ip_noise))
          r.ip_noise = rec.ip_noise;
      }
      if (!(r.rhoa > 0)) {
        drop(kept[i].row, rep.num_no_factor, "no_positive_rhoa");
        drop(kept[partner[i]].row, rep.num_no_factor, "no_positive_rhoa");
        continue;
      }
      ++rep.num_merged_pairs;
    } else if (cerr >= 0 && !(choice.has_error_model || use_fit)) {
      r.error = kept[i].rel_err * std::fabs(r.r);
    } else {
      r.error = model.absolute + model.relative * std::fabs(r.r);
    }
    if (r.error < 0.001 && !no_r) ++rep.num_below_floor;
    rep.readings.push_back(r);
  }
  // The same four electrodes twice (B A N M is the same spread): a reading
  // taken again, or a line copied. Both are real measurements and stay,
  // but each counts in the fit, so the report names them.
  {
    std::map<std::array<int, 4>, int> first_of;
    for (const Reading& r : rep.readings) {
      std::array<int, 4> key = r.a <= r.b ? std::array<int, 4>{r.a, r.b, r.m, r.n} : std::array<int, 4>{r.b, r.a, r.n, r.m};
      auto at = first_of.emplace(key, r.number);
      if (at.second) continue;
      if (rep.num_repeats++ == 0) {
        rep.first_repeat = r.number;
        rep.first_repeated = at.first->second;
      }
    }
  }
  if (rep.readings.empty())
    throw ImportError(f.path + ": no reading is left to use (" + std::to_string(rep.num_read) + " read, " +
                      std::to_string(rep.num_invalid) + " invalid, " + std::to_string(rep.num_zero_current) +
                      " with zero current, " + std::to_string(rep.num_repeated) + " with a repeated electrode, " +
                      std::to_string(rep.num_remote) + " with an electrode at infinity, " +
                      std::to_string(rep.num_no_factor) + " without a positive apparent resistivity" +
                      dropped_by_filters(rep) + ")");
  if ((int)rep.readings.size() > mnum_ind_meas)
    throw ImportError(f.path + ": " + std::to_string(rep.readings.size()) + " readings are left, more than the " +
                      std::to_string(mnum_ind_meas) + " tovik takes in one dataset");
  return rep;
}
