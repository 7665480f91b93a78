// Whole control files run by the built program in a temporary folder:
// the echo of every section in Tovik.out, the electrode files byte for byte,
// inverse-mode banner sequences, and a table of every input error with the
// message it must produce and the stop text that ends the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hostile/hostile_cases.h"
#include "support/test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Control files assembled from sections; a case replaces the ones it needs.

struct Sections {
  // The defaults describe an inverse run on a grid that the program accepts as it stands, so a
  // test replaces just the section it is about. Each section carries its own line ends; an empty
  // string means the section is absent from the file.
  std::string title = "Test run\n";
  // The first number selects forward (0) or inverse (1), the second the mesh kind (3 triangles, 4
  // or 5 grid) and the third the flux type, which must be 2 or 3.
  std::string job = "1 4 3.0 0 0\n";
  // 4 x 3 nodes: 3 element columns, 2 element rows, 6 elements.
  std::string mesh = "4 3\n0 1 2 3\n0 0 0 0\n0 1 2\n";
  // Stays empty for grids. Triangular runs put the factor here by which the coordinates of
  // mesh.dat are multiplied.
  std::string scale = "";
  // One region: elements 1 to 6 get resistivity 100, which covers the whole default grid. A count
  // of 0 is followed by the name of a start-resistivity file instead.
  std::string regions = "1\n1 6 100.0\n";
  std::string patches = "1 1\n";  // inverse mode on a grid only
  // Records in order: inverse_type; data_type and reg_mode; the tolerance first and alpha_aniso
  // fourth, with alpha_s as a fifth value when reg_mode is 1; last a record whose third and fourth
  // values are rho_min and rho_max. Type 3 uses a shorter form and type 4 adds block labels.
  std::string inverse = "1\n0 0\n1.0 5 0 1.0\n0.0 0.05 0.1 1e6\n";
  // Vertex count of the output polyline. When it is above 0 the vertices follow, and the last must
  // equal the first.
  std::string poly = "0\n";
  // A count, then label, column and row for each electrode on a grid. On triangles a record is a
  // label and a node number.
  std::string electrodes = "2\n1 1 1\n2 4 1\n";
};

// Joins the sections in the order the program reads them. The position also shows in messages: on
// the forward grid, one title, one job, four mesh, two region and one polyline record put the
// electrode count on the tenth line, which the 2^31 electrodes case expects in its text.
std::string control_text(const Sections& s) {
  return s.title + s.job + s.mesh + s.scale + s.regions + s.patches + s.inverse + s.poly +
         s.electrodes;
}

// Forward run on the default grid: no patches, no inverse settings.
Sections forward_grid() {
  // Patches and inverse settings have to go together with the switch to job 0, because a forward
  // run does not read them and would take their numbers for the polyline and electrode sections.
  Sections s;
  s.job = "0 4 3.0 0 0\n";
  s.patches = "";
  s.inverse = "";
  return s;
}

// Two triangles forming the unit square, nodes listed for y downwards.
const char* two_triangles =
    "2 4\n"
    "1 1 2 3 1 1\n"
    "2 1 3 4 2 1\n"
    "1 0 0\n2 1 0\n3 1 1\n4 0 1\n";

// The geometry comes from mesh.dat, so the mesh section is empty and the scale takes its place.
// The region ends at element 2 and the electrodes name nodes, which fits the two_triangles mesh.
Sections forward_triangles() {
  Sections s;
  s.job = "0 3 3.0 0 0\n";
  s.mesh = "";
  s.scale = "1.0\n";
  s.regions = "1\n1 2 100.0\n";
  s.patches = "";
  s.inverse = "";
  s.electrodes = "2\n1 1\n2 2\n";
  return s;
}

// Patches stay empty in inverse mode too: on triangles the fifth number of each element record in
// mesh.dat gives the parameter, so no patch section is read.
Sections inverse_triangles() {
  Sections s = forward_triangles();
  s.job = "1 3 3.0 0 0\n";
  s.inverse = "1\n0 0\n1.0 5 0 1.0\n0.0 0.05 0.1 1e6\n";
  return s;
}

// What one run leaves behind: the process result with its console text, and the log split into
// lines for whole-line comparison.
struct ControlRun {
  RunResult result;
  std::vector<std::string> log;  // Tovik.out lines
};

// Writes the input, runs the program in that folder and then reads the log. An empty mesh_dat
// writes no mesh.dat at all, which suits grid runs. Nothing is asserted here, so a caller has to
// check the console's last line itself.
ControlRun run_control(const RunFolder& dir, const Sections& s, const std::string& mesh_dat = "") {
  dir.write("Tovik.in", control_text(s));
  if (!mesh_dat.empty()) dir.write("mesh.dat", mesh_dat);
  ControlRun r;
  r.result = run_tovik_in(dir);
  r.log = lines_of(dir.read("Tovik.out"));
  return r;
}

// Compares entire lines, leading and trailing blanks included, so a message with extra text before
// or after it does not count as found.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives count values first, first + step, and so on, ten to a line, so a long record spreads over
// many lines and the program has to read on across line ends. numbers(300, 0, 0.5) runs from 0 to
// 149.5. A count that is a multiple of ten also leaves an empty line at the end.
std::string numbers(int count, double first, double step) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::to_string(first + step * i) + (i % 10 == 9 ? "\n" : " ");
  return s + "\n";
}

// Lines of the log from `from` (exclusive) to the first line starting
// with `until`, or to the end.
std::vector<std::string> log_between(const std::vector<std::string>& log, const std::string& from,
                                     const std::string& until) {
  std::vector<std::string> out;
  auto it = std::find(log.begin(), log.end(), from);
  // A missing start line gives an empty list, so a comparison with a non-empty expectation fails
  // instead of matching lines from elsewhere in the log.
  if (it == log.end()) return out;
  // rfind with position 0 can match at the start of the line only, which makes it a prefix test.
  // The first step of the iterator skips the `from` line itself.
  for (++it; it != log.end() && it->rfind(until, 0) != 0; ++it) out.push_back(*it);
  return out;
}

// Both banners are whole log lines. They end the expected head of the log, and the inverse one
// also marks where the settings banners begin.
const std::string forward_selected = " >> F o r w a r d   S o l u t i o n   S e l e c t e d <<";
const std::string inverse_selected = " >> I n v e r s e   S o l u t i o n   S e l e c t e d <<";

