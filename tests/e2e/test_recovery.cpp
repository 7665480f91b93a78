// Every inverse setting recovers a known model: synthetic data of a 10
// ohm-m block in 100 ohm-m, made by the program's forward mode on the
// small survey of recovery_survey.h with 2 % noise, inverted with each
// inverse type, both data types, the three reg_modes, the three error_mods,
// on a grid and on triangles (one or two per parameter). Each case checks
// the ending, the final misfit, the recovered host and block, that every
// model written (per-iteration tables included) lies within 1e-3..1e7
// ohm-m, and that no result file holds NaN, Inf or asterisks. Then the
// edges: one and two parameters, a first misfit near 1, and a forced
// failure ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "recovery_survey.h"
#include "support/test_support.h"

namespace {

using namespace recovery;
namespace fs = std::filesystem;

enum Labels { no_labels, deep_layer_labelled, single_patch_labelled };

struct RecoveryCase {
  const char* name;
  MeshKind mesh;
  int inverse_type, data_type, reg_mode, error_mod;
  double tolerance;
  int max_iterations;
  Labels labels;
  const char* ending;            // the expected ending line
  double misfit_lo, misfit_hi;   // final misfit (last "Final RMS Misfit")
  double host_lo, host_hi;       // geometric mean of the host near the line, ohm-m
  double block_hi;               // geometric mean of the block is below, ohm-m
};

// gtest prints the case by its name.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

const char* converged = " Solution converged - Outputing results to file";

// Host bounds: within 15 % of 100 ohm-m; block: clearly conductive.
const RecoveryCase recovery_cases[] = {
    {"Marquardt_LogData", grid, 0, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115, 40},
    {"Marquardt_TrueData", grid, 0, 0, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115, 40},
    {"Marquardt_Joint", grid, 0, 1, 1, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115, 40},
    {"LinearFilter_LogData", grid, 1, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115, 40},
    {"LinearFilter_TrueData_Joint", grid, 1, 0, 1, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85,
     115, 40},
    {"LinearFilter_Difference", grid, 1, 0, 2, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115,
     40},
    {"QuadraticFilter_TrueData", grid, 2, 0, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115,
     40},
    {"QuadraticFilter_LogData", grid, 2, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115,
     40},
    {"Blocked_DeepLayer", grid, 4, 1, 0, 0, 1.0, 8, deep_layer_labelled, converged, 0.9, 1.1, 85,
     115, 40},
    {"Blocked_SinglePatch", grid, 4, 1, 0, 0, 1.0, 8, single_patch_labelled, converged, 0.9, 1.1,
     85, 115, 40},
    {"Blocky_LogData", grid, 5, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115, 40},
    {"Triangles_Blocky", triangles, 5, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115,
     40},
    {"Clipping", grid, 1, 1, 0, 1, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115, 40},
    {"L1Reweighting", grid, 1, 1, 0, 2, 0.5, 5, no_labels,
     "     WARNING: Solution not converged in   5 iterations", 0.3, 1.0, 85, 115, 40},
    {"Triangles_LinearFilter", triangles, 1, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85,
     115, 40},
    {"Triangles_Marquardt", triangles, 0, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9, 1.1, 85, 115,
     40},
    {"GroupedTriangles_LinearFilter", grouped_triangles, 1, 1, 0, 0, 1.0, 8, no_labels, converged,
     0.9, 1.1, 85, 115, 40},
    {"GroupedTriangles_QuadraticType_TrueData", grouped_triangles, 2, 0, 0, 0, 1.0, 8, no_labels,
     converged, 0.9, 1.1, 85, 115, 40},
    {"GroupedTriangles_Marquardt", grouped_triangles, 0, 1, 0, 0, 1.0, 8, no_labels, converged, 0.9,
     1.1, 85, 115, 40},
};

// Patches of 2 x 1 cells on the grid: npx 21, npy 18.
const int npx = 21, npy = 18;

// Block labels, one record per patch row: the rows below 10 m (the last
// two, 10..13 and 13..17 m) as block 2, or patch (12, 12) alone (x 8.5 to
// 9.5 m, 3.5 to 4 m deep, in the host beside the block) as block 3.
std::string label_records(Labels labels) {
  std::string s;
  for (int r = 1; r <= npy; ++r) {
    for (int c = 1; c <= npx; ++c) {
      int label = 1;
      if (labels == deep_layer_labelled && ys()[r - 1] >= 10.0) label = 2;
      if (labels == single_patch_labelled && c == 12 && r == 12) label = 3;
      s += std::to_string(label) + (c < npx ? " " : "\n");
    }
  }
  return s;
}

std::string inverse_records(const RecoveryCase& c, double b_wgt = 0.02) {
  std::ostringstream s;
  if (c.mesh == grid) s << "2 1\n";
  s << c.inverse_type << "\n" << c.data_type << " " << c.reg_mode << "\n"
    << c.tolerance << " " << c.max_iterations << " " << c.error_mod << " 1.0";
  if (c.reg_mode == 1) s << " 0.5";  // alpha_s
  s << "\n";
  // Log data: relative errors of 2 %; true data: the same, plus a small
  // absolute part for the differences of reg_mode 2.
  double a_wgt = c.reg_mode == 2 ? 1e-4 : 0.0;
  s << a_wgt << " " << b_wgt << " 1e-9 1e9\n";
  if (c.inverse_type == 4) s << label_records(c.labels);
  return s.str();
}

struct Section {
  double host, block, deep;  // geometric means, ohm-m
};

Section section_of(const std::vector<ModelCell>& cells) {
  double sh = 0, sb = 0, sd = 0;
  int nh = 0, nb = 0, nd = 0;
  for (const ModelCell& m : cells) {
    double v = std::log(m.rho);
    if (m.x > 5 && m.x < 8 && m.depth > 0.75 && m.depth < 2.5) sb += v, nb++;
    else if (m.x > 0 && m.x < 15 && m.depth < 4 && !(m.x > 3.5 && m.x < 9.5 && m.depth < 3.5))
      sh += v, nh++;
    if (m.x > 0 && m.x < 15 && m.depth > 10) sd += v, nd++;
  }
  auto mean = [](double s, int n) { return n ? std::exp(s / n) : 0.0; };
  return {mean(sh, nh), mean(sb, nb), mean(sd, nd)};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The last "Final RMS Misfit:" value of the console, -1 when none.
double final_misfit(const std::string& console) {
  size_t p = console.rfind("Final RMS Misfit:");
  return p == std::string::npos ? -1.0 : std::atof(console.c_str() + p + 17);
}

// Every model table of the dataset (final and per-iteration) lies within
// the physical bounds; returns the first offender, "" when all do.
std::string model_out_of_bounds(const RunFolder& dir, MeshKind kind) {
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("f001", 0) != 0 || name.find("_res.dat") == std::string::npos) continue;
    for (const ModelCell& m : model_cells(dir.read(name), kind))
      if (!(m.rho >= 1e-3 && m.rho <= 1e7))
        return name + ": " + std::to_string(m.rho) + " ohm-m at x " + std::to_string(m.x);
  }
  return "";
}

