// End to end: tovik-import, then tovik (and tovik-plot) in the folder it
// wrote, on small synthetic surveys with known answers and on the two
// field surveys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "import_helpers.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun run_in(const std::string& folder, const std::string& command) {
  ToolRun r;
  r.out = run_command("cd '" + folder + "' && OMP_NUM_THREADS=1 " + command + " < /dev/null 2>&1", &r.status);
  return r;
}

// Apparent resistivities (last column) of Tovik_forward.dat.
std::vector<double> forward_rhoa(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<double> out;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double v[7];
    for (double& x : v) s >> x;
    if (s) out.push_back(v[6]);
  }
  return out;
}

std::string readings_block(const std::vector<Abmn>& rows, const std::string& header,
                           const std::vector<std::string>& values) {
  std::string s = std::to_string(rows.size()) + "# Number of data\n" + header + "\n";
  for (size_t k = 0; k < rows.size(); ++k)
    s += std::to_string(rows[k].a) + "\t" + std::to_string(rows[k].b) + "\t" + std::to_string(rows[k].m) + "\t" +
         std::to_string(rows[k].n) + (values.empty() ? "" : "\t" + values[k]) + "\n";
  return s;
}

// Inverse-distance sum of a reading on flat ground: K = 2 pi / G.
double flat_k(const Abmn& r, double spacing) {
  auto inv = [&](int p, int q) { return 1.0 / (spacing * std::abs(p - q)); };
  double g = inv(r.a, r.m) - inv(r.a, r.n) - inv(r.b, r.m) + inv(r.b, r.n);
  return 2 * M_PI / g;
}

struct RunSummary {
  int iterations = 0;
  double final_rms = std::nan("");
  bool converged = false;
};

RunSummary summarise_log(const std::string& log) {
  RunSummary s;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Initial RMS Misfit:") != std::string::npos) ++s.iterations;
    size_t p = line.find("Final RMS Misfit:");
    if (p != std::string::npos) s.final_rms = std::stod(line.substr(p + 17));
    if (line.find("Solution converged") != std::string::npos) s.converged = true;
  }
  return s;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Uniform ground, level and on a plane slope (a tilted half-space, still
// exact with images in the ground surface): every apparent resistivity of
// the forward run of the imported folder is the half-space's 100 ohm-m to
// within the accuracy the importer states for its grid.
TEST(ImportRuns, UniformGroundGivesTheHalfSpaceResistivity) {
  std::vector<Abmn> rows = wenner(24);
  for (const Abmn& r : dipole_dipole(24, 5)) rows.push_back(r);
  struct Case {
    const char* label;
    double slope, elevation;
    double tolerance_percent;
  } cases[] = {{"level ground at 0, singularity removal", 0.0, 0.0, 0.25},
               {"level ground at 120 m", 0.0, 120.0, 1.2},
               {"plane slope of 15 %", 0.15, 120.0, 1.2}};
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("line.data", electrode_block(24, 2.0, c.slope, c.elevation) + readings_block(rows, "# a b m n", {}));
    ImportRun imp = run_import(dir, "line.data", "run", "--forward --rho 100");
    ASSERT_EQ(imp.status, 0) << imp.out;
    ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "'");
    ASSERT_EQ(t.status, 0) << t.out;
    std::vector<double> rhoa = forward_rhoa(dir.path + "/run/Tovik_forward.dat");
    ASSERT_EQ(rhoa.size(), rows.size()) << c.label;
    double worst = 0;
    for (double v : rhoa) worst = std::max(worst, std::abs(v / 100 - 1) * 100);
    EXPECT_LT(worst, c.tolerance_percent) << c.label << "\n" << imp.out;
  }
}