// The echo at the head of every Tovik.out, the date line left out.
std::vector<std::string> head_of(const std::string& title, const std::string& mode) {
  // The log shows the title filled with blanks to 80 characters: "Test run" has 8, so 72 follow.
  // The title must not exceed 80 characters, because the unsigned subtraction would wrap round to
  // a huge count.
  std::string padded = title + std::string(80 - title.size(), ' ');
  return {"", "", " >> T o v i k    R e s i s t i v i t y   I n v e r s i o n   v2.7 <<", "",
          " >> " + padded, mode};
}

// Tovik.out with the date line (index 4) removed, cut to n lines.
std::vector<std::string> log_head(std::vector<std::string> log, size_t n) {
  // The date differs from run to run, so its prefix is checked and the line then dropped. A log of
  // four lines or fewer is passed on unchanged, and the comparison in the calling test shows what
  // is missing.
  if (log.size() > 4) {
    EXPECT_EQ(log[4].rfind(" >> D a t e : ", 0), 0u) << log[4];
    log.erase(log.begin() + 4);
  }
  // Cutting comes after the erase, so n counts lines without the date. A shorter log is not
  // resized, since that would add empty strings that could pass for real empty lines.
  if (log.size() > n) log.resize(n);
  return log;
}

// ---------------------------------------------------------------------------
// Golden runs: one per mesh kind.

TEST(ControlFileRun, GridType4BundledExampleReadsToTheEndAndWritesElectrodes) {
  // This test starts from a stored control file instead of Sections, so it also covers a file that
  // was not put together by control_text.
  RunFolder dir;
  dir.copy_in(fixture("control/grid4_forward.in"), "Tovik.in");
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(last_line(r.console), " All ok") << r.console;
  auto log = lines_of(dir.read("Tovik.out"));
  EXPECT_EQ(log_head(log, 6), head_of("Small flat grid, type 4, forward run", forward_selected));
  // Each row holds x, height and a zero, 12 characters wide with three decimals; depth below the
  // surface appears as a negative height. The same block must appear unchanged inside the VTK
  // file.
  const std::string positions =
      "      -5.000       0.000       0.000\n"
      "       0.000       0.000       0.000\n"
      "       5.000       0.000       0.000\n"
      "      10.000      -1.000       0.000\n";
  EXPECT_EQ(dir.read("electrodes.dat"), positions);
  // VERTICES gives the number of cells and then the number of integers that follow: 4 electrodes
  // need 4 x 2 = 8, because each cell is the count 1 and a point index starting from 0.
  EXPECT_EQ(dir.read("electrodes.vtk"),
            "# vtk DataFile Version 3.0\nOutput from Tovik\nASCII\nDATASET POLYDATA\n"
            "POINTS       4 double\n" + positions +
                "VERTICES       4       8\n1       0\n1       1\n1       2\n1       3\n");
}

TEST(ControlFileRun, GridType5UsesEachColumnsDepthsAndMatchesType4) {
  // Type 5 with every column equal to the type-4 depths and no topography
  // gives the type-4 mesh; a deeper second column then moves its electrode.
  Sections t4 = forward_grid();
  // The labels 7, 8 and 9 do not reach the output; column and row decide the position. Electrode 8
  // at column 2, row 3 has x = 1 and depth 2, hence the row 1.000 -2.000 below.
  t4.electrodes = "3\n7 1 2\n8 2 3\n9 4 1\n";
  Sections t5 = t4;
  t5.job = "0 5 3.0 0 0\n";
  // Type 5 replaces the topography and the shared depth list with one depth list for each of the
  // four node columns.
  t5.mesh = "4 3\n0 1 2 3\n0 1 2\n0 1 2\n0 1 2\n0 1 2\n";
  RunFolder d4, d5;
  ControlRun r4 = run_control(d4, t4), r5 = run_control(d5, t5);
  EXPECT_EQ(last_line(r5.result.console), " All ok") << r5.result.console;
  // Comparing the two runs shows that they agree; the literal check that follows also catches an
  // error both mesh types have in common.
  EXPECT_EQ(d4.read("electrodes.dat"), d5.read("electrodes.dat"));
  EXPECT_EQ(d5.read("electrodes.dat"),
            "       0.000      -1.000       0.000\n"
            "       1.000      -2.000       0.000\n"
            "       3.000       0.000       0.000\n");

  Sections deep = t5;
  // Column 2 alone changes, and its third depth is now 3.25. The electrode at column 2, row 3
  // moves from -2.000 to -3.250, while those in columns 1 and 4 must stay where they were.
  deep.mesh = "4 3\n0 1 2 3\n0 1 2\n0 1.5 3.25\n0 1 2\n0 1 2\n";
  RunFolder dd;
  run_control(dd, deep);
  EXPECT_EQ(dd.read("electrodes.dat"),
            "       0.000      -1.000       0.000\n"
            "       1.000      -3.250       0.000\n"
            "       3.000       0.000       0.000\n");
}

TEST(ControlFileRun, GridTopographyLiftsItsColumn) {
  Sections s = forward_grid();
  // The second list raises each column and the depths are taken from there, so height is
  // topography minus depth. Column 2, row 3 gives 10 - 2 = 8, and column 4, row 2 gives 2.5 - 1 =
  // 1.5.
  s.mesh = "4 3\n0 1 2 3\n0 10 0 2.5\n0 1 2\n";
  s.electrodes = "3\n1 2 1\n2 2 3\n3 4 2\n";
  RunFolder dir;
  ControlRun r = run_control(dir, s);
  EXPECT_EQ(last_line(r.result.console), " All ok") << r.result.console;
  EXPECT_EQ(dir.read("electrodes.dat"),
            "       1.000      10.000       0.000\n"
            "       1.000       8.000       0.000\n"
            "       3.000       1.500       0.000\n");
}