// Smallest ratio of final to original weight in the error table.
double smallest_weight_ratio(const std::string& err_table) {
  double least = 1e30;
  std::vector<std::string> lines = lines_of(err_table);
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double e, obs, calc, original, final_weight;
    if (in >> e >> obs >> calc >> original >> final_weight && original > 0)
      least = std::min(least, final_weight / original);
  }
  return least;
}

// VTK's legacy reader loads the file and reports no error.
bool vtk_loads(const RunFolder& dir, const std::string& name) {
  dir.write("load.py",
            "import sys, vtk\n"
            "out = vtk.vtkFileOutputWindow(); out.SetFileName(sys.argv[2])\n"
            "vtk.vtkOutputWindow.SetInstance(out)\n"
            "r = vtk.vtkDataSetReader(); r.SetFileName(sys.argv[1]); r.ReadAllScalarsOn(); r.Update()\n"
            "print(r.GetOutput().GetNumberOfCells())\n");
  std::string cells = run_command("/usr/bin/python3 '" + dir.path + "/load.py' '" + dir.path + "/" +
                                  name + "' '" + dir.path + "/vtk_messages.txt' 2>&1");
  return dir.read("vtk_messages.txt").empty() && std::atoi(cells.c_str()) > 0;
}

class Recovery : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, RecoversTheBlock) {
  const RecoveryCase& c = GetParam();
  RunFolder dir;
  std::vector<double> base = forward_data(dir, c.mesh, region_records(c.mesh, 100.0, 0.0));
  std::vector<double> block = forward_data(dir, c.mesh, region_records(c.mesh, 100.0, 10.0));
  ASSERT_FALSE(base.empty() || block.empty()) << "the forward run wrote no data";
  // Noise of 2 %, the error model's; 0.5 % on the differences of
  // reg_mode 2; 1 % where three outliers (20 % off) leave the clipping room
  // to reach the target.
  double noise = c.reg_mode == 2 ? 0.005 : c.error_mod == 1 ? 0.01 : 0.02;
  std::vector<double> data = with_noise(block, noise, 12u);
  const int outliers[] = {10, 40, 70};  // 0-based readings
  if (c.error_mod == 1)
    for (int k : outliers) data[k] *= 1.2;
  dir.write("Tovik.in",
            control(1, c.mesh, region_records(c.mesh, 100.0, 0.0), inverse_records(c)));
  dir.write("protocol.dat", dataset_block(data, c.reg_mode == 2 ? base : std::vector<double>{}));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;

