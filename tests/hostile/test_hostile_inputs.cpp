// Hostile inputs end to end: every case is a run folder with one fault, and
// the run must end with its message, the right exit status and stop text,
// the right files, and no NaN, Inf or asterisks in any result file.
#include <gtest/gtest.h>

#include <string>

#include "hostile_cases.h"

using namespace hostile;

namespace {

// Supplies the two files of a grid run. No mesh.dat or start.dat goes in, so the control file
// passed here must describe a grid; a case that needs protocol.dat missing builds its map by hand
// instead.
std::map<std::string, std::string> grid(const std::string& control,
                                        const std::string& protocol = grid_protocol()) {
  return {{"Tovik.in", control}, {"protocol.dat", protocol}};
}
// Supplies the four files of a triangle-mesh run. Each argument defaults to the good text, so a
// case replaces just the file it spoils; to reach a later file, the earlier ones are passed again
// unchanged.
std::map<std::string, std::string> tri(const std::string& control = tri_control(),
                                       const std::string& mesh = tri_mesh(),
                                       const std::string& start = tri_start(),
                                       const std::string& protocol = grid_protocol()) {
  return {{"Tovik.in", control}, {"mesh.dat", mesh}, {"start.dat", start}, {"protocol.dat", protocol}};
}

// Serves both ways in the tables below: as the files a good forward run must leave, and as the
// files that must be absent when a value is refused before modelling.
const std::vector<std::string> forward_results = {"electrodes.dat", "electrodes.vtk", "forward_model.dat",
                                                  "forward_model.vtk", "Tovik_forward.dat"};

TEST(HostileControlFile, HeaderAndReaderFaultsStopWithTheirMessage) {
  const std::string g = grid_control();
  const std::string long_number(200, '7');
  const Case cases[] = {
      {"empty file", {{"Tovik.in", ""}}, 1,
       " FATAL: file Tovik.in ends at line 1 while reading the title line", {"Tovik.out"},
       {"forward_model.dat"}},
      {"directory", {{"Tovik.in", directory}}, 1, " FATAL: cannot open the control file Tovik.in",
       {"Tovik.out"}, {}},
      {"title only", {{"Tovik.in", "Title only\n"}}, 1,
       " FATAL: file Tovik.in ends at line 2 while reading the job record", {}, {}},
      {"letters for a number", grid(with_line(g, 2, "0 4 three 0 0")), 1,
       "reading the job record: a number (flux_type) expected, found \"three\"", {}, {}},
      {"real for an integer", grid(with_line(g, 2, "0.0 4 3.0 0 0")), 1,
       "an integer (job_type) expected, found \"0.0\"", {}, {}},
      {"NaN", grid(with_line(g, 2, "0 4 NaN 0 0")), 1, "a number (flux_type) expected, found \"NaN\"",
       {}, {}},
      {"Inf", grid(with_line(g, 2, "0 4 -Inf 0 0")), 1, "found \"-Inf\"", {}, {}},
      {"1e400", grid(with_line(g, 2, "0 4 1e400 0 0")), 1,
       "a finite number (flux_type) expected, found \"1e400\"", {}, {}},
      {"-0 flux", grid(with_line(g, 2, "0 4 -0 0 0")), 1,
       " FATAL: Incorrect flux type specified - must be 2 or 3", {}, {"forward_model.dat"}},
      {"beyond 32 bits", grid(with_line(g, 2, "4294967296 4 3.0 0 0")), 1,
       "an integer within 32-bit range (job_type) expected, found \"4294967296\"", {}, {}},
      {"200-digit value", grid(with_line(g, 2, "0 4 3.0 0 " + long_number)), 1,
       "re:an integer .*\\(res_calc\\) expected", {}, {}},
      {"binary junk", grid(head_then(g, 1, std::string("\x01\xfe\x80junk\x7f", 8) + "\n")), 1,
       "reading the job record: an integer (job_type) expected", {}, {}},
      {"NUL bytes", grid(head_then(g, 1, std::string("0\0 4 3.0 0 0\n", 13))), 1,
       "an integer (job_type) expected", {}, {}},
      {"job type negative", grid(with_line(g, 2, "-1 4 3.0 0 0")), 1,
       " FATAL: Incorrect job type specified - must be 0/1", {}, {}},
      {"Singular_type 2", grid(with_line(g, 2, "0 4 3.0 2 0")), 1, " FATAL: Singular_type must be 0/1",
       {}, {}},
      {"res_calc -1", grid(with_line(g, 2, "0 4 3.0 0 -1")), 1, " FATAL: res_calc must be 0/1/2/3", {},
       {}},
  };
  for (const auto& c : cases) run_case(c);
}

// Line ends, a byte-order mark, tabs, commas and long lines are plain
// layout: the run gives exactly the results of the plain files.
TEST(HostileControlFile, LayoutVariantsGiveTheSameResults) {
  RunFolder plain;
  write_files(plain, grid(grid_control()));
  // The plain run is the yardstick for the variants, so the test ends here if it fails.
  ASSERT_EQ(run_tovik_in(plain).exit_status, 0);
  const std::string expected = plain.read("Tovik_forward.dat");
  // Two empty strings compare equal, so without this check variants that wrote nothing could pass.
  ASSERT_FALSE(expected.empty());

  // Turns the blanks of the whole control file into tabs, those of the title line included, not
  // just those between numbers.
  std::string tabs = grid_control();
  for (char& ch : tabs)
    if (ch == ' ') ch = '\t';
  // Goes behind the five values of the job record, so the reader has to skip the rest of a very
  // long line without taking it for data or spilling into the next record.
  const std::string long_comment(100000, 'c');
  // Each variant must mean the same as the plain files. "5*0", for example, stands for the five
  // topography values 0 0 0 0 0. In the last variant label 4 is given first at column 5 and then
  // at column 4, so equal results prove that the later entry won.
  const struct {
    const char* label;
    std::map<std::string, std::string> files;
  } variants[] = {
      {"CRLF", grid(crlf(grid_control()), crlf(grid_protocol()))},
      {"byte-order marks", grid(bom + grid_control(), bom + grid_protocol())},
      {"BOM and CRLF", grid(bom + crlf(grid_control()), bom + crlf(grid_protocol()))},
      {"tabs", grid(tabs)},
      {"commas and a repeat count", grid(with_line(grid_control(), 5, "5*0"))},
      {"100000-character comment", grid(with_line(grid_control(), 2, "0 4 3.0 0 0 " + long_comment))},
      {"CR LF, commas and tabs in the protocol", grid(grid_control(), "2\r\n1,1,2,3,4\r\n2\t4\t3\t2\t1\r\n")},
      // A repeated label refers to its later entry: label 4 stays at column 4.
      {"repeated electrode label",
       grid(head_then(grid_control(), 9, "5\n1 1 1\n2 2 1\n3 3 1\n4 5 1\n4 4 1\n"))},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.label);
    RunFolder dir;
    write_files(dir, v.files);
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 0) << r.console;
    // Compared as whole text, so a change in the last printed digit or in the layout of the table
    // fails too.
    EXPECT_EQ(dir.read("Tovik_forward.dat"), expected);
    // This variant's electrode list itself differs from the plain one, so only its modelled
    // results are compared, not its electrode table.
    if (std::string(v.label) != "repeated electrode label") {
      EXPECT_EQ(dir.read("electrodes.dat"), plain.read("electrodes.dat"));
    }
    // The title is echoed without the mark or a carriage return.
    EXPECT_NE(r.console.find("\n >> Hostile"), std::string::npos) << r.console;
    // Searches the whole console, so a carriage return carried over from any line of the CRLF
    // variants is caught, not just one from the title.
    EXPECT_EQ(r.console.find('\r'), std::string::npos);
  }
}

