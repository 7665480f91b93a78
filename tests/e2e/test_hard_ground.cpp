// Inversions over ground that is hard for a smooth model -- contrasts of
// 1:100 and 1:10000, a resistive block under a conductive cover, a thin
// conductive layer, readings off by a factor of 3 to 5, a time-lapse pair
// with a real change -- judged by what the user reads: the run ends " All
// ok" with a converged ending, the misfit the console states is the one
// the data-fit table gives, the model table and the VTK cell field hold
// the same resistivities, and the model moves towards the known truth.
// Synthetic data from the program's forward mode on the survey of
// recovery_survey.h, with 2 % noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "recovery_survey.h"
#include "support/test_support.h"

namespace {

using namespace recovery;

// Resistivity (ohm-m) of the cell whose centre is at x, depth y (m).
using Model = std::function<double(double x, double y)>;

// One region record per element, each element the resistivity of its
// cell's centre (both triangles of a cell alike).
std::string regions_of(MeshKind kind, const Model& rho) {
  const std::vector<double> x = xs(), y = ys();
  std::ostringstream s;
  s.precision(17);
  s << (kind == grid ? 1 : 2) * num_cells() << "\n";
  for (int c = 1; c <= num_cols(); ++c)
    for (int r = 1; r <= num_rows(); ++r) {
      const double v = rho(0.5 * (x[c - 1] + x[c]), 0.5 * (y[r - 1] + y[r]));
      const int first = kind == grid ? cell(c, r) : 2 * cell(c, r) - 1;
      const int last = kind == grid ? first : first + 1;
      for (int e = first; e <= last; ++e) s << e << " " << e << " " << v << "\n";
    }
  return s.str();
}

// The box of cells whose median resistivity must move towards the truth.
struct Box {
  double x0, x1, y0, y1;
};

struct HardGround {
  const char* name;
  MeshKind kind;
  Model truth;
  double start;           // uniform start model, ohm-m
  int data_type;          // 1 log data, 0 true data
  int error_mod;          // 0 fixed weights, 2 the robust (L1) re-weighting
  bool difference;        // a time-lapse pair: background of `start`, repeat of `truth`
  std::vector<std::pair<int, double>> outliers;  // reading (0-based), factor
  Box box;
  double below, above;  // the box's median must lie below `below` and above `above`
};

void PrintTo(const HardGround& c, std::ostream* os) { *os << c.name; }

bool in_block(double x, double y) { return x > 5.0 && x < 8.0 && y > 0.75 && y < 2.5; }

const HardGround hard_ground[] = {
    {"ConductiveBlock_1to100_Log", grid,
     [](double x, double y) { return in_block(x, y) ? 1.0 : 100.0; }, 100.0, 1, 0, false, {},
     {5, 8, 0.75, 2.5}, 10.0, 0.0},
    {"ConductiveBlock_1to10000_True", grid,
     [](double x, double y) { return in_block(x, y) ? 0.01 : 100.0; }, 100.0, 0, 0, false, {},
     {5, 8, 0.75, 2.5}, 10.0, 0.0},
    {"ConductiveCover_Log", grid,
     [](double x, double y) {
       if (x > 5.0 && x < 9.0 && y > 1.5 && y < 4.0) return 1e4;
       return y < 1.0 ? 5.0 : 100.0;
     },
     30.0, 1, 0, false, {}, {0, 15, 0, 1}, 10.0, 0.0},
    {"ResistiveBlockUnderTheCover_Log", grid,
     [](double x, double y) {
       if (x > 5.0 && x < 9.0 && y > 1.5 && y < 4.0) return 1e4;
       return y < 1.0 ? 5.0 : 100.0;
     },
     30.0, 1, 0, false, {}, {5, 9, 1.5, 4}, 1e30, 100.0},
    {"ThinConductiveLayer_Log", grid,
     [](double, double y) { return y > 1.0 && y < 1.25 ? 1.0 : 100.0; }, 100.0, 1, 0, false, {},
     {2, 13, 0.9, 1.4}, 50.0, 0.0},
    {"OutliersUnderTheRobustNorm_Log", grid,
     [](double x, double y) { return in_block(x, y) ? 10.0 : 100.0; }, 100.0, 1, 2, false,
     {{20, 5.0}, {50, 0.2}, {70, 3.0}}, {5, 8, 0.75, 2.5}, 40.0, 0.0},
    {"BlockOnTriangles_True", triangles,
     [](double x, double y) { return in_block(x, y) ? 10.0 : 100.0; }, 100.0, 0, 0, false, {},
     {5, 8, 0.75, 2.5}, 40.0, 0.0},
    {"TimeLapseChange_Difference", grid,
     [](double x, double y) { return in_block(x, y) ? 30.0 : 100.0; }, 100.0, 0, 0, true, {},
     {5, 8, 0.75, 2.5}, 80.0, 0.0},
};

// The last "Final RMS Misfit:" the console states, -1 when none.
double stated_misfit(const std::string& console) {
  size_t p = console.rfind("Final RMS Misfit:");
  return p == std::string::npos ? -1.0 : std::atof(console.c_str() + p + 17);
}

// The values of the VTK scalar `name`, in cell order.
std::vector<double> vtk_scalar(const std::string& vtk, const std::string& name) {
  std::vector<double> out;
  size_t p = vtk.find("SCALARS " + name + " ");
  if (p == std::string::npos) return out;
  p = vtk.find("LOOKUP_TABLE default", p);
  if (p == std::string::npos) return out;
  std::istringstream in(vtk.substr(p + 20, vtk.find("SCALARS", p) - (p + 20)));
  for (double v; in >> v;) out.push_back(v);
  return out;
}

class HardGroundRun : public testing::TestWithParam<HardGround> {};

TEST_P(HardGroundRun, WhatTheUserReadsIsTrue) {
  const HardGround& c = GetParam();
  RunFolder dir;
  std::vector<double> data = forward_data(dir, c.kind, regions_of(c.kind, c.truth));
  ASSERT_FALSE(data.empty()) << "the forward run wrote no data";
  data = with_noise(data, 0.02, 17u);
  for (const auto& [k, factor] : c.outliers) data[k] *= factor;
  std::vector<double> background;
  if (c.difference) {
    background = forward_data(dir, c.kind, regions_of(c.kind, [&](double, double) { return c.start; }));
    ASSERT_FALSE(background.empty()) << "the background run wrote no data";
    background = with_noise(background, 0.02, 18u);
  }
  std::ostringstream inverse;
  if (c.kind == grid) inverse << "2 1\n";
  inverse << "1\n" << c.data_type << " " << (c.difference ? 2 : 0) << "\n1.0 20 " << c.error_mod
          << " 1.0\n0.0 0.02 1e-9 1e9\n";
  dir.write("Tovik.in",
            control(1, c.kind, regions_of(c.kind, [&](double, double) { return c.start; }), inverse.str()));
  dir.write("protocol.dat", dataset_block(data, background));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  ASSERT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos)
      << r.console;

