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
// within the accuracy the importer prints for its grid: with singularity
// removal (on by default on all plane ground) and without it (as in every
// inversion, and on ground that is not plane).
TEST(ImportRuns, UniformGroundGivesTheHalfSpaceResistivity) {
  std::vector<Abmn> rows = wenner(24);
  for (const Abmn& r : dipole_dipole(24, 5)) rows.push_back(r);
  struct Case {
    const char* label;
    double slope, elevation;
    const char* options;
    const char* removal;
  } cases[] = {{"level ground at 0", 0.0, 0.0, "", "singularity removal on"},
               {"level ground at 120 m", 0.0, 120.0, "", "singularity removal on"},
               {"plane slope of 15 % at 120 m", 0.15, 120.0, "", "singularity removal on"},
               {"level ground at 0, the default grid of an inversion", 0.0, 0.0, "--no-singular",
                "singularity removal off"},
               {"plane slope of 15 % at 120 m, the default grid of an inversion", 0.15, 120.0, "--no-singular",
                "singularity removal off"},
               {"level ground, 4 cells per spacing", 0.0, 0.0, "--no-singular --refine 3", "singularity removal off"}};
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("line.data", electrode_block(24, 2.0, c.slope, c.elevation) + readings_block(rows, "# a b m n", {}));
    ImportRun imp = run_import(dir, "line.data", "run", std::string("--forward --rho 100 ") + c.options);
    ASSERT_EQ(imp.status, 0) << imp.out;
    EXPECT_NE(imp.out.find(c.removal), std::string::npos) << c.label << "\n" << imp.out;
    size_t p = imp.out.find("Accuracy        about ");
    ASSERT_NE(p, std::string::npos) << imp.out;
    const double stated = std::stod(imp.out.substr(p + 22));
    ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "'");
    ASSERT_EQ(t.status, 0) << t.out;
    std::vector<double> rhoa = forward_rhoa(dir.path + "/run/Tovik_forward.dat");
    ASSERT_EQ(rhoa.size(), rows.size()) << c.label;
    double worst = 0;
    for (double v : rhoa) worst = std::max(worst, std::abs(v / 100 - 1) * 100);
    EXPECT_LT(worst, stated) << c.label << "\n" << imp.out;
    EXPECT_LT(stated, 1.0) << c.label;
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

// The grid and the final model of an imported run folder that was
// inverted, as a forward run on the same grid with every cell split 2 x 2:
// node columns and rows at the midpoints (the surface of a column between
// two is linear, as in the cells), each new cell with the resistivity of
// the cell it lies in (model.dat, one per element in element order), the
// electrodes at the same nodes, readings without their errors. The final
// model must cover the whole grid: the inversion's output region is the
// whole grid (`model` holds one line per element of the coarse grid).
void write_split_forward_run(const std::string& control, const std::string& protocol,
                             const std::vector<std::string>& model, const std::string& folder) {
  std::vector<std::string> lines = lines_of(control);
  std::istringstream job(lines.at(1)), size(lines.at(2));
  int job_type, mesh_type, singular, nx, ny;
  std::string flux;
  job >> job_type >> mesh_type >> flux >> singular;
  size >> nx >> ny;
  std::vector<double> values;  // nx column x, nx surface elevations, ny row depths
  size_t k = 3;
  for (; values.size() < (size_t)(2 * nx + ny); ++k) {
    std::istringstream in(lines.at(k));
    double v;
    while (in >> v) values.push_back(v);
  }
  ASSERT_EQ(values.size(), (size_t)(2 * nx + ny));
  while (lines.at(k).find("electrodes: label") == std::string::npos) ++k;
  const int num_electrodes = std::stoi(lines[k]);
  auto split = [](const double* v, int n) {
    std::vector<double> out;
    for (int i = 0; i + 1 < n; ++i) out.insert(out.end(), {v[i], 0.5 * (v[i] + v[i + 1])});
    out.push_back(v[n - 1]);
    return out;
  };
  std::ostringstream t;
  t.precision(17);
  t << "split\n0 4 " << flux << " " << singular << " 0\n" << 2 * nx - 1 << " " << 2 * ny - 1 << "\n";
  for (const std::vector<double>& v : {split(&values[0], nx), split(&values[nx], nx), split(&values[2 * nx], ny)}) {
    for (double x : v) t << x << " ";
    t << "\n";
  }
  t << "0\nmodel.dat\n0\n" << num_electrodes << "\n";
  for (int e = 1; e <= num_electrodes; ++e) {
    std::istringstream in(lines.at(k + e));
    int label, column, row;
    in >> label >> column >> row;
    t << label << " " << 2 * column - 1 << " " << 2 * row - 1 << "\n";
  }
  ASSERT_EQ(model.size(), (size_t)(nx - 1) * (ny - 1));
  std::ostringstream m;
  for (int i = 1; i <= 2 * nx - 2; ++i)
    for (int j = 1; j <= 2 * ny - 2; ++j) {
      std::istringstream in(model[(size_t)((i + 1) / 2 - 1) * (ny - 1) + (j + 1) / 2 - 1]);
      double cx, cy, rho;
      in >> cx >> cy >> rho;
      m << "0 0 " << rho << "\n";
    }
  std::ostringstream p;  // the readings without their errors
  for (const std::string& line : lines_of(protocol)) {
    std::istringstream in(line);
    std::string field;
    for (int f = 0; f < 5 && in >> field; ++f) p << field << " ";
    p << "\n";
  }
  fs::create_directory(folder);
  std::ofstream(folder + "/Tovik.in") << t.str();
  std::ofstream(folder + "/model.dat") << m.str();
  std::ofstream(folder + "/protocol.dat") << p.str();
}

