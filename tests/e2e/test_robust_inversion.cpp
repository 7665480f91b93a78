// Inversions that must recover from a bad step, resist outliers, and keep
// their reference model honest. Synthetic data come from the program's own
// forward mode on the small survey of recovery_survey.h (2 % noise), as in
// test_recovery.cpp, over models that are hard for a smooth inversion:
// resistive dykes and blocks, a conductive overburden on resistive bedrock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "recovery_survey.h"
#include "support/test_support.h"

namespace {

using namespace recovery;

// Resistivity (ohm-m) of the grid cell whose centre is at x, depth y (m).
using Model = std::function<double(double x, double y)>;

// Every node line of the survey with a node added halfway along each cell:
// the grid twice as fine, for data that carry the modelling error of the
// inversion's coarser mesh.
std::vector<double> refined(const std::vector<double>& v) {
  std::vector<double> out;
  for (size_t k = 0; k + 1 < v.size(); ++k) out.push_back(v[k]), out.push_back(0.5 * (v[k] + v[k + 1]));
  out.push_back(v.back());
  return out;
}

// Transfer resistances of `rho` computed on the fine grid; empty when the
// forward run wrote none.
std::vector<double> fine_forward_data(const RunFolder& dir, const Model& rho) {
  const std::vector<double> x = refined(xs()), y = refined(ys());
  const int nc = int(x.size()) - 1, nr = int(y.size()) - 1;
  std::vector<std::string> recs;
  for (int c = 1; c <= nc; ++c)
    for (int r = 1; r <= nr; ++r) {
      std::ostringstream rec;
      int e = (c - 1) * nr + r;
      rec << e << " " << e << " " << rho(0.5 * (x[c - 1] + x[c]), 0.5 * (y[r - 1] + y[r]));
      recs.push_back(rec.str());
    }
  std::string s = "Fine forward\n0 4 3.0 0 0\n" + std::to_string(x.size()) + " " +
                  std::to_string(y.size()) + "\n" + join_values(x) + std::to_string(x.size()) +
                  "*0\n" + join_values(y) + std::to_string(recs.size()) + "\n";
  for (auto& r : recs) s += r + "\n";
  s += "0\n16\n";
  for (int e = 1; e <= 16; ++e)
    s += std::to_string(e) + " " + std::to_string(2 * electrode_column(e) + 1) + " 1\n";
  dir.write("Tovik.in", s);
  dir.write("protocol.dat", forward_protocol(readings()));
  std::vector<double> out = run_forward_resistances(dir);
  if (out.size() != readings().size()) out.clear();
  return out;
}

// Inverse records: 2 x 1 patches, the type, data and reg_mode, tolerance 1,
// `iterations`, error_mod, relative errors of 2 %.
std::string records(int inverse_type, int data_type, int reg_mode, int error_mod, int iterations,
                    double a_wgt = 0.0) {
  std::ostringstream s;
  s << "2 1\n" << inverse_type << "\n" << data_type << " " << reg_mode << "\n1.0 " << iterations
    << " " << error_mod << " 1.0\n"
    << a_wgt << " 0.02 1e-9 1e9\n";
  return s.str();
}

double last_final_misfit(const std::string& console) {
  size_t p = console.rfind("Final RMS Misfit:");
  return p == std::string::npos ? -1.0 : std::atof(console.c_str() + p + 17);
}

int count_of_text(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

int iterations_of(const std::string& console) {
  int n = 0;
  for (const std::string& line : lines_of(console)) n += line.find("  Iteration ") == 0;
  return n;
}

struct HardCase {
  const char* name;
  double host;
  Model rho;
  int inverse_type, data_type;
  double lowest, highest;  // true extremes under the line, ohm-m
};

void PrintTo(const HardCase& c, std::ostream* os) { *os << c.name; }

const HardCase hard_cases[] = {
    {"ResistiveDyke_LinearLog", 100.0,
     [](double x, double) { return x > 7.0 && x < 8.0 ? 1000.0 : 100.0; }, 1, 1, 100.0, 1000.0},
    {"ResistiveDyke_LinearTrue", 100.0,
     [](double x, double) { return x > 7.0 && x < 8.0 ? 1000.0 : 100.0; }, 1, 0, 100.0, 1000.0},
    {"ResistiveDyke_QuadraticLog", 100.0,
     [](double x, double) { return x > 7.0 && x < 8.0 ? 1000.0 : 100.0; }, 2, 1, 100.0, 1000.0},
    {"TwoBlocks_LinearLog", 100.0,
     [](double x, double y) {
       if (y > 0.75 && y < 2.5 && x > 3.0 && x < 5.0) return 10.0;
       if (y > 0.75 && y < 2.5 && x > 10.0 && x < 12.0) return 1000.0;
       return 100.0;
     },
     1, 1, 10.0, 1000.0},
    {"OverburdenOnBedrock_LinearLog", 30.0,
     [](double, double y) { return y > 2.0 ? 300.0 : 30.0; }, 1, 1, 30.0, 300.0},
    {"DippingLayer_LinearLog", 100.0,
     [](double x, double y) {
       double top = 0.5 + 0.2 * x;
       return y > top && y < top + 1.0 ? 1000.0 : 100.0;
     },
     1, 1, 100.0, 1000.0},
};

class HardRecovery : public testing::TestWithParam<HardCase> {};

TEST_P(HardRecovery, NeitherFailsNorRunsAway) {
  // Data from the fine grid, inverted on the coarse one with room for 25
  // iterations: no search may fail, the run converges, and no value under
  // the line leaves five times the range of the true model.
  const HardCase& c = GetParam();
  RunFolder dir;
  std::vector<double> data = fine_forward_data(dir, c.rho);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, grid, region_records(grid, c.host, 0.0),
                                records(c.inverse_type, c.data_type, 0, 0, 25)));
  dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 31u)));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  double lo = 1e30, hi = 0.0;
  for (const ModelCell& m : model_cells(dir.read("f001_res.dat"), grid))
    if (m.x > 0 && m.x < 15 && m.depth < 5) lo = std::min(lo, m.rho), hi = std::max(hi, m.rho);
  std::printf("%s: %d iterations, misfit %.2f, %.1f .. %.1f ohm-m\n", c.name,
              iterations_of(r.console), last_final_misfit(r.console), lo, hi);
  EXPECT_EQ(r.console.find("Solution failure"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("Step length too small"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos);
  EXPECT_GE(lo, c.lowest / 5.0);
  EXPECT_LE(hi, c.highest * 5.0);
}

// The "Alpha:" values of each iteration, as printed.
std::vector<std::vector<double>> alphas_by_iteration(const std::string& console) {
  std::vector<std::vector<double>> out;
  for (const std::string& line : lines_of(console)) {
    if (line.find("  Iteration ") == 0) out.emplace_back();
    size_t p = line.find("Alpha:");
    if (p != std::string::npos && !out.empty()) out.back().push_back(std::atof(line.c_str() + p + 6));
  }
  return out;
}

TEST(AlphaRule, AnIterationWhoseFullStepsAllFailDoesNotDropAlpha) {
  // True data over the resistive dyke: in iteration 2 every trial, down to
  // alpha_top / 1000, is worse than the start and only half a step helps.
  // The smallest alpha tried must not become the next iteration's start:
  // the search after such an iteration starts no lower than it did, and
  // the run converges on a model within twice the true extremes.
  RunFolder dir;
  Model dyke = [](double x, double) { return x > 7.0 && x < 8.0 ? 1000.0 : 100.0; };
  std::vector<double> data = fine_forward_data(dir, dyke);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0), records(1, 0, 0, 0, 25)));
  dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 31u)));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  ASSERT_NE(r.console.find("Step length set to   0.50000"), std::string::npos) << r.console;
  std::vector<std::vector<double>> alphas = alphas_by_iteration(r.console);
  std::vector<std::string> lines = lines_of(r.console);
  int iteration = 0;
  for (const std::string& line : lines) {
    if (line.find("  Iteration ") == 0) ++iteration;
    if (line.find("Step length set to") != std::string::npos &&
        line.find("1.00000") == std::string::npos && iteration < int(alphas.size())) {
      ASSERT_FALSE(alphas[iteration].empty());
      EXPECT_GE(alphas[iteration][0], alphas[iteration - 1][0] * 0.999)
          << "iteration " << iteration + 1 << " starts below iteration " << iteration;
    }
  }
  EXPECT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos);
  double hi = 0.0;
  for (const ModelCell& m : model_cells(dir.read("f001_res.dat"), grid))
    if (m.x > 0 && m.x < 15 && m.depth < 5) hi = std::max(hi, m.rho);
  EXPECT_LT(hi, 2000.0);
}

