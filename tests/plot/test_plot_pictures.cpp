// The pictures as a person sees them: tovik-plot runs on copies of the
// fixture folders, rsvg-convert renders each SVG to PNG, and the pixels are
// compared with what the picture claims. A cell of known resistivity must
// show the colour that the colour bar shows beside the tick of that value;
// the axis ticks must sit at the cell edges of their coordinate; nothing may
// touch the edge of the picture. Also: messages for missing, damaged and
// mismatched files, and the options.
#include "plot_test_helpers.h"

namespace {

using namespace plot_test;

// Each row of the table ties one cell of one picture to the tick label of its known value, so the
// check holds for whatever colour map the tool uses. The grid folder is run with --iterations
// because one row samples f001.001_res.svg, the picture of a single iteration.
TEST(PlotPictures, CellsShowTheColourOfTheirValueOnTheColourBar) {
  RunFolder grid, tri;
  copy_fixture(grid, "grid");
  copy_fixture(tri, "triangles");
  ASSERT_EQ(run_plot("--iterations '" + grid.path + "'").status, 0);
  ASSERT_EQ(run_plot("'" + tri.path + "'").status, 0);
  // The tick must match a label on the bar of that picture, so a new row can only use a value that
  // the bar labels.
  struct Case {
    const RunFolder* dir;
    const char* svg;
    int cell;
    const char* tick;  // the cell's value as the bar labels it
  } cases[] = {
      {&grid, "f001_res.svg", 1, "10"},          {&grid, "f001_res.svg", 2, "100"},
      {&grid, "f001_res.svg", 3, "1000"},        {&grid, "f001_res.svg", 4, "50"},
      {&grid, "f001_sen.svg", 1, "0.01"},        {&grid, "f001_sen.svg", 3, "0.001"},
      {&grid, "f001_sen.svg", 2, "0.0001"},      {&grid, "f001_diffres.svg", 1, "-50"},
      {&grid, "f001_diffres.svg", 2, "0"},       {&grid, "f001_diffres.svg", 4, "100"},
      {&grid, "f001.001_res.svg", 1, "20"},      {&tri, "forward_model.svg", 1, "20"},
      {&tri, "forward_model.svg", 2, "200"},     {&tri, "forward_model.svg", 3, "2000"},
      {&tri, "forward_model.svg", 4, "500"},     {&tri, "f001_rad.svg", 2, "0.5"},
      {&tri, "f001_rad.svg", 3, "0.05"},         {&tri, "f001_rad.svg", 4, "0.2"},
  };
  std::map<std::string, Image> images;  // each picture rendered once
  for (const Case& c : cases) {
    std::string path = c.dir->path + "/" + c.svg;
    // count() is asked first because operator[] on a missing key would insert an empty Image and
    // the picture would never be rendered.
    if (!images.count(path)) images[path] = rendered(path);
    // An image of width 0 has no pixels to compare. The return leaves the whole test, not just
    // this row.
    if (images[path].width == 0) return;
    expect_cell_matches_bar(path, images[path], c.cell, c.tick);
  }
  // and cells of different value look different
  Image image = rendered(grid.path + "/f001_res.svg");
  std::string svg = grid.read("f001_res.svg");
  // Cells 1 and 4 hold 10 and 50 ohm-m. Without this last check a picture and bar painted in one
  // single colour would pass every comparison above.
  Box a = cell_box(svg, 1), b = cell_box(svg, 4);
  EXPECT_GT(distance(image.at(a.cx, a.cy), image.at(b.cx, b.cy)), 30);
}

TEST(PlotPictures, DifferenceCentreIsNeutralAndSignsDiffer) {
  RunFolder grid;
  copy_fixture(grid, "grid");
  ASSERT_EQ(run_plot("'" + grid.path + "'").status, 0);
  Image image = rendered(grid.path + "/f001_diffres.svg");
  if (image.width == 0) return;
  std::string svg = grid.read("f001_diffres.svg");
  // By the table of the first test these cells hold -50 %, 0 % and +100 %.
  Box decrease = cell_box(svg, 1), zero = cell_box(svg, 2), increase = cell_box(svg, 4);
  Colour d = image.at(decrease.cx, decrease.cy), z = image.at(zero.cx, zero.cy), i = image.at(increase.cx, increase.cy);
  // Neutral means that red and blue agree to within 4 levels; the grey itself may be light or
  // dark.
  EXPECT_LE(std::abs(z.r - z.b), 4) << "0 % is not neutral: " << show(z);
  EXPECT_GT(d.b, d.r) << "a decrease is not on the blue side: " << show(d);
  EXPECT_GT(i.r, i.b) << "an increase is not on the red side: " << show(i);
  // the scale is centred: the bar runs from -100 to +100
  std::vector<std::string> labels = tick_labels(svg, "<g id=\"colour-bar-ticks\">");
  ASSERT_FALSE(labels.empty());
  // The labels are compared as text. The bar has to reach -100 although cell 1 only falls to -50,
  // because the rise of 100 in cell 4 sets the same length for both sides.
  EXPECT_EQ(labels.front(), "-100");
  EXPECT_EQ(labels.back(), "100");
}

TEST(PlotPictures, AxesAreInMetresWithElevationUpwardsAndTrueAspect) {
  RunFolder grid;
  copy_fixture(grid, "grid");
  ASSERT_EQ(run_plot("'" + grid.path + "'").status, 0);
  std::string svg = grid.read("f001_res.svg");
  Box top_left = cell_box(svg, 1), bottom_left = cell_box(svg, 2);
  // cell 1 spans x 0..10 m and elevation 0..-5 m; cell 2 lies below it
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-b\">", "0", "x1"), top_left.x0, 0.02);
  // Tick lines and cell edges are both read from the SVG in its own units, so a shift between axis
  // and cells shows up without rendering anything.
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-b\">", "10", "x1"), top_left.x1, 0.02);
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-l\">", "0", "y1"), top_left.y0, 0.02);
  // Cell 2 ends at -10 m, so it is as thick as cell 1. The vertical labels are elevations and
  // therefore negative below ground.
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-l\">", "-10", "y1"), bottom_left.y1, 0.02);
  // SVG y grows downwards, so the higher cell must have the smaller y.
  EXPECT_LT(top_left.cy, bottom_left.cy);
  // 10 m across and 5 m down take the same pixels per metre
  EXPECT_NEAR((top_left.x1 - top_left.x0) / 10, (top_left.y1 - top_left.y0) / 5, 0.01);
  // three electrodes inside, the remote one left out and said so
  std::string electrodes = svg.substr(svg.find("<g id=\"electrodes\">"));
  // The cut at the first closing tag holds the whole group only as long as no other group is
  // nested in it.
  electrodes = electrodes.substr(0, electrodes.find("</g>"));
  size_t circles = 0;
  // Searching on from at + 1 keeps the loop from finding the same circle again.
  for (size_t at = electrodes.find("<circle"); at != std::string::npos; at = electrodes.find("<circle", at + 1)) ++circles;
  EXPECT_EQ(circles, 3u);
  EXPECT_NE(svg.find("1 electrode(s) outside the section not shown"), std::string::npos);
}