TEST(ControlFileRun, TriangularMeshIsScaledAndItsElectrodesWritten) {
  Sections s = forward_triangles();
  s.scale = "2.5\n";
  // Node 3 at (1, 1) becomes (2.5, -2.5): the scale applies to both coordinates and the downward y
  // is written as a negative height. Label 11 is used twice on purpose of this input, and both
  // electrodes are written in the order given.
  s.electrodes = "3\n11 3\n12 2\n11 4\n";
  RunFolder dir;
  ControlRun r = run_control(dir, s, two_triangles);
  EXPECT_EQ(last_line(r.result.console), " All ok") << r.result.console;
  EXPECT_EQ(log_head(r.log, 6), head_of("Test run", forward_selected));
  const std::string positions =
      "       2.500      -2.500       0.000\n"
      "       2.500       0.000       0.000\n"
      "       0.000      -2.500       0.000\n";
  EXPECT_EQ(dir.read("electrodes.dat"), positions);
  EXPECT_EQ(dir.read("electrodes.vtk"),
            "# vtk DataFile Version 3.0\nOutput from Tovik\nASCII\nDATASET POLYDATA\n"
            "POINTS       3 double\n" + positions +
                "VERTICES       3       6\n1       0\n1       1\n1       2\n");
}

TEST(ControlFileRun, NoElectrodesGiveAnEmptyTableAndAHeaderOnlyVtk) {
  Sections s = forward_grid();
  // With a count of 0 no electrode records follow. Both files must still be created; the VTK file
  // stops after its POINTS line and has no VERTICES block.
  s.electrodes = "0\n";
  RunFolder dir;
  ControlRun r = run_control(dir, s);
  EXPECT_EQ(last_line(r.result.console), " All ok") << r.result.console;
  EXPECT_EQ(dir.read("electrodes.dat"), "");
  EXPECT_EQ(dir.read("electrodes.vtk"),
            "# vtk DataFile Version 3.0\nOutput from Tovik\nASCII\nDATASET POLYDATA\n"
            "POINTS       0 double\n");
}

TEST(ControlFileRun, StartResistivityFileIsAnnouncedWithItsCutName) {
  Sections s = forward_grid();
  // The region count 0 makes the next line a file name, of which the first 15 characters count.
  // "start_model.txt" is exactly 15 long, so the comment behind it is cut off and the file is
  // found.
  s.regions = "0\nstart_model.txt and a comment\n";
  RunFolder dir;
  // The file holds one record for each of the six elements of the default grid.
  dir.write("start_model.txt", "1 1 10\n2 2 10\n3 3 10\n4 4 10\n5 5 10\n6 6 10.0\n");
  ControlRun r = run_control(dir, s);
  EXPECT_EQ(last_line(r.result.console), " All ok") << r.result.console;
  std::vector<std::string> expected = head_of("Test run", forward_selected);
  // The announcement must come directly after the mode banner, which makes it the seventh line
  // once the date is removed.
  expected.push_back("  Reading start resistivity from start_model.txt");
  EXPECT_EQ(log_head(r.log, 7), expected);
  EXPECT_NE(r.result.console.find("  Reading start resistivity from start_model.txt\n"),
            std::string::npos);
}

// Inverse-mode control files of each kind are read through the
// electrodes: the run reaches the dataset loop.
TEST(ControlFileRun, InverseControlFilesOfEachMeshKindAreReadToTheEnd) {
  struct Case {
    const char* label;
    Sections s;
    std::string mesh_dat;
  };
  Sections t5;
  // Besides mesh type 5 this case uses flux type 2.0, where the default Sections use 3.0.
  t5.job = "1 5 2.0 1 2\n";
  t5.mesh = "4 3\n0 1 2 3\n0 1 2\n0 1 2\n0 1 2\n0 1 2\n";
  Sections explicit_patches;
  // Two zero sizes switch to explicit patches. Then follow the counts 2 and 1, the x record with
  // start 1 and widths 1 and 2, and the y record with start 1 and height 2. The widths add up to
  // the 3 element columns, the height to the 2 rows.
  explicit_patches.patches = "0 0\n2 1\n1 1 2\n1 2\n";
  Sections qualitative;
  // Type 3 takes a single data_type, without reg_mode, and then goes straight to the two
  // resistivity bounds.
  qualitative.inverse = "3\n1\n0.1 1000\n";
  std::vector<Case> cases = {
      {"grid type 4", Sections(), ""},
      {"grid type 5", t5, ""},
      {"grid, explicit patches", explicit_patches, ""},
      {"grid, qualitative type", qualitative, ""},
      {"triangles", inverse_triangles(), two_triangles},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    ControlRun r = run_control(dir, c.s, c.mesh_dat);
    // The dataset loop comes after the electrode section, so this line shows that every section
    // before it was read with the right number of records. A section read too short or too long
    // would shift all that follow.
    EXPECT_NE(r.result.console.find(" Processing dataset   1"), std::string::npos)
        << c.label << "\n" << r.result.console;
    EXPECT_EQ(last_line(r.result.console), " All ok") << c.label << "\n" << r.result.console;
    EXPECT_TRUE(dir.exists("electrodes.vtk")) << c.label;
  }
}

// ---------------------------------------------------------------------------
// Banner sequences of the inverse settings (run log; the console gets the
// same lines).

