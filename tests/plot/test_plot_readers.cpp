// Readers of the result files and the drawing helpers of tovik-plot, on
// hand-made fixtures in the program's layouts (tests/data/plot).
#include <gtest/gtest.h>

#include <cmath>

#include "result_files.h"
#include "support/test_support.h"
#include "svg_figure.h"

namespace {

// Fields of fixed width may touch, so blanks alone cannot separate them: the 24 characters of
// "123456.12345-12345.12345" are cut at 12. The 7 characters of " 1 2  3" are no multiple of 20,
// and there the blanks decide.
TEST(PlotFields, SplitsFixedWidthFieldsAndReadsAsterisks) {
  struct Case {
    const char* label;
    std::string line;
    int width;
    std::vector<std::string> fields;
  } cases[] = {
      {"blank separated", "     1.00000    -2.50000", 12, {"1.00000", "-2.50000"}},
      {"a field filling its width", std::string(20, '*') + "             2.00000", 20, {std::string(20, '*'), "2.00000"}},
      {"two full-width fields", "123456.12345-12345.12345", 12, {"123456.12345", "-12345.12345"}},
      {"not a whole number of fields", " 1 2  3", 20, {"1", "2", "3"}},
      {"cell types", "  9  9  9  9", 3, {"9", "9", "9", "9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_fields(c.line, c.width), c.fields) << c.label;
  double v = 0;
  // Asterisks are what a fixed-width field shows when the number does not fit. The last argument
  // says whether they are accepted, and if so the value is NaN.
  EXPECT_TRUE(parse_number("**********", v, true));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(parse_number("**********", v, false));
  // Accepting asterisks does not make the parser lenient: text after a number is still refused.
  EXPECT_FALSE(parse_number("1.5x", v, true));
  EXPECT_TRUE(parse_number("0.12345E+03", v, false));
  EXPECT_DOUBLE_EQ(v, 123.45);
}

// The fixture is two by two cells on nine points, numbered down each column: points 0 to 2 at x =
// 0, then 3 at x = 10.
TEST(PlotReaders, ReadsTheGridModelWithItsScalars) {
  SectionGrid g = read_section_grid(fixture("plot/grid/f001_res.vtk"));
  ASSERT_EQ(g.x.size(), 9u);
  EXPECT_DOUBLE_EQ(g.x[3], 10.0);
  EXPECT_DOUBLE_EQ(g.z[2], -10.0);  // the file holds elevation
  ASSERT_EQ(g.cells.size(), 4u);
  // Corners run around the cell: top left 0, top right 3, then 4 and 1 below them. Any other order
  // would draw a crossed outline.
  EXPECT_EQ(g.cells[0], (std::vector<int>{0, 3, 4, 1}));
  ASSERT_EQ(g.scalars.size(), 3u);
  const CellScalar* log10 = g.find("Resistivity(log10)");
  ASSERT_NE(log10, nullptr);
  // The values stay logarithms after reading: 3.0 is the 1000 ohm-m that the picture tests expect
  // in cell 3.
  EXPECT_DOUBLE_EQ(log10->values[2], 3.0);
  ASSERT_NE(g.find("Sensitivity(log10)"), nullptr);
  // A name that the file lacks gives a null pointer, so callers must test the result before using
  // it.
  EXPECT_EQ(g.find("Resolution(log10)"), nullptr);
}

// The sizes are asserted before any element is read, because an index past the end would end the
// whole test program instead of failing one test.
TEST(PlotReaders, ReadsElectrodesTablesAndErrorTable) {
  std::vector<Electrode> e = read_electrodes(fixture("plot/grid/electrodes.vtk"));
  ASSERT_EQ(e.size(), 4u);
  // The remote electrode, far outside the section, which the axis test expects to be left out of
  // the picture.
  EXPECT_DOUBLE_EQ(e[3].x, 100.0);
  std::vector<ElementRow> d = read_element_table(fixture("plot/grid/f001_diffres.dat"), 1);
  ASSERT_EQ(d.size(), 4u);
  // The rows give centroids: cell 1 reaches from 0 to -5 m, so its middle is at -2.5.
  EXPECT_DOUBLE_EQ(d[0].y, -2.5);
  EXPECT_DOUBLE_EQ(d[3].values[0], 100.0);
  std::vector<FitRow> rows = read_error_table(fixture("plot/grid/f001_err.dat"));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_DOUBLE_EQ(rows[6].observed_rho, 210.0);
  EXPECT_DOUBLE_EQ(rows[6].calculated_rho, 230.0);
  // Row 6 is one with a changed weight, and its two minus electrodes differ (4 and 3), so swapped
  // columns would show.
  EXPECT_EQ(rows[6].weight_changed, 1);
  EXPECT_EQ(rows[6].p_minus, 4);
  EXPECT_EQ(rows[6].c_minus, 3);
}

TEST(PlotReaders, ErrorTableWithAnOverflowingError) {
  RunFolder dir;
  std::string header =
      "   Normalised Error  Observed Rho  Calculated Rho  Original Weight  Final Weight C         P+  P-         C+  C-\n";
  std::string line = std::string(15, '*') +
                     "      0.12000E+03    0.11800E+03     0.16667E+00     0.16667E+00  0         1    2         3    4\n";
  ASSERT_EQ(line.size(), 113u);  // 112 columns and the line end
  dir.write("f001_err.dat", header + line);
  std::vector<FitRow> rows = read_error_table(dir.path + "/f001_err.dat");
  ASSERT_EQ(rows.size(), 1u);
  // The overflowing error becomes NaN and the row is kept. The fields after it must not shift,
  // hence the checks of a middle and of the last column.
  EXPECT_TRUE(std::isnan(rows[0].normalised_error));
  EXPECT_DOUBLE_EQ(rows[0].calculated_rho, 118.0);
  EXPECT_EQ(rows[0].c_minus, 4);
}

// The log is free text, so the summary is built from the lines recognised on the way. Dataset 2
// has a heading but no iterations and must still be listed, or later datasets would get the wrong
// number.
TEST(PlotReaders, RunLogGivesTitleMisfitsChosenAlphaAndEnding) {
  RunLogSummary s = read_run_log(fixture("plot/grid/Tovik.out"));
  EXPECT_EQ(s.title, "Two by two <test> & grid");
  EXPECT_TRUE(s.inverse);
  ASSERT_EQ(s.datasets.size(), 2u);
  const DatasetLog& d = s.datasets[0];
  ASSERT_EQ(d.iterations.size(), 3u);
  EXPECT_TRUE(s.datasets[1].iterations.empty());
  EXPECT_DOUBLE_EQ(d.iterations[0].initial_misfit, 12.34);
  EXPECT_DOUBLE_EQ(d.iterations[2].final_misfit, 1.02);  // the refined step's misfit
  // iteration 1 chose its second trial, printed as asterisks: one third of a
  // decade above the third trial's 464158.883
  EXPECT_TRUE(d.iterations[0].alpha_estimated);
  // 464158.883 times the cube root of 10, about 2.15443, is 1000000. The tolerance of 1 covers the
  // rounding of the printed trial.
  EXPECT_NEAR(d.iterations[0].alpha, 1e6, 1.0);
  EXPECT_DOUBLE_EQ(d.iterations[1].alpha, 232.079);
  EXPECT_DOUBLE_EQ(d.iterations[2].alpha, 69.624);
  EXPECT_EQ(d.ending, "Solution converged - Outputing results to file");
}

// Iteration 1 prints no alpha that fits its field, so the best trial, with misfit 4.00, can only
// be marked as above the printable range. In iteration 2 three of four trials are out: one
// singular, one with an unknown misfit and one without usable data.
TEST(PlotReaders, RunLogTrialsWithSingularAndUnknownValues) {
  RunFolder dir;
  dir.write("Tovik.out",
            " Processing dataset   1\n\n   Iteration   1\n"
            "     Initial RMS Misfit:         5.00     Number of data ignored:     0\n"
            "     Alpha: **********   Singular martix in forward - rejecting\n"
            "     Alpha: **********   RMS Misfit:        4.00\n"
            "     Alpha: **********   RMS Misfit:        4.50\n"
            "     Final RMS Misfit:        4.00\n\n   Iteration   2\n"
            "     Initial RMS Misfit: ************     Number of data ignored:     0\n"
            "     Alpha:    100.000   Singular martix in forward - rejecting\n"
            "     Alpha:     46.416   RMS Misfit:************\n"
            "     Alpha:     33.000   No usable data in forward - rejecting\n"
            "     Alpha:     21.544   RMS Misfit:        3.00\n"
            "\n    WARNING: Solution not converged in   2 iterations\n");
  RunLogSummary s = read_run_log(dir.path + "/Tovik.out");
  ASSERT_EQ(s.datasets.size(), 1u);
  const DatasetLog& d = s.datasets[0];
  ASSERT_EQ(d.iterations.size(), 2u);
  EXPECT_TRUE(d.iterations[0].alpha_above);  // no printed trial to work it out from
  EXPECT_TRUE(std::isnan(d.iterations[0].alpha));
  // An overflowing misfit is kept as NaN, so a plot can leave a gap instead of showing a false
  // number.
  EXPECT_TRUE(std::isnan(d.iterations[1].initial_misfit));
  EXPECT_DOUBLE_EQ(d.iterations[1].alpha, 21.544);  // an overflowing misfit is never the best
  // The log ends before a final misfit is printed for iteration 2, and the 3.00 of the chosen
  // trial is not put in its place.
  EXPECT_TRUE(std::isnan(d.iterations[1].final_misfit));
  EXPECT_EQ(d.ending, "WARNING: Solution not converged in   2 iterations");
}

// log_ticks takes its limits as log10 and returns plain values. Over two decades the steps are 1,
// 2, 5; over six only the powers of ten remain, so that labels do not crowd.
TEST(PlotFigure, TicksAreRoundAndInsideTheRange) {
  EXPECT_EQ(log_ticks(1, 3), (std::vector<double>{10, 20, 50, 100, 200, 500, 1000}));
  EXPECT_EQ(log_ticks(0, 6), (std::vector<double>{1, 10, 100, 1000, 10000, 100000, 1000000}));
  EXPECT_EQ(linear_ticks(-100, 100, 6), (std::vector<double>{-100, -50, 0, 50, 100}));
  struct Range {
    // The first and fourth ranges are narrower than a decade: 1.2 to 1.5 is about 15.8 to 31.6,
    // where 1, 2, 5 steps would give only 20, so finer steps are needed to reach two ticks.
    double lo10, hi10;
  } ranges[] = {{1.2, 1.5}, {-4.52, -2}, {0.3, 9.7}, {2, 2.05}, {-1, 0.8}};
  for (const Range& r : ranges) {
    std::vector<double> t = log_ticks(r.lo10, r.hi10);
    EXPECT_GE(t.size(), 2u) << r.lo10 << ".." << r.hi10;
    EXPECT_LE(t.size(), 12u) << r.lo10 << ".." << r.hi10;
    for (double v : t) {
      // The slack of 1e-9 allows for rounding in log10 when a tick falls exactly on a limit.
      EXPECT_GE(std::log10(v), r.lo10 - 1e-9) << v;
      EXPECT_LE(std::log10(v), r.hi10 + 1e-9) << v;
    }
  }
  EXPECT_EQ(tick_label(10000), "10000");
  EXPECT_EQ(tick_label(0.0001), "0.0001");
  EXPECT_EQ(tick_label(2e6), "2e+06");
  EXPECT_EQ(tick_label(-50), "-50");
}

TEST(PlotFigure, TextIsSafeInsideXml) {
  // Quotes are escaped too, so the result can also stand inside an attribute.
  EXPECT_EQ(xml_text("a<b & \"c\">"), "a&lt;b &amp; &quot;c&quot;&gt;");
  EXPECT_EQ(xml_text("t\xc3\xa9st"), "t\xc3\xa9st");  // UTF-8 kept
  EXPECT_EQ(xml_text("t\xe9st"), "t?st");             // a Latin-1 byte is not UTF-8
  // Control characters become question marks, and so does the tab, although XML would allow it.
  EXPECT_EQ(xml_text("a\x01\tb"), "a??b");
  // The three bytes would decode to a surrogate, which UTF-8 and XML both forbid, so each byte is
  // replaced on its own.
  EXPECT_EQ(xml_text("\xed\xa0\x80"), "???");          // a surrogate
}

}  // namespace
