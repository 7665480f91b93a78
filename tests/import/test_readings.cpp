// What the importer makes of the readings: R from each kind of column, the
// readings it drops, the electrode numbering, errors in ohm, and the error
// model it fits to normal/reciprocal pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "common/run_settings.h"
#include "import.h"
#include "import_helpers.h"
#include "mesh/mesh.h"
#include "pseudo_depth.h"

namespace {

// Reads `text` as a field file, builds its grid and chooses the readings.
ReadingReport import_text(const std::string& text, const ReadingChoice& choice = ReadingChoice()) {
  RunFolder dir;
  dir.write("f.data", text);
  FieldFile f = read_field_file(dir.path + "/f.data");
  std::vector<double> x, z;
  std::string note;
  line_positions(f, x, z, note);
  GridChoice gc;
  gc.refine = 1;
  Grid g = build_grid(x, z, gc);
  load_grid_into_program(settings, mesh, electrodes, mesh_scratch, g);
  return choose_readings(settings, mesh, electrodes, f, choice);
}

}  // namespace

// The program's geometric factor on flat ground is the analytic one, so a
// file of apparent resistivities gives R = rhoa / (2 pi a) for Wenner.
TEST(Readings, ResistanceFromEachKindOfColumn) {
  const std::string e = electrode_block(8, 2.0);
  struct Case {
    const char* label;
    std::string block;
    double expected_r;
  } cases[] = {
      {"r", "1\n# a b m n r\n1 4 2 3 0.25\n", 0.25},
      {"u / i", "1\n# a b m n u i\n1 4 2 3 0.05 0.2\n", 0.25},
      {"rhoa / k", "1\n# a b m n rhoa k\n1 4 2 3 30 12\n", 2.5},
      {"rhoa and the geometric factor of the positions", "1\n# a b m n rhoa\n1 4 2 3 100\n", 100 / wenner_k(2.0)},
      {"r wins over rhoa", "1\n# a b m n rhoa r\n1 4 2 3 100 0.125\n", 0.125},
  };
  for (const Case& c : cases) {
    ReadingReport rep = import_text(e + c.block);
    ASSERT_EQ(rep.readings.size(), 1u) << c.label;
    const Reading& r = rep.readings[0];
    EXPECT_NEAR(r.r, c.expected_r, 1e-9 * c.expected_r) << c.label;
    EXPECT_NEAR(r.rhoa, wenner_k(2.0) * c.expected_r, 1e-9 * r.rhoa) << c.label;
    EXPECT_EQ(r.a * 1000 + r.b * 100 + r.m * 10 + r.n, 1423) << c.label;
  }
}

TEST(Readings, DroppedReadingsAreCountedByCause) {
  std::string text = electrode_block(8, 1.0) +
                     "8\n# a b m n u i valid\n"
                     "1 4 2 3 0.5 1 1\n"     // kept
                     "1 4 2 3 0.5 1 0\n"     // invalid
                     "1 4 2 3 nan 1 1\n"     // invalid
                     "1 4 2 3 0.5 0 1\n"     // zero current
                     "1 4 2 2 0.5 1 1\n"     // repeated electrode
                     "1 0 2 0 0.5 1 1\n"     // pole-pole: not modelled without removal
                     "1 4 2 3 -0.5 1 1\n"    // negative apparent resistivity
                     "5 8 6 7 0.4 1 1\n";    // kept
  ReadingReport rep = import_text(text);
  EXPECT_EQ(rep.readings.size(), 2u);
  EXPECT_EQ(rep.num_read, 8);
  EXPECT_EQ(rep.num_invalid, 2);
  EXPECT_EQ(rep.num_zero_current, 1);
  EXPECT_EQ(rep.num_repeated, 1);
  EXPECT_EQ(rep.num_remote, 1);
  EXPECT_EQ(rep.num_no_factor, 1);
  EXPECT_EQ(rep.readings[1].line, 20);
}

