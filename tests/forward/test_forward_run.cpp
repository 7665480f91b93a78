// The forward run end to end: the built program on a uniform 100 ohm-m
// grid, 32 surface electrodes at unit spacing, Wenner a = 1..8 and
// dipole-dipole n = 1..6; the apparent resistivities of Tovik_forward.dat
// must read 100 within the errors measured in-process (test_accuracy).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grid_model.h"
#include "support/test_support.h"

namespace {

// Breaks the line after each eighth value and after the last, so 10 values give lines of 8 and 2
// and the next block of the control file starts on a fresh line. An empty vector gives no text at
// all.
std::string values_text(const std::vector<double>& v) {
  std::string s;
  char buf[32];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.10g", v[i]);
    s += buf;
    s += (i % 8 == 7 || i + 1 == v.size()) ? "\n" : " ";
  }
  return s;
}

// Wenner readings come first in the protocol, so num_wenner is also the index where the
// dipole-dipole ones begin.
struct Survey {
  std::string control, protocol;
  int num_wenner = 0, num_readings = 0;
};

Survey make_survey(int singular) {
  std::vector<double> xs = grid_model::padded_axis(0, 31, 0.5, 20, 1.35, true, true);
  std::vector<double> ys = grid_model::padded_axis(0, 8, 0.5, 20, 1.35, false, true);
  Survey s;
  s.control = "Uniform half-space, 100 ohm-m\n";
  s.control += "0 4 3.0 " + std::to_string(singular) + " 0\n";
  s.control += std::to_string(xs.size()) + " " + std::to_string(ys.size()) + "\n";
  s.control += values_text(xs);
  // One zero elevation per x column: the ground is flat.
  s.control += values_text(std::vector<double>(xs.size(), 0.0));
  s.control += values_text(ys);
  // Elements are the cells between nodes, hence one less than the node count each way; the single
  // region below must span them all.
  int numel = (int)((xs.size() - 1) * (ys.size() - 1));
  s.control += "1\n1 " + std::to_string(numel) + " 100.0\n0\n32\n";
  for (int i = 0; i < 32; ++i)
    s.control += std::to_string(i + 1) + " " + std::to_string(21 + 2 * i) + " 1\n";  // column of x = i
  std::string lines;
  int k = 0;
  // Arguments follow the protocol's column order, potential pair before current pair.
  auto add = [&](int pp, int pm, int cp, int cm) {
    lines += std::to_string(++k) + " " + std::to_string(pp) + " " + std::to_string(pm) + " " +
             std::to_string(cp) + " " + std::to_string(cm) + "\n";
  };
  // Spacing a fits 32 - 3a times on the line: 29 readings for a = 1, 8 for a = 8, 148 in all.
  for (int a = 1; a <= 8; ++a)
    for (int i = 1; i + 3 * a <= 32; ++i) add(i + a, i + 2 * a, i, i + 3 * a);
  s.num_wenner = k;
  // The current pair runs i + 1, i so that the resistance is positive: for n = 1 the distances
  // give 1 - 1/2 - 1/2 + 1/3 = 1/3.
  for (int n = 1; n <= 6; ++n)
    for (int i = 1; i + 2 + n <= 32; ++i) add(i + 1 + n, i + 2 + n, i + 1, i);
  s.num_readings = k;
  s.protocol = std::to_string(k) + "\n" + lines;
  return s;
}

// Takes the last 15 characters of each line after the count line. Shorter lines are skipped, which
// the caller notices as a size mismatch.
std::vector<double> apparent_resistivities(const std::string& text) {
  std::vector<double> out;
  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].size() >= 15) out.push_back(std::atof(lines[i].substr(lines[i].size() - 15).c_str()));
  return out;
}

TEST(ForwardRun, UniformHalfSpaceReadsItsResistivity) {
  struct Case { int singular; double wenner_tol, dd_tol; };
  // Worst errors measured: with removal 0.15 % (Wenner) and 0.17 %
  // (dipole-dipole); without, 6.85 % (Wenner a = 1) and 8.29 % (n = 1).
  for (Case c : {Case{1, 0.005, 0.005}, Case{0, 0.082, 0.100}}) {
    SCOPED_TRACE("Singular_type " + std::to_string(c.singular));
    RunFolder folder;
    Survey s = make_survey(c.singular);
    folder.write("Tovik.in", s.control);
    folder.write("protocol.dat", s.protocol);
    RunResult run = run_tovik_in(folder);
    ASSERT_EQ(last_line(run.console), " All ok") << run.console;
    std::vector<std::string> lines = lines_of(folder.read("Tovik_forward.dat"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::atoi(lines[0].c_str()), s.num_readings);
    std::vector<double> rho = apparent_resistivities(folder.read("Tovik_forward.dat"));
    // Must stop the test on a mismatch, since the loop below indexes rho up to num_readings.
    ASSERT_EQ((int)rho.size(), s.num_readings);
    for (int m = 0; m < s.num_readings; ++m) {
      // m counts from 0, so m = 148 is the first dipole-dipole reading.
      double tol = m < s.num_wenner ? c.wenner_tol : c.dd_tol;
      EXPECT_NEAR(rho[m], 100.0, 100.0 * tol) << "reading " << m + 1;
    }
  }
}

}  // namespace
