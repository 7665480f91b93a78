// Reading the unified data format and the importer's errors: every bad file
// ends with the file's line and what was expected, a non-zero exit and no
// run folder (nor a temporary one) left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "import.h"
#include "import_helpers.h"

namespace fs = std::filesystem;

namespace {

// Tells whether an import left a working file or folder behind, going by the text "tovik-import"
// anywhere in an entry's name. The tests call it on a folder they filled themselves, so no test
// input may carry that text in its name or the check would report it.
bool leftovers(const RunFolder& dir) {
  // The iterator does not go down into subfolders: an entry inside "run" or "empty" would not be
  // found here, just those directly in the test's folder.
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path().filename().string().find("tovik-import") != std::string::npos) return true;
  return false;
}

}  // namespace

// Calls read_field_file directly rather than running the program, so the parsed columns,
// electrodes and readings can be compared before any later step changes them.
TEST(FieldFile, LayoutsOfRealFilesAreRead) {
  struct Case {
    const char* label;
    std::string text;
    // Names are expected in lower case and in the file's own order, so "R" becomes "r". A column
    // the reader does not know is expected in parentheses, "t" as "(t)", which keeps it apart from
    // the known names.
    std::vector<std::string> columns;
    // Electrode 2 is checked because its x and z differ, which shows a mix-up of columns. In the
    // first case its line is "1 0 9.5" under x y z: x must be 1 and z 9.5, not the y value 0.
    double x2, z2;         // position of electrode 2
    // The last value shows whether a row was split into the right number of fields: in the CR LF
    // case the row "30.5, 0.03, 1, 4, 2, 3, 1" must end in 1 for "valid", without the carriage
    // return spoiling it.
    double value_of_last;  // last column of reading 1
  } cases[] = {
      {"count with a glued comment, tabs, x y z",
       "4# Number of sensors\n#x\ty\tz\n0\t0\t10\n1\t0\t9.5\n2\t0\t9\n3\t0\t8\n1# Number of data\n#a\tb\tm\tn\tR\n1\t4\t2\t3\t0.5\n",
       {"a", "b", "m", "n", "r"}, 1, 9.5, 0.5},
      {"columns in another order and case, commas, CR LF",
       "4\r\n# X Z\r\n0,0\r\n5,0\r\n10,0\r\n15,0\r\n1\r\n# RHOA Err A B M N valid\r\n30.5, 0.03, 1, 4, 2, 3, 1\r\n",
       {"rhoa", "err", "a", "b", "m", "n", "valid"}, 5, 0, 1},
      {"comment lines and blank lines anywhere, two-column positions without a header",
       "# a survey\n\n4\n0 0\n2 0.5   # second\n4 1\n6 1.5\n\n# readings\n1\n# a b m n u i ip\n1 4 2 3 0.2 0.1 -5\n",
       {"a", "b", "m", "n", "u", "i", "ip"}, 2, 0.5, -5},
      {"four reading columns need no header",
       "4\n0 0\n1 0\n2 0\n3 0\n1\n1 4 2 3\n", {"a", "b", "m", "n"}, 1, 0, 3},
      {"a topography block after the readings is ignored",
       "4\n# x z\n0 0\n1 0\n2 0\n3 0\n1\n# a b m n r\n1 4 2 3 0.5\n2# topography\n# x y z\n0 0 0\n3 0 0\n",
       {"a", "b", "m", "n", "r"}, 1, 0, 0.5},
      {"unknown columns are kept by name",
       "4\n# x z\n0 0\n1 0\n2 0\n3 0\n1\n# a b m n r t\n1 4 2 3 0.5 17\n", {"a", "b", "m", "n", "r", "(t)"}, 1, 0, 17},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("f.data", c.text);
    FieldFile f = read_field_file(dir.path + "/f.data");
    EXPECT_EQ(f.columns, c.columns) << c.label;
    // ASSERT rather than EXPECT, because the next lines index electrode 1. A failure here leaves
    // the whole test, so the cases after it are not run.
    ASSERT_EQ(f.electrodes.size(), 4u) << c.label;
    // Exact comparison of doubles works because the expected numbers, such as 9.5 and 0.5, have
    // exact binary forms. A new case with a value like 0.1 relies on the reader rounding it as the
    // compiler does.
    EXPECT_EQ(f.electrodes[1].x, c.x2) << c.label;
    EXPECT_EQ(f.electrodes[1].z, c.z2) << c.label;
    ASSERT_EQ(f.readings.size(), 1u) << c.label;
    EXPECT_EQ(f.readings[0].back(), c.value_of_last) << c.label;
  }
}