TEST(Readings, BothElectrodeNumberingsGiveTheSameReadings) {
  const std::string e = electrode_block(6, 1.0);
  struct Case {
    const char* label;
    std::string block;
    Numbering numbering;
    const char* note;
  } cases[] = {
      {"from 1", "2\n# a b m n r\n1 4 2 3 0.5\n3 6 4 5 0.5\n", Numbering::automatic, "counted from 1"},
      {"from 0, told by a 0 in column a", "2\n# a b m n r\n0 3 1 2 0.5\n2 5 3 4 0.5\n", Numbering::automatic,
       "counted from 0, since the readings use 0 as a or m"},
      {"from 0, as asked", "2\n# a b m n r\n0 3 1 2 0.5\n2 5 3 4 0.5\n", Numbering::from_zero, "as asked"},
  };
  for (const Case& c : cases) {
    ReadingChoice choice;
    choice.numbering = c.numbering;
    ReadingReport rep = import_text(e + c.block, choice);
    ASSERT_EQ(rep.readings.size(), 2u) << c.label;
    EXPECT_EQ(rep.readings[0].a, 1) << c.label;
    EXPECT_EQ(rep.readings[1].n, 5) << c.label;
    EXPECT_NE(rep.numbering_note.find(c.note), std::string::npos) << c.label << ": " << rep.numbering_note;
  }
  // -1 marks an electrode at infinity when counting from 0: a pole-dipole
  // reading keeps it as the remote electrode 0; a pole-pole one is dropped
  // where the run will not use singularity removal (an inversion), and
  // kept where it will.
  const std::string poles = e + "3\n# a b m n r\n0 -1 1 2 0.5\n0 3 1 2 0.5\n0 -1 2 -1 0.5\n";
  ReadingReport rep = import_text(poles);
  EXPECT_EQ(rep.num_remote, 1);
  ASSERT_EQ(rep.readings.size(), 2u);
  EXPECT_EQ(rep.readings[0].a * 1000 + rep.readings[0].b * 100 + rep.readings[0].m * 10 + rep.readings[0].n, 1023);
  ReadingChoice with_removal;
  with_removal.pole_pole_modelled = true;
  rep = import_text(poles, with_removal);
  EXPECT_EQ(rep.num_remote, 0);
  ASSERT_EQ(rep.readings.size(), 3u);
  EXPECT_EQ(rep.readings[2].a * 1000 + rep.readings[2].b * 100 + rep.readings[2].m * 10 + rep.readings[2].n, 1030);
  // the apparent resistivity uses the pole-pole factor 2 pi AM (AM = 2 m)
  EXPECT_NEAR(rep.readings[2].rhoa, 2 * M_PI * 2.0 * 0.5, 1e-6);
}

TEST(Readings, ErrorsInOhm) {
  const std::string e = electrode_block(8, 1.0);
  ReadingReport rep = import_text(e + "2\n# a b m n r err\n1 4 2 3 0.5 0.02\n5 8 6 7 -0.4 0.05\n");
  EXPECT_EQ(rep.num_no_factor, 1);  // the negative R of a normal Wenner array
  ASSERT_EQ(rep.readings.size(), 1u);
  EXPECT_DOUBLE_EQ(rep.readings[0].error, 0.01);
  ReadingChoice choice;
  choice.has_error_model = true;
  choice.error_model = {0.03, 0.001};
  rep = import_text(e + "1\n# a b m n r err\n1 4 2 3 0.5 0.02\n", choice);
  EXPECT_DOUBLE_EQ(rep.readings[0].error, 0.03 * 0.5 + 0.001);  // the user's model wins over the column
  rep = import_text(e + "1\n# a b m n r\n1 4 2 3 0.02\n");
  EXPECT_DOUBLE_EQ(rep.readings[0].error, 0.03 * 0.02 + 0.001);  // the stated default
  EXPECT_NE(rep.error_source.find("assumed"), std::string::npos);
  EXPECT_EQ(rep.num_below_floor, 0);
  // An err column in per cent is used as it stands, and the report says
  // what it looks like; fractions draw no such word.
  rep = import_text(e + "2\n# a b m n r err\n1 4 2 3 0.5 3.1\n2 5 3 4 0.5 2.5\n");
  EXPECT_DOUBLE_EQ(rep.readings[0].error, 3.1 * 0.5);
  EXPECT_NE(rep.error_source.find("WARNING: its median is 3.1, an error of 310 %: if the column is in per cent"),
            std::string::npos) << rep.error_source;
  rep = import_text(e + "2\n# a b m n r err\n1 4 2 3 0.5 0.031\n2 5 3 4 0.5 0.025\n");
  EXPECT_EQ(rep.error_source.find("WARNING"), std::string::npos) << rep.error_source;
}

