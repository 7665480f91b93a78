// Inverse settings: flags of each type, derived values, the records each
// type reads, and the block-label layout.
#include <gtest/gtest.h>

#include "common/run_settings.h"
#include "mesh/control_input.h"
#include "mesh/mesh.h"
#include "run/run_control.h"

namespace {

// Reads the inverse settings from `text` on a grid of npx x npy patches
// (triangles when mesh_type is 3: num_params only); the text ends with the
// polyline count 77 to show where reading stopped. `before` runs on the
// cleared state just before reading.
// Returns what the reader wrote to the console.
std::string read_settings(const std::string& text, int npx = 3, int npy = 2, int mesh_type = 4,
                          void (*before)() = nullptr) {
  // Successive readings share one global Run, so the clearing comes first and the mesh fields are
  // set after it, where it cannot undo them.
  clear_mesh_state();
  settings.job_type = 1;
  settings.mesh_type = mesh_type;
  mesh.nodes_per_element = mesh_type == 3 ? 3 : 4;
  mesh.npx = npx;
  mesh.npy = npy;
  mesh.num_params = npx * npy;
  // Called after the grid fields, so it can replace them: the triangle case passes a 0 x 0 grid,
  // which gives num_params 0, and sets 9 here.
  if (before) before();
  open_control_text(text + "77\n");
  testing::internal::CaptureStdout();
  read_inverse_settings(settings, files, mesh);
  std::string said = testing::internal::GetCapturedStdout();
  // A reader that takes one record too many swallows the 77, and one that takes too few leaves a
  // settings record in its place; both fail here.
  EXPECT_EQ(next_control_int(), 77) << text;
  return said;
}

// In order: data_type and reg_mode; tolerance, max_iterations, error_mod and alpha_aniso; last the
// error model, whose second value is b_wgt.
const std::string common_records = "0 0\n1 5 0 1\n0 0.05 0.1 1e6\n";

TEST(InverseSettings, FlagsOfEachType) {
  struct Case {
    int type;
    bool regularised, quadratic, qualitative, blocked;
    std::string records;
  };
  // Type 3 has two records of its own in place of the common three. Type 4 adds label records
  // after them: two lines of three for the default 3 x 2 patches.
  for (const Case& c : {Case{0, false, false, false, false, common_records},
                        Case{1, true, false, false, false, common_records},
                        Case{2, true, true, false, false, common_records},
                        Case{3, false, false, true, false, "1\n0.5 500\n"},
                        Case{4, true, false, false, true, common_records + "1 1 1\n2 2 2\n"}}) {
    read_settings(std::to_string(c.type) + "\n" + c.records);
    EXPECT_EQ(settings.inverse_type, c.type);
    EXPECT_EQ(settings.regularised, c.regularised) << "type " << c.type;
    EXPECT_EQ(settings.quadratic, c.quadratic) << "type " << c.type;
    EXPECT_EQ(settings.qualitative, c.qualitative) << "type " << c.type;
    EXPECT_EQ(settings.blocked, c.blocked) << "type " << c.type;
  }
}

TEST(InverseSettings, FixedValuesAreSetAtStartAndNoReaderChangesThem) {
  // 1e11, ten trials, steps down to 1/512 (1/1024 is below 0.001), 1 %.
  for (const std::string& records :
       {std::string("1\n") + common_records, std::string("3\n1\n0.5 500\n"),
        std::string("4\n") + common_records + "1 1 1\n2 2 2\n"}) {
    // The parameter's type picks the overload without arguments, which fills the test run's
    // settings after the clearing and before the reader starts.
    read_settings(records, 3, 2, 4, set_fixed_inverse_values);
    EXPECT_EQ(settings.alpha_max, 1e11) << records;
    EXPECT_EQ(settings.num_alpha, 10) << records;
    EXPECT_EQ(settings.min_step, 0.001) << records;
    EXPECT_EQ(settings.improvement_threshold, 1.0) << records;
  }
}

TEST(InverseSettings, QualitativeTypeReadsThreeRecordsAndFixesTheErrorModel) {
  // The text holds no data type or error model, so log_data, a_wgt and b_wgt must come out right
  // without being read.
  read_settings("3\n1  comment\n0.5 500\n");
  EXPECT_EQ(settings.qual_mode, 1);
  EXPECT_EQ(settings.rho_min, 0.5);
  EXPECT_EQ(settings.rho_max, 500.0);
  EXPECT_FALSE(settings.log_data);
  EXPECT_EQ(settings.a_wgt, 0.0);
  EXPECT_EQ(settings.b_wgt, 1.0);
  read_settings("3\n2\n1 1\n");  // equal bounds pass: no check for this type
  // The stored mode is not always the number read: 1 stays 1, but 2 becomes 0.
  EXPECT_EQ(settings.qual_mode, 0);
}

TEST(InverseSettings, DataAndRegularisationModes) {
  struct Case {
    const char* label;
    std::string records;
    int data_type;
    bool log_data, joint, difference;
    double alpha_s;
  };
  // The two cases with reg_mode 1 take alpha_s as a fifth value after alpha_aniso; where the
  // record ends after four, the reader goes on to the next line. With reg_mode 0 the 0.7 is left
  // unread and alpha_s is 0.
  for (const Case& c : {
           Case{"log data, normal", "1 0\n1 5 0 1 0.7\n0 0.05 0.1 1e6\n", 1, true, false, false, 0},
           Case{"joint reads alpha_s", "1 1\n1 5 0 1 0.7\n0 0.05 0.1 1e6\n", 1, true, true, false,
                0.7},
           Case{"joint alpha_s on the next line", "0 1\n1 5 0 1\n0.7\n0 0.05 0.1 1e6\n", 0, false,
                true, false, 0.7},
           Case{"difference forces true data", "1 2\n1 5 0 1\n0 0.05 0.1 1e6\n", 0, false, false,
                true, 0},
       }) {
    read_settings("1\n" + c.records);
    EXPECT_EQ(settings.data_type, c.data_type) << c.label;
    EXPECT_EQ(settings.log_data, c.log_data) << c.label;
    EXPECT_EQ(settings.joint, c.joint) << c.label;
    EXPECT_EQ(settings.difference, c.difference) << c.label;
    EXPECT_EQ(settings.alpha_s, c.alpha_s) << c.label;
  }
}

TEST(InverseSettings, TheBlockyTypeIsTheLinearFilterReweighted) {
  std::string said = read_settings("5\n" + common_records);
  EXPECT_TRUE(settings.regularised && settings.blocky);
  EXPECT_FALSE(settings.quadratic || settings.qualitative || settings.blocked);
  EXPECT_EQ(settings.roughness_width, 5);
  EXPECT_NE(said.find(" >> R e g u l a r i s e d   T y p e <<\n"
                      " >> B l o c k y   ( L 1 )   F i l t e r <<\n"),
            std::string::npos)
      << said;
  read_settings("1\n" + common_records);
  EXPECT_FALSE(settings.blocky);
}

TEST(InverseSettings, DifferenceModeSaysWhenItOverridesDataType) {
  // Log data asked for with reg_mode 2: true data, and a line saying why;
  // true data asked for: no such line.
  const std::string rest = "\n1 5 0 1\n0 0.05 0.1 1e6\n";
  std::string said = read_settings("1\n1 2" + rest);
  EXPECT_NE(said.find(" >> T r u e - D a t a   I n v e r s i o n <<\n"
                      "    data_type 1 not used: differences (reg_mode 2) change sign and are "
                      "inverted as true data\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(read_settings("1\n0 2" + rest).find("data_type"), std::string::npos);
}

TEST(InverseSettings, IterationAndErrorModelValues) {
  // error_mod 2 switches modify_weights on, and the two leading zeros of the last record switch
  // weights_from_data on; the next reading has error_mod 0 and a b_wgt of 0.05, and both are off.
  read_settings("1\n0 0\n1.5 12 2 0.25\n0 0 0.1 1e6\n");
  EXPECT_EQ(settings.tolerance, 1.5);
  EXPECT_EQ(settings.max_iterations, 12);
  EXPECT_EQ(settings.error_mod, 2);
  EXPECT_TRUE(settings.modify_weights);
  EXPECT_EQ(settings.alpha_aniso, 0.25);
  EXPECT_TRUE(settings.weights_from_data);
  read_settings("1\n0 0\n1 12 0 1\n0 0.05 0.1 1e6\n");
  EXPECT_FALSE(settings.modify_weights);
  EXPECT_FALSE(settings.weights_from_data);
  EXPECT_EQ(settings.b_wgt, 0.05);
  // The limits themselves are accepted: alpha_aniso 1e6, alpha_s 0.
  read_settings("1\n0 1\n1 12 0 1e6 0\n0 0.05 0.1 1e6\n");
  EXPECT_EQ(settings.alpha_aniso, 1e6);
  EXPECT_EQ(settings.alpha_s, 0.0);
}

TEST(InverseSettings, DifferenceFlagIsClearedOnEntry) {
  // The lambda raises both flags after the clearing, so it is the reader that has to put them down
  // for reg_mode 0.
  read_settings("1\n0 0\n1 5 0 1\n0 0.05 0.1 1e6\n", 3, 2, 4, [] {
    settings.difference = true;
    settings.joint = true;
  });
  EXPECT_FALSE(settings.difference);
  EXPECT_FALSE(settings.joint);
}

TEST(InverseSettings, BlockLabelsAreReadOnePatchRowPerRecord) {
  // 3 x 2 patches: record 1 holds parameters 1, 3, 5; record 2 holds 2, 4, 6.
  read_settings("4\n" + common_records + "11 13 15\n12, 14, 16  comment\n");
  // Parameters count down the columns: number = (column - 1) * npy + row. The third label of
  // record 2, 16, goes to (3 - 1) * 2 + 2 = 6.
  for (int p = 1; p <= 6; ++p) EXPECT_EQ(settings.param_block[p], 10.0 + p) << "parameter " << p;
}

TEST(InverseSettings, OtherTypesLabelEveryParameterOne) {
  read_settings("1\n" + common_records, 4, 5);
  for (int p = 1; p <= 20; ++p) EXPECT_EQ(settings.param_block[p], 1.0) << p;
  // 4 x 5 patches give 20 parameters; the entry after them must stay zero, so the fill may not run
  // past the last one.
  EXPECT_EQ(settings.param_block[21], 0.0);
  // Triangles: all num_params parameters.
  read_settings("2\n" + common_records, 0, 0, 3, [] { mesh.num_params = 9; });
  // With npx and npy at 0, the nine labels can only come from num_params.
  for (int p = 1; p <= 9; ++p) EXPECT_EQ(settings.param_block[p], 1.0) << p;
}

}  // namespace
