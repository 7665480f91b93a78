// End-to-end inversions: synthetic data made by the program in forward
// mode over a conductive block (10 ohm-m) in a 100 ohm-m half-space on a
// 32-electrode dipole-dipole line, 2 % Gaussian noise from a fixed seed,
// then inverted; and small crafted cases that reach the endings of the
// iteration. Each test runs in its own temporary folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recovery_survey.h"
#include "survey_builder.h"
#include "support/test_support.h"

namespace {

using recovery::with_noise;

const std::vector<double> xs = survey_xgrid();
const std::vector<double> ys = survey_ygrid();
const int num_rows = int(ys.size()) - 1;  // element rows

int element_at(int c, int r) { return (c - 1) * num_rows + r; }
int num_elements() { return (int(xs.size()) - 1) * num_rows; }

// Region records: the host, then one record per element column of the
// block x in [x0, x1], depth in [y0, y1].
std::string region_records(double host, double x0, double x1, double y0, double y1,
                           double block) {
  std::vector<std::string> recs = {"1 " + std::to_string(num_elements()) + " " +
                                   std::to_string(host)};
  if (block > 0.0) {
    int r0 = 0, r1 = 0;
    for (int r = 1; r <= num_rows; ++r)
      if (ys[r - 1] >= y0 - 1e-9 && ys[r] <= y1 + 1e-9) {
        if (!r0) r0 = r;
        r1 = r;
      }
    for (int c = 1; c < int(xs.size()); ++c)
      if (xs[c - 1] >= x0 - 1e-9 && xs[c] <= x1 + 1e-9)
        recs.push_back(std::to_string(element_at(c, r0)) + " " + std::to_string(element_at(c, r1)) +
                       " " + std::to_string(block));
  }
  std::string s = std::to_string(recs.size()) + "\n";
  for (auto& r : recs) s += r + "\n";
  return s;
}

// A whole Tovik.in. `inverse` holds the patch and inverse-settings records
// (empty in forward mode); point sources, no singularity removal.
std::string control(int job, int res_calc, const std::string& regions, const std::string& inverse) {
  std::string s = "Inversion test\n" + std::to_string(job) + " 4 3.0 0 " +
                  std::to_string(res_calc) + "\n";
  s += std::to_string(xs.size()) + " " + std::to_string(ys.size()) + "\n";
  s += join_values(xs) + std::to_string(xs.size()) + "*0\n" + join_values(ys);
  s += regions + inverse + "0\n32\n";
  for (int e = 1; e <= 32; ++e)
    s += std::to_string(e) + " " + std::to_string(column_at(xs, e - 1.0)) + " 1\n";
  return s;
}

const std::string block_model = region_records(100.0, 13.0, 18.0, 1.0, 3.0, 10.0);
const std::string host_model = region_records(100.0, 0, 0, 0, 0, 0.0);
const std::vector<Reading> readings = dipole_dipole_readings(32, 6);

// Transfer resistances of a forward run of `regions` in `dir`; empty when
// the run wrote no data (or only zeros), which fails the calling test: an
// inversion test must never pass, or be skipped, on missing data.
std::vector<double> model_data(const RunFolder& dir, const std::string& regions) {
  dir.write("Tovik.in", control(0, 0, regions, ""));
  dir.write("protocol.dat", forward_protocol(readings));
  RunResult r = run_tovik_in(dir);
  std::vector<double> out;
  if (last_line(r.console) != " All ok") return out;
  std::vector<std::string> lines = lines_of(dir.read("Tovik_forward.dat"));
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    int n, a, b, c, d;
    double resistance;
    if (in >> n >> a >> b >> c >> d >> resistance) out.push_back(resistance);
  }
  bool all_zero = true;
  for (double v : out) all_zero = all_zero && v == 0.0;
  if (out.size() != readings.size() || all_zero) out.clear();
  return out;
}

// One inverse-mode dataset; extra[i] adds columns after R (R0, error).
std::string dataset_block(const std::vector<double>& data,
                          const std::vector<std::vector<double>>& extra = {}) {
  std::ostringstream s;
  s.precision(10);
  s << data.size() << "\n";
  for (size_t k = 0; k < data.size(); ++k) {
    const Reading& r = readings[k];
    s << k + 1 << " " << r.p_plus << " " << r.p_minus << " " << r.c_plus << " " << r.c_minus << " "
      << data[k];
    for (auto& column : extra) s << " " << column[k];
    s << "\n";
  }
  return s.str();
}