// Each case goes through the importer program in a folder of its own, so one case's files cannot
// hide or cause another's leftovers.
TEST(ImportErrors, BadFilesEndWithTheLineAndWhatWasExpectedAndLeaveNothing) {
  const std::string electrodes = electrode_block(4, 1);  // lines 1..6
  struct Case {
    const char* label;
    // A std::string, because some cases contain zero bytes. Those must be built with an explicit
    // length, as in the binary file of 5 bytes; a plain literal would end at its first zero byte.
    std::string text;
    // Searched for as a part of the output, so it may leave out the file name or the end of a
    // sentence. An empty text here would match any output.
    std::string message;
  } cases[] = {
      {"empty file", "", "f.data is empty (no line holds anything): expected a field file"},
      {"no electrode", "0\n", "the electrode count is 0"},
      {"letter in a position", "2\n# x z\n0 0\n1 q\n", "line 4: expected a number for z of electrode 2, found \"q\""},
      {"electrode count too large", "5\n# x z\n0 0\n1 0\n2 0\n3 0\n1\n# a b m n\n1 4 2 3\n",
       "line 7: expected the position of electrode 5 (x z), found \"1\" - is the electrode count too large?"},
      {"file ends inside the readings", electrodes + "3\n# a b m n r\n1 4 2 3 0.5\n",
       "ends at line 9: expected reading 2 of 3"},
      {"no reading count", electrodes, "ends at line 6: expected the reading count"},
      {"five values without a header", electrodes + "1\n1 4 2 3 0.5\n",
       "line 8: expected a comment line naming the reading columns"},
      {"reading count too small", electrodes + "1\n# a b m n r\n1 4 2 3 0.5\n1 4 3 2 -0.4\n",
       "line 10: holds a reading (the 5 values the header names) after the 1 reading the count announces - is the "
       "reading count too small?"},
      {"a short reading", electrodes + "2\n# a b m n r\n1 4 2 3 0.5\n1 4 2\n",
       "line 10: expected 5 values for reading 2"},
      {"a letter in a reading", electrodes + "1\n# a b m n r err\n1 4 2 3 0.5 x\n",
       "line 9: expected a number in column 6 (err) of reading 1, found \"x\""},
      {"electrode beyond the list", electrodes + "1\n# a b m n r\n1 5 2 3 0.5\n",
       "line 9: electrode 5 in column b is not one of the 4 electrodes"},
      {"a fractional electrode number", electrodes + "1\n# a b m n r\n1 4 2.5 3 0.5\n",
       "line 9: expected an electrode number (an integer) in column m"},
      {"no resistance column", electrodes + "1\n# a b m n err\n1 4 2 3 0.03\n",
       "the readings need a column r (transfer resistance), u and i, or rhoa"},
      {"every reading dropped", electrodes + "2\n# a b m n r valid\n1 4 2 3 0.5 0\n1 1 2 3 0.5 1\n",
       "no reading is left to use (2 read, 1 invalid, 0 with zero current, 1 with a repeated electrode"},
      {"a binary file", std::string("4\n\0\x01\x02", 5), "holds a zero byte"},
      {"electrode count too small", "3\n# x z\n0 0\n1 0\n2 0\n3 0\n1\n# a b m n r\n1 4 2 3 0.5\n",
       "line 6: expected the reading count (one integer of 0 or more), found \"3 0\" - is the electrode count too small?"},
      {"two electrodes at one position", "4\n# x z\n0 0\n1 0\n1 0\n3 0\n1\n# a b m n r\n1 4 2 3 0.5\n",
       "line 5: electrode 3 is at the position of electrode 2 (line 4): expected one electrode per position"},
      {"a header without m", electrodes + "1\n# a b n r err\n1 4 2 3 0.5\n",
       "line 8: expected the reading columns a b m n (current and potential electrodes) in the header, found \" a b n r "
       "err\" without m"},
      {"a column named twice", electrodes + "1\n# a b m n r R\n1 4 2 3 0.5 0.6\n",
       "line 8: the header names column r twice"},
      {"more electrodes than tovik takes",
       electrode_block(201, 1) + "1\n# a b m n r\n1 4 2 3 0.5\n", "the file has 201 electrodes, more than the 200 tovik takes"},
      {"more readings than tovik takes in one dataset",
       electrodes + "5001\n# a b m n r\n" + [] {
         std::string s;
         // k runs from 0 to 5000, which gives 5001 lines, one above the limit. The count record
         // also says 5001, so the file agrees with itself and the limit is what refuses it. The
         // 201 electrodes test their limit of 200 in the same way.
         for (int k = 0; k < 5001; ++k) s += "1 4 2 3 0.5\n";
         return s;
       }(), "5001 readings are left, more than the 5000 tovik takes in one dataset"},
      {"a decimal comma in a reading", electrodes + "1\n# a b m n r\n1 4 2 3 1,5\n",
       "line 9: a number is written with a decimal comma (\"1 4 2 3 1,5\")"},
      {"a value too many in a reading", electrodes + "1\n# a b m n r\n1 4 2 3 0.5 7\n",
       "line 9: expected 5 values for reading 1 (columns of the header), found 6"},
      {"a decimal comma in a position", "4\n# x z\n0 541,493\n1 541\n2 540\n3 539\n",
       "line 3: a number is written with a decimal comma"},
      {"a value too many in a position", "4\n# x z\n0 541.493 7\n1 541\n2 540\n3 539\n",
       "line 3: expected the position of electrode 1 (x z), found \"0 541.493 7\" - one value too many"},
      {"an off-line no-data value", "4\n# x y z\n0 0 0\n1 0 0\n2 99999 0\n3 0 0\n1\n# a b m n r\n1 4 2 3 0.5\n",
       "the electrodes do not form a line: electrode 3 lies 99999 m off the line"},
      {"an elevation no ground has", "4\n# x z\n0 0\n1 1e7\n2 0\n3 0\n1\n# a b m n r\n1 4 2 3 0.5\n",
       "electrode 2 is at elevation 1e+07 m, outside -20000..20000 m"},
      {"a missing elevation written as 0", "5\n# x z\n0 0\n1 541\n2 540\n3 539.5\n4 539\n1\n# a b m n r\n1 4 2 3 0.5\n",
       "electrode 1 at elevation 0 m stands 541 m off electrode 2, 1 m away along the line (a no-data value?)"},
      {"electrodes a nanometre apart", "4\n# x z\n0 0\n1e-9 0\n2 0\n3 0\n1\n# a b m n r\n1 4 2 3 0.5\n",
       "electrodes 1 and 2 are 1e-09 m apart"},
      {"a resistance no ground gives", electrodes + "1\n# a b m n r\n1 4 2 3 1e308\n",
       "no reading is left to use (1 read, 0 invalid, 0 with zero current, 0 with a repeated electrode, 0 with an "
       "electrode at infinity, 0 without a positive apparent resistivity, 1 with values out of range)"},
      {"an error no reading has", electrodes + "1\n# a b m n r err\n1 4 2 3 0.5 1e308\n", "1 with values out of range"},
      {"a file of zero bytes", std::string(64, '\0'), "f.data, line 1: holds a zero byte"},
      {"a field file followed by zero bytes", electrodes + "1\n# a b m n r\n1 4 2 3 0.5\n" + std::string(4096, '\0'),
       "f.data, line 10: holds a zero byte"},
      {"every reading without a positive apparent resistivity", electrodes + "1\n# a b m n rhoa\n1 4 2 3 -5\n",
       "no reading is left to use (1 read, 0 invalid, 0 with zero current, 0 with a repeated electrode, 0 with an "
       "electrode at infinity, 1 without a positive apparent resistivity)"},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("f.data", c.text);
    ImportRun r = run_import(dir, "f.data", "run");
    // Status 1 is the exit for a file that cannot be used. The test of options below expects 2
    // where the command line itself is wrong.
    EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find("nothing written"), std::string::npos) << c.label;
    EXPECT_FALSE(dir.exists("run")) << c.label;
    EXPECT_FALSE(leftovers(dir)) << c.label;
  }
}

