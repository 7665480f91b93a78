// Start values and the element-to-parameter map of grid patches.
#include <gtest/gtest.h>

#include <cmath>

#include "control_input.h"
#include "mesh/mesh.h"

namespace {

// A flat grid of nx x ny nodes read from a type-4 record set, then the
// region and patch sections given in `sections`.
void read_grid_sections(int job_type, int nx, int ny, const std::string& sections) {
  clear_mesh_state();
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  settings.job_type = job_type;
  std::string grid = std::to_string(nx) + " " + std::to_string(ny) + "\n";
  for (int i = 0; i < nx; ++i) grid += std::to_string(i) + " ";
  grid += "\n" + std::to_string(nx) + "*0\n";
  for (int j = 0; j < ny; ++j) grid += std::to_string(j) + " ";
  open_control_text(grid + "\n" + sections);
  build_grid_mesh(settings, files, mesh);
  read_regions_and_parameters(settings, files, mesh, models, mesh_scratch);
}

int element(int c, int r) { return (c - 1) * (mesh.numnp_y - 1) + r; }

TEST(Regions, LaterRegionsOverwriteEarlierOnesAndUncoveredElementsKeepZero) {
  read_grid_sections(0, 4, 3, "3\n1 4 100\n3 5 10\n6 5 1000  elem2 < elem1 sets nothing\n8\n");
  const double expected[7] = {0, -std::log(100.0), -std::log(100.0), -std::log(10.0),
                              -std::log(10.0), -std::log(10.0), 0.0};
  for (int e = 1; e <= 6; ++e) EXPECT_DOUBLE_EQ(mesh.log_cond[e], expected[e]) << "element " << e;
  EXPECT_EQ(mesh.num_params, 0);  // forward mode: no parameters
  EXPECT_EQ(next_control_int(), 8);  // exactly the region records were read
}

TEST(Regions, OneRegionOverTheWholeMesh) {
  read_grid_sections(0, 4, 3, "1\n1 6 100\n");
  for (int e = 1; e <= 6; ++e) EXPECT_NEAR(mesh.log_cond[e], -4.60517, 1e-5);
}

TEST(Regions, StartFileGivesOneResistivityPerElement) {
  // The start file is one of the run's inputs, given here as text.
  const std::string rho_dat = "0 0 1\n0 0 2.5\n0 0 10, a comment\n0.5 9 1e3\n7 7 4\n7 7 5\n";
  const InputText inputs[] = {{"rho.dat", rho_dat.data(), rho_dat.size()}};
  files.input_texts = inputs;
  files.num_input_texts = 1;
  read_grid_sections(0, 4, 3, "0\nrho.dat\n7\n");
  files.input_texts = nullptr;
  files.num_input_texts = 0;
  const double rho[7] = {0, 1, 2.5, 10, 1e3, 4, 5};
  for (int e = 1; e <= 6; ++e) EXPECT_DOUBLE_EQ(mesh.log_cond[e], -std::log(rho[e])) << e;
  EXPECT_EQ(next_control_int(), 7);  // the record after the file name
}

TEST(Patches, UniformPatchesNumberColumnMajor) {
  // 11 x 6 nodes, patches of 2 x 1 elements: npx 5, npy 5, element (3, 4) -> 9.
  read_grid_sections(1, 11, 6, "1\n1 50 20\n2 1\n");
  EXPECT_EQ(mesh.npx, 5);
  EXPECT_EQ(mesh.npy, 5);
  EXPECT_EQ(mesh.num_params, 25);
  EXPECT_EQ(element(3, 4), 14);
  EXPECT_EQ(mesh.elem_param[14], 9);
  for (int c = 1; c <= 10; ++c)
    for (int r = 1; r <= 5; ++r)
      EXPECT_EQ(mesh.elem_param[element(c, r)], 5 * ((c - 1) / 2) + r) << c << "," << r;
  for (int p = 1; p <= 25; ++p) EXPECT_DOUBLE_EQ(models.start_model[p], -std::log(20.0));
}

TEST(Patches, ExplicitPatchesLeaveUncoveredElementsOut) {
  // 10 x 8 nodes; columns 2-4 and 5-7, rows 1-2 and 3-4 carry parameters 1-4.
  read_grid_sections(1, 10, 8, "1\n1 63 50\n0 0\n2 2\n2 3 3\n1 2 2\n");
  EXPECT_EQ(mesh.num_params, 4);
  for (int c = 1; c <= 9; ++c)
    for (int r = 1; r <= 7; ++r) {
      int i = (c >= 2 && c <= 4) ? 1 : (c >= 5 && c <= 7) ? 2 : 0;
      int j = (r <= 2) ? 1 : (r <= 4) ? 2 : 0;
      int expected = (i > 0 && j > 0) ? (i - 1) * 2 + j : 0;
      EXPECT_EQ(mesh.elem_param[element(c, r)], expected) << c << "," << r;
    }
}

TEST(Patches, ZeroWidthPatchStillUsesItsParameterNumbers) {
  // Three x patches, the middle one of width 0: columns go to patches 1 and 3.
  read_grid_sections(1, 5, 3, "1\n1 8 50\n0 0\n3 1\n1 2 0 2\n1 2\n");
  EXPECT_EQ(mesh.num_params, 3);
  const int expected[5] = {0, 1, 1, 3, 3};
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 2; ++r) EXPECT_EQ(mesh.elem_param[element(c, r)], expected[c]);
}

TEST(Patches, APatchWhoseStartValuesVaryStartsFromTheirLogMeanAndSaysSo) {
  // Three elements of 10 ohm-m and one of 1000 in one patch: the geometric
  // mean 10^1.5, not the last element's 1000; a uniform patch keeps its
  // value exactly. Only the varying patch is counted in the warning.
  testing::internal::CaptureStdout();
  read_grid_sections(1, 3, 3, "2\n1 3 10\n4 4 1000\n2 2\n");
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(mesh.num_params, 1);
  EXPECT_NEAR(models.start_model[1], -1.5 * std::log(10.0), 1e-14);
  EXPECT_NE(said.find(" WARNING: start resistivities vary inside 1 parameter\n"), std::string::npos)
      << said;
  testing::internal::CaptureStdout();
  read_grid_sections(1, 5, 3, "2\n1 4 10\n5 8 1000\n2 2\n");
  said = testing::internal::GetCapturedStdout();
  ASSERT_EQ(mesh.num_params, 2);
  EXPECT_EQ(models.start_model[1], -std::log(10.0));
  EXPECT_EQ(models.start_model[2], -std::log(1000.0));
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
}

TEST(Patches, TriangleParametersComeFromTheMeshWithGaps) {
  clear_mesh_state();
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
  settings.job_type = 1;
  mesh.numel = 3;
  mesh.elem_param[1] = 4;
  mesh.elem_param[2] = 0;
  mesh.elem_param[3] = 2;
  open_control_text("2\n1 2 10\n3 3 100\n5\n");
  read_regions_and_parameters(settings, files, mesh, models, mesh_scratch);
  EXPECT_EQ(mesh.num_params, 4);
  EXPECT_DOUBLE_EQ(models.start_model[4], -std::log(10.0));
  EXPECT_DOUBLE_EQ(models.start_model[2], -std::log(100.0));
  EXPECT_EQ(models.start_model[1], 0.0);  // no element
  EXPECT_EQ(next_control_int(), 5);        // nothing read from the control file
}

}  // namespace