TEST(ControlFileRun, InverseSettingsBannerSequences) {
  // These are compared as whole lines, so the uneven gaps between words matter: the "modified"
  // banner has two blanks before its last word where "not modified" has three. The blocked type
  // has its own, wider "Regularised Type" line in the table.
  const std::string reg = " >> R e g u l a r i s e d   T y p e <<";
  const std::string normal = " >> N o r m a l   R e g u l a r i s a t i o n <<";
  const std::string true_data = " >> T r u e - D a t a   I n v e r s i o n <<";
  const std::string log_data = " >> L o g - D a t a   I n v e r s i o n <<";
  const std::string not_modified =
      " >> D a t a   w e i g h t s   w i l l   n o t   b e   m o d i f i e d <<";
  const std::string modified = " >> D a t a   w e i g h t s   w i l l   b e  m o d i f i e d <<";
  const std::string from_file =
      " >> D a t a   w e i g h t   t o   b e   r e a d   f r o m   d a t a   f i l e <<";
  const std::string warning = " WARNING: it is recommended that the tolerance is set to 1";
  struct Case {
    const char* label;
    std::string inverse;
    std::vector<std::string> banners;
  };
  // The third value of the tolerance record selects the weights banner: 0 prints "not modified", 1
  // and 2 print "modified". The first case alone has zeros for the first two values of the last
  // record and then expects the weights to come from the data file. With reg_mode 2 data_type is
  // ignored, so even 7 is accepted.
  std::vector<Case> cases = {
      {"Marquardt, true data, weights from file", "0\n0 0\n1 5 0 1.0\n0 0 0.1 1e6\n",
       {" >> M a r q u a r d t   T y p e <<", true_data, normal, not_modified, from_file}},
      {"linear, log data, error model given", "1\n1 0\n1.0 5 1 1.0\n0 0.05 0.1 1e6\n",
       {reg, " >>   L i n e a r    F i l t e r    <<", log_data, normal, modified}},
      {"quadratic, joint, tolerance 1.5 warns", "2\n1 1\n1.5 5 2 0.5 0.3\n0.01 0.05 0.1 1e6\n",
       {reg, " >> Q u a d r a t i c   F i l t e r <<", log_data,
        " >> J o i n t     R e g u l a r i s a t i o n <<", modified, warning}},
      {"difference forces true data", "1\n1 2\n1 5 0 1.0\n0 0.05 0.1 1e6\n",
       {reg, " >>   L i n e a r    F i l t e r    <<", true_data,
        "    data_type 1 not used: differences (reg_mode 2) change sign and are inverted as true "
        "data",
        " >> D i f f e r e n c e    R e g u l a r i s a t i o n <<", not_modified}},
      {"difference accepts any data_type", "0\n7 2\n1 5 0 1.0\n0 0.05 0.1 1e6\n",
       {" >> M a r q u a r d t   T y p e <<", true_data,
        "    data_type 7 not used: differences (reg_mode 2) change sign and are inverted as true "
        "data",
        " >> D i f f e r e n c e    R e g u l a r i s a t i o n <<", not_modified}},
      {"qualitative reads three records", "3\n1\n0.1 1000\n",
       {" >> Q u a l i t a t i v e   T y p e <<"}},
      {"blocked, 3 x 2 labels", "4\n0 0\n1 5 0 1\n0 0.05 0.1 1e6\n1 1 2\n1 1 2\n",
       {" >>       R e g u l a r i s e d   T y p e      <<",
        " >> B l o c k e d   L i n e a r    F i l t e r <<", true_data, normal, not_modified}},
  };
  for (const Case& c : cases) {
    Sections s;
    s.inverse = c.inverse;
    RunFolder dir;
    ControlRun r = run_control(dir, s);
    // The settings banners lie between the inverse banner and the start of the first dataset.
    std::vector<std::string> after = log_between(r.log, inverse_selected, " Processing dataset");
    // Later log lines are cut away, so a case lists just the leading lines. An extra, missing or
    // reordered line among those still fails, because the remaining list is compared in order.
    if (after.size() > c.banners.size()) after.resize(c.banners.size());
    EXPECT_EQ(after, c.banners) << c.label;
    EXPECT_EQ(last_line(r.result.console), " All ok") << c.label << "\n" << r.result.console;
  }
}

// ---------------------------------------------------------------------------
// Input errors of the control file, one table: the message line in
// Tovik.out, whether the console shows it too (else standard error does),
// the stop text, and the state the stop leaves (hostile::run_fatal_case:
// exit status 1, no " All ok", a complete log, no result, part or lock file
// left in the folder).

struct ErrorCase {
  // The fields are filled by position in the table, so their order must not change without
  // changing all the rows.
  const char* label;
  Sections s;
  // Empty means that no mesh.dat is written. For a grid this is the normal state; for
  // forward_triangles it is the "missing mesh.dat" case itself.
  std::string mesh_dat;
  std::string message;  // a whole line of Tovik.out
  bool on_console;      // the message is also on the console
  std::string stop;     // last console line
};

const std::string fatal = " FATAL error";
// Differs from `fatal` by a second blank. The table expects it for the two capacity checks on the
// mesh.dat header, too many nodes and too many elements; the other mesh.dat errors end with
// `fatal`.
const std::string fatal_mesh = " FATAL  error";

// A case may give just the size record, as in "701 3", when the run must stop there. The later
// sections still follow in the file, so an overlooked error would show up as a different message.
Sections with_mesh(std::string mesh) {
  Sections s = forward_grid();
  s.mesh = std::move(mesh);
  return s;
}
Sections with_regions(std::string regions) {
  Sections s = forward_grid();
  s.regions = std::move(regions);
  return s;
}
// Starts from the default inverse run, since a forward run does not read patches. The same holds
// for with_inverse.
Sections with_patches(std::string patches) {
  Sections s;
  s.patches = std::move(patches);
  return s;
}
// The text may end at the bad record, as in "6": the check on that record must stop the run before
// the missing ones are needed.
Sections with_inverse(std::string inverse) {
  Sections s;
  s.inverse = std::move(inverse);
  return s;
}
Sections with_poly(std::string poly) {
  Sections s = forward_grid();
  s.poly = std::move(poly);
  return s;
}
Sections with_electrodes(std::string electrodes) {
  Sections s = forward_grid();
  s.electrodes = std::move(electrodes);
  return s;
}
// Needs two_triangles as mesh.dat in the same row. With its four nodes, node 4 is the last valid
// number and 5 the first invalid one.
Sections with_triangle_electrodes(std::string electrodes) {
  Sections s = forward_triangles();
  s.electrodes = std::move(electrodes);
  return s;
}

// Supplies the header and the four corners of the unit square, so a case spells out the element
// records alone. The number of records in `elements` must equal numel, or node records would be
// read as elements.
std::string mesh_dat_with_elements(const std::string& elements, int numel = 2) {
  return std::to_string(numel) + " 4\n" + elements + "1 0 0\n2 1 0\n3 1 1\n4 0 1\n";
}

