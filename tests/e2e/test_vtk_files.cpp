// Every VTK file a real run writes loads in VTK's own legacy reader, with
// the points and cells of the output region worked out from the control
// file, and the matching table has a line per cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Prints "<kind> points cells" and "scalar <name> <count>" per array, and
// "error" when VTK reported anything.
const char* describe_script = R"(
import sys, vtk
out = vtk.vtkFileOutputWindow()
out.SetFileName(sys.argv[2])
vtk.vtkOutputWindow.SetInstance(out)
r = vtk.vtkDataSetReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
print(g.GetClassName(), g.GetNumberOfPoints(), g.GetNumberOfCells())
cd = g.GetCellData()
for a in range(cd.GetNumberOfArrays()):
    print("scalar", cd.GetArray(a).GetName(), cd.GetArray(a).GetNumberOfTuples())
)";

std::string describe(const RunFolder& dir, const std::string& name) {
  dir.write("describe.py", describe_script);
  std::string cmd = "/usr/bin/python3 '" + dir.path + "/describe.py' '" + dir.path + "/" + name +
                    "' '" + dir.path + "/vtk_messages.txt' 2>&1";
  std::string text = run_command(cmd);
  std::string messages = dir.read("vtk_messages.txt");
  if (!messages.empty()) text += "error " + messages;
  return text;
}

void run_example(const RunFolder& dir, const std::string& example, int res_calc) {
  for (const auto& entry : fs::directory_iterator(fixture("../../examples/" + example)))
    if (entry.path().filename() != "README.md")
      dir.copy_in(entry.path().string(), entry.path().filename().string());
  if (res_calc) {
    // The job record's last value is res_calc.
    std::string control = replaced(dir.read("Tovik.in"), "\n1 4 3.0 0 0 ",
                                   "\n1 4 3.0 0 " + std::to_string(res_calc) + " ");
    if (res_calc == 2) {
      // Coarser parameters keep the resolution (one solve per parameter)
      // quick. They cannot fit the block within its errors: a looser
      // target still gives the converged ending that the resolution follows.
      control = replaced(control, "\n2 1 ", "\n6 1 ");
      control = replaced(control, "\n1.0 8 0 1.0", "\n3.5 8 0 1.0");
    }
    dir.write("Tovik.in", control);
  }
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << example << "\n" << r.console;
}

// Both examples share one grid (Tovik.in: 79 node columns, 24 node rows)
// and one output region, x from -2 to 33 m and depths 0 to 8 m. The cells
// whose centres lie inside are those of the 66 columns between the node
// columns at x = -2.08 and 33.08 m and of the 16 rows above the node row
// at 8.5 m depth: 66 x 16 cells on 67 x 17 nodes.
const long region_cells = 66 * 16;
const long region_points = 67 * 17;

// What a grid file of the output region with the given cell scalars reads as.
std::string region_grid_description(const std::vector<std::string>& scalars) {
  std::string expected = "vtkUnstructuredGrid " + std::to_string(region_points) + " " +
                         std::to_string(region_cells) + "\n";
  for (const std::string& name : scalars)
    expected += "scalar " + name + " " + std::to_string(region_cells) + "\n";
  return expected;
}

TEST(VtkFiles, ForwardRunFilesLoadInVtksReader) {
  RunFolder dir;
  run_example(dir, "forward_line", 0);
  EXPECT_EQ(describe(dir, "electrodes.vtk"), "vtkPolyData 32 32\n");
  EXPECT_EQ(describe(dir, "forward_model.vtk"),
            region_grid_description({"Resistivity(Ohm-m)", "Resistivity(log10)"}));
  EXPECT_EQ(lines_of(dir.read("forward_model.dat")).size(), (size_t)region_cells);
}

struct AppraisalCase {
  int res_calc;
  const char* scalar;
  const char* table;
};

void PrintTo(const AppraisalCase& c, std::ostream* os) { *os << "res_calc " << c.res_calc; }

class VtkAppraisal : public ::testing::TestWithParam<AppraisalCase> {};

TEST_P(VtkAppraisal, InversionModelAndAppraisalLoadInVtksReader) {
  const AppraisalCase& c = GetParam();
  RunFolder dir;
  run_example(dir, "inversion_line", c.res_calc);
  EXPECT_EQ(lines_of(dir.read("f001_res.dat")).size(), (size_t)region_cells);
  EXPECT_EQ(lines_of(dir.read(c.table)).size(), (size_t)region_cells);
  EXPECT_EQ(describe(dir, "f001_res.vtk"),
            region_grid_description({"Resistivity(Ohm-m)", "Resistivity(log10)", c.scalar}));
}

INSTANTIATE_TEST_SUITE_P(VtkFiles, VtkAppraisal,
                         ::testing::Values(AppraisalCase{1, "Sensitivity(log10)", "f001_sen.dat"},
                                           AppraisalCase{2, "Resolution(log10)", "f001_rad.dat"}),
                         [](const ::testing::TestParamInfo<AppraisalCase>& info) {
                           return std::string(info.param.res_calc == 1 ? "Sensitivity"
                                                                       : "Resolution");
                         });

}  // namespace