// Patches of two element columns by one row; inverse-settings records.
std::string inverse_records(int type, int data_type, int reg_mode, double tolerance, int max_it,
                            int error_mod, double a_wgt, double b_wgt) {
  std::ostringstream s;
  s << "2 1\n" << type << "\n" << data_type << " " << reg_mode << "\n"
    << tolerance << " " << max_it << " " << error_mod << " 1.0\n"
    << a_wgt << " " << b_wgt << " 0.1 100000\n";
  return s.str();
}

struct Section {
  double block_rho, host_rho;  // geometric means over the block and the host near the line
};

// Geometric means of the resistivity column of a model table.
Section section_of(const std::string& table, int column = 2) {
  double sb = 0, sh = 0;
  int nb = 0, nh = 0;
  for (const std::string& line : lines_of(table)) {
    std::istringstream in(line);
    double v[3];  // raw and difference tables may hold three fields only
    if (!(in >> v[0] >> v[1] >> v[2])) continue;
    double x = v[0], depth = -v[1], value = column == 2 ? std::log(v[2]) : v[2];
    if (x > 13 && x < 18 && depth > 1 && depth < 3) sb += value, nb++;
    else if (x > 2 && x < 29 && depth < 5 && (x < 10 || x > 21 || depth > 4.5)) sh += value, nh++;
  }
  if (column != 2) return {nb ? sb / nb : 0, nh ? sh / nh : 0};
  return {nb ? std::exp(sb / nb) : 0, nh ? std::exp(sh / nh) : 0};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The last "Final RMS Misfit:" value of the console.
double final_misfit(const std::string& console) {
  size_t p = console.rfind("Final RMS Misfit:");
  return p == std::string::npos ? -1.0 : std::atof(console.c_str() + p + 17);
}

void expect_no_nan(const RunFolder& dir, const std::vector<std::string>& names) {
  for (auto& n : names) {
    std::string t = dir.read(n);
    EXPECT_EQ(t.find("NaN"), std::string::npos) << n;
    EXPECT_EQ(t.find("Inf"), std::string::npos) << n;
  }
}

TEST(Inversion, RecoversAConductiveBlockFromLogData) {
  RunFolder dir;
  std::vector<double> data = with_noise(model_data(dir, block_model), 0.02, 20240611u);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, 0, host_model, inverse_records(1, 1, 0, 1.0, 10, 0, 0.0, 0.02)));
  dir.write("protocol.dat", dataset_block(data));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos)
      << r.console;
  double misfit = final_misfit(r.console);
  EXPECT_GT(misfit, 0.9);
  EXPECT_LT(misfit, 1.1);
  int iterations = count_of(r.console, "  Iteration ");
  EXPECT_LE(iterations, 6);
  // The trials of an iteration: at most ten smoothing parameters, each a
  // third of a decade below the one before (printed with three decimals).
  std::vector<std::vector<double>> trials;
  for (const std::string& line : lines_of(r.console)) {
    if (line.rfind("  Iteration ", 0) == 0) trials.emplace_back();
    size_t p = line.find("Alpha:");
    if (p != std::string::npos && !trials.empty())
      trials.back().push_back(std::atof(line.c_str() + p + 6));
  }
  ASSERT_EQ((int)trials.size(), iterations);
  for (const std::vector<double>& alphas : trials) {
    EXPECT_GE(alphas.size(), 1u);
    EXPECT_LE(alphas.size(), 10u);
    for (size_t k = 1; k < alphas.size(); ++k)
      EXPECT_NEAR(alphas[k], alphas[k - 1] * std::pow(10.0, -1.0 / 3.0), 0.001 + 1e-6 * alphas[k])
          << "trial " << k + 1;
  }
  // One per-iteration model for every iteration but the last.
  EXPECT_TRUE(dir.exists("f001.001_res.dat"));
  EXPECT_FALSE(dir.exists("f001." + std::string(iterations < 10 ? "00" : "0") +
                          std::to_string(iterations) + "_res.dat"));
  Section s = section_of(dir.read("f001_res.dat"));
  RecordProperty("block_rho", std::to_string(s.block_rho));
  RecordProperty("host_rho", std::to_string(s.host_rho));
  std::printf("log data: %d iterations, misfit %.2f, block %.1f, host %.1f ohm-m\n", iterations,
              misfit, s.block_rho, s.host_rho);
  EXPECT_LT(s.block_rho, 40.0);
  EXPECT_GT(s.host_rho, 80.0);
  EXPECT_LT(s.host_rho, 120.0);
  // One error-table line per reading, behind the header.
  EXPECT_EQ(lines_of(dir.read("f001_err.dat")).size(), readings.size() + 1);
  expect_no_nan(dir, {"f001_res.dat", "f001_res.vtk", "f001_err.dat"});
}