// Error-table lines: final weight over original weight, in reading order.
std::vector<double> weight_ratios(const std::string& err_table) {
  std::vector<double> out;
  std::vector<std::string> lines = lines_of(err_table);
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double e, obs, calc, original, final_weight;
    if (in >> e >> obs >> calc >> original >> final_weight) out.push_back(final_weight / original);
  }
  return out;
}

// Root mean square of ln(model / true) over the cells under the line down
// to 4 m, the block being 10 ohm-m in 100.
double model_error(const std::string& table) {
  double sum = 0.0;
  int n = 0;
  for (const ModelCell& m : model_cells(table, grid)) {
    if (!(m.x > 0 && m.x < 15 && m.depth < 4)) continue;
    double truth = m.x > 5 && m.x < 8 && m.depth > 0.75 && m.depth < 2.5 ? 10.0 : 100.0;
    sum += std::pow(std::log(m.rho / truth), 2);
    ++n;
  }
  return n ? std::sqrt(sum / n) : 1e30;
}

TEST(RobustWeights, OutliersLoseTheirWeightAndGoodReadingsKeepTheirs) {
  // Five readings (5 %) three times their value, about 55 sigma of 2 %
  // errors: with either rule they end below a tenth of their weight, every
  // other reading keeps nine tenths, and the model is nearly as good as
  // the plain inversion of the same data without the outliers.
  RunFolder dir;
  std::vector<double> block = forward_data(dir, grid, region_records(grid, 100.0, 10.0));
  ASSERT_FALSE(block.empty()) << "the forward run wrote no data";
  std::vector<double> clean = with_noise(block, 0.02, 12u), data = clean;
  const int outliers[] = {6, 18, 41, 54, 76};  // 0-based readings
  for (int k : outliers) data[k] *= 3.0;
  auto invert = [&](const std::vector<double>& d, int error_mod) {
    dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0),
                                  records(1, 1, 0, error_mod, 25)));
    dir.write("protocol.dat", dataset_block(d));
    return run_tovik_in(dir);
  };
  RunResult plain = invert(clean, 0);
  ASSERT_EQ(last_line(plain.console), " All ok") << plain.console;
  const double plain_error = model_error(dir.read("f001_res.dat"));
  for (int rule : {1, 2}) {
    SCOPED_TRACE("error_mod " + std::to_string(rule));
    RunResult r = invert(data, rule);
    ASSERT_EQ(last_line(r.console), " All ok") << r.console;
    std::vector<double> ratio = weight_ratios(dir.read("f001_err.dat"));
    ASSERT_EQ(ratio.size(), data.size());
    double worst_good = 1.0, best_outlier = 0.0;
    for (size_t k = 0; k < ratio.size(); ++k) {
      bool outlier = std::find(std::begin(outliers), std::end(outliers), int(k)) != std::end(outliers);
      if (outlier) best_outlier = std::max(best_outlier, ratio[k]);
      else worst_good = std::min(worst_good, ratio[k]);
    }
    double error = model_error(dir.read("f001_res.dat"));
    std::printf("error_mod %d: outliers keep <= %.3f, good readings >= %.3f, model error %.3f "
                "(%.3f without outliers)\n", rule, best_outlier, worst_good, error, plain_error);
    EXPECT_LT(best_outlier, 0.1);
    EXPECT_GE(worst_good, 0.9);
    EXPECT_LE(error, 1.3 * plain_error);
  }
}

