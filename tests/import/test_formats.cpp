// The instrument formats: each reader on the bundled samples and on one
// survey written in every format, which must give the run folder of the
// unified file of that survey; the table of every reading; the
// chargeabilities; and the bad files of each format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "format_writers.h"
#include "import_helpers.h"

namespace fs = std::filesystem;

namespace {

// 16 electrodes 2 m apart on uneven ground (not a plane), Wenner and
// dipole-dipole readings with made-up resistances and chargeabilities.
Survey small_survey() {
  Survey s;
  for (int k = 0; k < 16; ++k) {
    s.x.push_back(2.0 * k);
    s.z.push_back(100.0 + 0.25 * (k % 5) + 0.5 * (k / 4));
  }
  for (const Abmn& r : wenner(16)) s.readings.push_back({r.a, r.b, r.m, r.n, 0, 0});
  for (const Abmn& r : dipole_dipole(16, 4)) s.readings.push_back({r.a, r.b, r.m, r.n, 0, 0});
  for (size_t i = 0; i < s.readings.size(); ++i) {
    SurveyReading& r = s.readings[i];
    r.r = (80.0 + 7.0 * (i % 11)) / survey_flat_k(s, r);  // about 80..150 ohm-m
    r.ip = 3.0 + 0.1 * (i % 13);
  }
  return s;
}

struct ProtocolLine {
  int number, p_plus, p_minus, c_plus, c_minus;
  double r, error;
};

std::vector<ProtocolLine> read_protocol(const std::string& text) {
  std::istringstream in(text);
  int count = 0;
  in >> count;
  std::vector<ProtocolLine> out(count > 0 ? count : 0);
  for (ProtocolLine& l : out) in >> l.number >> l.p_plus >> l.p_minus >> l.c_plus >> l.c_minus >> l.r >> l.error;
  return out;
}

bool leftovers(const RunFolder& dir) {
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path().filename().string().find("tovik-import") != std::string::npos) return true;
  return false;
}

std::string sample(const std::string& name) { return fixture("import/" + name); }

}  // namespace

// The same survey in every format gives the folder of its unified file:
// the same Tovik.in (grid, topography, electrodes), the same electrode
// numbers and R within 1e-6 in protocol.dat.
TEST(FieldFormats, EveryFormatOfOneSurveyGivesTheFolderOfItsUnifiedFile) {
  const Survey s = small_survey();
  RunFolder dir;
  dir.write("line.data", survey_unified(s));
  ImportRun ref = run_import(dir, "line.data", "ref", "--title line");
  ASSERT_EQ(ref.status, 0) << ref.out;
  const std::string ref_control = dir.read("ref/Tovik.in");
  const std::vector<ProtocolLine> ref_protocol = read_protocol(dir.read("ref/protocol.dat"));
  ASSERT_EQ(ref_protocol.size(), s.readings.size());
  // Syscal exports hold no elevations: the electrodes' own, as a list
  std::string topo;
  for (size_t k = 0; k < s.x.size(); ++k) topo += printed("%g", s.x[k]) + " " + printed("%.6f", s.z[k]) + "\n";
  dir.write("topo.txt", topo);
  struct Case {
    const char* label;
    std::string file, text, format_seen, options;
  } cases[] = {
      {"ABEM DIP export", "line.dip", survey_abem(s), "ABEM Terrameter LS DIP export", ""},
      {"Syscal, tab-separated", "tab.txt", survey_syscal(s, true), "Syscal Pro ASCII export", "--topography topo.txt"},
      {"Syscal, array name first", "el.txt", survey_syscal(s, false), "Syscal Pro ASCII export",
       "--topography topo.txt"},
      {"general array, resistances, topography list", "topo.dat", survey_res2dinv(s, true), "general-array data file",
       ""},
  };
  for (const Case& c : cases) {
    dir.write(c.file, c.text);
    const std::string run = std::string("run_") + c.file;
    ImportRun imp = run_import(dir, c.file, run, "--title line " + c.options);
    ASSERT_EQ(imp.status, 0) << c.label << "\n" << imp.out;
    EXPECT_NE(imp.out.find(c.format_seen), std::string::npos) << c.label << "\n" << imp.out;
    EXPECT_EQ(dir.read(run + "/Tovik.in"), ref_control) << c.label;
    std::vector<ProtocolLine> p = read_protocol(dir.read(run + "/protocol.dat"));
    ASSERT_EQ(p.size(), ref_protocol.size()) << c.label;
    for (size_t i = 0; i < p.size(); ++i) {
      const ProtocolLine &a = p[i], &b = ref_protocol[i];
      ASSERT_TRUE(a.p_plus == b.p_plus && a.p_minus == b.p_minus && a.c_plus == b.c_plus && a.c_minus == b.c_minus)
          << c.label << ", reading " << i + 1;
      EXPECT_NEAR(a.r / b.r, 1.0, 1e-6) << c.label << ", reading " << i + 1;
    }
  }
  // Apparent resistivities of flat ground in the readings, elevations in
  // the positions: the same R (K of flat ground undone) on the same line.
  dir.write("rhoa.dat", survey_res2dinv(s, false));
  ImportRun imp = run_import(dir, "rhoa.dat", "run_rhoa", "--title line");
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_EQ(dir.read("run_rhoa/Tovik.in"), ref_control);
  std::vector<ProtocolLine> p = read_protocol(dir.read("run_rhoa/protocol.dat"));
  ASSERT_EQ(p.size(), ref_protocol.size());
  for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i].r / ref_protocol[i].r, 1.0, 1e-6) << "reading " << i + 1;
}