TEST(Inversion, WeightsReadFromTheDataFile) {
  RunFolder dir;
  std::vector<double> data = with_noise(model_data(dir, block_model), 0.02, 77u);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  std::vector<double> errors;
  for (double v : data) errors.push_back(0.02 * v);
  dir.write("Tovik.in", control(1, 1, host_model, inverse_records(1, 1, 0, 1.0, 10, 0, 0.0, 0.0)));
  dir.write("protocol.dat", dataset_block(data, {errors}));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find("Solution converged"), std::string::npos) << r.console;
  Section s = section_of(dir.read("f001_res.dat"));
  std::printf("weights from file: misfit %.2f, block %.1f, host %.1f ohm-m\n",
              final_misfit(r.console), s.block_rho, s.host_rho);
  EXPECT_LT(s.block_rho, 40.0);
  // Log-data weight |R / e| = 50 for every reading, unchanged.
  std::vector<std::string> err = lines_of(dir.read("f001_err.dat"));
  ASSERT_GT(err.size(), 1u);
  EXPECT_NE(err[1].find("0.50000E+02     0.50000E+02  0"), std::string::npos) << err[1];
  // The converged ending appends the sensitivity map.
  EXPECT_NE(r.console.find(" Calculating sensitivity map"), std::string::npos);
  EXPECT_NE(dir.read("f001_res.vtk").find("SCALARS Sensitivity(log10) double 1"), std::string::npos);
  EXPECT_EQ(lines_of(dir.read("f001_sen.dat")).size(), lines_of(dir.read("f001_res.dat")).size());
  expect_no_nan(dir, {"f001_res.dat", "f001_res.vtk", "f001_err.dat", "f001_sen.dat"});
}

