// The command line of tovik and the messages that point a user at the
// cause of a misread protocol.dat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace {

// A non-empty environment variable wins over the path compiled in as the macro of the same name;
// an empty one counts as unset.
std::string tovik_binary() {
  const char* bin = std::getenv("TOVIK_BINARY");
  return bin && *bin ? bin : TOVIK_BINARY;
}

// Looks only at the top level of the folder: subdirectories are neither counted nor entered.
size_t num_files(const RunFolder& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// A small inverse run: 4 electrodes on a flat grid, one reading line each
// without the error column that a_wgt = b_wgt = 0 asks for.
std::string inverse_control() {
  // The sizes must agree: 6 node columns by 4 node rows make 5 x 3 = 15 elements, the range that
  // the resistivity line "1 15 100.0" covers.
  return "Errors from the data, but none given\n"
         "1 4 3.0 0 0\n"
         "6 4\n-10 -5 0 5 10 15\n0 0 0 0 0 0\n0 1 2.5 5\n"
         "1\n1 15 100.0\n"
         "1 1\n"
         "1\n1 0\n1.0 3 0 1.0\n0 0 0.1 1e6\n"
         "0\n"
         "4\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n";
}

}  // namespace

TEST(Arguments, HelpAndVersionPrintAndWriteNothing) {
  struct Case {
    const char* argument;
    const char* expected;  // a piece of the output
  } cases[] = {{"--help", "Usage: tovik"}, {"-h", "tovik-import"}, {"--version", "tovik 2.7"}};
  for (const Case& c : cases) {
    RunFolder dir;
    // With a control file in place, a binary that ignored the argument would have a run to start,
    // and any file it left would raise the count above 1.
    dir.write("Tovik.in", inverse_control());
    int status = -1;
    // Joining stderr to stdout lets the text be found on whichever stream it is printed.
    std::string out = run_command("cd '" + dir.path + "' && '" + tovik_binary() + "' " + c.argument + " 2>&1", &status);
    EXPECT_EQ(status, 0) << c.argument;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.argument << ": " << out;
    EXPECT_EQ(num_files(dir), 1u) << c.argument << ": only Tovik.in may be there";
  }
}

TEST(Arguments, AnyOtherArgumentIsAnErrorThatWritesNothing) {
  // The argument goes into the shell command unquoted, so "--version extra" arrives as two
  // arguments: a known option does not excuse a surplus one. "--helpme" checks that a mere prefix
  // match is refused.
  for (const char* argument : {"run", "--helpme", "--version extra", "-v"}) {
    RunFolder dir;
    int status = -1;
    std::string out = run_command("cd '" + dir.path + "' && '" + tovik_binary() + "' " + argument + " 2>&1", &status);
    EXPECT_EQ(status, 2) << argument;
    EXPECT_NE(out.find("takes no arguments"), std::string::npos) << out;
    EXPECT_EQ(num_files(dir), 0u) << argument;
  }
}

TEST(ProtocolMessages, MissingErrorColumnIsNamedAsTheCause) {
  RunFolder dir;
  dir.write("Tovik.in", inverse_control());
  // Each line holds six values where seven are needed. The expected "2 of 4" fits a reader that
  // fetches the missing seventh from the next line and drops the rest of it, so four lines yield
  // two readings.
  dir.write("protocol.dat", "4\n1 2 3 1 4 0.5\n2 3 4 2 1 0.4\n3 1 4 2 3 0.3\n4 4 3 2 1 0.2\n");
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.console.find("a_wgt and b_wgt are 0 in Tovik.in, so every reading of protocol.dat needs its error"),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("reading 1 (line 2) has none"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("ends inside dataset 1: 2 of 4 readings found"), std::string::npos) << r.console;
}

TEST(ProtocolMessages, FieldFileGivenAsProtocolNamesTheImporter) {
  struct Case {
    const char* label;
    const char* protocol;
    const char* line;
  } cases[] = {
      {"count with a comment glued on", "48# Number of electrodes\n# x z\n0 0\n5 0\n10 0\n15 0\n",
       "line 1, begins with \"48\" and a '#' comment glued to it:"},
      {"comment line first", "# x z\n4\n", "line 1, begins with a '#' comment:"},
      {"comment line later", "1\n1 1 2 3 4 0.5 0.01\n#a b m n r\n", "line 3, begins with a '#' comment:"},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("Tovik.in", inverse_control());
    dir.write("protocol.dat", c.protocol);
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 1) << c.label;
    // The table holds only the text after the file name, so the match also pins the reported line
    // number.
    EXPECT_NE(r.console.find(std::string("protocol.dat, ") + c.line), std::string::npos) << c.label << r.console;
    EXPECT_NE(r.console.find("unified data format"), std::string::npos) << c.label;
    EXPECT_NE(r.console.find("tovik-import FIELD_FILE RUN_FOLDER"), std::string::npos) << c.label;
  }
  // a comment after the values of a record stays a comment
  RunFolder dir;
  dir.write("Tovik.in", inverse_control());
  // Here a blank separates the count from the '#', unlike "48#" above, and the reading has all
  // seven values before its comment.
  dir.write("protocol.dat", "1     # one reading\n1 1 2 3 4 0.5 0.01   # a b m n\n");
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.console.find("unified data format"), std::string::npos) << r.console;
}