// Elevations from a topography file serve a format without elevations
// (Syscal): the folder is that of the unified file with those elevations.
TEST(FieldFormats, TopographyFileGivesTheElevations) {
  Survey s = small_survey();
  RunFolder dir;
  dir.write("line.data", survey_unified(s));
  ASSERT_EQ(run_import(dir, "line.data", "ref", "--title line").status, 0);
  std::string topo = "# x elevation\n";
  // every other electrode and the last (16 electrodes): halfway values,
  // which the unified file below writes exactly
  for (size_t k = 0; k < s.x.size(); ++k)
    if (k % 2 == 0 || k + 1 == s.x.size()) topo += printed("%g", s.x[k]) + " " + printed("%.6f", s.z[k]) + "\n";
  dir.write("topo.txt", topo);
  // the unified file's elevations, interpolated as the importer must
  Survey flat = s, interpolated = s;
  for (double& v : flat.z) v = 0;
  for (size_t k = 1; k + 1 < s.x.size(); k += 2) interpolated.z[k] = 0.5 * (s.z[k - 1] + s.z[k + 1]);
  dir.write("interp.data", survey_unified(interpolated));
  ASSERT_EQ(run_import(dir, "interp.data", "ref_interp", "--title line").status, 0);
  dir.write("line.txt", survey_syscal(flat, true));
  ImportRun imp = run_import(dir, "line.txt", "run", "--title line --topography topo.txt");
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_NE(imp.out.find("elevations from topo.txt, linear between its points\n"), std::string::npos) << imp.out;
  EXPECT_EQ(dir.read("run/Tovik.in"), dir.read("ref_interp/Tovik.in"));
  // A file that stops short of the line (another line's, or one cut off)
  // holds the last electrodes level: the report says how many.
  dir.write("short.txt", "0 100\n20 101\n");
  imp = run_import(dir, "line.txt", "run_short", "--title line --topography short.txt");
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_NE(imp.out.find("elevations from short.txt, linear between its points; 5 electrode(s) beyond them "
                         "(x 0 to 20 m) take the elevation of the nearer end"),
            std::string::npos) << imp.out;
}