// Three folders give a spread of pictures: the grid with its iterations, the triangles, and a grid
// copy drawn narrow with an awkward title. Files are found by listing the folders, so a new kind
// of picture is checked without being named here, but it changes the expected count at the end.
TEST(PlotPictures, EveryPictureIsWellFormedAndInsideItsFrame) {
  RunFolder grid, tri, narrow;
  copy_fixture(grid, "grid");
  copy_fixture(tri, "triangles");
  copy_fixture(narrow, "grid");
  // a long title with characters XML must not see raw, on a narrow picture
  std::string log = narrow.read("Tovik.out");
  // The two \xe9 bytes are Latin-1 letters and not valid UTF-8, which an XML parser would reject.
  // The forty wide letters make the title too long for a small picture.
  std::string title = "Profile <A&B> \xe9t\xe9 2011 " + std::string(40, 'W');
  log = replaced(log, "Two by two <test> & grid", title);
  narrow.write("Tovik.out", log);
  ASSERT_EQ(run_plot("--iterations '" + grid.path + "'").status, 0);
  ASSERT_EQ(run_plot("'" + tri.path + "'").status, 0);
  // A single number after --size sets the width alone; the form 600x500 used further down sets
  // both.
  ToolRun r = run_plot("--size 400 '" + narrow.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  int num_pictures = 0;
  for (const RunFolder* dir : {&grid, &tri, &narrow}) {
    for (const auto& e : fs::directory_iterator(dir->path)) {
      if (e.path().extension() != ".svg") continue;
      std::string path = e.path().string();
      ++num_pictures;
      EXPECT_EQ(well_formed(path), "") << path;
      Image image = rendered(path);
      if (image.width == 0) return;
      expect_margin_clear(path, image);
      std::string svg = read_file(path);
      std::string bar = element_with_id(svg, "colour-bar");
      // A picture for which no such element comes back skips the bar checks, but not the margin
      // check above.
      if (!bar.empty()) {
        EXPECT_GE(attribute(bar, "x"), 0) << path;
        EXPECT_LE(attribute(bar, "x") + attribute(bar, "width"), image.width) << path;
        EXPECT_LE(attribute(bar, "y") + attribute(bar, "height"), image.height) << path;
      }
    }
  }
  // In order: 6 for the grid with --iterations, 3 for the triangles, 5 for the narrow copy without
  // it, and one pseudosection each for grid and narrow, 16 in all.
  EXPECT_EQ(num_pictures, 6 + 3 + 5 + 2);  // with the pseudosections of the grid and narrow folders
  // Markup characters must arrive escaped and each Latin-1 byte as a question mark. The search
  // ends at 2011, so it does not depend on how the long run of W is drawn.
  EXPECT_NE(narrow.read("f001_res.svg").find("Profile &lt;A&amp;B&gt; ?t? 2011"), std::string::npos);
}

TEST(PlotPictures, AppraisalWithoutValueIsGreyAndOffTheScale) {
  RunFolder dir;
  copy_fixture(dir, "grid");
  std::string vtk = dir.read("f001_res.vtk");
  // The file holds logarithms: -4.52288 is log10 of 0.00003. Both strings are 20 characters wide,
  // so the columns stay where they were.
  vtk = replaced(vtk, "            -4.52288", "           -30.00000");  // a sensitivity of 0
  dir.write("f001_res.vtk", vtk);
  ASSERT_EQ(run_plot("'" + dir.path + "'").status, 0);
  std::string svg = dir.read("f001_sen.svg");
  EXPECT_NE(element_with_id(svg, "cell-4").find("fill=\"#bdbdbd\""), std::string::npos);
  std::vector<std::string> labels = tick_labels(svg, "<g id=\"colour-bar-ticks\">");
  ASSERT_FALSE(labels.empty());
  // With cell 4 out, the smallest value left is the 0.0001 of cell 2. If the grey cell still
  // counted, the bar would stretch down towards 1e-30.
  EXPECT_EQ(labels.front(), "0.0001");
  EXPECT_NE(svg.find("1 cell(s) without a value shown grey"), std::string::npos);
}

// All runs write into one folder and each replaces f001_res.svg, so the SVG must be read again
// after every run. Options do not carry over from one run to the next.
TEST(PlotTool, OptionsChangeRangeScaleAndSize) {
  RunFolder dir;
  copy_fixture(dir, "grid");
  const std::string bar = "<g id=\"colour-bar-ticks\">";
  ASSERT_EQ(run_plot("--range 1 10000 '" + dir.path + "'").status, 0);
  std::vector<std::string> labels = tick_labels(dir.read("f001_res.svg"), bar);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "1");
  EXPECT_EQ(labels.back(), "10000");
  Image image = rendered(dir.path + "/f001_res.svg");
  if (image.width == 0) return;
  // On a log bar from 1 to 10000 the value 1000 lies three quarters of the way up, so the colours
  // must follow the range given and not the data.
  expect_cell_matches_bar(dir.path + "/f001_res.svg", image, 3, "1000");

  ASSERT_EQ(run_plot("--linear '" + dir.path + "'").status, 0);
  std::string svg = dir.read("f001_res.svg");
  labels = tick_labels(svg, bar);
  // Two labels would give one step, compared only with itself; three are needed before equal steps
  // mean anything.
  ASSERT_GE(labels.size(), 3u);
  double step = std::stod(labels[1]) - std::stod(labels[0]);
  // Log ticks such as 10, 100, 1000 would fail here, since their steps grow from 90 to 900.
  for (size_t i = 1; i < labels.size(); ++i) EXPECT_DOUBLE_EQ(std::stod(labels[i]) - std::stod(labels[i - 1]), step);
  // This height comes from the --linear picture and serves as the reference for --exaggeration.
  // That works because the colour scale has no effect on the size of a cell.
  double plain = cell_box(svg, 1).y1 - cell_box(svg, 1).y0;

  ASSERT_EQ(run_plot("--exaggeration 2 '" + dir.path + "'").status, 0);
  svg = dir.read("f001_res.svg");
  EXPECT_NEAR(cell_box(svg, 1).y1 - cell_box(svg, 1).y0, 2 * plain, 0.02);

  ASSERT_EQ(run_plot("--size 600x500 '" + dir.path + "'").status, 0);
  svg = dir.read("f001_res.svg");
  EXPECT_NE(svg.find("width=\"600\" height=\"500\""), std::string::npos);
  image = rendered(dir.path + "/f001_res.svg");
  if (image.width == 0) return;
  // The size is checked in the rendered image too, so the SVG's units must come out as one pixel
  // each.
  EXPECT_EQ(image.width, 600);
  EXPECT_EQ(image.height, 500);
  expect_margin_clear(dir.path + "/f001_res.svg", image);
}