TEST(RobustWeights, ARobustRunEndsWhenTheMisfitStopsFalling) {
  // Noise of 4 % against errors of 2 %: the misfit settles near 2 and the
  // target of 1 is out of reach. A robust run must end as "not improved"
  // once an iteration gains less than 1 %, not idle to its 25th iteration.
  RunFolder dir;
  std::vector<double> block = forward_data(dir, grid, region_records(grid, 100.0, 10.0));
  ASSERT_FALSE(block.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0), records(1, 1, 0, 2, 25)));
  dir.write("protocol.dat", dataset_block(with_noise(block, 0.04, 12u)));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find("\n Solution not improved - Outputing results to file\n"),
            std::string::npos) << r.console;
  EXPECT_LT(iterations_of(r.console), 25);
}

TEST(DifferenceMode, TheChangeTableMeasuresFromTheReferenceUsedAtEveryEnding) {
  // The start model alternates 100 and 200 ohm-m between cell columns, so
  // every 2 x 1 patch under the line holds both: it starts from their
  // geometric mean, the run says so, and the change table is the change
  // of the final model from that reference, element by element. It is
  // written at the not-converged ending of a one-iteration run too.
  auto given_start = [](int c) { return c > 6 && c <= 36 && c % 2 ? 200.0 : 100.0; };
  std::vector<std::string> recs{"1 " + std::to_string(num_cells()) + " 100"};
  for (int c = 1; c <= num_cols(); ++c)
    if (given_start(c) != 100.0)
      recs.push_back(std::to_string(cell(c, 1)) + " " + std::to_string(cell(c, num_rows())) +
                     " 200");
  std::string start = std::to_string(recs.size()) + "\n";
  for (auto& r : recs) start += r + "\n";
  RunFolder dir;
  std::vector<double> before = forward_data(dir, grid, start);
  // The second survey: the block of 10 ohm-m appears in the same ground.
  std::vector<std::string> block_recs = recs;
  for (int c = 1; c <= num_cols(); ++c)
    for (int r = 1; r <= num_rows(); ++r)
      if (cell_in(c, r, 5.0, 8.0, 0.75, 2.5))
        block_recs.push_back(std::to_string(cell(c, r)) + " " + std::to_string(cell(c, r)) + " 10");
  std::string after_regions = std::to_string(block_recs.size()) + "\n";
  for (auto& r : block_recs) after_regions += r + "\n";
  std::vector<double> after = forward_data(dir, grid, after_regions);
  ASSERT_FALSE(before.empty() || after.empty()) << "the forward run wrote no data";
  struct Case {
    int iterations;
    const char* ending;
  } cases[] = {{1, "     WARNING: Solution not converged in   1 iterations"},
               {8, " Solution converged - Outputing results to file"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.iterations);
    dir.write("Tovik.in", control(1, grid, start, records(1, 1, 2, 0, k.iterations, 1e-4)));
    dir.write("protocol.dat", dataset_block(with_noise(after, 0.005, 12u), before));
    RunResult r = run_tovik_in(dir);
    ASSERT_EQ(last_line(r.console), " All ok") << r.console;
    ASSERT_NE(r.console.find("\n" + std::string(k.ending) + "\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find(" WARNING: start resistivities vary inside 270 parameters\n"),
              std::string::npos) << r.console;
    std::vector<ModelCell> model = model_cells(dir.read("f001_res.dat"), grid);
    std::vector<ModelCell> change = model_cells(dir.read("f001_diffres.dat"), grid);
    ASSERT_EQ(model.size(), size_t(num_cells()));
    ASSERT_EQ(change.size(), model.size());
    double worst = 0.0;
    for (int c = 1; c <= num_cols(); ++c)
      for (int row = 1; row <= num_rows(); ++row) {
        int pair = c % 2 ? c + 1 : c - 1;  // the other column of the patch
        double reference = std::sqrt(given_start(c) * given_start(pair));
        const ModelCell& m = model[cell(c, row) - 1];
        double expected = 100.0 * (m.rho - reference) / reference;
        worst = std::max(worst, std::fabs(change[cell(c, row) - 1].rho - expected));
      }
    EXPECT_LT(worst, 1.0) << "percentage points";
    if (k.iterations == 8 && count_of_text(r.console, "Final RMS Misfit:") > iterations_of(r.console)) {
      EXPECT_NE(r.console.find("     Below the target: step shortened to meet it, not to fit the "
                               "noise\n     Final RMS Misfit:"),
                std::string::npos);
    }
  }
}

// Model-table cells of the column nearest x = 7.5 m, top down.
std::vector<ModelCell> profile_at_middle(const std::string& table) {
  std::vector<ModelCell> out;
  for (const ModelCell& m : model_cells(table, grid))
    if (std::fabs(m.x - 7.25) < 0.3) out.push_back(m);
  std::sort(out.begin(), out.end(), [](const ModelCell& a, const ModelCell& b) { return a.depth < b.depth; });
  return out;
}

// Depth (m) at which the profile first passes `level` ohm-m going down,
// interpolated in log resistivity between cell centres; -1 when never.
double depth_of(const std::vector<ModelCell>& profile, double level) {
  for (size_t k = 1; k < profile.size(); ++k) {
    double a = std::log(profile[k - 1].rho / level), b = std::log(profile[k].rho / level);
    if (a < 0 && b >= 0)
      return profile[k - 1].depth + (profile[k].depth - profile[k - 1].depth) * (-a) / (b - a);
  }
  return -1.0;
}

TEST(BlockyNorm, PlacesASharpBedrockTopWhereTheSmoothNormSpreadsARamp) {
  // 30 ohm-m over 300 ohm-m bedrock from 2 m down, data from the fine
  // grid. Under the middle of the line both norms reach the target; the
  // blocky one rises from 45 to 150 ohm-m over less than 0.7 of the smooth
  // one's depth range and puts the midpoint (95 ohm-m) within 0.5 m of the
  // true 2 m.
  RunFolder dir;
  Model layered = [](double, double y) { return y > 2.0 ? 300.0 : 30.0; };
  std::vector<double> data = fine_forward_data(dir, layered);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  double ramp[2] = {0, 0}, top[2] = {0, 0};
  for (int type : {1, 5}) {
    SCOPED_TRACE("inverse_type " + std::to_string(type));
    dir.write("Tovik.in", control(1, grid, region_records(grid, 30.0, 0.0), records(type, 1, 0, 0, 25)));
    dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 31u)));
    RunResult r = run_tovik_in(dir);
    ASSERT_EQ(last_line(r.console), " All ok") << r.console;
    EXPECT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos)
        << r.console;
    std::vector<ModelCell> profile = profile_at_middle(dir.read("f001_res.dat"));
    int k = type == 5;
    ramp[k] = depth_of(profile, 150.0) - depth_of(profile, 45.0);
    top[k] = depth_of(profile, std::sqrt(30.0 * 300.0));
    std::printf("type %d: top %.2f m, 45 to 150 ohm-m over %.2f m, %d iterations\n", type, top[k],
                ramp[k], iterations_of(r.console));
  }
  std::string log = dir.read("Tovik.out");
  EXPECT_NE(log.find(" >> B l o c k y   ( L 1 )   F i l t e r <<"), std::string::npos);
  EXPECT_NE(log.find("     Blocky reweighting 1    RMS Misfit:"), std::string::npos) << log;
  EXPECT_GT(ramp[0], 0.0);
  EXPECT_GT(ramp[1], 0.0);
  EXPECT_LT(ramp[1], 0.7 * ramp[0]);
  EXPECT_NEAR(top[1], 2.0, 0.5);
}