// Every bundled sample imports in one command; the report says what the
// file held, import_readings.dat lists every reading and chargeability.dat
// one chargeability per reading of protocol.dat.
TEST(FieldFormats, BundledSamplesImportInOneCommand) {
  struct Case {
    const char* file;
    int readings, electrodes;
    std::string chargeability;
  } cases[] = {
      {"abem_dip_excerpt.dip", 5, 10,
       "5 readings with a chargeability in mV/V, 25 gates; kept M = the width-weighted mean of gates 1-25 (those the "
       "instrument used)"},
      {"syscal_tab_excerpt.txt", 40, 43, "40 readings with a chargeability in mV/V, 20 gates; kept M = the instrument's M"},
      {"syscal_el_array.txt", 16, 20, "16 readings with a chargeability in mV/V; kept M = the instrument's M"},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    dir.copy_in(sample(c.file), c.file);
    ImportRun imp = run_import(dir, c.file, "run");
    ASSERT_EQ(imp.status, 0) << c.file << "\n" << imp.out;
    EXPECT_NE(imp.out.find(std::to_string(c.electrodes) + " electrodes, " + std::to_string(c.readings) + " readings"),
              std::string::npos)
        << imp.out;
    EXPECT_NE(imp.out.find(c.chargeability), std::string::npos) << imp.out;
    auto table = table_rows(dir.read("run/import_readings.dat"));
    ASSERT_EQ((int)table.size(), c.readings) << c.file;
    for (const auto& row : table) {
      ASSERT_EQ(row.size(), 17u) << c.file;
      EXPECT_EQ(row[15], "1") << c.file;
    }
    std::vector<ProtocolLine> p = read_protocol(dir.read("run/protocol.dat"));
    auto ip = table_rows(dir.read("run/chargeability.dat"));
    ASSERT_EQ(ip.size(), p.size() + 2) << c.file;  // error model and count records first
    EXPECT_EQ(std::stoi(ip[1][0]), (int)p.size()) << c.file;
  }
}

// The first Syscal reading: A B M N at 0 1 3 4 m, Vp -1270.656 mV,
// In 325.25 mA, Rho 294.56 ohm-m (the instrument's flat-ground factor),
// M 1.52 mV/V.
TEST(FieldFormats, SyscalReadingGivesVpOverInAndTheInstrumentsApparentResistivity) {
  RunFolder dir;
  dir.copy_in(sample("syscal_el_array.txt"), "s.txt");
  ImportRun imp = run_import(dir, "s.txt", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  auto row = table_rows(dir.read("run/import_readings.dat")).at(0);
  EXPECT_EQ(row[1] + row[2] + row[3] + row[4], "1234");
  EXPECT_NEAR(std::stod(row[13]) / (-1270.656 / 325.250), 1.0, 1e-8);
  EXPECT_NEAR(std::stod(row[14]), 294.56, 0.01);  // flat line: the program's K is the instrument's
  auto ip = table_rows(dir.read("run/chargeability.dat"));
  EXPECT_NEAR(std::stod(ip.at(2)[1]), 1.52, 1e-9);
  EXPECT_EQ(imp.out.find("repeat the electrodes"), std::string::npos) << imp.out;
  // The same spread measured twice (a repeated line, or a reading taken
  // again): both are kept, and the report says so.
  std::string text = dir.read("s.txt");
  size_t second = text.find('\n') + 1, third = text.find('\n', second) + 1;
  dir.write("twice.txt", text + text.substr(second, third - second));
  imp = run_import(dir, "twice.txt", "twice");
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_NE(imp.out.find("Readings kept   17 of 17"), std::string::npos) << imp.out;
  EXPECT_NE(imp.out.find("1 reading(s) repeat the electrodes of an earlier one (reading 17 those of reading 1); "
                         "both are kept and count in the fit"),
            std::string::npos) << imp.out;
}

// IP is carried beside the readings, and protocol.dat stays that of the
// same readings without it.
TEST(FieldFormats, ChargeabilityLeavesProtocolAsWithoutIt) {
  Survey s = small_survey();
  RunFolder dir;
  dir.write("dc.data", survey_unified(s, false));
  dir.write("ip.data", survey_unified(s, true));
  dir.write("ip.dip", survey_abem(s));
  ASSERT_EQ(run_import(dir, "dc.data", "dc").status, 0);
  ASSERT_FALSE(dir.exists("dc/chargeability.dat"));
  ImportRun imp = run_import(dir, "ip.data", "ip");
  ASSERT_EQ(imp.status, 0) << imp.out;
  EXPECT_EQ(dir.read("ip/protocol.dat"), dir.read("dc/protocol.dat"));
  ImportRun abem = run_import(dir, "ip.dip", "abem", "--ip-error 0.5,0.02");
  ASSERT_EQ(abem.status, 0) << abem.out;
  for (const char* run : {"ip", "abem"}) {
    auto ip = table_rows(dir.read(std::string(run) + "/chargeability.dat"));
    ASSERT_EQ(ip.size(), s.readings.size() + 2) << run;
    for (size_t i = 0; i < s.readings.size(); ++i) {
      EXPECT_EQ(std::stoi(ip[i + 2][0]), (int)i + 1) << run;
      // the ABEM file's first gate (999 mV/V) is not in use: the second alone
      EXPECT_NEAR(std::stod(ip[i + 2][1]), s.readings[i].ip, 1e-5) << run << ", reading " << i + 1;
    }
  }
  EXPECT_EQ(table_rows(dir.read("abem/chargeability.dat"))[0][0], "0.5");
  // both gates in use: weighted by their widths 0.3 and 1 ms, unless
  // --ip-gates picks the second alone
  std::string both = survey_abem(s);
  for (size_t p = both.find(" 999.0 0.0 0 "); p != std::string::npos; p = both.find(" 999.0 0.0 0 ", p))
    both.replace(p, 13, " 999.0 0.0 1 ");
  dir.write("both.dip", both);
  ASSERT_EQ(run_import(dir, "both.dip", "both").status, 0);
  auto ip = table_rows(dir.read("both/chargeability.dat"));
  EXPECT_NEAR(std::stod(ip[2][1]), (0.3 * 999 + 1.0 * s.readings[0].ip) / 1.3, 1e-4);
  ASSERT_EQ(run_import(dir, "both.dip", "second", "--ip-gates 2-2").status, 0);
  ip = table_rows(dir.read("second/chargeability.dat"));
  EXPECT_NEAR(std::stod(ip[2][1]), s.readings[0].ip, 1e-6);
  ImportRun bad = run_import(dir, "ip.dip", "none", "--ip-gates 2-3");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("holds 2 gates, not 3"), std::string::npos) << bad.out;
}