TEST(Inversion, DifferenceModeRecoversTheChangeAndRefusesAnUnchangedDataset) {
  RunFolder dir;
  std::vector<double> base = model_data(dir, host_model);
  ASSERT_FALSE(base.empty()) << "the forward run wrote no data";
  std::vector<double> monitor = with_noise(model_data(dir, block_model), 0.01, 5u);
  ASSERT_FALSE(monitor.empty()) << "the forward run wrote no data";
  // Dataset 1 repeats the baseline (no change: the start model already
  // fits, the dataset is refused); dataset 2 carries the block.
  dir.write("Tovik.in", control(1, 0, host_model, inverse_records(1, 0, 2, 1.0, 10, 0, 0.0, 0.01)));
  dir.write("protocol.dat", dataset_block(base, {base}) + dataset_block(monitor, {base}));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find("     FATAL:  Initial RMS shows solution !\n"
                           "         Your error estimates (a_wgt and b_wgt are too high)\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(dir.read("f001_res.dat"), "");
  EXPECT_EQ(dir.read("f001_err.dat"), "");
  EXPECT_EQ(dir.read("f001_diffres.dat"), "");
  // Dataset 2.
  EXPECT_NE(r.console.find("Processing dataset   2"), std::string::npos);
  EXPECT_NE(r.console.find("Solution converged"), std::string::npos) << r.console;
  Section change = section_of(dir.read("f002_diffres.dat"), 3);
  Section s = section_of(dir.read("f002_res.dat"));
  std::printf("difference: block change %.1f %%, host change %.1f %%, block %.1f ohm-m\n",
              change.block_rho, change.host_rho, s.block_rho);
  EXPECT_LT(change.block_rho, -40.0);
  EXPECT_GT(change.host_rho, -15.0);
  EXPECT_LT(change.host_rho, 15.0);
  expect_no_nan(dir, {"f002_res.dat", "f002_res.vtk", "f002_err.dat", "f002_diffres.dat"});
}

TEST(Inversion, ResolutionDiagonalFollowsAConvergedEnding) {
  // Patches of 6 x 1 element columns keep the n column solves quick; the
  // block (x 14 to 20 m) is made of whole patches.
  RunFolder dir;
  std::vector<double> data =
      with_noise(model_data(dir, region_records(100.0, 14.0, 20.0, 1.0, 3.0, 10.0)), 0.02, 31u);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  std::string records = inverse_records(1, 1, 0, 1.0, 10, 0, 0.0, 0.02);
  records = replaced(records, "2 1\n", "6 1\n");  // the patch record comes first
  dir.write("Tovik.in", control(1, 2, host_model, records));
  dir.write("protocol.dat", dataset_block(data));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  ASSERT_NE(r.console.find("Solution converged"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("\n Calculating resolution matrix\n"), std::string::npos);
  EXPECT_NE(dir.read("f001_res.vtk").find("SCALARS Resolution(log10) double 1"), std::string::npos);
  std::vector<std::string> rad = lines_of(dir.read("f001_rad.dat"));
  EXPECT_EQ(rad.size(), lines_of(dir.read("f001_res.dat")).size());
  // Resolution values lie between 0 and 1; the near-surface block is
  // better resolved than the deep padding.
  Section s = section_of(dir.read("f001_rad.dat"), 3);
  EXPECT_GT(s.block_rho, 0.05);
  EXPECT_LT(s.block_rho, 1.0);
  expect_no_nan(dir, {"f001_res.vtk", "f001_rad.dat"});
}

TEST(Inversion, IterationLimitEndsAsNotConverged) {
  RunFolder dir;
  std::vector<double> data = with_noise(model_data(dir, block_model), 0.02, 3u);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, 1, host_model, inverse_records(1, 1, 0, 1.0, 1, 0, 0.0, 0.02)));
  dir.write("protocol.dat", dataset_block(data) + dataset_block(data));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_EQ(count_of(r.console, "\n     WARNING: Solution not converged in   1 iterations\n"), 2);
  EXPECT_FALSE(dir.exists("f001.001_res.dat"));
  EXPECT_FALSE(dir.read("f001_res.dat").empty());
  EXPECT_FALSE(dir.read("f002_err.dat").empty());
  // No appraisal after an ending that did not converge.
  EXPECT_EQ(dir.read("f001_sen.dat"), "");
  EXPECT_EQ(dir.read("f001_res.vtk").find("Sensitivity"), std::string::npos);
}

TEST(Inversion, UnreachableTargetEndsAsNotImproved) {
  // A target of half the noise cannot be reached: the misfit stalls, and
  // the first iteration after the first that gains less than 1 % ends the
  // dataset, long before the iteration limit of 20 or a step below 1/512.
  RunFolder dir;
  std::vector<double> data = with_noise(model_data(dir, block_model), 0.02, 11u);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, 0, host_model, inverse_records(1, 1, 0, 0.5, 20, 0, 0.0, 0.02)));
  dir.write("protocol.dat", dataset_block(data));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find("\n Solution not improved - Outputing results to file\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find("Step length too small"), std::string::npos) << r.console;
  EXPECT_LT(count_of(r.console, "  Iteration "), 20) << r.console;
  // The misfits of the last iteration, as printed (two decimals): a gain
  // below 1 % leaves them at most one rounding step apart.
  std::vector<double> misfits;
  for (const std::string& line : lines_of(r.console)) {
    size_t p = line.find("RMS Misfit:");
    if (p != std::string::npos && line.find("Alpha:") == std::string::npos)
      misfits.push_back(std::atof(line.c_str() + p + 11));
  }
  ASSERT_GE(misfits.size(), 4u);
  const double start = misfits[misfits.size() - 2], final = misfits.back();
  EXPECT_LE(start - final, 0.01 * start + 0.01) << r.console;
  EXPECT_FALSE(dir.read("f001_res.dat").empty());
  EXPECT_FALSE(dir.read("f001_err.dat").empty());
}

