// The free-format record reader: a table of records with the values they
// give (read from a file and from the same text in memory), and the errors
// with their messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/record_reader.h"
#include "common/run_log.h"

namespace {

// Opens `content` as text in memory under the name "test.dat"; the text
// must outlive the reading.
bool open_text(InputFile& in, const std::string& content, bool report_errors = false) {
  return open_input_text(in, "test.dat", content.data(), content.size(), report_errors);
}

// Returns the path of a new file holding exactly these bytes; the caller removes it. mkstemp
// writes the unique name over the X's, so the name has to be a modifiable array, and fclose also
// closes the descriptor that fdopen took over.
std::string write_temp(const std::string& content) {
  char name[] = "/tmp/tovik-reader-XXXXXX";
  int fd = mkstemp(name);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return name;
}

// One record of integers read from `content`; `initial` is the value each
// variable holds before the read (so empty values are visible).
struct IntRecordCase {
  const char* label;
  const char* content;
  // Number of read_int calls; it must equal the length of expected, since the vectors are compared
  // whole.
  int count;
  std::vector<int> expected;
};

TEST(RecordReader, IntegerRecords) {
  const IntRecordCase cases[] = {
      {"blanks", "1 2 3\n", 3, {1, 2, 3}},
      {"commas", "1,2,3\n", 3, {1, 2, 3}},
      {"tabs and comma with blanks", "1\t2 , 3\n", 3, {1, 2, 3}},
      {"continues over lines", "1 2\n\n3\n", 3, {1, 2, 3}},
      {"comment after the values", "1 2 3 grid size, comment\n", 3, {1, 2, 3}},
      {"repeat count", "3*7 1\n", 4, {7, 7, 7, 1}},
      {"empty repeat", "2* 5\n", 3, {-9, -9, 5}},
      {"empty value between commas", "1,,3\n", 3, {1, -9, 3}},
      {"leading comma", ",2\n", 2, {-9, 2}},
      {"slash ends the record", "1 / 5 6\n", 3, {1, -9, -9}},
      {"signs", "+4 -5\n", 2, {4, -5}},
      {"carriage returns", "1 2\r\n3\r\n", 3, {1, 2, 3}},
      {"byte-order mark", "\xEF\xBB\xBF" "7 8\n", 2, {7, 8}},
      {"no final line end", "5 6", 2, {5, 6}},
      {"limits of 32 bits", "2147483647 -2147483648\n", 2, {2147483647, -2147483647 - 1}},
  };
  for (const auto& c : cases) {
    for (bool in_memory : {false, true}) {
      const std::string content = c.content;
      std::string path = in_memory ? "" : write_temp(content);
      InputFile in;
      ASSERT_TRUE(in_memory ? open_text(in, content) : open_input(in, path.c_str()));
      begin_record(in, "test record");
      std::vector<int> got(c.count, -9);
      for (int i = 0; i < c.count; ++i) read_int(in, got[i], "v");
      EXPECT_EQ(got, c.expected) << c.label << (in_memory ? " (in memory)" : " (file)");
      close_input(in);
      if (!in_memory) std::remove(path.c_str());
    }
  }
}

TEST(RecordReader, RealValues) {
  const std::string text = "1 2.5 -3e2 4.5d1 .5 5. 1.0D-3 7E+1\n";
  InputFile in;
  ASSERT_TRUE(open_text(in, text));
  begin_record(in, "reals");
  const double expected[] = {1.0, 2.5, -300.0, 45.0, 0.5, 5.0, 1.0e-3, 70.0};
  for (double e : expected) {
    double v = 0.0;
    read_real(in, v, "v");
    EXPECT_DOUBLE_EQ(v, e);
  }
  close_input(in);
}

// Every real reads as strtod reads its text (the exponent letter d as e):
// mantissas of 1 to 25 digits, exponents across the whole double range and
// beyond (underflow to subnormals and zero, overflow stopped), so both the
// fast conversion and its fallback are met. The file is some 200 kB, so
// values lie across the reader's buffer boundaries, and a bad value on the
// last line is reported with that line's number.
TEST(RecordReader, RealsReadExactlyAsStrtodReadsThem) {
  std::mt19937_64 rng(5);
  std::vector<std::string> texts;
  const char* letters = "eEdD";
  for (int i = 0; i < 12000; ++i) {
    std::string t;
    const int sign = (int)(rng() % 3);
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    const int digits = 1 + (int)(rng() % 25);
    const int point = (int)(rng() % (digits + 2)) - 1;  // -1: no point
    for (int k = 0; k < digits; ++k) {
      if (k == point) t += '.';
      t += (char)('0' + rng() % 10);
    }
    if (point == digits) t += '.';
    if (rng() % 4 != 0) {
      t += letters[rng() % 4];
      const int e = (int)(rng() % 700) - 360;
      t += std::to_string(e);
    }
    texts.push_back(t);
  }
  for (const char* edge : {"0", "-0", "0.000e5", "1e-400", "4.9e-324", "2.2250738585072011e-308",
                           "2.2250738585072014e-308", "1.7976931348623157e308", "9007199254740993",
                           "0.1", "123456789012345678901234"})
    texts.push_back(edge);
  std::string content;
  std::vector<int> lines;  // line of each value
  int line = 1;
  for (size_t i = 0; i < texts.size(); ++i) {
    content += texts[i];
    lines.push_back(line);
    if (i % 7 == 6) {
      content += "\n";
      ++line;
    } else {
      content += i % 3 == 0 ? ", " : " ";
    }
  }
  content += "\n2.5x\n";
  const int bad_line = line + 1;
  for (bool in_memory : {false, true}) {
    const std::string path = in_memory ? "" : write_temp(content);
    InputFile in;
    ASSERT_TRUE(in_memory ? open_text(in, content, true) : open_input(in, path.c_str(), true));
    begin_record(in, "all values");
    int wrong = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string c = texts[i];
      for (char& ch : c)
        if (ch == 'd' || ch == 'D') ch = 'e';
      const double want = std::strtod(c.c_str(), nullptr);
      double got = -7.0;
      const bool ok = read_real(in, got, "v");
      if (!std::isfinite(want)) {
        EXPECT_FALSE(ok) << texts[i] << " is beyond the double range";
        EXPECT_NE(std::string(in.error_text).find("a finite number"), std::string::npos) << in.error_text;
        begin_record(in, "the rest");  // report mode: the record ended at the error
        // skip what the new record would otherwise read of the same line
        for (size_t j = i + 1; j < texts.size() && lines[j] == lines[i]; ++j) ++i;
        continue;
      }
      ASSERT_TRUE(ok) << texts[i] << ": " << in.error_text;
      if (std::memcmp(&got, &want, sizeof got) != 0 && ++wrong < 5)
        ADD_FAILURE() << texts[i] << " read as " << got << ", strtod gives " << want;
    }
    EXPECT_EQ(wrong, 0) << (in_memory ? "in memory" : "file");
    begin_record(in, "last line");
    double v = 0;
    EXPECT_FALSE(read_real(in, v, "v"));
    EXPECT_NE(std::string(in.error_text).find("line " + std::to_string(bad_line) + ","), std::string::npos)
        << in.error_text;
    close_input(in);
    if (!in_memory) std::remove(path.c_str());
  }
}