// The faults of the control file's mesh, model, polyline and electrode
// sections are one table with the other control-file errors
// (tests/e2e/test_control_file.cpp, ControlFileErrors), checked with
// run_fatal_case for the state they leave.

TEST(HostileMeshFile, FaultsOfTheTriangularMesh) {
  const std::string m = tri_mesh();
  // The files with too many nodes or elements hold nothing but the header, so the count must be
  // refused before any record is read; otherwise the message would be about the end of the file.
  // Node 5 is one past the 4 nodes, and "1 1 3 2 1 1" swaps two nodes, which turns the triangle
  // over. A scale of 0.0 draws all nodes together, so good records give triangles without area and
  // end in the same message as the degenerate one.
  const Case cases[] = {
      {"missing", {{"Tovik.in", tri_control()}}, 1,
       " FATAL: cannot open the triangular mesh file mesh.dat in this folder", {}, {}},
      {"directory", tri(tri_control(), directory), 1, " FATAL: cannot open the triangular mesh file", {},
       {}},
      {"empty", tri(tri_control(), ""), 1, " FATAL: file mesh.dat ends at line 1", {}, {}},
      {"80001 nodes", tri(tri_control(), "2 80001\n"), 1, " FATAL: too many node points - increase mnumnp",
       {}, {}},
      {"80001 elements", tri(tri_control(), "80001 4\n"), 1, " FATAL: too many elements - increase mnumel",
       {}, {}},
      {"2^31 elements", tri(tri_control(), "2147483648 4\n"), 1, "within 32-bit range (numel)", {}, {}},
      {"negative count", tri(tri_control(), "-2 4\n"), 1, "FATAL: mesh.dat header: numel -2", {}, {}},
      {"node number past numnp", tri(tri_control(), with_line(m, 2, "1 1 2 5 1 1")), 1,
       "FATAL: mesh.dat, element record 1", {}, {}},
      {"node number 0", tri(tri_control(), with_line(m, 2, "1 0 2 3 1 1")), 1,
       "FATAL: mesh.dat, element record 1", {}, {}},
      {"element number past numel", tri(tri_control(), with_line(m, 3, "3 1 3 4 2 1")), 1,
       "FATAL: mesh.dat, element record 2", {}, {}},
      {"reversed triangle", tri(tri_control(), with_line(m, 2, "1 1 3 2 1 1")), 1,
       " FATAL: its nodes must be listed clockwise as seen with elevation upwards", {}, {}},
      {"degenerate triangle", tri(tri_control(), with_line(m, 2, "1 1 2 2 1 1")), 1,
       "is turned over or has no area", {}, {}},
      {"NaN coordinate", tri(tri_control(), with_line(m, 6, "2 nan 0")), 1, "found \"nan\"", {}, {}},
      {"real node number", tri(tri_control(), with_line(m, 2, "1 1.0 2 3 1 1")), 1,
       "an integer", {}, {}},
      {"CRLF and BOM", tri(tri_control(), bom + crlf(m)), 0, " All ok", forward_results, {}},
      {"zero scale", tri(with_line(tri_control(), 3, "0.0")), 1, "is turned over or has no area", {}, {}},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(HostileStartFile, FaultsOfTheStartResistivityFile) {
  const Case cases[] = {
      {"missing", {{"Tovik.in", tri_control()}, {"mesh.dat", tri_mesh()}}, 1,
       " FATAL: cannot open the start-resistivity file \"start.dat      \"", {}, {}},
      {"directory", tri(tri_control(), tri_mesh(), directory), 1,
       " FATAL: cannot open the start-resistivity file", {}, {}},
      {"one line short", tri(tri_control(), tri_mesh(), "1 1 100\n"), 1,
       " FATAL: file start.dat ends at line 2", {}, {}},
      {"letters", tri(tri_control(), tri_mesh(), "1 1 hundred\n2 2 50\n"), 1, "found \"hundred\"", {}, {}},
      {"zero resistivity", tri(tri_control(), tri_mesh(), "1 1 100\n2 2 0\n"), 1,
       "FATAL: start-resistivity file start.dat, line of element 2", {}, {}},
      {"negative resistivity", tri(tri_control(), tri_mesh(), "1 1 -100\n2 2 50\n"), 1, "must be > 0", {},
       {}},
      {"CRLF, BOM, tabs", tri(tri_control(), tri_mesh(), bom + "1\t1\t100\r\n2,2,50\r\n"), 0, " All ok",
       forward_results, {}},
      {"name with trailing blanks and CR", tri(with_line(tri_control(), 5, "start.dat    \r")), 0, " All ok",
       forward_results, {}},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(HostileProtocol, FaultsOfTheMeasurementFile) {
  const std::string g = grid_control();
  // The model is written before the readings are looked at: forward_model.dat is expected both
  // when protocol.dat is missing and when its count of 5001 is refused. Tovik_forward.dat must be
  // absent in both, and also after a file cut inside reading 2, although reading 1 was complete.
  // The extra true in the last case allows the asterisks that would otherwise count as a fault in
  // a result file.
  const Case cases[] = {
      {"missing (counts as empty)", {{"Tovik.in", g}}, 0, " End of data:  Terminating",
       {"forward_model.dat"}, {"Tovik_forward.dat"}},
      // Only a missing file counts as empty; one that is there but cannot
      // be read is an error, not an empty survey.
      {"directory", grid(g, directory), 1, " FATAL: protocol.dat is not a regular file", {},
       {"Tovik_forward.dat"}},
      {"empty", grid(g, ""), 0, " End of data:  Terminating", {}, {"Tovik_forward.dat"}},
      {"blank lines only", grid(g, "\n \r\n\t\n"), 0, " End of data:  Terminating", {}, {}},
      {"5001 readings", grid(g, "5001\n"), 1, " FATAL:   Too many measurements - increase mnum_ind_meas",
       {"forward_model.dat"}, {"Tovik_forward.dat"}},
      {"2^31 readings", grid(g, "2147483648\n"), 1, "within 32-bit range (number of measurements)", {}, {}},
      {"negative count", grid(g, "-3\n"), 1, " FATAL: protocol.dat holds no readings to model", {},
       {"Tovik_forward.dat"}},
      {"letters in the count", grid(g, "two\n"), 1, "found \"two\"", {}, {}},
      {"unknown electrode", grid(g, "1\n1 1 2 3 9\n"), 1,
       " FATAL: reading 1 of protocol.dat uses electrode 9, which is not in the electrode list", {}, {}},
      {"cut inside a reading", grid(g, "2\n1 1 2 3 4\n2 4 3\n"), 1, " FATAL: file protocol.dat ends at line",
       {}, {"Tovik_forward.dat"}},
      {"letters in a reading", grid(g, "1\n1 1 2 x 4\n"), 1, "found \"x\"", {}, {}},
      // Coincident electrodes have no geometric factor: modelled, with a
      // warning, and the apparent resistivity written as asterisks.
      {"coincident electrodes", grid(g, "1\n1 1 1 3 4\n"), 0, "has no geometric factor",
       {"Tovik_forward.dat"}, {}, true},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(HostileProtocol, InverseReadingsThatCannotBeUsedAreRejected) {
  const std::string g = grid_inverse_control();
  const Case cases[] = {
      // Reading 2 has the wrong sign as well: nothing is left, and a dataset
      // without readings has no result files (not empty ones). A run that
      // computed no dataset at all is a failure, not " All ok".
      {"letters for R", grid(g, "2\n1 1 2 3 4 abc\n2 4 3 2 1 0.4\n"), 1,
       "re: WARNING:  Rejecting reading   1[\\s\\S]* WARNING: no reading of this dataset was accepted"
       "[\\s\\S]* FATAL: no dataset gave results: the dataset of protocol.dat was skipped \\(the warnings",
       {}, {"f001_res.dat", "f001_res.vtk", "f001_err.dat"}},
      {"every reading of both datasets rejected", grid(g, "1\n1 1 2 3 4 abc\n1\n1 1 1 3 4 0.4\n"), 1,
       " FATAL: no dataset gave results: all 2 datasets of protocol.dat were skipped", {},
       {"f001_res.dat", "f002_res.dat"}},
      // The start model fits already (errors far too large): the dataset
      // is refused and writes nothing, so the run has no result at all.
      {"a start model that fits every dataset", grid(with_line(g, 13, "0.0 100 0.1 1e6"), inverse_dataset()), 1,
       "re: FATAL:  Initial RMS shows solution ![\\s\\S]* FATAL: no dataset gave results: the dataset of protocol.dat",
       {}, {}},
      {"NaN for R", grid(g, "2\n1 1 2 3 4 NaN\n2 4 3 2 1 0.4\n"), 1, " WARNING:  Rejecting reading   1", {},
       {}},
      {"1e400 for R", grid(g, "2\n1 1 2 3 4 1e400\n2 4 3 2 1 0.4\n"), 1, " WARNING:  Rejecting reading   1",
       {}, {}},
      {"unknown electrode", grid(g, "2\n1 1 2 3 99 0.4\n2 4 3 2 1 0.4\n"), 1, " WARNING:  Rejecting reading   1",
       {}, {}},
      {"coincident electrodes", grid(g, "2\n1 1 1 3 4 0.4\n2 4 3 2 1 0.4\n"), 1,
       " WARNING:  Rejecting reading   1", {}, {}},
      {"file ends inside the dataset", grid(g, "3\n1 1 2 3 4 0.4\n"), 1,
       " FATAL: protocol.dat ends inside dataset 1: 1 of 3 readings found", {}, {}},
      {"unreadable count", grid(g, "2.5\n"), 1, "an integer (number of measurements) expected", {}, {}},
  };
  for (const auto& c : cases) run_case(c);
}

// Values that read well but describe no ground: rejected with a message,
// or warned about, never turned into NaN, Inf or empty tables.
TEST(HostileScreening, ValuesOutsideThePhysicalRange) {
  const std::string f = grid_control(), g = grid_inverse_control();
  // Turns the inversion into one on differences, whose readings carry two values, R and the
  // background R0, behind the four electrodes.
  const std::string diff = with_line(g, 11, "0 2");
  // Used only inside "re:" messages, hence the escaped plus sign; unescaped it would mean a
  // repetition and the text would not match.
  const std::string range = "must lie between 1.0E-08 and 1.0E\\+12 ohm-m";
  // 1e-308 and 1e308 still fit a double, unlike 1e400, so the number reader lets them pass and the
  // range check has to stop them. The two topography cases reach different checks: 99999 lies
  // outside the allowed elevations, while -9999 is caught for standing more than 5000 m off. The
  // last case uses the unchanged control file, so the plain grid runs give this warning too and
  // still succeed.
  const Case cases[] = {
      // A mistyped background reading is rejected like a mistyped reading.
      {"R0 of 1.5e11", grid(diff, "2\n1 1 2 3 4 -0.4 -0.38\n2 4 3 2 1 -0.4 -1.5e11\n"), 0,
       "re: WARNING:  Rejecting reading   2 P\\+", {"f001_res.dat"}, {}},
      {"region of 1e-308 ohm-m", grid(with_line(f, 8, "1 8 1e-308")), 1,
       "re: FATAL: defining regions - resistivity .*" + range, {}, forward_results},
      {"region of 1e308 ohm-m", grid(with_line(f, 8, "1 8 1e308")), 1,
       "re: FATAL: defining regions - resistivity .*" + range, {}, forward_results},
      {"start file of 1e308 ohm-m", tri(tri_control(), tri_mesh(), "1 1 100\n2 2 1e308\n"), 1,
       "re: FATAL: start-resistivity file start.dat, line of element 2: resistivity .*" + range, {},
       forward_results},
      {"topography no-data 99999", grid(with_line(f, 5, "0 0 99999 0 0")), 1,
       " FATAL: Tovik.in, topography of node column 3: elevation  0.99999E+05 m lies outside", {},
       forward_results},
      {"topography no-data -9999", grid(with_line(f, 5, "1 0 -9999 2 1")), 1,
       " FATAL: Tovik.in, topography of node column 3: elevation -0.99990E+04 m stands more than 5000 m",
       {}, forward_results},
      {"max_iterations 0", grid(with_line(g, 12, "1.0 0 0 1.0"), inverse_dataset()), 1,
       " FATAL: max_iterations is 0 - it must be at least 1", {}, {"f001_res.dat"}},
      {"max_iterations -3", grid(with_line(g, 12, "1.0 -3 0 1.0"), inverse_dataset()), 1,
       " FATAL: max_iterations is -3 - it must be at least 1", {}, {"f001_res.dat"}},
      // No cells to write: a warning, an image without cells, no empty table.
      {"polyline holding no element", grid(with_line(f, 9, "4\n10 10\n11 10\n11 11\n10 10")), 0,
       " WARNING: the output polyline encloses no element", {"forward_model.vtk", "Tovik_forward.dat"},
       {"forward_model.dat"}},
      {"one node column per electrode spacing", grid(f), 0,
       " WARNING: electrodes on neighbouring node columns 1 and 2: use at least two node columns",
       {"Tovik_forward.dat"}, {}},
  };
  for (const auto& c : cases) run_case(c);
}

// The first `n` bytes of `text`, for every n from 0 up to the start of its
// last value: each cut leaves at least that value missing.
std::vector<std::string> every_cut(const std::string& text) {
  // Finds the start of the last value by stepping back to the blank or line end before it. For "2
  // 2 50\n" the last character is the 0 at index 5, and the walk ends at index 4, the 5. Cutting
  // later would leave "5", a good number whose loss no reader could notice. The text must hold at
  // least one value, with blanks or line ends as separators, since tabs do not stop the walk.
  size_t last = text.find_last_not_of(" \t\r\n");
  while (last > 0 && text[last - 1] != ' ' && text[last - 1] != '\n') --last;
  std::vector<std::string> cuts;
  // The bound is included: at n = last the text ends just before the last value. For "2 2 50\n"
  // that gives five cuts, from the empty text to "2 2 ".
  for (size_t n = 0; n <= last; ++n) cuts.push_back(text.substr(0, n));
  return cuts;
}

// A file cut short anywhere, inside any record, ends the run with the
// reader's message naming the file.
TEST(HostileTruncation, EveryCutOfEveryInputIsReported) {
  // One input to cut, with its full text and the files that stay whole beside it.
  struct Target {
    const char* file;
    std::string text;
    // The triangle targets leave out protocol.dat. A missing one counts as empty and ends with
    // status 0, so a cut that went unnoticed would show as a wrong exit status.
    std::map<std::string, std::string> others;
  } targets[] = {
      {"Tovik.in", grid_control(), {{"protocol.dat", grid_protocol()}}},
      {"Tovik.in", grid_inverse_control(), {{"protocol.dat", inverse_dataset()}}},
      {"Tovik.in", tri_control(), {{"mesh.dat", tri_mesh()}, {"start.dat", tri_start()}}},
      {"mesh.dat", tri_mesh(), {{"Tovik.in", tri_control()}, {"start.dat", tri_start()}}},
      {"start.dat", tri_start(), {{"Tovik.in", tri_control()}, {"mesh.dat", tri_mesh()}}},
      {"protocol.dat", grid_protocol(), {{"Tovik.in", grid_control()}}},
  };
  for (const auto& t : targets) {
    for (const std::string& cut : every_cut(t.text)) {
      // A copy, because the same set of whole files is needed again for the next cut.
      auto files = t.others;
      files[t.file] = cut;
      // The byte count in the label is enough to rebuild the cut that failed.
      std::string label = std::string(t.file) + " cut after " + std::to_string(cut.size()) + " bytes";
      // An empty protocol.dat is the one cut that is no error, as it means a survey without
      // readings. An empty Tovik.in, mesh.dat or start.dat must still be fatal.
      bool empty_protocol = std::string(t.file) == "protocol.dat" && cut.empty();
      if (empty_protocol) {
        run_case({label, files, 0, " End of data:  Terminating", {}, {"Tovik_forward.dat"}});
      } else {
        // An end inside a value can leave an unreadable one ("1e" of "1e6"),
        // an end inside the start-file name another name.
        std::string message = std::string("re: FATAL: (file ") + t.file + "(, line [0-9]+,| ends at line)" +
                              "|protocol.dat ends inside dataset|cannot open the start-resistivity file)";
        // The message has to name the file that was cut, either with a line number or as ending at
        // a line, so an error blamed on another file fails the case. The alternative about the
        // start-resistivity file covers a control file cut inside that name, such as "start.d",
        // which opens nothing.
        run_case({label, files, 1, message, {}, {"Tovik_forward.dat"}});
      }
    }
  }
}

// The tables above run their stops in this process, on their inputs in
// memory where they can; the built program must end each the same way to
// the byte: exit status, console, standard error, the files left and what
// they hold (the run log without its timing lines). One case per way a
// stop's message travels, a normal end, and a stop while the results are
// being written.
TEST(HostileInProcess, StopsEndAsTheBuiltProgramEndsThem) {
  const std::string g = grid_control();
  struct Twin {
    const char* label;
    std::map<std::string, std::string> files;
    const char* stop;  // the last console line
  } cases[] = {
      {"control file is a directory: run log, then console", {{"Tovik.in", directory}},
       " FATAL error"},
      {"run log cannot be created: console, then run log",
       {{"Tovik.out", directory}, {"Tovik.in", g}, {"protocol.dat", grid_protocol()}},
       " FATAL error"},
      {"capacity: run log and standard error", grid(with_line(g, 3, "701 3")), " FATAL error"},
      {"mesh capacity stop text", tri(tri_control(), "80001 4\n"), " FATAL  error"},
      {"unreadable reading", grid(g, "2\n1 1 2 3 4\n2 4 3 x 1\n"), " FATAL error"},
      {"forward run to its end", grid(g), " All ok"},
      {"inversion with a reading of no use",
       grid(grid_inverse_control(), "2\n1 1 2 3 4 -0.4\n2 1 1 3 4 -0.4\n"), " All ok"},
  };
  auto without_timing = [](const std::string& text) {
    std::string kept;
    for (const std::string& line : lines_of(text))
      if (line.find("time") == std::string::npos && line.find("Time") == std::string::npos)
        kept += line + "\n";
    return kept;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder child, here;
    write_files(child, c.files);
    write_files(here, c.files);
    RunResult a = run_tovik_in(child);
    RunResult b = run_tovik_here(here);
    EXPECT_EQ(last_line(a.console), c.stop) << a.console;
    EXPECT_EQ(b.exit_status, a.exit_status);
    EXPECT_EQ(without_timing(b.console), without_timing(a.console));
    EXPECT_EQ(b.errors, a.errors);
    const std::string list = "ls -A | LC_ALL=C sort";
    const std::string left = run_command("cd '" + child.path + "' && " + list);
    ASSERT_EQ(run_command("cd '" + here.path + "' && " + list), left);
    for (const std::string& name : lines_of(left)) {
      if (c.files.count(name) && c.files.at(name) == directory) continue;
      if (name == "Tovik.out")
        EXPECT_EQ(without_timing(here.read(name)), without_timing(child.read(name)));
      else
        EXPECT_EQ(here.read(name), child.read(name)) << name;
    }
    if (!all_text(c.files)) continue;
    // The same inputs in memory: the same end, and the same files written
    // (the folder holds only what the run wrote).
    RunFolder texts;
    RunResult t = run_tovik_on_texts(texts, c.files);
    EXPECT_EQ(t.exit_status, a.exit_status);
    EXPECT_EQ(without_timing(t.console), without_timing(a.console));
    EXPECT_EQ(t.errors, a.errors);
    std::string written;
    for (const std::string& name : lines_of(left))
      if (!c.files.count(name)) written += name + "\n";
    ASSERT_EQ(run_command("cd '" + texts.path + "' && " + list), written);
    for (const std::string& name : lines_of(written)) {
      if (name == "Tovik.out")
        EXPECT_EQ(without_timing(texts.read(name)), without_timing(child.read(name)));
      else
        EXPECT_EQ(texts.read(name), child.read(name)) << name;
    }
  }
}

}  // namespace