// Bad files of each format: a clear message, exit 1, nothing left.
TEST(FieldFormats, BadFilesOfEachFormatLeaveNothing) {
  const Survey s = small_survey();
  const std::string abem = survey_abem(s), tab = survey_syscal(s, true), gen = survey_res2dinv(s, true);
  auto cut = [](const std::string& t, size_t lines) {
    size_t p = 0;
    for (size_t k = 0; k < lines; ++k) p = t.find('\n', p) + 1;
    return t.substr(0, p);
  };
  auto edit_line = [](const std::string& t, size_t line, const std::string& from, const std::string& to) {
    size_t p = 0;
    for (size_t k = 1; k < line; ++k) p = t.find('\n', p) + 1;
    size_t q = t.find(from, p);
    return t.substr(0, q) + to + t.substr(q + from.size());
  };
  const std::string count = std::to_string(s.readings.size());
  struct Case {
    const char* label;
    std::string text, message;
  } cases[] = {
      {"ABEM: header only", cut(abem, 4), "expected readings after the header of the DIP export, found none"},
      {"ABEM: a value too many", edit_line(abem, 6, " 1 0.0011", " 1 1 0.0011"),
       "line 6: expected 21 values for reading 2 (the columns of the header), found 22"},
      {"ABEM: a decimal comma", edit_line(abem, 5, " 1 0.0011", " 1,5 0.0011"), "line 5: a number is written with a decimal comma"},
      {"Syscal: header only", cut(tab, 1), "expected readings after the header line of the Syscal export"},
      {"Syscal: a value too few", edit_line(tab, 3, "\t-3.5", ""),
       "line 3: expected 11 values for reading 2 (the columns of the header), found 10"},
      {"Syscal: a value too few before the date and time", edit_line(survey_syscal(s, false), 3, " -3.5", ""),
       "line 3: expected 12 values for reading 2 (the columns of the header), found 11"},
      {"Syscal: a decimal comma", edit_line(tab, 2, "\t0.2\t", "\t0,2\t"), "expected a number in column Dev. of reading 1, found \"0,2\""},
      {"Syscal: a decimal comma after the array name", edit_line(survey_syscal(s, false), 2, "conventional 0.0000", "conventional 0,0000"),
       "expected a number in column Spa.1 of reading 1, found \"0,0000\" (write decimal points, not commas)"},
      {"general array: cut inside the readings", cut(gen, 12), "ends at line 12: expected reading 4 of " + count},
      {"general array: a value too many", edit_line(gen, 10, "4 0.0000", "4 0.0000 0.0000"),
       "line 10: expected 10 values for reading 1 of " + count + " (the columns of the header), found 11"},
      {"general array: a Wenner file", "A line\n1.0\n1\n4\n1.0 1 120.5\n", "array type 1 (Wenner): the importer reads the general array (type 11) only"},
      {"positions that do not form a line", "/NumElect XA ZA XB ZB XM ZM XN ZN Rho\n4 1 0 1 0 1 0 1 0 100\n",
       "all electrodes are at one x"},
      {"nothing left after filtering", edit_line(abem, 5, " 1 0.0011", " 0 0.0011") + "", ""},
      {"none of the formats", "x,y,value\n1,2,3\n",
       "not a field file of a format the importer reads"},
  };
  for (Case& c : cases) {
    std::string options;
    if (std::string(c.label) == "nothing left after filtering") {
      options = "--drop 2-" + std::to_string(s.readings.size());
      c.message = "no reading is left to use (" + std::to_string(s.readings.size()) + " read, 1 invalid";
    }
    RunFolder dir;
    dir.write("f.txt", c.text);
    ImportRun r = run_import(dir, "f.txt", "run", options);
    EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find("nothing written"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find("run it with"), std::string::npos) << c.label;
    EXPECT_FALSE(dir.exists("run")) << c.label;
    EXPECT_FALSE(leftovers(dir)) << c.label;
  }
}