// Calculated apparent resistivities (third column) of f001_err.dat.
std::vector<double> calculated_rhoa(const std::string& path) {
  std::vector<double> out;
  std::vector<std::string> lines = lines_of(read_text(path));
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double misfit, observed, calculated;
    if (in >> misfit >> observed >> calculated) out.push_back(calculated);
  }
  return out;
}

// The three commands on a field survey: import, invert, draw, as a user
// runs them. Each converges to an RMS misfit of about 1 within a few
// iterations. Then the check of the grid: the same inversion with the
// whole grid as output region (the same fit, so the region changes
// nothing), and the data of its final model computed again on the grid
// split 2 x 2: every apparent resistivity within the 1 % the importer
// prints for field sections (the split grid errs about a quarter as much,
// so the change is about 3/4 of the coarse grid's own error). One test per
// survey, so that they run side by side.
void check_field_survey(const std::string& label, const std::string& path) {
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

  // the inversion again, with the whole grid as output region
  const std::string control = dir.read("run/Tovik.in"), protocol = dir.read("run/protocol.dat");
  std::string whole;
  std::vector<std::string> lines = lines_of(control);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find("output region: vertices") != std::string::npos) {
      whole += "0\n";
      k += std::stoi(lines[k]);
      continue;
    }
    whole += lines[k] + "\n";
  }
  fs::create_directory(dir.path + "/whole");
  dir.write("whole/Tovik.in", whole);
  dir.write("whole/protocol.dat", protocol);
  ToolRun w = run_in(dir.path + "/whole", "'" + tovik_binary() + "'");
  ASSERT_EQ(w.status, 0) << label << "\n" << w.out;
  ASSERT_EQ(dir.read("whole/f001_err.dat"), dir.read("run/f001_err.dat")) << label;

  write_split_forward_run(control, protocol, lines_of(dir.read("whole/f001_res.dat")), dir.path + "/split");
  ToolRun f = run_in(dir.path + "/split", "'" + tovik_binary() + "'");
  ASSERT_EQ(f.status, 0) << label << "\n" << f.out;
  std::vector<double> coarse = calculated_rhoa(run + "/f001_err.dat");
  std::vector<double> split = forward_rhoa(dir.path + "/split/Tovik_forward.dat");
  ASSERT_EQ(split.size(), coarse.size()) << label;
  double worst = 0;
  for (size_t k = 0; k < split.size(); ++k) worst = std::max(worst, std::abs(split[k] / coarse[k] - 1) * 100);
  EXPECT_NE(imp.out.find("(field sections: within 1 %, see the guide)"), std::string::npos) << imp.out;
  EXPECT_LE(worst, 1.0) << label;
  std::printf("%s: %d iterations, RMS %.2f, largest change on the split grid %.2f %%\n", label.c_str(),
              s.iterations, s.final_rms, worst);
}

TEST(FieldSurveys, HillslopeOfTheBundledExample) {
  check_field_survey("hillslope", std::string(TOVIK_EXAMPLES) + "/field_hillslope/MuldaA-2008-05-09.data");
}

// The bedrock survey is not in the repository (its source states no
// licence); it is read from the project's shared field data.
TEST(FieldSurveys, Bedrock) {
  const std::string path = std::string(TOVIK_SHARED_FIELD_DATA) + "/bedrock/bedrock.dat";
  if (!fs::exists(path)) GTEST_SKIP() << path << " is not on this machine (the survey cannot be bundled)";
  check_field_survey("bedrock", path);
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