// Each size case passes the checks that come before its own: 700 x 115 = 80500 nodes keeps to 700
// columns and 300 rows and breaks the total of 80000, and 401 x 200 = 80200 does so by one column.
// Likewise 700 x 43 = 30100 patches exceed 30000 parameters while both counts are allowed.
TEST(ControlFileErrors, EveryInputErrorStopsWithItsMessage) {
  // 6 elements on the default grid; 2 on the triangular mesh.
  std::vector<ErrorCase> cases = {
      // Grid size and geometry
      {"both counts 2^31 - 1", with_mesh("2147483647 2147483647\n"), "",
       " FATAL: Too many x nodes - increase mnumnp_x", false, fatal},
      {"negative grid size", with_mesh("-5 3\n"), "",
       " FATAL: Tovik.in, grid size record: numnp_x -5 and numnp_y 3 must both be at least 1", true,
       fatal},
      {"reversed columns", with_mesh("4 3\n3 2 1 0\n0 0 0 0\n0 1 2\n"), "",
       " FATAL: xgrid values and the depths of every column must increase", true, fatal},
      {"coincident columns", with_mesh("4 3\n0 1 1 3\n0 0 0 0\n0 1 2\n"), "",
       " FATAL: Tovik.in grid, element 3 (column 2, row 1) with nodes 4 7 8 5 is turned over "
       "or has no area", true, fatal},
      {"701 node columns", with_mesh("701 3\n"), "", " FATAL: Too many x nodes - increase mnumnp_x",
       false, fatal},
      {"301 node rows", with_mesh("3 301\n"), "", " FATAL: Too many y nodes - increase mnumnp_y",
       false, fatal},
      {"700 x 115 nodes", with_mesh("700 115\n"), "", " FATAL: Too many nodes - increase mnumnp",
       false, fatal},
      {"401 x 200 nodes", with_mesh("401 200\n"), "", " FATAL: Too many nodes - increase mnumnp",
       false, fatal},
      {"no node column", with_mesh("0 3\n"), "",
       " FATAL: Tovik.in, grid size record: numnp_x 0 and numnp_y 3 must both be at least 1", true,
       fatal},
      {"xgrid not increasing", with_mesh("4 3\n0 1 1 3\n0 0 0 0\n0 1 2\n"), "",
       " FATAL: Tovik.in grid, element 3 (column 2, row 1) with nodes 4 7 8 5 is turned over "
       "or has no area",
       true, fatal},
      {"depths not increasing, type 5",
       [] {
         Sections s = forward_grid();
         s.job = "0 5 3.0 0 0\n";
         // The last column's depths go 0, 2, 1. Nodes are numbered down each column, so with 3
         // rows, column 3, row 2 is node (3 - 1) x 3 + 2 = 8 and its right neighbour is 11.
         // Element 5 above is still sound; element 6 is the first whose right side is reversed.
         s.mesh = "4 3\n0 1 2 3\n0 1 2\n0 1 2\n0 1 2\n0 2 1\n";
         return s;
       }(),
       "",
       " FATAL: Tovik.in grid, element 6 (column 3, row 2) with nodes 8 11 12 9 is turned over "
       "or has no area",
       true, fatal},
      // Triangular mesh file
      {"missing mesh.dat", forward_triangles(), "",
       " FATAL: cannot open the triangular mesh file mesh.dat in this folder", true, fatal},
      {"80001 nodes", forward_triangles(), "2 80001\n",
       " FATAL: too many node points - increase mnumnp", false, fatal_mesh},
      {"80001 elements", forward_triangles(), "80001 4\n",
       " FATAL: too many elements - increase mnumel", false, fatal_mesh},
      {"negative element count", forward_triangles(), "-2 4\n",
       " FATAL: mesh.dat header: numel -2 and numnp 4 must not be negative", true, fatal},
      {"element number beyond numel", forward_triangles(),
       mesh_dat_with_elements("1 1 2 3 1 1\n3 1 3 4 2 1\n"),
       " FATAL: mesh.dat, element record 2: element number 3 is outside 1..numel", true, fatal},
      {"element number twice", forward_triangles(),
       mesh_dat_with_elements("1 1 2 3 1 1\n1 1 3 4 2 1\n"),
       " FATAL: mesh.dat, element record 2: element number 1 was already given", true, fatal},
      {"node number 0", forward_triangles(), mesh_dat_with_elements("1 1 2 3 1 1\n2 1 0 4 2 1\n"),
       " FATAL: mesh.dat, element record 2: node number 0 is outside 1..numnp", true, fatal},
      {"node number beyond numnp", forward_triangles(),
       mesh_dat_with_elements("1 1 2 5 1 1\n2 1 3 4 2 1\n"),
       " FATAL: mesh.dat, element record 1: node number 5 is outside 1..numnp", true, fatal},
      {"negative parameter number", forward_triangles(),
       mesh_dat_with_elements("1 1 2 3 -1 1\n2 1 3 4 2 1\n"),
       " FATAL: mesh.dat, element record 1: parameter number -1 must be 0 or more", true, fatal},
      {"triangle listed the wrong way round", forward_triangles(),
       mesh_dat_with_elements("1 1 2 3 1 1\n2 1 4 3 2 1\n"),
       " FATAL: mesh.dat, element 2 with nodes 1 4 3 is turned over or has no area", true, fatal},
      {"node in no triangle", forward_triangles(),
       "1 4\n1 1 2 3 1 1\n1 0 0\n2 1 0\n3 1 1\n4 0 1\n",
       " FATAL: mesh.dat node 4 belongs to no element: remove it or make it a corner of a triangle", true,
       fatal},
      {"triangle of no area", forward_triangles(),
       mesh_dat_with_elements("1 1 2 3 1 1\n2 1 3 3 2 1\n"),
       " FATAL: mesh.dat, element 2 with nodes 1 3 3 is turned over or has no area", true, fatal},
      {"scale 0 leaves no area",
       [] {
         Sections s = forward_triangles();
         // A factor of 0 moves all nodes to one point, so the first element is already without
         // area and is the one named.
         s.scale = "0\n";
         return s;
       }(),
       two_triangles, " FATAL: mesh.dat, element 1 with nodes 1 2 3 is turned over or has no area",
       true, fatal},
      {"parameter 30001 on triangles", inverse_triangles(),
       mesh_dat_with_elements("1 1 2 3 1 1\n2 1 3 4 30001 1\n"),
       " FATAL:  Too many resistivity blocks -  increase mnum_params", false, fatal},
      {"blocked type on triangles",
       [] {
         Sections s = inverse_triangles();
         // The settings themselves are those of an accepted blocked run; the mesh kind is what
         // makes them an error. No block labels are given, because the run stops at the type.
         s.inverse = "4\n0 0\n1 5 0 1\n0 0.05 0.1 1e6\n";
         return s;
       }(),
       two_triangles,
       " FATAL: Tovik.in, inverse type record: inverse_type 4 (blocked) needs a grid mesh - a "
       "triangular mesh has no patch rows and columns for block labels",
       true, fatal},
      // Regions and the start file
      {"elem1 0", with_regions("1\n0 6 100\n"), "",
       " FATAL: defining regions - elem1 must be in range 1:number of elements ", true, fatal},
      {"elem1 beyond numel", with_regions("1\n7 6 100\n"), "",
       " FATAL: defining regions - elem1 must be in range 1:number of elements ", true, fatal},
      {"elem2 beyond numel", with_regions("2\n1 6 100\n1 7 100\n"), "",
       " FATAL: defining regions - elem2 must be in range 1:number of elements ", true, fatal},
      {"resistivity 0", with_regions("1\n1 6 0\n"), "",
       " FATAL: defining regions - resistivity must be > 0", true, fatal},
      {"resistivity -0", with_regions("1\n1 6 -0\n"), "",
       " FATAL: defining regions - resistivity must be > 0", true, fatal},
      {"resistivity 1e-400 (underflows to 0)", with_regions("1\n1 6 1e-400\n"), "",
       " FATAL: defining regions - resistivity must be > 0", true, fatal},
      {"missing start file, long name cut", with_regions("0\nstart_resistivity.dat\n"), "",
       " FATAL: cannot open the start-resistivity file \"start_resistivi\" (the first 15 "
       "characters of its line in Tovik.in)",
       true, fatal},
      // Grid patches
      {"uniform patch not dividing x", with_patches("2 1\n"), "",
       " Error: Patch size of     2 not valid in X", true, fatal},
      {"uniform patch not dividing y", with_patches("1 3\n"), "",
       " Error: Patch size of     3 not valid in Y", true, fatal},
      {"uniform patch negative", with_patches("-3 1\n"), "",
       " FATAL: Tovik.in, parameter patches: patch_x is -3, it must not be negative", true, fatal},
      {"npxstart 0", with_patches("0 0\n1 1\n0 2\n1 2\n"), "",
       " FATAL: defining patching of parameters - npxstart and npystart must be > 0", true, fatal},
      {"npystart too large", with_patches("0 0\n1 1\n1 2\n2 1\n"), "",
       " FATAL: defining patching of parameters - npxstart and/or npystart are too large", true,
       fatal},
      {"x patches too wide", with_patches("0 0\n2 1\n1 2 2\n1 2\n"), "",
       " FATAL: defining patching of parameters - incorrect patching in x direction", true, fatal},
      {"y patches too high", with_patches("0 0\n1 2\n1 3\n1 1 2\n"), "",
       " FATAL: defining patching of parameters - incorrect patching in y direction", true, fatal},
      {"negative patch width", with_patches("0 0\n2 1\n1 -1 3\n1 2\n"), "",
       " FATAL: Tovik.in, parameter patches: xpatch(1) is -1, it must not be negative", true,
       fatal},
      {"negative patch height", with_patches("0 0\n1 2\n1 3\n1 3 -1\n"), "",
       " FATAL: Tovik.in, parameter patches: ypatch(2) is -1, it must not be negative", true,
       fatal},
      {"701 x patches", with_patches("0 0\n701 1\n"), "",
       " FATAL: Tovik.in, parameter patches: npx is 701, it must be in 0..700", true, fatal},
      {"301 y patches", with_patches("0 0\n1 301\n"), "",
       " FATAL: Tovik.in, parameter patches: npy is 301, it must be in 0..300", true, fatal},
      {"30100 grid parameters", with_patches("0 0\n700 43\n1 700*0\n1 43*0\n"), "",
       " FATAL:  Too many resistivity blocks -  increase mnum_params", false, fatal},
      // Inverse settings
      {"inverse type 6", with_inverse("6\n"), "",
       " FATAL: Incorrect inverse type - must be 0/1/2/3/4/5", true, fatal},
      {"data type 2", with_inverse("1\n2 0\n"), "",
       " FATAL: Incorrect data_type type - must be 0/1", true, fatal},
      {"reg mode 3", with_inverse("1\n0 3\n"), "",
       " FATAL: Incorrect reg_mode type - must be 0/1/2", true, fatal},
      {"alpha_aniso 0", with_inverse("1\n0 0\n1 5 0 0\n"), "",
       " FATAL: alpha_aniso is  0.000E+00 it must be > 0", true, fatal},
      {"alpha_aniso negative", with_inverse("1\n0 0\n1 5 0 -2.5\n"), "",
       " FATAL: alpha_aniso is -0.250E+01 it must be > 0", true, fatal},
      {"alpha_aniso absurd", with_inverse("1\n0 0\n1 5 0 1e39\n"), "",
       " FATAL: alpha_aniso is  0.100E+40 it must be at most 1.0E+06", true, fatal},
      {"alpha_aniso just above 1e6", with_inverse("1\n0 0\n1 5 0 1.000001e6\n"), "",
       " FATAL: alpha_aniso is  0.100E+07 it must be at most 1.0E+06", true, fatal},
      {"alpha_s negative", with_inverse("1\n0 1\n1 5 0 1 -0.5\n"), "",
       " FATAL: alpha_s is -0.500E+00 it must be >= 0", true, fatal},
      {"equal rho bounds", with_inverse("1\n0 0\n1 5 0 1\n0 0.05 1 1\n"), "",
       " FATAL: rho_max is < rho_min ", true, fatal},
      // Output polyline
      {"201 polyline vertices", with_poly("201\n"), "",
       " FATAL:  Too many co-ordinates in polyline - reduce number to maximum of  200", true,
       fatal},
      {"negative polyline count", with_poly("-1\n"), "",
       " FATAL: Tovik.in, polyline count record: num_poly is -1, it must be 0 or more", true,
       fatal},
      {"polyline not closed", with_poly("4\n0 0\n3 0\n3 2\n0.001 0\n"), "",
       " FATAL:  Error in polyline - the first and last pair must be identical", true, fatal},
      // Electrodes
      {"201 electrodes", with_electrodes("201\n"), "",
       " FATAL:  Too many electrodes - increase mnum_electrodes", false, fatal},
      {"2^31 electrodes", with_electrodes("2147483648\n"), "",
       " FATAL: file Tovik.in, line 10, reading the electrode count record (num_electrodes): an "
       "integer within 32-bit range (num_electrodes) expected, found \"2147483648\"", true, fatal},
      {"negative electrode count", with_electrodes("-1\n"), "",
       " FATAL: Tovik.in, electrode count record: num_electrodes is -1, it must be 0 or more", true,
       fatal},
      {"column too large", with_electrodes("2\n1 1 1\n9 5 3\n"), "",
       " FATAL:  column number too large for electrode    2", false, fatal},
      {"column and row too large: column first", with_electrodes("2\n1 5 9\n9 5 9\n"), "",
       " FATAL:  column number too large for electrode    1", false, fatal},
      {"row too large", with_electrodes("1\n1 4 4\n"), "",
       " FATAL:  row number too large for electrode    1", false, fatal},
      {"column 0", with_electrodes("1\n1 0 1\n"), "",
       " FATAL: Tovik.in, electrode record 1: column 0 must be at least 1", true, fatal},
      {"row 0", with_electrodes("1\n1 1 0\n"), "",
       " FATAL: Tovik.in, electrode record 1: row 0 must be at least 1", true, fatal},
      {"triangle electrode node 0", with_triangle_electrodes("1\n1 0\n"), two_triangles,
       " FATAL: Tovik.in, electrode record 1: node 0 is outside 1..numnp", true, fatal},
      {"triangle electrode node beyond numnp", with_triangle_electrodes("2\n1 4\n2 5\n"),
       two_triangles, " FATAL: Tovik.in, electrode record 2: node 5 is outside 1..numnp", true,
       fatal},
  };
  for (const ErrorCase& c : cases) {
    std::map<std::string, std::string> files = {{"Tovik.in", control_text(c.s)}};
    // Leaving the file out, instead of writing an empty one, is what lets the missing-file case
    // reach the "cannot open" message.
    if (!c.mesh_dat.empty()) files["mesh.dat"] = c.mesh_dat;
    // Runs the case and makes all the checks on it. The label goes along so that a failure can be
    // traced to its row.
    hostile::run_fatal_case({c.label, files, c.message, c.on_console, c.stop});
  }
}