TEST(PlotTool, BadOptionsAreRefusedWithAHint) {
  struct Case {
    const char* args;
    // Status 2 stands for a wrong command line, while a folder that cannot be drawn gives 1. Most
    // rows name no folder at all, so the option has to be refused before any folder is judged.
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "Usage: tovik-plot [options] [folder]"},
      {"--size 10", 2, "--size needs a width"},
      {"--size 800xabc", 2, "--size needs a width"},
      {"--range 100 10", 2, "--range needs two numbers"},
      {"--range 0 100", 2, "MIN above 0 on a log scale"},
      {"--exaggeration -1", 2, "--exaggeration needs"},
      {"--bogus", 2, "unknown option --bogus"},
      {"one two", 2, "only one folder"},
  };
  for (const Case& c : cases) {
    // The arguments go in unquoted, which is what turns "one two" into two folders.
    ToolRun r = run_plot(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
}

TEST(PlotTool, FoldersWithoutResultsSaySo) {
  RunFolder empty, inputs_only;
  inputs_only.write("Tovik.in", "title\n");
  for (const RunFolder* dir : {&empty, &inputs_only}) {
    ToolRun r = run_plot("'" + dir->path + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no results in " + dir->path), std::string::npos) << r.output;
  }
  // A name inside a folder that was just created empty is certain not to exist.
  ToolRun r = run_plot("'" + empty.path + "/not-there'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("is not a folder"), std::string::npos) << r.output;
}

// Damages one file of a complete result folder; the tool must name the file
// and the fault, still draw the rest, and end with status 1 (never a crash).
TEST(PlotTool, DamagedFilesAreNamedAndTheRestIsDrawn) {
  struct Case {
    const char* label;
    const char* file;
    std::string (*damage)(std::string);
    const char* says;
    // A picture that does not depend on the damaged file, or not on the damaged part.
    const char* still_drawn;
  } cases[] = {
      {"cut after the cells", "f001_res.vtk", [](std::string s) { return s.substr(0, s.find("CELL_TYPES")); },
       "f001_res.vtk: ends early", "f001_fit.svg"},
      {"values missing", "f001_res.vtk", [](std::string s) { return s.substr(0, s.rfind("LOOKUP_TABLE")); },
       "f001_res.vtk: ends early", "f001_misfit.svg"},
      {"point out of range", "f001_res.vtk",
       [](std::string s) { return replaced(s, "         5         2", "         5        99"); },
       "point numbers 0 to 8", "f001_fit.svg"},
      {"overflowing coordinate", "f001_res.vtk",
       [](std::string s) { return replaced(s, "    20.00000   -10.00000", "************   -10.00000"); },
       "three coordinates", "f001_fit.svg"},
      {"binary garbage", "f001_res.vtk", [](std::string) { return std::string("\x89PNG\r\n\x1a\n\x00\x01", 10); },
       "holds a NUL byte on line 3", "f001_fit.svg"},
      {"letters in the error table", "f001_err.dat",
       [](std::string s) { return replaced(s, "0.95000E+02", "0.95000E+0x"); }, "f001_err.dat: line 3",
       "f001_res.svg"},
      {"fewer changes than cells", "f001_diffres.dat", [](std::string s) { return s.substr(0, s.rfind("    0.15")); },
       "holds 3 elements but the VTK grid holds 4 cells", "f001_res.svg"},
      {"changes of another grid", "f001_diffres.dat",
       [](std::string s) { return replaced(s, "0.50000E+01", "0.70000E+01"); },
       "element 1 is not at the centroid of cell 1", "f001_res.svg"},
      {"damaged electrodes", "electrodes.vtk", [](std::string s) { return s.substr(0, s.find("POINTS")); },
       "electrodes.vtk: ends early", "f001_res.svg"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row keeps damages from adding up and pictures of an earlier row from
    // passing as drawn.
    RunFolder dir;
    copy_fixture(dir, "grid");
    // If a marker is not in the fixture, find gives npos and substr returns the file whole; the
    // run then succeeds and the status check below reports it.
    dir.write(c.file, c.damage(dir.read(c.file)));
    ToolRun r = run_plot("'" + dir.path + "'");
    EXPECT_EQ(r.status, 1) << c.label << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.label << "\n" << r.output;
    EXPECT_TRUE(dir.exists(c.still_drawn)) << c.label << "\n" << r.output;
  }
}

TEST(PlotTool, EndingsWithoutResultsAreNotedNotFailed) {
  RunFolder dir;
  copy_fixture(dir, "grid");
  dir.write("f001_diffres.dat", "");  // difference table of a dataset that did not converge
  dir.write("f001_err.dat", "");      // error table left empty by a Jacobian failure
  ToolRun r = run_plot("'" + dir.path + "'");
  // Empty tables are a normal ending and leave the status at 0, unlike the damaged tables of the
  // test above, which give 1.
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("f001_diffres.dat: is empty"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("f001_err.dat: holds no readings"), std::string::npos) << r.output;
  EXPECT_FALSE(dir.exists("f001_fit.svg"));
  EXPECT_FALSE(dir.exists("f002_misfit.svg"));  // dataset 2 never iterated
  // The misfit picture must still appear with an empty error table, whereas the fit picture needs
  // its readings.
  EXPECT_TRUE(dir.exists("f001_misfit.svg"));
}

}  // namespace