// Synthetic normal/reciprocal pairs with Gaussian errors of a known model:
// the fit recovers both parts within 20 %.
TEST(ReciprocalErrors, FitRecoversTheModelTheDataWereMadeWith) {
  std::mt19937 gen(16);
  std::normal_distribution<double> unit(0.0, 1.0);
  struct Case {
    double relative, absolute;
  } cases[] = {{0.03, 0.001}, {0.01, 0.005}, {0.05, 0.0002}};
  for (const Case& c : cases) {
    std::vector<double> rn, rr;
    for (int k = 0; k < 600; ++k) {
      double r = std::pow(10.0, -2.5 + 3.5 * k / 600.0);  // 0.003 .. 10 ohm
      double s = c.absolute + c.relative * r;
      rn.push_back(r + s * unit(gen));
      rr.push_back(r + s * unit(gen));
    }
    std::vector<ReciprocalBin> bins;
    ErrorModel e = fit_reciprocal_errors(rn, rr, bins);
    EXPECT_NEAR(e.relative, c.relative, 0.2 * c.relative) << c.relative << " " << c.absolute;
    EXPECT_NEAR(e.absolute, c.absolute, 0.2 * c.absolute) << c.relative << " " << c.absolute;
    EXPECT_EQ(bins.size(), 20u);
  }
}

// A short line gives few pairs, so each of its few bins spans a decade or
// more of |R|. A pair counts as a bad reading by its difference against
// those of its bin relative to its own |R|: measured in ohm, the largest
// resistances of a bin look like outliers and the fit comes out low.
// Over many such surveys the fitted relative error must be unbiased.
TEST(ReciprocalErrors, FitOfAShortLineIsUnbiased) {
  std::mt19937 gen(7);
  std::normal_distribution<double> unit(0.0, 1.0);
  const double relative = 0.02, absolute = 0.0005;
  std::vector<double> ratios;
  for (int survey = 0; survey < 200; ++survey) {
    std::vector<double> rn, rr;
    for (int k = 0; k < 40; ++k) {
      double r = std::pow(10.0, -3 + 3.5 * k / 40.0);  // 0.001 .. 2.5 ohm
      double s = absolute + relative * r;
      rn.push_back(r + s * unit(gen));
      rr.push_back(r + s * unit(gen));
    }
    std::vector<ReciprocalBin> bins;
    ratios.push_back(fit_reciprocal_errors(rn, rr, bins).relative / relative);
  }
  std::sort(ratios.begin(), ratios.end());
  EXPECT_NEAR(0.5 * (ratios[99] + ratios[100]), 1.0, 0.08);
}

// Median depths of investigation of a uniform half-space, against the
// published values: Wenner 0.519 a, pole-pole 0.867 a, dipole-dipole n = 1
// 0.416 a (n = 2 0.697 a).
TEST(PseudoDepth, MedianDepthsOfTheCommonArrays) {
  const double nan = std::nan("");
  struct Case {
    const char* label;
    double xa, xb, xm, xn, depth;
  } cases[] = {
      {"Wenner a = 2", 0, 6, 2, 4, 0.519 * 2},
      {"pole-pole a = 3", 0, nan, 3, nan, 0.867 * 3},
      {"dipole-dipole n = 1", 0, 1, 2, 3, 0.416},
      {"dipole-dipole n = 2", 0, 1, 3, 4, 0.697},
      {"Wenner reversed", 6, 0, 4, 2, 0.519 * 2},
  };
  for (const Case& c : cases) EXPECT_NEAR(median_depth(c.xa, c.xb, c.xm, c.xn), c.depth, 0.003 * c.depth) << c.label;
  EXPECT_TRUE(std::isnan(median_depth(0, 2, 1, 1)));  // potential electrodes on one spot: no response
}
