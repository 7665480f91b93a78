// A field file of pole readings through tovik-import and tovik: a line of
// 16 electrodes 1 m apart over uniform 100 ohm-m, pole-dipole readings
// (b = 0, the remote electrode of the unified format) with the half-space's
// resistances R = rho / (2 pi) (1/AM - 1/AN), and pole-pole readings
// (b = n = 0), R = rho / (2 pi AM).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "import_helpers.h"
#include "support/test_support.h"

namespace {

const double rho = 100.0;

std::string pole_field_file(int& num_pole_dipole, int& num_pole_pole) {
  std::string s;
  char buf[128];
  std::vector<std::string> rows;
  for (int n = 1; n <= 4; ++n)
    for (int a = 1; a + n + 1 <= 16; ++a) {  // the pole left of its dipole
      double r = rho / (2 * M_PI) * (1.0 / n - 1.0 / (n + 1));
      std::snprintf(buf, sizeof buf, "%d 0 %d %d %.9g\n", a, a + n, a + n + 1, r);
      rows.push_back(buf);
    }
  num_pole_dipole = (int)rows.size();
  for (int am = 1; am <= 3; ++am) {
    std::snprintf(buf, sizeof buf, "%d 0 %d 0 %.9g\n", 8, 8 + am, rho / (2 * M_PI * am));
    rows.push_back(buf);
  }
  num_pole_pole = 3;
  s = electrode_block(16, 1.0) + std::to_string(rows.size()) + "# Number of data\n# a b m n r\n";
  for (const std::string& r : rows) s += r;
  return s;
}

// The rows of a table behind its first line (a count or a header).
std::vector<std::vector<std::string>> rows_after_first(const std::string& text) {
  std::vector<std::vector<std::string>> rows = table_rows(text);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// An inversion folder keeps the pole-dipole readings (electrode 0 in
// protocol.dat) and drops the pole-pole ones, which an inversion cannot
// model (no singularity removal on the importer's grids); tovik's start
// model, the uniform 100 ohm-m of the data, then fits them at once.
TEST(PoleImport, InversionFolderKeepsPoleDipoleReadingsAndFitsThem) {
  RunFolder dir;
  int num_pd = 0, num_pp = 0;
  dir.write("poles.txt", pole_field_file(num_pd, num_pp));
  ImportRun imp = run_import(dir, "poles.txt", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_NE(imp.out.find("Readings kept   " + std::to_string(num_pd) + " of " + std::to_string(num_pd + num_pp)),
            std::string::npos)
      << imp.out;
  EXPECT_NE(imp.out.find(std::to_string(num_pp) + " electrode at infinity"), std::string::npos) << imp.out;
  // protocol.dat: P+ P- C+ C- = m n a 0
  auto protocol = rows_after_first(dir.read("run/protocol.dat"));
  ASSERT_EQ((int)protocol.size(), num_pd);
  for (const auto& r : protocol) EXPECT_EQ(r[4], "0") << "C- is the remote electrode";
  // import_readings.dat: every reading, the pole-pole ones dropped as remote
  auto table = table_rows(dir.read("run/import_readings.dat"));
  ASSERT_EQ((int)table.size(), num_pd + num_pp);
  for (int i = 0; i < num_pd + num_pp; ++i) {
    EXPECT_EQ(table[i][16], i < num_pd ? "kept" : "remote") << "reading " << i + 1;
    if (i < num_pd) {
      EXPECT_NEAR(std::stod(table[i][14]), rho, 1e-3 * rho) << "rhoa of reading " << i + 1;
    }
  }
  int status = 0;
  std::string out = run_command("cd '" + dir.path + "/run' && OMP_NUM_THREADS=1 '" + tovik_binary() +
                                    "' < /dev/null 2>&1",
                                &status);
  // The start model is the truth: its misfit is the importer grid's
  // modelling error over the 3 % errors the importer assumed, and the
  // dataset is refused at once; a run with no result is no success.
  ASSERT_EQ(status, 1) << out;
  ASSERT_NE(out.find(" FATAL: no dataset gave results"), std::string::npos) << out;
  size_t p = out.find("Initial RMS Misfit:");
  ASSERT_NE(p, std::string::npos) << out;
  EXPECT_LT(std::atof(out.c_str() + p + 19), 0.2) << out;
  EXPECT_NE(out.find("Initial RMS shows solution"), std::string::npos) << out;
}

// A forward folder on level ground uses singularity removal, so it keeps
// the pole-pole readings too, and tovik's synthetic data read 100 ohm-m.
TEST(PoleImport, ForwardFolderKeepsPolePoleReadings) {
  RunFolder dir;
  int num_pd = 0, num_pp = 0;
  dir.write("poles.txt", pole_field_file(num_pd, num_pp));
  ImportRun imp = run_import(dir, "poles.txt", "run", "--forward --rho 100");
  ASSERT_EQ(imp.status, 0) << imp.out;
  auto protocol = rows_after_first(dir.read("run/protocol.dat"));
  ASSERT_EQ((int)protocol.size(), num_pd + num_pp);
  int status = 0;
  std::string out = run_command("cd '" + dir.path + "/run' && OMP_NUM_THREADS=1 '" + tovik_binary() +
                                    "' < /dev/null 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << out;
  auto data = rows_after_first(dir.read("run/Tovik_forward.dat"));
  ASSERT_EQ((int)data.size(), num_pd + num_pp);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_NEAR(std::stod(data[i][6]), rho, 1.0) << "reading " << i + 1;
}

}  // namespace