// A file of none of the formats is told what the importer reads and what
// its own first lines look like; --format reads it as the format named.
TEST(FieldFormats, UnknownFileNamesTheFormatsAndFormatOptionDecides) {
  RunFolder dir;
  dir.write("odd.txt", "Survey of 3 May\nx,y,value\n1,2,3\n");
  ImportRun r = run_import(dir, "odd.txt", "run");
  EXPECT_EQ(r.status, 1);
  for (const char* part : {"ABEM Terrameter LS DIP export", "Syscal Pro ASCII export", "unified data format",
                           "general-array data file", "line 1: \"Survey of 3 May\""})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  EXPECT_EQ(r.out.find("expected the electrode count"), std::string::npos) << r.out;
  // an ABEM file without its format line is found by its header; named
  // as Syscal, it is read as Syscal and refused for what it lacks
  dir.write("plain.dip", "/NumElect XA ZA XB ZB XM ZM XN ZN Rho InUse\n4 0 0 3 0 1 0 2 0 100 1\n");
  EXPECT_EQ(run_import(dir, "plain.dip", "a").status, 0);
  r = run_import(dir, "plain.dip", "b", "--format syscal");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the header names no column Spa.1"), std::string::npos) << r.out;
  r = run_import(dir, "plain.dip", "c", "--format syscall");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--format: expected unified, abem, syscal or res2dinv"), std::string::npos) << r.out;
}

// Each filter drops what it names and nothing else, counts it in the
// report and marks it in import_readings.dat; without options nothing is
// dropped.
TEST(FieldFormats, FiltersDropWhatTheyNameAndSaySo) {
  Survey s = small_survey();
  for (double& v : s.z) v = 0;  // flat: the program's K is the flat-ground one
  int num_dev = 0, num_low = 0, num_big = 0;
  for (size_t i = 0; i < s.readings.size(); ++i) {
    SurveyReading& r = s.readings[i];
    if (i % 7 == 3) r.dev = 5.0, ++num_dev;
    if (i % 5 == 1) r.in_ma = 10.0, ++num_low;
    if (std::fabs(survey_flat_k(s, r)) > 200) ++num_big;
  }
  ASSERT_GT(num_big, 0);
  RunFolder dir;
  dir.write("line.txt", survey_syscal(s, true));
  const int all = (int)s.readings.size();
  struct Case {
    const char* options;
    const char* cause;
    int dropped;
    std::string report;
  } cases[] = {
      {"", "", 0, "Readings kept   " + std::to_string(all) + " of " + std::to_string(all)},
      {"--max-deviation 1", "stack_deviation", num_dev, "above the stacking deviation limit"},
      {"--min-current 50", "low_current", num_low, "below the current limit"},
      {"--max-factor 200", "geometric_factor", num_big, "above the geometric factor limit"},
      {"--drop 1,3-5", "listed", 4, "listed by --drop"},
  };
  for (const Case& c : cases) {
    const std::string run = "run" + std::to_string(&c - cases);
    ImportRun imp = run_import(dir, "line.txt", run, c.options);
    ASSERT_EQ(imp.status, 0) << c.options << "\n" << imp.out;
    EXPECT_NE(imp.out.find(c.report), std::string::npos) << c.options << "\n" << imp.out;
    if (c.dropped) {
      EXPECT_NE(imp.out.find(std::to_string(c.dropped) + " " + c.report), std::string::npos) << imp.out;
    }
    int marked = 0, kept = 0;
    for (const auto& row : table_rows(dir.read(run + "/import_readings.dat"))) {
      marked += row[16] == c.cause;
      kept += row[15] == "1";
    }
    EXPECT_EQ(marked, c.dropped) << c.options;
    EXPECT_EQ(kept, all - c.dropped) << c.options;
    EXPECT_EQ((int)read_protocol(dir.read(run + "/protocol.dat")).size(), all - c.dropped) << c.options;
  }
  ImportRun bad = run_import(dir, "line.txt", "bad", "--drop 3-x");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("--drop: expected reading numbers such as 3,7,10-12"), std::string::npos) << bad.out;
}