// ---------------------------------------------------------------------------
// Capacities at their boundary: exactly the limit is accepted.

TEST(ControlFileLimits, ExactCapacitiesAreAccepted) {
  struct Case {
    const char* label;
    Sections s;
    std::string mesh_dat;
  };
  Sections cols700 = forward_grid();
  // 700 node columns and 3 rows make 699 x 2 = 1398 elements, the end of the region below. "700*0"
  // is a repeat count and stands for 700 zeros of topography. The electrode sits on the last
  // column and row to use the highest indices.
  cols700.mesh = "700 3\n" + numbers(700, 0, 1) + "700*0\n0 1 2\n";
  cols700.regions = "1\n1 1398 10\n";
  cols700.electrodes = "1\n1 700 3\n";
  Sections rows300 = forward_grid();
  // The same for rows: 2 x 299 = 598 elements, depths from 0 to 149.5, and an electrode at column
  // 3, row 300.
  rows300.mesh = "3 300\n0 1 2\n3*0\n" + numbers(300, 0, 0.5);
  rows300.regions = "1\n1 598 10\n";
  rows300.electrodes = "1\n1 3 300\n";
  Sections nodes80000 = forward_grid();
  // Reaches the node total of 400 x 200 = 80000 with neither count at its own limit. The region is
  // left at elements 1 to 6, so it covers a small part of this mesh.
  nodes80000.mesh = "400 200\n" + numbers(400, 0, 1) + "400*0\n" + numbers(200, 0, 1);
  Sections patches700 = Sections();
  // The grid has just 3 element columns, so the 700 widths are 2, 1 and 698 zeros. A patch of
  // width 0 is accepted and counts towards npx without adding to the sum.
  patches700.patches = "0 0\n700 1\n1 2 1 698*0\n1 2\n";
  Sections patches300 = Sections();
  // The same with 300 heights on 2 element rows: 1, 1 and 298 zeros.
  patches300.patches = "0 0\n1 300\n1 3\n1 1 1 298*0\n";
  Sections params30000 = Sections();
  // 100 x 300 = 30000 parameters, the most allowed. One width of 3 and one height of 2 cover the
  // grid, and zeros fill up the counts.
  params30000.patches = "0 0\n100 300\n1 3 99*0\n1 2 299*0\n";
  Sections poly200 = forward_grid();
  poly200.poly = "200\n";
  // Writes 199 vertices that switch between x = 1 and x = 0. The first is (1, 1), so the line
  // added after the loop repeats it as number 200 and closes the polyline.
  for (int k = 1; k <= 199; ++k) poly200.poly += std::to_string(k % 2) + " " + std::to_string(k) + "\n";
  poly200.poly += "1 1\n";
  Sections elec200 = forward_grid();
  elec200.electrodes = "200\n";
  // All 200 electrodes share the node at column 2, row 1 and differ in their labels; a shared node
  // is accepted.
  for (int k = 1; k <= 200; ++k) elec200.electrodes += std::to_string(k) + " 2 1\n";

  // 80000 nodes and 80000 triangles: a strip of two node rows numbered
  // alternately (79998 triangles) and the last two triangles repeated.
  std::string strip = "80000 80000\n";
  int e = 0;
  // Node 2k - 1 lies at (k, 0) and node 2k at (k, 1). Each step splits one square into two
  // triangles with the same turning sense, which the area check requires. For k = 1 they are 1 3 4
  // and 1 4 2; the last step reaches node 2 x 39999 + 2 = 80000.
  for (int k = 1; k <= 39999; ++k) {
    strip += std::to_string(++e) + " " + std::to_string(2 * k - 1) + " " +
             std::to_string(2 * k + 1) + " " + std::to_string(2 * k + 2) + " 0 1\n";
    strip += std::to_string(++e) + " " + std::to_string(2 * k - 1) + " " +
             std::to_string(2 * k + 2) + " " + std::to_string(2 * k) + " 0 1\n";
  }
  // These repeat the two triangles of k = 1 under new element numbers, which fills the element
  // count without a new node. Repeated corners are accepted; a repeated element number is not.
  strip += "79999 1 3 4 0 1\n80000 1 4 2 0 1\n";
  for (int k = 1; k <= 40000; ++k)
    strip += std::to_string(2 * k - 1) + " " + std::to_string(k) + " 0\n" +
             std::to_string(2 * k) + " " + std::to_string(k) + " 1\n";
  Sections strip_run = forward_triangles();
  strip_run.regions = "1\n1 80000 50\n";
  // Places the electrode on the highest node number.
  strip_run.electrodes = "1\n1 80000\n";

  std::vector<Case> cases = {
      {"700 node columns", cols700, ""},      {"300 node rows", rows300, ""},
      {"400 x 200 = 80000 grid nodes", nodes80000, ""},  {"700 x patches", patches700, ""},
      {"300 y patches", patches300, ""},     {"30000 parameters", params30000, ""},
      {"200 polyline vertices", poly200, ""}, {"200 electrodes", elec200, ""},
      {"80000 nodes and triangles", strip_run, strip},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    ControlRun r = run_control(dir, c.s, c.mesh_dat);
    // One above each limit is covered by the error table, so the two tests together fix the
    // boundary from both sides.
    EXPECT_EQ(last_line(r.result.console), " All ok") << c.label << "\n" << r.result.console;
    EXPECT_TRUE(dir.exists("electrodes.dat")) << c.label;
  }
}