  // Converged: the misfit stated last is near the target of 1 (a refined
  // step may end up to 10 % above it), and it is the root mean square of
  // the normalised errors of the data-fit table, one line per reading.
  const double stated = stated_misfit(r.console);
  EXPECT_GT(stated, 0.0);
  EXPECT_LE(stated, 1.1);
  std::vector<std::string> fit = lines_of(dir.read("f001_err.dat"));
  ASSERT_EQ(fit.size(), data.size() + 1);
  double sum = 0.0;
  for (size_t k = 1; k < fit.size(); ++k) sum += std::pow(std::atof(fit[k].substr(0, 15).c_str()), 2);
  EXPECT_NEAR(stated, std::sqrt(sum / double(fit.size() - 1)), 0.006);
  // The robust norm lowered the weights of the bad readings (flag 1).
  for (const auto& [k, factor] : c.outliers)
    EXPECT_EQ(fit[k + 1].substr(fit[k + 1].size() - 33, 3), "  1") << "reading " << k + 1 << ": " << fit[k + 1];

  // The model table and the VTK cell field: the same cells, the same
  // resistivities (5 significant digits against 5 decimals).
  const std::vector<ModelCell> model = model_cells(dir.read("f001_res.dat"), c.kind);
  const std::vector<double> cells = vtk_scalar(dir.read("f001_res.vtk"), "Resistivity(Ohm-m)");
  ASSERT_EQ(model.size(), size_t((c.kind == grid ? 1 : 2) * num_cells()));
  ASSERT_EQ(cells.size(), model.size());
  for (size_t k = 0; k < model.size(); ++k)
    ASSERT_NEAR(cells[k], model[k].rho, 5e-6 + 5e-5 * model[k].rho) << "cell " << k + 1;

  // The model moved from the start towards the truth in the box.
  std::vector<double> box;
  for (const ModelCell& m : model)
    if (m.x > c.box.x0 && m.x < c.box.x1 && m.depth > c.box.y0 && m.depth < c.box.y1) box.push_back(m.rho);
  ASSERT_FALSE(box.empty());
  std::nth_element(box.begin(), box.begin() + box.size() / 2, box.end());
  const double median = box[box.size() / 2];
  std::printf("%s: misfit %.2f, median %.3g ohm-m in the box\n", c.name, stated, median);
  EXPECT_LT(median, c.below);
  EXPECT_GT(median, c.above);
}

INSTANTIATE_TEST_SUITE_P(Models, HardGroundRun, testing::ValuesIn(hard_ground),
                         [](const testing::TestParamInfo<HardGround>& i) { return std::string(i.param.name); });

}  // namespace