  EXPECT_NE(r.console.find("\n" + std::string(c.ending) + "\n"), std::string::npos) << r.console;
  double misfit = final_misfit(r.console);
  Section s = section_of(model_cells(dir.read("f001_res.dat"), c.mesh));
  std::printf("%s: %d iterations, misfit %.2f, host %.1f, block %.1f, deep %.1f ohm-m\n", c.name,
              count_of(r.console, "  Iteration "), misfit, s.host, s.block, s.deep);
  EXPECT_GE(misfit, c.misfit_lo);
  EXPECT_LE(misfit, c.misfit_hi);
  EXPECT_GE(s.host, c.host_lo);
  EXPECT_LE(s.host, c.host_hi);
  EXPECT_LT(s.block, c.block_hi);
  EXPECT_EQ(model_out_of_bounds(dir, c.mesh), "");
  EXPECT_EQ(dishonest_numbers(dir), "");

  if (c.labels == deep_layer_labelled) {
    // A block the data hardly see stays near the level of its neighbours.
    EXPECT_GT(s.deep, 100.0 / 3.0);
    EXPECT_LT(s.deep, 300.0);
  }
  if (c.labels == single_patch_labelled) {
    // The patch is host: tied to its neighbours, it stays near 100 ohm-m.
    for (const ModelCell& m : model_cells(dir.read("f001_res.dat"), c.mesh))
      if (m.x > 8.5 && m.x < 9.5 && m.depth > 3.5 && m.depth < 4) {
        EXPECT_GT(m.rho, 100.0 / 3.0);
        EXPECT_LT(m.rho, 300.0);
      }
    EXPECT_TRUE(vtk_loads(dir, "f001_res.vtk"));
  }
  if (c.error_mod == 1) {
    // Clipping lowered an outlier's weight (changed flag 1), not a good reading's.
    std::vector<std::string> err = lines_of(dir.read("f001_err.dat"));
    ASSERT_EQ(err.size(), readings().size() + 1);
    auto changed = [&](int k) { return err[k + 1].substr(err[k + 1].size() - 33, 3) == "  1"; };
    EXPECT_TRUE(changed(outliers[0]) || changed(outliers[1]) || changed(outliers[2]));
    EXPECT_FALSE(changed(2));
  }
  if (c.error_mod == 2) {
    // Weights come from the original ones and the current residuals: none
    // collapses, and the fit under the original weights stays near 1.
    EXPECT_GE(smallest_weight_ratio(dir.read("f001_err.dat")), 0.1);
  }
  if (c.reg_mode == 2) {
    // The change table shows the block's drop, the host unchanged.
    std::vector<ModelCell> change = model_cells(dir.read("f001_diffres.dat"), c.mesh);
    double block_change = 0, host_change = 0;
    int nb = 0, nh = 0;
    for (const ModelCell& m : change) {
      if (m.x > 5 && m.x < 8 && m.depth > 0.75 && m.depth < 2.5) block_change += m.rho, nb++;
      else if (m.x > 0 && m.x < 15 && m.depth < 4 && !(m.x > 3.5 && m.x < 9.5)) host_change += m.rho, nh++;
    }
    ASSERT_GT(nb * nh, 0);
    EXPECT_LT(block_change / nb, -40.0);
    EXPECT_LT(std::fabs(host_change / nh), 15.0);
  }
}

