// The measurement file: geometric factors against closed forms and the
// half-space potential, reading and screening of protocol.dat, the data
// weights, the messages, and the stops (end of data, FATAL).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "mesh/mesh.h"
#include "support/test_support.h"

namespace {

const double pi = 3.14159265358979323846;

// Clears the state and places electrodes labelled 1..num at nodes 1..num
// with x = spacing * (label - 1) on the surface (y = 0).
void set_line_of_electrodes(int num, double spacing) {
  std::memset(&settings, 0, sizeof settings);
  std::memset(&electrodes, 0, sizeof electrodes);
  std::memset(&dataset, 0, sizeof dataset);
  mesh.numnp = num;
  for (int n = 1; n <= num; ++n) {
    mesh.x[n] = spacing * (n - 1);
    mesh.y[n] = 0.0;
    electrodes.elec_label[n] = n;
    electrodes.elec_node[n] = n;
  }
  electrodes.num_electrodes = num;
  settings.flux_type = 3.0;
}

// Moves electrode 4 of a line of four (x = 0, 1, 2, 3) to x = 1 at depth 1:
// then electrodes 2 and 4 both lie on the bisector of electrodes 1 and 3,
// so the reading P+ 2, P- 4, C+ 1, C- 3 measures nothing (S = 0).
void move_electrode_4_onto_bisector() {
  mesh.x[4] = 1.0;
  mesh.y[4] = 1.0;
}

// Inverse-mode settings with wide screening bounds.
void set_inverse(double a_wgt, double b_wgt) {
  settings.job_type = 1;
  settings.a_wgt = a_wgt;
  settings.b_wgt = b_wgt;
  settings.weights_from_data = (a_wgt == 0.0 && b_wgt == 0.0);
  settings.rho_min = -1e30;
  settings.rho_max = 1e30;
}

// A run folder holding protocol.dat, opened into files.protocol the way
// the run sequence opens it, and a run log to read the messages back.
struct ProtocolRun {
  RunFolder dir;
  explicit ProtocolRun(const std::string& protocol) {
    dir.write("protocol.dat", protocol);
    std::string path = dir.path + "/protocol.dat";
    open_input(files.protocol, path.c_str(), settings.job_type == 1);
    std::string log = dir.path + "/Tovik.out";
    open_run_log(files, log.c_str());
    files.dataset_number = 1;
  }
  ~ProtocolRun() { close_all_files(files); }
  std::string log() {
    std::fflush(run_log_file(files));
    return dir.read("Tovik.out");
  }
};

// The next dataset read in process as in a run; a stop it ends in is
// completed as the program completes it (see exit_status_of).
void read_next_dataset() {
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// ---------------------------------------------------------------- geometric factor

TEST(GeometricFactor, SurfaceArraysMatchTheirClosedForms) {
  set_line_of_electrodes(40, 1.0);
  struct Case {
    const char* label;
    int p_plus, p_minus, c_plus, c_minus;
    double expected;
  } cases[] = {
      // Wenner a = 3: K = 2 pi a
      {"wenner a=3", 4, 7, 1, 10, 2 * pi * 3},
      // Schlumberger AB/2 = L = 10, MN/2 = l = 1: K = pi (L^2 - l^2) / (2 l)
      {"schlumberger", 10, 12, 1, 21, pi * (100.0 - 1.0) / 2.0},
      // dipole-dipole C- C+ P+ P- with a = 2, n = 3: K = pi n (n+1) (n+2) a
      {"dipole-dipole", 9, 11, 3, 1, pi * 3 * 4 * 5 * 2},
      // reversed current polarity flips the sign
      {"wenner reversed", 4, 7, 10, 1, -2 * pi * 3},
  };
  for (const auto& c : cases) {
    double k =
        geometric_factor(settings, mesh, electrodes, c.p_plus, c.p_minus, c.c_plus, c.c_minus);
    EXPECT_NEAR(k / c.expected, 1.0, 1e-9) << c.label << ": K = " << k;
  }
}

// K R of the transfer resistance of a homogeneous half-space (method of
// images, potential rho I / (4 pi) (1/r + 1/r')) gives rho back, for
// electrodes buried at any depth.
TEST(GeometricFactor, RecoversTheResistivityOfAHalfSpace) {
  set_line_of_electrodes(4, 1.0);
  const double xs[5] = {0, 0.0, 7.5, 2.0, 11.0}, ys[5] = {0, 3.0, 1.0, 0.0, 6.0};
  for (int n = 1; n <= 4; ++n) {
    mesh.x[n] = xs[n];
    mesh.y[n] = ys[n];
  }
  auto potential = [&](int p, int c) {  // unit current, rho = 1
    double dx = xs[p] - xs[c];
    double r = std::hypot(dx, ys[p] - ys[c]), ri = std::hypot(dx, ys[p] + ys[c]);
    return (1.0 / r + 1.0 / ri) / (4 * pi);
  };
  const double rho = 250.0;
  // P+ = 1, P- = 2, C+ = 3, C- = 4
  double r_transfer =
      rho * ((potential(1, 3) - potential(1, 4)) - (potential(2, 3) - potential(2, 4)));
  EXPECT_NEAR(geometric_factor(settings, mesh, electrodes, 1, 2, 3, 4) * r_transfer / rho, 1.0,
              1e-9);
  // reciprocity: swapping the current and potential pairs keeps K
  EXPECT_NEAR(geometric_factor(settings, mesh, electrodes, 3, 4, 1, 2) /
                  geometric_factor(settings, mesh, electrodes, 1, 2, 3, 4),
              1.0, 1e-12);
}

TEST(GeometricFactor, UndefinedFactorsAreZeroAndFluxType2GivesOne) {
  set_line_of_electrodes(10, 1.0);
  struct Case {
    const char* label;
    int p_plus, p_minus, c_plus, c_minus;
  } cases[] = {
      {"P+ on C+", 1, 2, 1, 4},
      {"P- on C-", 2, 4, 1, 4},
      {"P+ equals P-", 2, 2, 1, 4},
      {"position outside the table", 2, 3, 1, 11},
      {"position 0", 0, 3, 1, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        geometric_factor(settings, mesh, electrodes, c.p_plus, c.p_minus, c.c_plus, c.c_minus), 0.0)
        << c.label;
  move_electrode_4_onto_bisector();
  EXPECT_EQ(geometric_factor(settings, mesh, electrodes, 2, 4, 1, 3), 0.0)
      << "potential pair on the bisector";
  EXPECT_NE(geometric_factor(settings, mesh, electrodes, 2, 4, 1, 5), 0.0)
      << "the same pair off the bisector";
  set_line_of_electrodes(10, 1.0);
  // a buried potential electrode exactly on the mirror image of a current one
  mesh.y[3] = -2.0;
  mesh.y[1] = 2.0;
  mesh.x[3] = mesh.x[1];
  EXPECT_EQ(geometric_factor(settings, mesh, electrodes, 3, 2, 1, 4), 0.0)
      << "P+ on the image of C+";

  settings.flux_type = 2.0;
  EXPECT_EQ(geometric_factor(settings, mesh, electrodes, 2, 3, 1, 4), 1.0);
  EXPECT_EQ(geometric_factor(settings, mesh, electrodes, 1, 2, 1, 4), 1.0)
      << "no distances are computed";
}

// ---------------------------------------------------------------- weights

TEST(ReadDataset, ErrorModelGivesTheWeights) {
  struct Case {
    const char* label;
    double a_wgt, b_wgt;
    bool log_data;
    const char* record;  // one reading record
    double weight;
  } cases[] = {
      {"true data a=0.1 b=0.02", 0.1, 0.02, false, "1 1 2 3 4 10.0", 1 / std::sqrt(0.05)},
      {"log data a=0.1 b=0.02", 0.1, 0.02, true, "1 1 2 3 4 10.0", 10 / std::sqrt(0.05)},
      {"true data a=0.01 b=0.05", 0.01, 0.05, false, "1 1 2 3 4 2.0", 1 / std::sqrt(0.0101)},
      {"log data a=0 is 1/b", 0.0, 0.05, true, "1 1 2 3 4 -7.0", 20.0},
      {"error 0 from data", 0, 0, false, "1 1 2 3 4 5.0 0", 1000.0},
      {"error -0.0004 from data", 0, 0, false, "1 1 2 3 4 5.0 -0.0004", 1000.0},
      {"error -5 from data", 0, 0, false, "1 1 2 3 4 5.0 -5", 0.2},
      {"log data, error from data", 0, 0, true, "1 1 2 3 4 5.0 0.5", 10.0},
  };
  for (const auto& c : cases) {
    set_line_of_electrodes(4, 1.0);
    set_inverse(c.a_wgt, c.b_wgt);
    settings.log_data = c.log_data;
    ProtocolRun run(std::string("1\n") + c.record + "\n");
    read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
    ASSERT_EQ(dataset.num_meas, 1) << c.label;
    EXPECT_NEAR(dataset.weight[1], c.weight, 1e-12 * c.weight) << c.label;
  }
}

// ---------------------------------------------------------------- screening

TEST(ReadDataset, ScreeningAcceptsAndRejectsInFileOrder) {
  set_line_of_electrodes(8, 1.0);
  set_inverse(0.0, 0.05);
  settings.flux_type = 2.0;  // K = 1: the bounds compare R itself
  settings.rho_min = 1.0;
  settings.rho_max = 100.0;
  electrodes.elec_label[8] = 3;  // label 3 twice: the later entry (position 8) wins
  ProtocolRun run(
      "9\n"
      " 1  1 2 3 4   1.0     equal to rho_min: accepted\n"
      " 2  1 2 3 4   100.0   equal to rho_max: accepted\n"
      " 3  1 2 3 4   0.999   below rho_min\n"
      " 4  1 2 3 4   100.01  above rho_max\n"
      " 5  1 2 x 4   50.0    unreadable\n"
      " 6  1 2 9 4   50.0    label 9 is no electrode\n"
      " 7  5 6 7 4   50.0\n"
      " 8  1 2 3 4   abc\n"
      " 9  4,3,2,1   20.0    commas separate too\n");
  testing::internal::CaptureStdout();
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  std::string console = testing::internal::GetCapturedStdout();

  ASSERT_EQ(dataset.num_meas, 4);
  const double observed[] = {0, 1.0, 100.0, 50.0, 20.0};
  const int positions[][4] = {{0}, {1, 2, 8, 4}, {1, 2, 8, 4}, {5, 6, 7, 4}, {4, 8, 2, 1}};
  const int labels[][4] = {{0}, {1, 2, 3, 4}, {1, 2, 3, 4}, {5, 6, 7, 4}, {4, 3, 2, 1}};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(dataset.observed[i], observed[i]) << "slot " << i;
    EXPECT_EQ(dataset.p_plus[i], positions[i][0]) << "slot " << i;
    EXPECT_EQ(dataset.p_minus[i], positions[i][1]) << "slot " << i;
    EXPECT_EQ(dataset.c_plus[i], positions[i][2]) << "slot " << i;
    EXPECT_EQ(dataset.c_minus[i], positions[i][3]) << "slot " << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dataset.elec_labels[i][k], labels[i][k]);
  }

  std::string log = run.log();
  // range screening: run log only, with positions and the apparent resistivity
  const char* long3 =
      " WARNING:  Rejecting reading   3 P+   1 P-   2 C+   8 C-   4 App Res         1.00\n";
  const char* long4 =
      " WARNING:  Rejecting reading   4 P+   1 P-   2 C+   8 C-   4 App Res       100.01\n";
  EXPECT_TRUE(contains(log, long3)) << log;
  EXPECT_TRUE(contains(log, long4)) << log;
  EXPECT_FALSE(contains(console, "App Res")) << console;
  for (const char* shortw : {" WARNING:  Rejecting reading   5\n", " WARNING:  Rejecting reading   6\n",
                             " WARNING:  Rejecting reading   8\n"}) {
    EXPECT_TRUE(contains(log, shortw)) << shortw;
    EXPECT_TRUE(contains(console, shortw)) << shortw;
  }
  const char* counts = "\n Measurements read:     4     Measurements rejected:     5\n";
  EXPECT_TRUE(contains(log, counts)) << log;
  EXPECT_TRUE(contains(console, counts)) << console;
  // geometric mean of 1, 100, 50, 20
  const char* mean = "   Geometric mean of apparent resistivities:  0.17783E+02\n";
  EXPECT_TRUE(contains(log, mean)) << log;
  EXPECT_TRUE(contains(console, mean)) << console;
}

TEST(ReadDataset, RejectionsThatKeepInfiniteNumbersOut) {
  struct Case {
    const char* label;
    bool log_data;
    double a_wgt, b_wgt;
    const char* record;
  } cases[] = {
      {"log data, R = 0", true, 0.1, 0.05, "1 1 2 3 4 0.0"},
      {"true data, error 0 (a = 0, R = 0)", false, 0.0, 0.05, "1 1 2 3 4 0.0"},
      {"no geometric factor (potential pair on the bisector)", false, 0.1, 0.05, "1 2 4 1 3 5.0"},
      {"no geometric factor (P+ on C+)", false, 0.1, 0.05, "1 1 2 1 4 5.0"},
  };
  for (const auto& c : cases) {
    set_line_of_electrodes(4, 1.0);
    move_electrode_4_onto_bisector();
    set_inverse(c.a_wgt, c.b_wgt);
    settings.log_data = c.log_data;
    ProtocolRun run(std::string("2\n") + c.record + "\n2 1 2 3 4 -5.0\n");
    read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
    // the rejected reading leaves no trace; the next one takes its slot
    ASSERT_EQ(dataset.num_meas, 1) << c.label;
    EXPECT_EQ(dataset.observed[1], -5.0) << c.label << ": negative R is not rejected for its sign";
    std::string log = run.log();
    EXPECT_TRUE(contains(log, " WARNING:  Rejecting reading   1\n")) << c.label << "\n" << log;
    EXPECT_TRUE(contains(log, "Measurements rejected:     1")) << c.label;
    EXPECT_TRUE(std::isfinite(dataset.weight[1])) << c.label;
  }
}

TEST(ReadDataset, DifferenceAndQualitativeLayouts) {
  // difference mode with errors from the data: R, R0, error
  set_line_of_electrodes(4, 1.0);
  set_inverse(0.0, 0.0);
  settings.difference = true;
  {
    ProtocolRun run("1\n1 1 2 3 4 5.0 4.5 0.25\n");
    read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
    ASSERT_EQ(dataset.num_meas, 1);
    EXPECT_EQ(dataset.observed[1], 5.0);
    EXPECT_EQ(dataset.background_obs[1], 4.5);
    EXPECT_EQ(dataset.weight[1], 4.0);
  }
  // qualitative: no screening, weight = |R|, no geometric-mean line
  set_line_of_electrodes(4, 1.0);
  set_inverse(0.0, 1.0);
  settings.qualitative = true;
  settings.rho_min = 1.0;
  settings.rho_max = 2.0;
  {
    ProtocolRun run("2\n1 1 2 3 4 -300.0\n2 2 3 1 4 400.0\n");
    read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
    ASSERT_EQ(dataset.num_meas, 2);
    EXPECT_EQ(dataset.weight[1], 300.0);
    EXPECT_EQ(dataset.weight[2], 400.0);
    EXPECT_FALSE(contains(run.log(), "Geometric mean")) << run.log();
  }
}

TEST(ReadDataset, MeanLineOnlyAboveOneOhmMetre) {
  set_line_of_electrodes(4, 1.0);
  set_inverse(0.1, 0.05);
  settings.flux_type = 2.0;
  ProtocolRun run("2\n1 1 2 3 4 0.5\n2 1 2 3 4 0.9\n");
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  EXPECT_EQ(dataset.num_meas, 2);
  EXPECT_TRUE(contains(run.log(), "Measurements read:     2     Measurements rejected:     0"));
  EXPECT_FALSE(contains(run.log(), "Geometric mean")) << run.log();
}

// ---------------------------------------------------------------- datasets and stops

TEST(ReadDataset, ConsecutiveDatasetsThenEndOfData) {
  set_line_of_electrodes(4, 1.0);
  set_inverse(0.1, 0.05);
  std::string text = "10\n";
  for (int i = 1; i <= 10; ++i) text += std::to_string(i) + " 1 2 3 4 " + std::to_string(i) + ".0\n";
  text += "-3\n";  // a negative count: an empty dataset, no record read
  text += "12\n";
  for (int i = 1; i <= 12; ++i) text += std::to_string(i) + " 4 3 2 1 " + std::to_string(i) + ".5\n";
  text += "\n\n";
  ProtocolRun run(text);
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  EXPECT_EQ(dataset.num_meas, 10);
  EXPECT_EQ(dataset.observed[10], 10.0);
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  EXPECT_EQ(dataset.num_meas, 0);
  EXPECT_TRUE(contains(run.log(), "Measurements read:     0     Measurements rejected:     0"));
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  EXPECT_EQ(dataset.num_meas, 12);
  EXPECT_EQ(dataset.observed[1], 1.5);
  EXPECT_EQ(dataset.p_plus[1], 4);
  EXPECT_EQ(exit_status_of(read_next_dataset), 0);
  std::string log = run.log();
  EXPECT_TRUE(contains(log, "\n\n End of data:  Terminating\n")) << log;
}

TEST(ReadDataset, ZeroCountAndMissingFileEndTheRun) {
  set_line_of_electrodes(4, 1.0);
  settings.job_type = 0;
  {
    ProtocolRun run("0\n1 1 2 3 4\n");
    EXPECT_EQ(exit_status_of(read_next_dataset), 0);
    EXPECT_TRUE(contains(run.log(), " End of data:  Terminating\n")) << run.log();
  }
  {
    ProtocolRun run("");
    close_input(files.protocol);  // protocol.dat missing: no file at all
    EXPECT_EQ(exit_status_of(read_next_dataset), 0);
    EXPECT_TRUE(contains(run.log(), " End of data:  Terminating\n")) << run.log();
  }
}

TEST(ReadDataset, CapacityOfReadingsPerDataset) {
  set_line_of_electrodes(4, 1.0);
  set_inverse(0.1, 0.05);
  std::string text = "5000\n";
  for (int i = 1; i <= 5000; ++i) text += "1 1 2 3 4 1.0\n";
  text += "5001\n";
  ProtocolRun run(text);
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  EXPECT_EQ(dataset.num_meas, 5000);
  EXPECT_EQ(exit_status_of(read_next_dataset), 1);
  EXPECT_TRUE(contains(run.log(), " FATAL:   Too many measurements - increase mnum_ind_meas\n"));
}

TEST(ReadDataset, FatalStops) {
  struct Case {
    const char* label;
    int job_type;
    const char* protocol;
    const char* message;  // in the run log
  } cases[] = {
      {"inverse file ends inside a dataset", 1, "5\n1 1 2 3 4 1.0\n2 1 2 x 4 1.0\n3 1 2 3 4 1.0\n",
       " FATAL: protocol.dat ends inside dataset 1: 3 of 5 readings found\n"},
      {"inverse record cut short at the end", 1, "2\n1 1 2 3 4 1.0\n2 1 2 3\n",
       " FATAL: protocol.dat ends inside dataset 1: 1 of 2 readings found\n"},
      {"forward label that is no electrode", 0, "2\n1 1 2 3 4\n2 1 2 3 17\n",
       " FATAL: reading 2 of protocol.dat uses electrode 17, which is not in the electrode list\n"},
      {"forward file ends inside a dataset", 0, "3\n1 1 2 3 4\n", " FATAL: file "},
      {"forward unreadable reading", 0, "1\n1 1 2 x 4\n", " FATAL: file "},
      {"unreadable count in inverse mode", 1, "ten\n", " FATAL: file "},
  };
  for (const auto& c : cases) {
    set_line_of_electrodes(4, 1.0);
    set_inverse(0.1, 0.05);
    settings.job_type = c.job_type;
    ProtocolRun run(c.protocol);
    EXPECT_EQ(exit_status_of(read_next_dataset), 1)
        << c.label;
    EXPECT_TRUE(contains(run.log(), c.message)) << c.label << "\n" << run.log();
  }
}

TEST(ReadDataset, ForwardModeReadsLabelsOnly) {
  set_line_of_electrodes(6, 1.0);
  move_electrode_4_onto_bisector();
  settings.job_type = 0;
  ProtocolRun run("2\n1 1 2 3 4 99.0 extra values\n2 2 4 1 3\n");
  testing::internal::CaptureStdout();
  read_dataset(settings, files, timers, mesh, electrodes, dataset, data_scratch);
  std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(dataset.num_meas, 2);
  EXPECT_EQ(dataset.observed[1], 0.0);
  EXPECT_EQ(dataset.elec_labels[2][3], 3);
  // reading 2 is modelled although it has no apparent resistivity
  EXPECT_TRUE(contains(console, " WARNING:  Reading   2 has no geometric factor")) << console;
  EXPECT_TRUE(contains(console, " Measurements read:     2     Measurements rejected:     0\n"));
  EXPECT_FALSE(contains(console, "Geometric mean"));
}

}  // namespace