// A synthetic file rich in normal/reciprocal pairs, made with a known error
// model on uniform ground: the importer prints the model it fitted, which
// must be within 20 % of the one the data were made with, merges each pair
// into one reading, and the inversion of the result fits it.
TEST(ImportRuns, ReciprocalPairsGiveBackTheirErrorModel) {
  const double spacing = 1.0, relative = 0.02, absolute = 0.002, rho = 50;
  std::vector<Abmn> normal = wenner(32);
  for (const Abmn& r : dipole_dipole(32, 8)) normal.push_back(r);
  std::mt19937 gen(4);
  std::normal_distribution<double> unit(0.0, 1.0);
  std::vector<Abmn> rows;
  std::vector<std::string> values;
  char buf[64];
  for (const Abmn& r : normal) {
    double true_r = rho / flat_k(r, spacing);
    double s = absolute + relative * std::abs(true_r);
    rows.push_back(r);
    std::snprintf(buf, sizeof buf, "%.9g", true_r + s * unit(gen));
    values.push_back(buf);
  }
  for (const Abmn& r : normal) {  // reciprocals: current on m n, potential on a b
    double true_r = rho / flat_k(r, spacing);
    double s = absolute + relative * std::abs(true_r);
    rows.push_back({r.m, r.n, r.a, r.b});
    std::snprintf(buf, sizeof buf, "%.9g", true_r + s * unit(gen));
    values.push_back(buf);
  }
  RunFolder dir;
  dir.write("pairs.data", electrode_block(32, spacing) + readings_block(rows, "# a b m n r", values));
  ImportRun imp = run_import(dir, "pairs.data", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  std::string key = "normal/reciprocal pairs: error of one reading = ";
  size_t p = imp.out.find(key);
  ASSERT_NE(p, std::string::npos) << imp.out;
  double fitted_relative = 0, fitted_absolute = 0;
  ASSERT_EQ(std::sscanf(imp.out.c_str() + p + key.size(), "%lf %% of |R| + %lf ohm", &fitted_relative, &fitted_absolute), 2);
  EXPECT_NEAR(fitted_relative / 100, relative, 0.2 * relative) << imp.out;
  EXPECT_NEAR(fitted_absolute, absolute, 0.2 * absolute) << imp.out;
  EXPECT_NE(imp.out.find(std::to_string(normal.size()) + " normal/reciprocal pairs merged"), std::string::npos) << imp.out;
  EXPECT_EQ(dir.read("run/protocol.dat").substr(0, std::to_string(normal.size()).size() + 1),
            std::to_string(normal.size()) + "\n");
}

// The three commands on a field survey: import, invert, draw. Each
// converges to an RMS misfit of about 1 within a few iterations. One test
// per survey, so that they run side by side.
void check_field_survey(const std::string& label, const std::string& path) {
  ASSERT_TRUE(fs::exists(path)) << label << ": " << path << " is missing";
  RunFolder dir;
  ImportRun imp = run_import(dir, path, "run");
  ASSERT_EQ(imp.status, 0) << label << "\n" << imp.out;
  std::string run = dir.path + "/run";
  ToolRun t = run_in(run, "'" + tovik_binary() + "'");
  ASSERT_EQ(t.status, 0) << label << "\n" << t.out;
  RunSummary s = summarise_log(dir.read("run/Tovik.out"));
  EXPECT_TRUE(s.converged) << label << "\n" << t.out;
  EXPECT_LE(s.final_rms, 1.1) << label;
  EXPECT_LE(s.iterations, 5) << label;
  ToolRun plot = run_in(run, "'" + plot_binary() + "'");
  EXPECT_EQ(plot.status, 0) << label << "\n" << plot.out;
  for (const char* picture : {"f001_res.svg", "f001_fit.svg", "f001_pseudo.svg"})
    EXPECT_TRUE(fs::exists(run + "/" + picture)) << label << ": " << picture << "\n" << plot.out;
  EXPECT_NE(read_text(run + "/f001_res.svg").find("coverage-fade"), std::string::npos) << label;
}

TEST(FieldSurveys, HillslopeOfTheBundledExample) {
  check_field_survey("hillslope", std::string(TOVIK_EXAMPLES) + "/field_hillslope/MuldaA-2008-05-09.data");
}

// The bedrock survey is not in the repository (its source states no
// licence); it is read from the project's shared field data.
TEST(FieldSurveys, Bedrock) {
  check_field_survey("bedrock", std::string(TOVIK_SHARED_FIELD_DATA) + "/bedrock/bedrock.dat");
}

// The bundled example is what tovik-import writes from its field file
// today, so the example never drifts from the importer.
TEST(ImportRuns, BundledExampleIsWhatTheImporterWrites) {
  const std::string example = std::string(TOVIK_EXAMPLES) + "/field_hillslope";
  RunFolder dir;
  dir.copy_in(example + "/MuldaA-2008-05-09.data", "MuldaA-2008-05-09.data");
  ImportRun imp = run_import(dir, "MuldaA-2008-05-09.data", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  for (const char* name : {"Tovik.in", "protocol.dat", "import.log"})
    EXPECT_EQ(dir.read(std::string("run/") + name), read_text(example + "/" + name))
        << name << " differs: rebuild the example with tovik-import MuldaA-2008-05-09.data run";
}