// The cases share one folder and run in order, so a case that wrongly created "run" would also
// disturb those after it. A command line that is wrong in itself must give 2; a problem found in
// the file or the target gives 1. Hence "--drop 1,3" gives 1: it is well formed, but the file
// holds a single reading.
TEST(ImportErrors, WrongOptionsAndTargetsAreRefused) {
  RunFolder dir;
  dir.write("f.data", electrode_block(4, 1) + "1\n# a b m n r\n1 4 2 3 0.5\n");
  struct Case {
    // More than a text for failure messages: the loop picks the command and the field file by
    // three of these labels. If one of them is reworded here alone, its case runs as an ordinary
    // import of f.data.
    const char* label;
    std::string run, options, message;
    int status;
  } cases[] = {
      {"unknown option", "run", "--fast", "unknown option --fast", 2},
      {"bad error model", "run", "--error 3x", "expected an error model such as 3%+1mOhm", 2},
      {"refine out of range", "run", "--refine -1", "--refine: expected a number from 0", 2},
      {"a relative chargeability error tovik refuses", "run", "--ip-error 1,1.5",
       "--ip-error: expected the floor in mV/V and the relative part below 1, such as 1.0,0.05, found \"1,1.5\"", 2},
      {"a reading to drop that the file does not hold", "run", "--drop 1,3",
       "--drop: reading 3 is not in f.data, which holds 1 reading", 1},
      {"missing run folder", "", "", "expected FIELD_FILE and RUN_FOLDER", 2},
      {"folder that holds files", "full", "", "full already holds files: give a new or empty folder", 1},
      {"parent folder missing", "no/such/run", "", "cannot create a folder in no/such", 1},
      {"a file in the way", "f.data", "", "f.data exists and is not a folder", 1},
      {"a link in the way", "link", "", "link is a link: give the run folder itself", 1},
      {"a device in the way", "/dev/full", "", "/dev/full exists and is not a folder", 1},
      {"a parent that takes no folder", "/sys/run", "", "cannot create a folder in /sys", 1},
      {"a file-size limit (a full disk)", "run", "", "cannot write ", 1},
      {"no field file", "run", "", "cannot open none.data: No such file or directory", 1},
      {"a folder for the field file", "run", "", "elsewhere is a folder: expected a field file", 1},
  };
  fs::create_directory(dir.path + "/full");
  dir.write("full/keep.txt", "mine");
  fs::create_directory(dir.path + "/elsewhere");
  // The target is relative and is resolved from the link's own folder. It points to an empty
  // folder, which would be accepted if named directly, so the refusal must come from its being a
  // link.
  fs::create_directory_symlink("elsewhere", dir.path + "/link");
  for (const Case& c : cases) {
    const std::string label = c.label;
    ImportRun r;
    if (label.find("file-size limit") != std::string::npos) {
      // 1 KiB per file, below the size of Tovik.in: the write fails as on a
      // full disk (both end in the same check of every write)
      r.out = run_command("cd '" + dir.path + "' && ulimit -f 1 && '" + import_binary() + "' f.data run 2>&1",
                          &r.status);
    } else {
      const std::string field = label == "no field file"                 ? "none.data"
                                : label == "a folder for the field file" ? "elsewhere"
                                                                         : "f.data";
      r = run_import(dir, field, c.run, c.options);
    }
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << "\n" << r.out;
    EXPECT_EQ(r.out.find("run it with"), std::string::npos) << c.label << "\n" << r.out;
    // Checked after each case, also those with another target, because later cases use the name
    // "run" again and need it absent.
    EXPECT_FALSE(dir.exists("run")) << c.label;
  }
  // Nothing may have been written through the link, nor into the folder when it was given as the
  // field file.
  EXPECT_TRUE(fs::is_empty(dir.path + "/elsewhere"));
  EXPECT_EQ(dir.read("full/keep.txt"), "mine");
  // A default-made directory_iterator is the end, so the distance is the number of entries:
  // keep.txt alone, with nothing added beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path + "/full"), fs::directory_iterator()), 1);
  EXPECT_FALSE(leftovers(dir));
  // an empty folder is filled
  fs::create_directory(dir.path + "/empty");
  // The runs on "empty" build on each other: this one fills it, the next is refused because it now
  // holds files, and the third replaces it with --force.
  ImportRun r = run_import(dir, "f.data", "empty");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(dir.exists("empty/Tovik.in") && dir.exists("empty/protocol.dat") && dir.exists("empty/import.log"));
  // --force replaces a folder of an earlier import, results and all, and
  // nothing else
  dir.write("empty/f001_res.dat", "an earlier result");
  r = run_import(dir, "f.data", "empty", "--title second");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("empty already holds files: give a new or empty folder (or --force to replace an earlier import)"),
            std::string::npos) << r.out;
  // Allowed because the first run left an import.log in the folder. The new title shows below that
  // the control file really is the new one.
  r = run_import(dir, "f.data", "empty", "--title second --force");
  EXPECT_EQ(r.status, 0) << r.out;
  // The earlier result must be gone: --force replaces the folder as a whole and does not just
  // write over the files of the same name.
  EXPECT_FALSE(dir.exists("empty/f001_res.dat"));
  // Seven bytes are the six letters of "second" and the line end, so the title must be the whole
  // first line.
  EXPECT_EQ(dir.read("empty/Tovik.in").substr(0, 7), "second\n");
  // "full" holds keep.txt but no import.log, so even --force must leave it alone.
  r = run_import(dir, "f.data", "full", "--force");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("full holds files but no import.log: --force replaces only a folder that an earlier import wrote"),
            std::string::npos) << r.out;
  EXPECT_EQ(dir.read("full/keep.txt"), "mine");
  EXPECT_FALSE(leftovers(dir));
  // --help
  r = run_import(dir, "--help", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: tovik-import FIELD_FILE RUN_FOLDER [options]"), std::string::npos);
}