// Profile storage: triangles (1, c+1, c) tie every node to node 1, so row c
// holds c entries and diag_ptr(N) = N(N+1)/2 for a fan of N nodes. A strip
// of L more nodes, each in triangles with the two before it, adds rows of
// 1, 2, 3, 3, ... entries: 3L - 3 (every node of a mesh must be in a
// triangle). A fan of 6949 nodes fills 24147775 entries, a strip of 4076
// nodes brings the total to exactly 24160000, one node more to 24160003.
std::string fan_mesh(int connected, int strip) {
  int numnp = connected + strip;
  // A fan of `connected` nodes has connected - 2 triangles, and a strip of L nodes has L - 2. Use
  // 0 or at least 3 for `strip`: one or two strip nodes would belong to no triangle, which the
  // program rejects.
  int numel = connected - 2 + (strip > 2 ? strip - 2 : 0);
  std::string s = std::to_string(numel) + " " + std::to_string(numnp) + "\n";
  int e = 0;
  // Node 1 is at (0, 0) and node n at (n, 1). Listing c + 1 before c gives the accepted turning
  // sense: twice the area is (c + 1) - c = 1.
  for (int c = 2; c <= connected - 1; ++c)
    s += std::to_string(++e) + " 1 " + std::to_string(c + 1) + " " + std::to_string(c) + " 0 1\n";
  // Strip nodes alternate between y = 5 and y = 6, half a metre apart in x.
  auto sx = [&](int j) { return 0.5 * j; };
  auto sy = [&](int j) { return j % 2 == 0 ? 5.0 : 6.0; };
  for (int j = 2; j < strip; ++j) {
    int a = connected + j - 1, b = connected + j, c = connected + j + 1;  // strip nodes j-1, j, j+1
    // Twice the signed area of the triangle. For even j the middle node is the lower one and the
    // result is 0.5 x 0 - 1 x (5 - 6) = 1; for odd j it is -1.
    double turn = (sx(j) - sx(j - 1)) * (sy(j + 1) - sy(j - 1)) - (sx(j + 1) - sx(j - 1)) * (sy(j) - sy(j - 1));
    // Swapping two corners turns every second triangle round. Without it the run would stop at the
    // area check before the profile is built.
    if (turn < 0) std::swap(b, c);
    s += std::to_string(++e) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
         " 0 1\n";
  }
  s += "1 0 0\n";
  for (int n = 2; n <= connected; ++n) s += std::to_string(n) + " " + std::to_string(n) + " 1\n";
  // The strip shares no node with the fan, so its rows reach back at most two nodes and the
  // storage stays as small as the count above assumes.
  for (int j = 1; j <= strip; ++j)
    s += std::to_string(connected + j) + " " + std::to_string(sx(j)) + " " + std::to_string(sy(j)) + "\n";
  return s;
}