// A reciprocal survey in a second file (Syscal, current and potential
// pairs exchanged), made with a known error model on uniform ground: the
// pairs give that model back, each pair becomes its mean, and pairs that
// disagree beyond --max-reciprocal-error are dropped.
TEST(FieldFormats, ReciprocalFileGivesTheErrorModelOfItsPairs) {
  const double relative = 0.02, absolute = 0.002, rho = 50;
  Survey normal;
  for (int k = 0; k < 32; ++k) normal.x.push_back(k), normal.z.push_back(0);
  for (const Abmn& r : wenner(32)) normal.readings.push_back({r.a, r.b, r.m, r.n, 0});
  for (const Abmn& r : dipole_dipole(32, 8)) normal.readings.push_back({r.a, r.b, r.m, r.n, 0});
  Survey reciprocal = normal;
  std::mt19937 gen(4);
  std::normal_distribution<double> unit(0.0, 1.0);
  for (size_t i = 0; i < normal.readings.size(); ++i) {
    SurveyReading& n = normal.readings[i];
    SurveyReading& r = reciprocal.readings[i];
    r = {n.m, n.n, n.a, n.b, 0};
    double true_r = rho / survey_flat_k(normal, n), e = absolute + relative * std::fabs(true_r);
    n.r = true_r + e * unit(gen);
    r.r = true_r + e * unit(gen);
    if (i == 5 || i == 40) r.r = 3 * n.r;  // two pairs far apart
  }
  RunFolder dir;
  dir.write("normal.txt", survey_syscal(normal, true));
  dir.write("reciprocal.txt", survey_syscal(reciprocal, false));
  ImportRun imp = run_import(dir, "normal.txt", "run", "--reciprocal reciprocal.txt --max-reciprocal-error 70");
  ASSERT_EQ(imp.status, 0) << imp.out;
  const int pairs = (int)normal.readings.size() - 2;
  EXPECT_NE(imp.out.find(std::to_string(normal.readings.size()) + " normal/reciprocal pairs found"), std::string::npos)
      << imp.out;
  EXPECT_NE(imp.out.find("4 above the reciprocal error limit"), std::string::npos) << imp.out;
  const std::string key = "normal/reciprocal pairs: error of one reading = ";
  size_t p = imp.out.find(key);
  ASSERT_NE(p, std::string::npos) << imp.out;
  double fitted_relative = 0, fitted_absolute = 0;
  ASSERT_EQ(std::sscanf(imp.out.c_str() + p + key.size(), "%lf %% of |R| + %lf ohm", &fitted_relative, &fitted_absolute),
            2);
  EXPECT_NEAR(fitted_relative / 100, relative, 0.2 * relative) << imp.out;
  EXPECT_NEAR(fitted_absolute, absolute, 0.25 * absolute) << imp.out;
  // one reading per pair, the mean of the two, in protocol.dat
  std::vector<ProtocolLine> lines = read_protocol(dir.read("run/protocol.dat"));
  ASSERT_EQ((int)lines.size(), pairs);
  EXPECT_NEAR(lines[0].r, 0.5 * (normal.readings[0].r + reciprocal.readings[0].r), 1e-8);
  // both files' readings in the table: the reciprocals numbered after
  auto table = table_rows(dir.read("run/import_readings.dat"));
  ASSERT_EQ(table.size(), 2 * normal.readings.size());
  EXPECT_EQ(table[normal.readings.size() + 5][16], "reciprocal_error");
}