// A caller that reads the file itself (the measurement file's format
// check) gets the stream where the reader stands, and the reader goes on
// from where that caller leaves it.
TEST(RecordReader, TheStreamIsHandedOverWhereTheReaderStands) {
  const std::string text = "1 2\n3 4\n5 6\n";
  for (bool in_memory : {false, true}) {
    const std::string path = in_memory ? "" : write_temp(text);
    InputFile in;
    ASSERT_TRUE(in_memory ? open_text(in, text) : open_input(in, path.c_str()));
    int v = 0;
    begin_record(in, "first");
    read_int(in, v, "v");
    begin_record(in, "second");  // the rest of line 1 is skipped
    FILE* f = input_stream(in);
    ASSERT_NE(f, nullptr);
    const long at = std::ftell(f);
    EXPECT_EQ(at, 4);
    char line[16];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "3 4\n");
    std::fseek(f, at, SEEK_SET);
    read_int(in, v, "v");
    EXPECT_EQ(v, 3);
    begin_record(in, "third");
    read_int(in, v, "v");
    EXPECT_EQ(v, 5);
    close_input(in);
    if (!in_memory) std::remove(path.c_str());
  }
}

TEST(RecordReader, EachRecordStartsOnANewLine) {
  // The second record ignores the rest of the first record's last line.
  const std::string text = "Title line here\n1 2 9 9 9\n3\n\n4 5\n";
  InputFile in;
  ASSERT_TRUE(open_text(in, text));
  char title[11];
  read_text_line(in, title, 10, "title");
  EXPECT_EQ(std::string(title), "Title line");
  int a = 0, b = 0, c = 0, d = 0, e = 0;
  begin_record(in, "first");
  read_int(in, a, "a");
  read_int(in, b, "b");
  begin_record(in, "second");
  read_int(in, c, "c");
  begin_record(in, "third");
  read_int(in, d, "d");
  read_int(in, e, "e");
  EXPECT_EQ(a + b * 10 + c * 100 + d * 1000 + e * 10000, 54321);
  EXPECT_FALSE(begin_record_if_any(in, "after the end"));
  close_input(in);
}