// Inverse-settings records of a log-data linear-filter inversion with
// patches `patch` on the grid, relative errors b_wgt, a given tolerance.
std::string plain_records(const std::string& patch, double tolerance, double b_wgt,
                          double rho_min = 1e-9) {
  std::ostringstream s;
  s.precision(12);
  s << patch << "\n1\n1 0\n" << tolerance << " 8 0 1.0\n0 " << b_wgt << " " << rho_min << " 1e9\n";
  return s.str();
}

TEST(RecoveryEdges, OneAndTwoParametersMoveToTheTruthWithoutCgWarnings) {
  // A 50 ohm-m half-space from a 100 ohm-m start: with one parameter (one
  // patch over the whole grid) and two (left and right halves) the solve
  // is exact, the model moves to 50 ohm-m, and the log has no CG warning.
  struct Case {
    const char* label;
    const char* patch;
  } cases[] = {{"one parameter", "42 18"}, {"two parameters", "21 18"}};
  RunFolder dir;
  std::vector<double> data = forward_data(dir, grid, region_records(grid, 50.0, 0.0));
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  data = with_noise(data, 0.02, 5u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0),
                                  plain_records(c.patch, 1.0, 0.02)));
    dir.write("protocol.dat", dataset_block(data));
    RunResult r = run_tovik_in(dir);
    ASSERT_EQ(last_line(r.console), " All ok") << r.console;
    EXPECT_EQ(r.console.find("Step length too small"), std::string::npos) << r.console;
    EXPECT_EQ(dir.read("Tovik.out").find("CG tolerance"), std::string::npos);
    for (const ModelCell& m : model_cells(dir.read("f001_res.dat"), grid)) {
      ASSERT_GT(m.rho, 45.0) << "x " << m.x << " depth " << m.depth;
      ASSERT_LT(m.rho, 55.0) << "x " << m.x << " depth " << m.depth;
    }
  }
}

// The "Alpha:" values of a console, as printed.
std::vector<std::string> alpha_fields(const std::string& console) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(console)) {
    size_t p = line.find("Alpha:");
    if (p == std::string::npos) continue;
    std::istringstream in(line.substr(p + 6));
    std::string v;
    in >> v;
    out.push_back(v);
  }
  return out;
}

TEST(RecoveryEdges, AlphaStaysSoundForAFirstMisfitNearOne) {
  // The relative error is chosen so that the first misfit is the target
  // exactly: with log data and a_wgt 0 every weight is 1 / b_wgt, so the
  // first misfit is rms(ln(calculated / observed)) / b_wgt. A tolerance
  // of 0.05 needs several iterations; the smoothing parameter must neither
  // leap (Inf, asterisks, beyond 1e6) nor collapse to 0.000 at once.
  RunFolder dir;
  std::vector<double> start = forward_data(dir, grid, region_records(grid, 100.0, 0.0));
  std::vector<double> block = forward_data(dir, grid, region_records(grid, 100.0, 10.0));
  ASSERT_FALSE(start.empty() || block.empty()) << "the forward run wrote no data";
  std::vector<double> data = with_noise(block, 0.02, 12u);
  double sum = 0.0;
  for (size_t k = 0; k < data.size(); ++k) sum += std::pow(std::log(start[k] / data[k]), 2);
  const double rms_ln = std::sqrt(sum / data.size());
  struct Case {
    double first_misfit;
    const char* printed;  // as the "Initial RMS Misfit" line shows it
  } cases[] = {{0.99, "0.99"}, {0.99995, "1.00"}, {1.0, "1.00"}, {1.01, "1.01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("first misfit " + std::to_string(c.first_misfit));
    dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0),
                                  plain_records("2 1", 0.05, rms_ln / c.first_misfit)));
    dir.write("protocol.dat", dataset_block(data));
    RunResult r = run_tovik_in(dir);
    ASSERT_EQ(last_line(r.console), " All ok") << r.console;
    ASSERT_NE(r.console.find("Initial RMS Misfit:         " + std::string(c.printed) + " "),
              std::string::npos)
        << r.console;
    EXPECT_NE(r.console.find(converged), std::string::npos) << r.console;
    std::vector<std::string> alphas = alpha_fields(r.console);
    ASSERT_FALSE(alphas.empty());
    for (const std::string& a : alphas) {
      EXPECT_EQ(a.find_first_not_of("0123456789."), std::string::npos) << a;
      EXPECT_LE(std::atof(a.c_str()), 1e6) << a;
    }
    // The first trial of iteration 2 is not 0.000.
    size_t second = r.console.find("  Iteration   2");
    ASSERT_NE(second, std::string::npos) << r.console;
    std::vector<std::string> later = alpha_fields(r.console.substr(second));
    ASSERT_FALSE(later.empty());
    EXPECT_GT(std::atof(later[0].c_str()), 0.0005) << later[0];
    EXPECT_EQ(dishonest_numbers(dir), "");
  }
}