// An instrument's export goes from the importer through tovik, resistivity
// and chargeability, and its raw readings are drawn before tovik has run.
TEST(FieldFormats, SyscalSampleRunsThroughTovikWithItsChargeability) {
  RunFolder dir;
  dir.copy_in(sample("syscal_el_array.txt"), "s.txt");
  ASSERT_EQ(run_import(dir, "s.txt", "run").status, 0);
  const std::string run = dir.path + "/run";
  int status = -1;
  std::string out = run_command("cd '" + run + "' && '" + plot_binary() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(dir.exists("run/raw_pseudo.svg")) << out;
  out = run_command("cd '" + run + "' && OMP_NUM_THREADS=1 '" + tovik_binary() + "' < /dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" All ok"), std::string::npos) << out;
  EXPECT_TRUE(dir.exists("run/f001_res.dat") && dir.exists("run/f001_ip.dat")) << out;
}

// Pole arrays: a general-array reading of 3 electrodes is A M N and one of
// 2 is A M; ABEM's NumElect 3 likewise. The electrode they leave out is the
// remote electrode 0, at 0 0 in the table of readings.
TEST(FieldFormats, PoleArraysGiveTheRemoteElectrodeZero) {
  RunFolder dir;
  dir.write("poles.dat",
            "Poles\n1.0\n11\n0\nType of measurement (0=app. resistivity,1=resistance)\n1\n4\n1\n0\n"
            "4 0 0 3 0 1 0 2 0 0.5\n3 0 0 1 0 2 0 0.2\n2 3 0 2 0 0.3\n4 1 0 2 0 0 0 3 0 -0.1\n0\n");
  dir.write("poles.dip", "/NumElect XA ZA XB ZB XM ZM XN ZN Rho InUse\n4 0 0 3 0 1 0 2 0 100 1\n"
                         "3 0 0 0 0 1 0 2 0 50 1\n");
  struct Case {
    const char* file;
    std::vector<std::string> b_of_row, n_of_row;
  } cases[] = {{"poles.dat", {"4", "0", "0", "3"}, {"3", "3", "0", "4"}}, {"poles.dip", {"4", "0"}, {"3", "3"}}};
  for (const Case& c : cases) {
    ImportRun imp = run_import(dir, c.file, std::string("run_") + c.file);
    ASSERT_EQ(imp.status, 0) << c.file << "\n" << imp.out;
    auto table = table_rows(dir.read(std::string("run_") + c.file + "/import_readings.dat"));
    ASSERT_EQ(table.size(), c.b_of_row.size()) << c.file;
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(table[i][2], c.b_of_row[i]) << c.file << ", reading " << i + 1;
      EXPECT_EQ(table[i][4], c.n_of_row[i]) << c.file << ", reading " << i + 1;
      if (c.b_of_row[i] == "0") {
        EXPECT_EQ(std::stod(table[i][7]) + std::stod(table[i][8]), 0.0) << c.file;
      }
    }
    // The pole-dipole reading (A M N, B remote) reaches protocol.dat with
    // C- = 0; the pole-pole one (A M) is dropped from an inversion folder.
    int pole_dipole = 0;
    for (const ProtocolLine& l : read_protocol(dir.read(std::string("run_") + c.file + "/protocol.dat"))) {
      EXPECT_NE(l.p_minus, 0) << c.file;
      pole_dipole += l.c_minus == 0;
    }
    EXPECT_EQ(pole_dipole, 1) << c.file;
    for (size_t i = 0; i < table.size(); ++i)
      if (c.n_of_row[i] == "0") {
        EXPECT_EQ(table[i][16], "remote") << c.file << ", pole-pole reading " << i + 1;
      }
  }
}
