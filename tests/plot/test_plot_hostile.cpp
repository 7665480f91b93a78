// tovik-plot on damaged values and on a disk that will not take its
// pictures: no SVG ever holds a number that is NaN or Inf, a label is never
// cast from a real outside int's range, a value that cannot be drawn is
// skipped with a count or its file refused, and a picture is complete or
// absent (the earlier good one stays).
#include <csignal>
#include <functional>

#include "plot_test_helpers.h"

namespace {

using namespace plot_test;

// The first attribute value of an SVG that holds "nan" or "inf" as a
// number, or "" when there is none.
std::string non_finite_attribute(const std::string& svg) {
  static const std::regex number(R"re(="[^"]*(^|[ ,(-])(nan|inf)([ ,)]|")[^"]*)re", std::regex::icase);
  static const std::regex plain(R"re(="-?(nan|inf)")re", std::regex::icase);
  std::smatch m;
  if (std::regex_search(svg, m, plain) || std::regex_search(svg, m, number)) return m.str();
  return "";
}

// Every SVG of the folder, checked; returns the names of those written.
std::vector<std::string> checked_pictures(const RunFolder& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) {
    std::string n = e.path().filename().string();
    if (e.path().extension() != ".svg") {
      EXPECT_EQ(n.find(".part"), std::string::npos) << n;
      continue;
    }
    names.push_back(n);
    EXPECT_EQ(non_finite_attribute(read_file(e.path().string())), "") << n;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the field of `width` columns ending at column `end` (1-based,
// inclusive) on line `line` (1-based) by `value`, right-aligned.
std::string with_field(const std::string& text, int line, int end, int width, const std::string& value) {
  std::vector<std::string> lines = lines_of(text);
  std::string& l = lines.at(line - 1);
  std::string v = value.size() < size_t(width) ? std::string(width - value.size(), ' ') + value : value;
  l.replace(end - width, width, v);
  std::string out;
  for (const std::string& s : lines) out += s + "\n";
  return out;
}

TEST(PlotHostile, ValuesThatCannotBeDrawnNeverReachAPicture) {
  // Columns of f001_err.dat: normalised error ends at 15, observed rho at
  // 32, the weight flag at 82 (width 3), P+ at 92 (width 5).
  const std::string forward = "2\n 1 1 2 3 4 0.50000E+00 0.10000E+03\n 2 2 3 1 4 0.40000E+00 0.90000E+02\n";
  const struct {
    const char* label;
    const char* file;
    std::function<std::string(std::string)> damage;
    int status;
    const char* says;  // on the console, or in f001_fit.svg when it starts with "svg:"
  } cases[] = {
      {"normalised error of 1e308", "f001_err.dat",
       [](std::string s) { return with_field(s, 3, 15, 15, "1e308"); }, 0,
       "svg:1 normalised error(s) too wide for their field not shown"},
      {"observed resistivity of -1e308", "f001_err.dat",
       [](std::string s) { return with_field(s, 4, 32, 12, "-1e308"); }, 0,
       "svg:1 reading(s) with an apparent resistivity too wide for its field not shown"},
      {"electrode position of 1e308", "f001_err.dat",
       [](std::string s) { return with_field(s, 2, 92, 5, "1e308"); }, 1,
       "f001_err.dat: line 2: expected a flag of 0 or 1 and four electrode positions"},
      {"weight flag of 9e9", "f001_err.dat",
       [](std::string s) { return with_field(s, 2, 82, 3, "9e9"); }, 1,
       "f001_err.dat: line 2: expected a flag of 0 or 1"},
      {"electrode label of 1e308 in the forward data", "Tovik_forward.dat",
       [&](std::string) { return replaced(forward, " 2 3 1 4 ", " 2 1e308 1 4 "); }, 1,
       "Tovik_forward.dat: line 3: expected "},
      {"electrode label of 3e9 in the forward data", "Tovik_forward.dat",
       [&](std::string) { return replaced(forward, " 2 3 1 4 ", " 2 3e9 1 4 "); }, 1,
       "Tovik_forward.dat: line 3: expected four electrode numbers from 0 to 999999999"},
      {"dataset and iteration numbers of 1e308 in the run log", "Tovik.out",
       [](std::string s) {
         return replaced(replaced(s, "Processing dataset   1", "Processing dataset 1e308"), "Iteration   2",
                         "Iteration 1e308");
       },
       0, " wrote "},
      {"coordinate of 1e308", "f001_res.vtk",
       [](std::string s) { return replaced(s, "    20.00000   -10.00000", "       1e308   -10.00000"); }, 1,
       "f001_res.vtk: line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder dir;
    copy_fixture(dir, "grid");
    dir.write(c.file, c.damage(dir.exists(c.file) ? dir.read(c.file) : ""));
    ToolRun r = run_plot("'" + dir.path + "'");
    EXPECT_EQ(r.status, c.status) << r.output;
    std::string says = c.says;
    if (says.rfind("svg:", 0) == 0)
      EXPECT_NE(dir.read("f001_fit.svg").find(says.substr(4)), std::string::npos);
    else
      EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
    EXPECT_FALSE(checked_pictures(dir).empty()) << r.output;  // the rest is drawn
  }
}

// A file-size limit with SIGXFSZ at its default (as from a user's shell,
// which once killed tovik-plot and left cut pictures): every picture is the
// earlier good one or a whole new one, the tool says which were not
// written and why, and no temporary file is left.
TEST(PlotHostile, PicturesAreCompleteOrAbsentWhenTheDiskWillNotTakeThem) {
  RunFolder dir;
  copy_fixture(dir, "grid");
  ToolRun first = run_plot("'" + dir.path + "'");
  ASSERT_EQ(first.status, 0) << first.output;
  std::vector<std::string> names = checked_pictures(dir);
  ASSERT_GE(names.size(), 3u);
  std::map<std::string, std::string> before;
  for (const std::string& n : names) before[n] = dir.read(n);
  // A planted link at a picture's name is replaced, never written through.
  dir.write("elsewhere.txt", "not a picture\n");
  fs::remove(dir.path + "/" + names[0]);
  fs::create_symlink("elsewhere.txt", dir.path + "/" + names[0]);

  std::signal(SIGXFSZ, SIG_DFL);
  int status = -1;
  std::string out = run_command("ulimit -f 8 && '" + std::string(TOVIK_PLOT_BINARY) + "' --size 1200 '" + dir.path +
                                    "' 2>&1",
                                &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("not written: cannot write"), std::string::npos) << out;
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  int kept = 0;
  for (const std::string& n : checked_pictures(dir)) {
    std::string now = dir.read(n);
    if (n == names[0] && fs::is_symlink(dir.path + "/" + n)) continue;  // not replaced: no room
    if (now == before[n]) {
      ++kept;
      continue;
    }
    // A picture that fitted is written whole at the new size.
    EXPECT_EQ(now.substr(now.size() - 7), "</svg>\n") << n << " is cut";
    EXPECT_NE(now.find("width=\"1200\""), std::string::npos) << n;
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(dir.read("elsewhere.txt"), "not a picture\n");
}

}  // namespace