// A comment longer than the reader's buffer is skipped whole, and the
// lines after it are counted.
TEST(RecordReader, ACommentLongerThanTheBufferIsSkipped) {
  const std::string text = "1 " + std::string(150000, 'c') + "\n2 " + std::string(70000, 'c') + "\n\nx\n";
  for (bool in_memory : {false, true}) {
    const std::string path = in_memory ? "" : write_temp(text);
    InputFile in;
    ASSERT_TRUE(in_memory ? open_text(in, text, true) : open_input(in, path.c_str(), true));
    int a = 0, b = 0;
    begin_record(in, "first");
    read_int(in, a, "a");
    begin_record(in, "second");
    read_int(in, b, "b");
    EXPECT_EQ(10 * a + b, 12);
    begin_record(in, "third");
    EXPECT_FALSE(read_int(in, a, "a"));
    EXPECT_NE(std::string(in.error_text).find("line 4,"), std::string::npos) << in.error_text;
    close_input(in);
    if (!in_memory) std::remove(path.c_str());
  }
}

TEST(RecordReader, ShortTitleIsPaddedAndEmptyFileHasNoRecord) {
  const std::string short_title = "abc\r\n", blank_lines = " \n\t\n", empty = "";
  InputFile in;
  ASSERT_TRUE(open_text(in, short_title));
  char title[9];
  read_text_line(in, title, 8, "title");
  EXPECT_EQ(std::string(title), "abc     ");
  close_input(in);

  for (const std::string* text : {&blank_lines, &empty}) {
    ASSERT_TRUE(open_text(in, *text));
    EXPECT_FALSE(begin_record_if_any(in, "count"));
    close_input(in);
  }
  EXPECT_FALSE(open_input(in, "/nonexistent/folder/file.dat"));
}

struct ErrorCase {
  const char* label;
  const char* content;
  bool want_real;
  // Literal parentheses need escaping, as in \\(numnp\\).
  const char* message;  // regular expression for the console text
};

TEST(RecordReader, UnreadableValuesStopTheRunWithAMessage) {
  const ErrorCase cases[] = {
      {"letters for an integer", "1\nabc\n", false,
       "line 2, reading test record: an integer \\(numnp\\) expected, found \"abc\""},
      {"a real for an integer", "2.5\n", false, "an integer \\(numnp\\) expected, found \"2.5\""},
      {"beyond 32 bits", "99999999999\n", false, "within 32-bit range"},
      {"overflowing real", "1e400\n", true, "a finite number \\(numnp\\) expected, found \"1e400\""},
      {"NaN text", "nan\n", true, "a number \\(numnp\\) expected, found \"nan\""},
      {"end of file", "\n\n", false, "ends at line 3 while reading test record"},
      {"binary junk", "\x01\x02\xff\n", true, "a number \\(numnp\\) expected"},
  };
  for (const auto& c : cases) {
    const std::string text = c.content;
    std::string pattern = std::string("FATAL: file test.dat.*") + c.message;
    if (std::string(c.label) == "end of file") pattern = std::string("FATAL: file test.dat ") + c.message;
    InputFile in;
    open_text(in, text);
    try {
      begin_record(in, "test record");
      if (std::string(c.label) == "letters for an integer") {
        int dummy;
        read_int(in, dummy, "first");
        begin_record(in, "test record");
      }
      int i = 0;
      double r = 0;
      if (c.want_real) read_real(in, r, "numnp");
      else read_int(in, i, "numnp");
      ADD_FAILURE() << c.label << ": read without a stop";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.exit_status, 1) << c.label;
      EXPECT_EQ(stop.echo, fatal_log_then_console) << c.label;
      EXPECT_EQ(stop.stop_text, " FATAL error") << c.label;
      EXPECT_TRUE(std::regex_search(stop.message, std::regex(pattern)))
          << c.label << ": " << stop.message;
    }
    close_input(in);
  }
}

TEST(RecordReader, ReportModeReturnsTheErrorAndGoesOn) {
  const std::string text = "1 2 x 4\n5 6 7 8\n1 2\n";
  InputFile in;
  ASSERT_TRUE(open_text(in, text, /*report_errors=*/true));
  int v[4] = {0, 0, 0, 0};
  begin_record(in, "reading 1");
  bool ok = true;
  for (int& x : v) ok = read_int(in, x, "value") && ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(in.error, read_unreadable);
  EXPECT_NE(std::string(in.error_text).find("found \"x\""), std::string::npos);
  begin_record(in, "reading 2");
  ok = true;
  for (int& x : v) ok = read_int(in, x, "value") && ok;
  EXPECT_TRUE(ok);
  EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 26);
  begin_record(in, "reading 3");
  ok = true;
  for (int& x : v) ok = read_int(in, x, "value") && ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(in.error, read_end_of_file);
  close_input(in);
}

}  // namespace
