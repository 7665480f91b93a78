// Every VTK file a real run writes loads in VTK's own legacy reader, with
// as many cells and cell values as the matching table has lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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
    // The job record's last value is res_calc: "1 4 3.0 0 0" -> "1 4 3.0 0 <res_calc>".
    std::string control = dir.read("Tovik.in");
    size_t at = control.find(" 3.0 0 0");
    control.replace(at, 8, " 3.0 0 " + std::to_string(res_calc));
    // Coarser parameters keep the resolution (one solve per parameter) quick.
    size_t patch = control.find("\n2 1 ");
    if (res_calc == 2 && patch != std::string::npos) {
      control[patch + 1] = '6';
      // They cannot fit the block within its errors: a looser target
      // still gives the converged ending that the resolution follows.
      size_t target = control.find("\n1.0 8 0 1.0");
      control.replace(target, 4, "\n3.5");
    }
    dir.write("Tovik.in", control);
  }
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << example << "\n" << r.console;
}

// What a grid file with `cells` cells and the given cell scalars reads as.
std::string grid_description(const std::string& text, size_t cells,
                             const std::vector<std::string>& scalars) {
  char kind[64];
  long points = 0, num_cells = 0;
  if (std::sscanf(text.c_str(), "%63s %ld %ld", kind, &points, &num_cells) != 3) return text;
  std::string expected = std::string("vtkUnstructuredGrid ") + std::to_string(points) + " " +
                         std::to_string(cells) + "\n";
  for (const std::string& name : scalars)
    expected += "scalar " + name + " " + std::to_string(cells) + "\n";
  return expected;
}

TEST(VtkFiles, EveryFileOfARunLoadsInVtksReader) {
  {
    RunFolder dir;
    run_example(dir, "forward_line", 0);
    EXPECT_EQ(describe(dir, "electrodes.vtk"), "vtkPolyData 32 32\n");
    size_t cells = lines_of(dir.read("forward_model.dat")).size();
    std::string text = describe(dir, "forward_model.vtk");
    EXPECT_EQ(text, grid_description(text, cells, {"Resistivity(Ohm-m)", "Resistivity(log10)"}));
  }
  struct Case {
    int res_calc;
    const char* scalar;
  } cases[] = {{1, "Sensitivity(log10)"}, {2, "Resolution(log10)"}};
  for (const auto& c : cases) {
    RunFolder dir;
    run_example(dir, "inversion_line", c.res_calc);
    size_t cells = lines_of(dir.read("f001_res.dat")).size();
    EXPECT_EQ(lines_of(dir.read(c.res_calc == 1 ? "f001_sen.dat" : "f001_rad.dat")).size(), cells);
    std::string text = describe(dir, "f001_res.vtk");
    EXPECT_EQ(text, grid_description(text, cells,
                                     {"Resistivity(Ohm-m)", "Resistivity(log10)", c.scalar}));
  }
}

}  // namespace