TEST(Inversion, ClippedOutliersOvershootAndEndAsConverged) {
  RunFolder dir;
  std::vector<double> data = with_noise(model_data(dir, block_model), 0.01, 9u);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  for (int k : {20, 60, 100}) data[k] *= 2.0;  // three outliers
  // A target of 2: the second iteration ends at 2.89 with the outliers in
  // full, and clipping them brings the misfit below the target.
  dir.write("Tovik.in", control(1, 0, host_model, inverse_records(1, 1, 0, 2.0, 10, 1, 0.0, 0.02)));
  dir.write("protocol.dat", dataset_block(data));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find("     Updated data weights"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("     Attempted to update data weights and caused overshoot\n"
                           "     treating as converged\n\n"
                           " Solution converged - Outputing results to file"),
            std::string::npos)
      << r.console;
  // The outliers' final weights differ from their original ones (flag 1).
  std::vector<std::string> err = lines_of(dir.read("f001_err.dat"));
  ASSERT_EQ(err.size(), readings.size() + 1);
  EXPECT_EQ(err[21].substr(err[21].size() - 33, 3), "  1") << err[21];
  EXPECT_EQ(err[2].substr(err[2].size() - 33, 3), "  0") << err[2];
  EXPECT_LT(section_of(dir.read("f001_res.dat")).block_rho, 50.0);
}

TEST(Inversion, QualitativeImageShowsTheBlock) {
  RunFolder dir;
  std::vector<double> data = model_data(dir, block_model);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, 0, host_model, "2 1\n3\n2\n0.1 100000\n"));
  dir.write("protocol.dat", dataset_block(data));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_EQ(r.console.find("Iteration"), std::string::npos);
  EXPECT_FALSE(dir.exists("f001_err.dat"));
  std::string vtk = dir.read("f001_res.vtk");
  EXPECT_NE(vtk.find("SCALARS Resistivity(Ohm-m) double 1"), std::string::npos);
  EXPECT_EQ(vtk.find("Resistivity(log10)"), std::string::npos);
  // ln(observed / calculated) < 0 over the block and the true-data
  // Jacobian is mostly negative there, so minus their normalised
  // projection is negative: the block stands out below the host.
  Section s = section_of(dir.read("f001_res.dat"), 3);
  EXPECT_LT(s.block_rho, 0.0);
  EXPECT_LT(s.block_rho, s.host_rho);
  std::printf("qualitative: block %.4f, host %.4f\n", s.block_rho, s.host_rho);
  expect_no_nan(dir, {"f001_res.dat", "f001_res.vtk"});
}

}  // namespace

namespace {

// The same block with singularity removal in the forward model and the
// inversion: the Jacobian is then built from the plain point-source fields
// of the potential pairs, and the inversion converges as without it.
TEST(Inversion, RecoversTheBlockWithSingularityRemoval) {
  auto with_removal = [](const std::string& c) { return replaced(c, " 4 3.0 0 ", " 4 3.0 1 "); };
  RunFolder dir;
  dir.write("Tovik.in", with_removal(control(0, 0, block_model, "")));
  dir.write("protocol.dat", forward_protocol(readings));
  ASSERT_EQ(last_line(run_tovik_in(dir).console), " All ok");
  std::vector<double> data;
  std::vector<std::string> lines = lines_of(dir.read("Tovik_forward.dat"));
  for (size_t k = 1; k < lines.size(); ++k) data.push_back(std::atof(lines[k].substr(33, 20).c_str()));
  ASSERT_EQ(data.size(), readings.size());
  dir.write("Tovik.in", with_removal(control(1, 0, host_model,
                                             inverse_records(1, 1, 0, 1.0, 10, 0, 0.0, 0.02))));
  dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 20240611u)));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos)
      << r.console;
  EXPECT_LE(count_of(r.console, "  Iteration "), 6);
  Section s = section_of(dir.read("f001_res.dat"));
  EXPECT_LT(s.block_rho, 40.0);
  EXPECT_GT(s.host_rho, 80.0);
  EXPECT_LT(s.host_rho, 120.0);
}

}  // namespace