// Field files that have no end or are far too large: refused at once with
// the reason (a FIFO once made the importer wait forever; a field file
// followed by 3 GB of zeros was imported with exit 0).
TEST(ImportErrors, EndlessOrHugeFieldFilesAreRefusedAtOnce) {
  RunFolder dir;
  // A complete, valid field file, so that the size is the one thing wrong with zeros.data once it
  // is extended.
  const std::string good = electrode_block(4, 1) + "1\n# a b m n r\n1 4 2 3 0.5\n";
  dir.write("f.data", good);
  dir.write("zeros.data", good);
  // truncate extends the file with a hole that reads as zeros, so the 3 GiB (3 x 1024 x 1024 x
  // 1024 = 3221225472 bytes, the number in the message) need hardly any disk space where sparse
  // files are supported. The cases depend on all four commands, hence the ASSERT.
  ASSERT_EQ(system(("cd '" + dir.path + "' && mkfifo fifo.data && truncate -s 3G zeros.data && "
                    "touch locked.data && chmod 000 locked.data").c_str()), 0);
  const struct {
    const char* field;
    // An empty message marks a case to skip: file permissions do not stop root, so locked.data
    // could be opened there.
    std::string message;
  } cases[] = {
      {"fifo.data", "fifo.data is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {"zeros.data", "zeros.data holds 3221225472 bytes, more than any input of this kind can need"},
      {"none.data", "cannot open none.data: No such file or directory"},
      {"locked.data", geteuid() == 0 ? "" : "cannot open locked.data: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    if (c.message.empty()) continue;  // root reads any file
    int status = -1;
    // The command is written out here to put timeout in front of the importer. A run that hangs is
    // ended after 20 seconds and timeout then returns 124, so the check for status 1 fails instead
    // of the test waiting forever.
    std::string out = run_command("cd '" + dir.path + "' && timeout 20 '" + import_binary() + "' " +
                                      c.field + " run < /dev/null 2>&1",
                                  &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(dir.exists("run"));
  }
  EXPECT_FALSE(leftovers(dir));
}

TEST(ErrorModelOption, FormsUsersWrite) {
  struct Case {
    const char* text;
    // The relative part is a fraction and the absolute part is in ohm: "5 % + 2 uOhm" gives 0.05
    // and 0.000002. Plain numbers are accepted when both parts are given, as in "0.03+0.001", and
    // are taken in these same units.
    double relative, absolute;
  } cases[] = {{"3%+1mOhm", 0.03, 0.001}, {"2%", 0.02, 0}, {"0.5mOhm", 0, 0.0005}, {"0.03+0.001", 0.03, 0.001},
               {"5 % + 2 uOhm", 0.05, 2e-6}, {"1%+0.01Ohm", 0.01, 0.01}};
  for (const Case& c : cases) {
    ErrorModel e = parse_error_model(c.text);
    // The tolerance leaves room for rounding when a percentage or a unit is scaled, and for
    // nothing larger.
    EXPECT_NEAR(e.relative, c.relative, 1e-15) << c.text;
    EXPECT_NEAR(e.absolute, c.absolute, 1e-15) << c.text;
  }
  // One part may be missing or zero, but not both, so "0%" is refused although "2%" is fine. A
  // lone "3" has neither a percent sign nor a unit to say which part it is.
  for (const char* bad : {"", "3", "3%+", "x%", "-1%", "3%+1kOhm", "0%"})
    EXPECT_THROW(parse_error_model(bad), ImportError) << bad;
}

// The title record holds 80 bytes. A field file's name in UTF-8 (umlauts
// are common in site names) is cut before a character that would not fit
// whole, never inside it: a broken byte would reach the console, the run
// log and every picture's title.
TEST(ImportTitle, LongNameIsCutBetweenCharacters) {
  RunFolder dir;
  // The length is chosen to hit the edge: "Imported from " is 14 bytes, 14 + 65 = 79, and the
  // two-byte character would end at byte 81. With 64 letters it would end at byte 80 and fit, and
  // the test would no longer cover the cut.
  const std::string name = std::string(65, 'a') + "\xC3\xBC" + "_line.data";  // "Imported from " + 65 + u-umlaut
  dir.write(name, electrode_block(4, 1) + "1\n# a b m n r\n1 4 2 3 0.5\n");
  ImportRun r = run_import(dir, name, "run");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string control = dir.read("run/Tovik.in");
  // The title must stop at 79 bytes, one short of the limit: no first half of the character, and
  // nothing of the name after it.
  EXPECT_EQ(control.substr(0, control.find('\n')), "Imported from " + std::string(65, 'a'));
}