TEST(RecoveryEdges, ReadingsThatChangeSignDoNotStopTheSearch) {
  // Seven readings with a potential electrode near the middle of a short
  // current dipole change sign between the uniform start and the block
  // model, and again between trials. Each trial that turns some of them is
  // compared with the others over the readings left, and the inversion
  // still reaches the target.
  std::vector<Reading> rs = readings();
  for (Reading r : {Reading{2, 13, 1, 3}, Reading{2, 14, 1, 3}, Reading{2, 15, 1, 3},
                    Reading{2, 16, 1, 3}, Reading{15, 3, 14, 16}, Reading{8, 16, 7, 9},
                    Reading{15, 4, 14, 16}})
    rs.push_back(r);
  RunFolder dir;
  std::vector<double> data = forward_data(dir, grid, region_records(grid, 100.0, 10.0), rs);
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0),
                                plain_records("2 1", 1.0, 0.02)));
  dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 12u), {}, rs));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  // Some iteration starts with readings of the wrong sign set aside.
  int most_ignored = 0;
  for (const std::string& line : lines_of(r.console)) {
    size_t p = line.find("Number of data ignored:");
    if (p != std::string::npos) most_ignored = std::max(most_ignored, std::atoi(line.c_str() + p + 23));
  }
  EXPECT_GT(most_ignored, 0) << r.console;
  EXPECT_NE(r.console.find(converged), std::string::npos) << r.console;
  Section s = section_of(model_cells(dir.read("f001_res.dat"), grid));
  EXPECT_GT(s.host, 85.0);
  EXPECT_LT(s.host, 115.0);
  EXPECT_LT(s.block, 40.0);
  EXPECT_EQ(dishonest_numbers(dir), "");
}

TEST(RecoveryEdges, FailureEndingWritesTheModelTheIterationStartedFrom) {
  // Data a ten-millionth of a real survey's (apparent resistivities near
  // 1e-5 ohm-m) can only be fitted below the physical bound of 1e-3
  // ohm-m: the iterations approach the bound, then every trial of an
  // iteration lies beyond it and the search fails. The model written is
  // the one that iteration started from, which is the previous
  // iteration's table (or the start model), and it lies within the bounds.
  RunFolder dir;
  std::vector<double> data = forward_data(dir, grid, region_records(grid, 100.0, 10.0));
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  for (double& v : data) v *= 1e-7;
  dir.write("Tovik.in", control(1, grid, region_records(grid, 1.0, 0.0),
                                plain_records("2 1", 1.0, 0.02, 1e-12)));
  dir.write("protocol.dat", dataset_block(with_noise(data, 0.02, 8u)));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  ASSERT_NE(r.console.find("\n Solution failure - Outputing results to file\n"), std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("Model beyond 1e-3 to 1e7 ohm-m - rejecting"), std::string::npos);
  int failing = count_of(r.console, "  Iteration ");
  std::printf("failure ending in iteration %d\n", failing);
  std::string written = dir.read("f001_res.dat");
  ASSERT_FALSE(written.empty());
  if (failing > 1) {
    char name[32];
    std::snprintf(name, sizeof name, "f001.%03d_res.dat", failing - 1);
    EXPECT_EQ(written, dir.read(name)) << name;
  } else {
    for (const ModelCell& m : model_cells(written, grid)) ASSERT_EQ(m.rho, 1.0);
  }
  EXPECT_EQ(model_out_of_bounds(dir, grid), "");
  EXPECT_EQ(dishonest_numbers(dir), "");
  EXPECT_EQ(lines_of(dir.read("f001_err.dat")).size(), readings().size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Settings, Recovery, testing::ValuesIn(recovery_cases),
                         [](const testing::TestParamInfo<RecoveryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