TEST(ControlFileLimits, ProfileStorageAtAndAboveItsCapacity) {
  Sections s = forward_triangles();
  s.regions = "-1\n";  // sets nothing: every element keeps 1 ohm-m
  s.electrodes = "0\n";
  {
    RunFolder dir;
    // The total is exactly 24160000, so this run must pass.
    ControlRun r = run_control(dir, s, fan_mesh(6949, 4076));
    EXPECT_EQ(last_line(r.result.console), " All ok") << r.result.console;
  }
  struct Case {
    int connected, strip;
    const char* line;
  };
  // The first case goes over by one strip node, the smallest step this mesh allows. The second has
  // no strip: 7000 x 7001 / 2 = 24503500. The message must name the size needed, which checks the
  // count as well as the stop.
  for (Case c : {Case{6949, 4077, " FATAL:   mnsizea should be set to   24160003"},
                 Case{7000, 0, " FATAL:   mnsizea should be set to   24503500"}}) {
    RunFolder dir;
    ControlRun r = run_control(dir, s, fan_mesh(c.connected, c.strip));
    EXPECT_TRUE(has_line(r.log, c.line)) << dir.read("Tovik.out");
    // This message belongs in the log; the console must show the stop text without it.
    EXPECT_EQ(r.result.console.find("mnsizea"), std::string::npos);
    EXPECT_EQ(last_line(r.result.console), fatal);
  }
}

// A mesh error is reported before a bad flux type; the flux type is checked
// after the profile.
TEST(ControlFileRun, FluxTypeIsCheckedOnlyAfterTheMesh) {
  Sections s = forward_grid();
  // 2.5 lies between the two allowed flux types, so rounding or cutting it to a whole number
  // before the check would let it through.
  s.job = "0 4 2.5 0 0\n";
  RunFolder ok_mesh;
  ControlRun r = run_control(ok_mesh, s);
  EXPECT_TRUE(has_line(r.log, " FATAL: Incorrect flux type specified - must be 2 or 3"));
  // The bad flux type stays in place, so this input has two errors. The coincident columns must be
  // the one that stops the run.
  s.mesh = "4 3\n0 1 1 3\n0 0 0 0\n0 1 2\n";
  // A new folder keeps the log of the first run, which holds the flux message, away from the check
  // below.
  RunFolder bad_mesh;
  r = run_control(bad_mesh, s);
  // Absence alone would also be true of a run that succeeded, so the stop text is checked next.
  EXPECT_FALSE(has_line(r.log, " FATAL: Incorrect flux type specified - must be 2 or 3"));
  EXPECT_EQ(last_line(r.result.console), fatal);
}

}  // namespace