TEST(DepthOfInvestigation, TheIndexIsSmallWhereTheDataSeeAndLargeBelow) {
  // The 10 ohm-m block in 100 ohm-m, log data, res_calc 3: beside the
  // model the run writes one index per element, from 0 (the data decide)
  // towards 1 (the reference does). Under the line the cells within 1.5 m
  // of the surface are well decided (below 0.25 on average); the bottom
  // rows, 10 to 17 m down under a 15 m line of 1 m spacing whose widest
  // Wenner spread is 15 m, are their references' (above 0.8 on average:
  // two inversions that took their own paths to their own alphas left
  // them at 0.33). The model table is the one of the same run without the
  // index.
  RunFolder dir;
  std::vector<double> data = forward_data(dir, grid, region_records(grid, 100.0, 10.0));
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  std::string plain = control(1, grid, region_records(grid, 100.0, 0.0), records(1, 1, 0, 0, 10));
  std::string with_index = plain;
  with_index.replace(with_index.find(" 3.0 0 0\n"), 9, " 3.0 0 3\n");
  dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 12u)));
  dir.write("Tovik.in", plain);
  ASSERT_EQ(last_line(run_tovik_in(dir).console), " All ok");
  const std::string plain_model = dir.read("f001_res.dat");
  dir.write("Tovik.in", with_index);
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  EXPECT_NE(r.console.find(" Depth of investigation index written"), std::string::npos) << r.console;
  EXPECT_EQ(dir.read("f001_res.dat"), plain_model);
  std::vector<ModelCell> index = model_cells(dir.read("f001_doi.dat"), grid);
  ASSERT_EQ(index.size(), size_t(num_cells()));
  double shallow = 0.0, deep = 0.0;
  int num_shallow = 0, num_deep = 0;
  for (const ModelCell& c : index) {
    if (c.x > 0 && c.x < 15 && c.depth < 1.5) shallow += c.rho, ++num_shallow;
    if (c.x > 0 && c.x < 15 && c.depth > 10) deep += c.rho, ++num_deep;
  }
  ASSERT_GT(num_shallow * num_deep, 0);
  shallow /= num_shallow;
  deep /= num_deep;
  std::printf("index: %.3f on average within 1.5 m, %.3f below 10 m\n", shallow, deep);
  EXPECT_LT(shallow, 0.25);
  EXPECT_GT(deep, 0.8);
  for (const ModelCell& c : index) ASSERT_TRUE(c.rho >= 0.0 && c.rho < 2.0) << c.x << " " << c.depth;
  EXPECT_EQ(dir.exists("f001.001_res.dat"), true);
  EXPECT_EQ(dishonest_numbers(dir), "");
}

INSTANTIATE_TEST_SUITE_P(Models, HardRecovery, testing::ValuesIn(hard_cases),
                         [](const testing::TestParamInfo<HardCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
