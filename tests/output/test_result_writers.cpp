// Result writers: the per-element tables and VTK grids byte for byte
// against stored files (a 2 x 2 grid and a small triangular mesh, with and
// without an output region), the appended scalars, the error table and the
// synthetic data; every VTK layout loaded by VTK's own legacy reader; and
// the rows formatted side by side written as one thread writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "mesh/mesh.h"
#include "output/results.h"
#include "output/row_writer.h"
#include "support/test_support.h"

namespace {

// Marks every node that belongs to an in_region element.
void flag_region_nodes() {
  // Clearing every flag first lets this run again after a region change. A node shared with an
  // element still inside is set again: leaving out element 1 of the 2 x 2 grid unmarks node 1
  // only, as nodes 2, 4 and 5 also belong to its neighbours.
  for (int n = 1; n <= mesh.numnp; ++n) mesh.node_in_region[n] = 0;
  int k = mesh.nodes_per_element;
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.in_region[e])
      for (int i = 1; i <= k; ++i) mesh.node_in_region[mesh.elem_nodes[e][i]] = 1;
}

// 2 x 2 grid: node columns x = 0, 1, 3, node rows at depth 0, 1, 3.
// Node (i,j) = (i-1)*3 + j; element (i,j) = (i-1)*2 + j with nodes
// (i,j), (i+1,j), (i+1,j+1), (i,j+1). Resistivities 100, 10, 1000, 50.
void build_grid_2x2() {
  // Drops log_data and flux_type left by an earlier test. The mesh is not cleared, only
  // overwritten up to the new counts, so entries beyond numnp and numel may hold old values.
  std::memset(&settings, 0, sizeof settings);
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  const double xs[4] = {0, 0.0, 1.0, 3.0}, ys[4] = {0, 0.0, 1.0, 3.0};
  mesh.numnp_x = 3;
  mesh.numnp_y = 3;
  mesh.numnp = 9;
  mesh.numel = 4;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      int n = (i - 1) * 3 + j;
      mesh.x[n] = xs[i];
      mesh.y[n] = ys[j];
    }
  const double rho[5] = {0, 100.0, 10.0, 1000.0, 50.0};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      int e = (i - 1) * 2 + j;
      int* nd = mesh.elem_nodes[e];
      // Corners run top left, top right, bottom right, bottom left; element (2,1), number 3, gets
      // nodes 4, 7, 8, 5. The writers and the stored files depend on this order.
      nd[1] = (i - 1) * 3 + j;
      nd[2] = i * 3 + j;
      nd[3] = i * 3 + j + 1;
      nd[4] = (i - 1) * 3 + j + 1;
      // The mesh holds the natural log of conductivity, hence the minus sign: 100 ohm-m is stored
      // as about -4.605 and must come back as 100 in the tables.
      mesh.log_cond[e] = -std::log(rho[e]);
      mesh.in_region[e] = 1;
    }
  flag_region_nodes();
}

// Three triangles on five nodes; triangle 1 has node depths 1, 1, 4.
void build_triangles() {
  std::memset(&settings, 0, sizeof settings);
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
  // Slot 0 is padding. Depths are positive downwards, so nodes 3 and 4 at depth 4 are the lower
  // ones.
  const double xs[6] = {0, 0.0, 2.0, 1.0, 3.0, 4.0}, ys[6] = {0, 1.0, 1.0, 4.0, 4.0, 1.0};
  mesh.numnp = 5;
  mesh.numel = 3;
  mesh.numnp_x = 1;
  mesh.numnp_y = 5;
  for (int n = 1; n <= 5; ++n) {
    mesh.x[n] = xs[n];
    mesh.y[n] = ys[n];
  }
  const int nodes[4][4] = {{0}, {0, 1, 2, 3}, {0, 2, 4, 3}, {0, 2, 5, 4}};
  const double rho[4] = {0, 100.0, 2.5, 0.04};
  for (int e = 1; e <= 3; ++e) {
    for (int k = 1; k <= 3; ++k) mesh.elem_nodes[e][k] = nodes[e][k];
    // Slot 4 is no corner here; loops over corners stop at nodes_per_element = 3 and so do not
    // take the zone for a node.
    mesh.elem_nodes[e][4] = e;  // zone
    mesh.log_cond[e] = -std::log(rho[e]);
    mesh.in_region[e] = 1;
  }
  flag_region_nodes();
}

// Takes effect only after a build function, which puts every element back into the region. The
// node flags are derived from the element flags and have to be renewed with them.
void exclude_element(int e) {
  mesh.in_region[e] = 0;
  flag_region_nodes();
}

// Binary mode keeps the bytes as they are for exact comparison. An empty file, or one that cannot
// be opened, gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What `write` puts into a fresh file, which is also kept in `dir` under
// `name` (a failed test keeps the folder for inspection).
std::string written(const RunFolder& dir, const std::string& name,
                    const std::function<void(FILE*)>& write) {
  std::string path = dir.path + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  write(f);
  // Closing flushes the stream; reading the path before that could miss buffered text.
  std::fclose(f);
  return read_file(path);
}

// ---------------------------------------------------------------- golden files

struct GoldenCase {
  const char* label;
  std::function<void()> build;
  int excluded;  // element left out of the output region, 0 = none
  // Names below the test data folder, turned into paths by fixture().
  const char* table;
  const char* vtk;
};

// The bytes of a section of `count` rows of unequal lengths (0 to 60
// characters, some empty) written by write_rows with `threads` and the
// room given (none: chunk by chunk).
std::string rows_written(int count, int threads, std::vector<char>* room) {
  // The room reaches write_rows through the shared output_scratch, not as an argument. The vector
  // stays the caller's and must outlive the call.
  output_scratch.section_text = room ? room->data() : nullptr;
  output_scratch.section_bytes = room ? room->size() : 0;
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  write_rows(f, output_scratch, threads, count, 61, [](int k, char* out) {
    // Spreads the lengths without random numbers: row 0 has 0 characters, row 1 has 50, row 2 has
    // 39, and row 61 is empty again. The largest product, 49999 * 7919, still fits an int.
    const int n = (k * 7919) % 61;
    for (int i = 0; i < n; ++i) out[i] = (char)('a' + (k + i) % 26);
    // The newline replaces the last letter, so it is part of the n characters returned; an empty
    // row writes nothing, not even a line end.
    if (n > 0) out[n - 1] = '\n';
    return n;
  });
  // open_memstream sets text and size for good only when the stream is flushed or closed, so the
  // string is built after this. The buffer belongs to the caller and is freed below.
  std::fclose(f);
  std::string bytes(text, size);
  std::free(text);
  // The caller's vector may be gone when the next test writes, so the shared scratch must not keep
  // pointing into it.
  output_scratch.section_text = nullptr;
  output_scratch.section_bytes = 0;
  return bytes;
}

TEST(ResultWriters, RowsFormattedSideBySideAreWrittenInOrder) {
  for (int count : {1, 1000, 1075, 50000}) {
    // The reference is built by plain appending with the same length and letter formulas as the
    // callback in rows_written; the two must be changed together.
    std::string one_by_one;
    for (int k = 0; k < count; ++k) {
      const int n = (k * 7919) % 61;
      for (int i = 0; i < n; ++i) one_by_one += (i == n - 1) ? '\n' : (char)('a' + (k + i) % 26);
    }
    std::vector<char> room(section_text_bytes(count));
    EXPECT_TRUE(rows_written(count, 1, nullptr) == one_by_one) << count << " rows, no room";
    // With a count of 1, all but the first of these ask for more threads than there are rows, and
    // 300 does so with a real excess. The bytes must depend on neither the thread count nor the
    // split.
    for (int threads : {1, 2, 3, 8, 300}) {
      EXPECT_TRUE(rows_written(count, threads, &room) == one_by_one) << count << " rows, " << threads << " threads";
    }
    // Room too small for the section: chunk by chunk, the same bytes.
    std::vector<char> small(room.size() / 2);
    EXPECT_TRUE(rows_written(count, 4, &small) == one_by_one) << count << " rows, small room";
  }
}

TEST(ResultWriters, ModelTablesAndGridsMatchStoredFiles) {
  GoldenCase cases[] = {
      {"2 x 2 grid", build_grid_2x2, 0, "output/grid_model.dat", "output/grid_model.vtk"},
      {"2 x 2 grid, element 1 outside the region", build_grid_2x2, 1,
       "output/grid_region_model.dat", "output/grid_region_model.vtk"},
      {"triangles", build_triangles, 0, "output/tri_model.dat", "output/tri_model.vtk"},
      {"triangles, element 1 outside the region", build_triangles, 1,
       "output/tri_region_model.dat", "output/tri_region_model.vtk"},
  };
  for (const auto& c : cases) {
    c.build();
    // Has to follow build(), which marks every element as inside again.
    if (c.excluded) exclude_element(c.excluded);
    RunFolder dir;
    std::string table_path = dir.path + "/model.dat", vtk_path = dir.path + "/model.vtk";
    FILE* table = std::fopen(table_path.c_str(), "w");
    FILE* vtk = std::fopen(vtk_path.c_str(), "w");
    // One call fills both files from the same values, so the table and the grid of a case describe
    // the same model.
    write_results(mesh, output_scratch, mesh.log_cond, table, vtk, value_resistivity, scalar_model);
    // Both streams are closed before their paths are read back, or the comparison could see a
    // truncated file.
    std::fclose(table);
    std::fclose(vtk);
    EXPECT_EQ(read_file(table_path), read_file(fixture(c.table))) << c.label;
    EXPECT_EQ(read_file(vtk_path), read_file(fixture(c.vtk))) << c.label;
  }
}

// Hand-checked lines of the stored files above: signs of the centroid y,
// the resistivity and its log10, the zero third coordinate.
TEST(ResultWriters, KnownLinesOfTheModelLayouts) {
  std::string grid_table = read_file(fixture("output/grid_model.dat"));
  std::vector<std::string> rows = lines_of(grid_table);
  ASSERT_EQ(rows.size(), 4u);
  // Element 1 spans x 0 to 1 and depth 0 to 1, so its centroid is (0.5, 0.5) and the depth is
  // written negative. Element 2 below spans depth 1 to 3, giving -2.
  EXPECT_EQ(rows[0], "    0.50000E+00   -0.50000E+00    0.10000E+03    0.20000E+01");
  EXPECT_EQ(rows[1], "    0.50000E+00   -0.20000E+01    0.10000E+02    0.10000E+01");
  std::vector<std::string> tri = lines_of(read_file(fixture("output/tri_model.dat")));
  ASSERT_EQ(tri.size(), 3u);
  // Centroid x = (0+2+1)/3 = 1 and depth (1+1+4)/3 = 2. Unlike the grid table, the triangle table
  // keeps the depth positive.
  EXPECT_EQ(tri[0], "    0.10000E+01    0.20000E+01    0.10000E+03    0.20000E+01");
  std::string vtk = read_file(fixture("output/grid_model.vtk"));
  // A depth of 0 must come out as 0.00000, not as a negative zero, although depths change sign in
  // the VTK file.
  EXPECT_NE(vtk.find("\nPOINTS          9 double\n     0.00000     0.00000   0.\n"),
            std::string::npos);
  EXPECT_NE(vtk.find("\n     0.00000    -3.00000   0.\n"), std::string::npos);
  // The second number counts all integers in the section: 4 cells of one length plus four ids make
  // 20. Ids start at 0, so nodes 1, 4, 5, 2 become 0, 3, 4, 1.
  EXPECT_NE(vtk.find("\n CELLS          4        20\n         4         0         3         4"
                     "         1\n"),
            std::string::npos);
  // 9 is VTK's cell type for a quadrilateral; triangles are type 5.
  EXPECT_NE(vtk.find("\nCELL_TYPES         4\n  9  9  9  9\nPOINT_DATA         9\n"),
            std::string::npos);
  EXPECT_NE(vtk.find("\nLOOKUP_TABLE default\n           100.00000            10.00000"),
            std::string::npos);
  EXPECT_NE(vtk.find("\nLOOKUP_TABLE default\n             2.00000             1.00000"),
            std::string::npos);
}

TEST(ResultWriters, AppendedScalarsAndRawTables) {
  build_grid_2x2();
  // per-element values of a sensitivity map: one zero and one negative
  const double values[5] = {0, 0.01, 0.0, -2.0, 1000.0};
  struct Case {
    const char* label;
    ScalarKind kind;
    const char* name;
  } cases[] = {
      {"sensitivity", scalar_sensitivity, "Sensitivity(log10)"},
      {"resolution", scalar_resolution, "Resolution(log10)"},
  };
  for (const auto& c : cases) {
    RunFolder dir;
    std::string table_path = dir.path + "/f001_sen.dat", vtk_path = dir.path + "/f001_res.vtk";
    FILE* vtk = std::fopen(vtk_path.c_str(), "w");
    // The model call comes first because it writes the header, points and cells; the call below
    // only adds a scalar section to the same open file. It gets no table, so the table holds the
    // second call's rows alone.
    write_results(mesh, output_scratch, mesh.log_cond, nullptr, vtk, value_resistivity,
                  scalar_model);
    FILE* table = std::fopen(table_path.c_str(), "w");
    write_results(mesh, output_scratch, values, table, vtk, value_raw, c.kind);
    std::fclose(table);
    std::fclose(vtk);
    std::string expected_vtk = read_file(fixture("output/grid_model.vtk"));
    // The appended scalar is log10 of the value, with -30 where no logarithm exists: 0.01 gives
    // -2, 1000 gives 3, while 0 and -2 both give -30.
    expected_vtk += std::string("SCALARS ") + c.name + " double 1\nLOOKUP_TABLE default\n" +
                    "            -2.00000           -30.00000           -30.00000             3.00000\n";
    EXPECT_EQ(read_file(vtk_path), expected_vtk) << c.label;
    // The table shows the raw value and adds the log10 column only for positive values, so the
    // rows of 0 and -2 end after the third column.
    EXPECT_EQ(read_file(table_path),
              "    0.50000E+00   -0.50000E+00    0.10000E-01   -0.20000E+01\n"
              "    0.50000E+00   -0.20000E+01    0.00000E+00\n"
              "    0.20000E+01   -0.50000E+00   -0.20000E+01\n"
              "    0.20000E+01   -0.20000E+01    0.10000E+04    0.30000E+01\n")
        << c.label;
  }
}

TEST(ResultWriters, NoneAndMissingFilesWriteNothingElse) {
  build_triangles();
  RunFolder dir;
  std::string table = written(dir, "f001.003_res.dat", [](FILE* f) {
    write_results(mesh, output_scratch, mesh.log_cond, f, nullptr, value_resistivity, scalar_none);
  });
  // The table does not depend on the scalar kind: with scalar_none it equals the one stored for
  // scalar_model.
  EXPECT_EQ(table, read_file(fixture("output/tri_model.dat")));
  std::string vtk = written(dir, "none.vtk", [](FILE* f) {
    write_results(mesh, output_scratch, mesh.log_cond, nullptr, f, value_resistivity, scalar_none);
  });
  // scalar_none suppresses the whole VTK output, header and points included, even though a file is
  // given.
  EXPECT_EQ(vtk, "");
}

TEST(ResultWriters, DifferenceTable) {
  build_triangles();
  exclude_element(2);
  // Indexed by element from 1. The 99 belongs to the excluded triangle 2 and must not show up.
  const double change[4] = {0, 12.5, 99.0, -0.004};
  RunFolder dir;
  std::string text =
      written(dir, "f001_diffres.dat", [&](FILE* f) { write_difference_table(mesh, f, change); });
  // The second row is triangle 3 with nodes 2, 5, 4: x = (2+4+3)/3 = 3, depth (1+1+4)/3 = 2.
  // Excluded elements leave no gap or placeholder row.
  EXPECT_EQ(text,
            "    0.10000E+01    0.20000E+01    0.12500E+02\n"
            "    0.30000E+01    0.20000E+01   -0.40000E-02\n");
}

// ---------------------------------------------------------------- data tables

// Electrodes 1..4 at x = 0, 1, 2, 3 on the surface: the reading P+ 2, P- 3,
// C+ 1, C- 4 is a Wenner array with a = 1, K = 6.283185308.
void build_wenner_line() {
  // Must come first, since it zeroes settings and sets numnp to 9; the flux type and the larger
  // node count below would otherwise be lost.
  build_grid_2x2();
  std::memset(&electrodes, 0, sizeof electrodes);
  std::memset(&dataset, 0, sizeof dataset);
  // With this type the geometric factor is 2 pi / (1/1 - 1/2 - 1/2 + 1/1) = 2 pi, from the
  // distances C+P+, C-P+, C+P- and C-P-. Type 2, used later, gives a factor of 1.
  settings.flux_type = 3.0;
  mesh.numnp = 12;
  for (int k = 1; k <= 4; ++k) {
    // Electrodes sit on nodes 9 to 12, so node 9, the grid's bottom right corner, is moved to x =
    // 0. The tests using this line write data tables only, not cells.
    mesh.x[8 + k] = k - 1.0;
    mesh.y[8 + k] = 0.0;
    // Labels differ from positions so that a mix-up shows: the error table prints positions (2 3 1
    // 4), the forward data prints labels (20 30 10 40).
    electrodes.elec_label[k] = 10 * k;
    electrodes.elec_node[k] = 8 + k;
  }
  electrodes.num_electrodes = 4;
}

// The entries of pos are electrode positions in the order P+, P-, C+, C-. The labels are looked up
// from them, so the electrodes must be set up before this call.
void set_reading(int i, const int pos[4], double observed, double calculated, double weight) {
  dataset.p_plus[i] = pos[0];
  dataset.p_minus[i] = pos[1];
  dataset.c_plus[i] = pos[2];
  dataset.c_minus[i] = pos[3];
  for (int k = 0; k < 4; ++k) dataset.elec_labels[i][k] = electrodes.elec_label[pos[k]];
  dataset.observed[i] = observed;
  dataset.calculated[i] = calculated;
  dataset.original_weight[i] = weight;
}

const char* error_header =
    "   Normalised Error  Observed Rho  Calculated Rho  Original Weight  Final Weight C"
    "         P+  P-         C+  C-\n";

TEST(ResultWriters, ErrorTable) {
  build_wenner_line();
  const int wenner[4] = {2, 3, 1, 4};
  dataset.num_meas = 3;
  set_reading(1, wenner, 2.0, 2.1, 10.0);
  set_reading(2, wenner, 5.0, 9.0, 1.0);
  // A reading marked this way gets no row, so the expected table goes from reading 1 straight to
  // reading 3.
  dataset.ignored[2] = -1;
  set_reading(3, wenner, -1.0, -0.5, 4.0);
  // Reading 3 ends with weight 2 instead of 4, which shows which weight scales the error and sets
  // the changed-weight flag.
  const double final_weight[4] = {0, 10.0, 1.0, 2.0};
  RunFolder dir;
  std::string text = written(dir, "f001_err.dat", [&](FILE* f) {
    write_error_table(settings, mesh, electrodes, dataset, f, final_weight);
  });
  // Row 1: observed 2 * 6.2832 = 12.566, and a misfit of 0.1 times weight 10 gives 1. Row 2: a
  // misfit of 0.5 times the final weight 2 gives 1; the original weight 4 would give 2. Its flag
  // is 1 because the two weights differ.
  EXPECT_EQ(text, std::string(error_header) +
                      "        1.00000      0.12566E+02    0.13195E+02     0.10000E+02     "
                      "0.10000E+02  0         2    3         1    4\n"
                      "        1.00000     -0.62832E+01   -0.31416E+01     0.40000E+01     "
                      "0.20000E+01  1         2    3         1    4\n");

  // log data: ln(calc / obs) * weight; opposite signs have no logarithm
  settings.log_data = true;
  settings.flux_type = 2.0;  // K = 1: the rho columns are the resistances
  // Readmits reading 2, which now has to appear as the row without a logarithm.
  dataset.ignored[2] = 0;
  // ln(2 e^0.1 / 2) * 10 = 1, while equal values, as in reading 3, give ln(1) = 0.
  set_reading(1, wenner, 2.0, 2.0 * std::exp(0.1), 10.0);
  set_reading(2, wenner, 2.0, -1.0, 10.0);
  set_reading(3, wenner, 3.0, 3.0, 10.0);
  const double same_weight[4] = {0, 10.0, 10.0, 10.0};
  text = written(dir, "log_err.dat", [&](FILE* f) {
    write_error_table(settings, mesh, electrodes, dataset, f, same_weight);
  });
  std::vector<std::string> rows = lines_of(text);
  ASSERT_EQ(rows.size(), 4u);
  // The first 32 characters are the error field (15 wide) and the observed rho (17 wide). An
  // undefined error fills its field with asterisks, so the later columns keep their places.
  EXPECT_EQ(rows[1].substr(0, 32), "        1.00000      0.20000E+01");
  EXPECT_EQ(rows[2].substr(0, 32), "***************      0.20000E+01");
  EXPECT_EQ(rows[3].substr(0, 32), "        0.00000      0.30000E+01");
  // The flag starts at character 79 = 15 + 17 + 15 + 16 + 16, the widths of the five number
  // columns before it.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rows[i].substr(79, 3), "  0") << "no weight changed";
}

TEST(ResultWriters, ForwardData) {
  build_wenner_line();
  const int wenner[4] = {2, 3, 1, 4};
  const int no_factor[4] = {2, 2, 1, 4};  // P+ = P-: nothing to measure
  dataset.num_meas = 3;
  // Only the calculated value matters here: 1.23456789 * 6.283185 = 7.75702 is the last column of
  // its row.
  set_reading(1, wenner, 0, 1.23456789, 0);
  set_reading(2, no_factor, 0, 0.5, 0);
  // 2e9 * 6.283 is about 1.26e10, which needs 17 characters with five decimals. The field has 15,
  // so asterisks are expected, the same as for the reading without a geometric factor.
  set_reading(3, wenner, 0, 2e9, 0);
  RunFolder dir;
  std::string text = written(dir, "Tovik_forward.dat", [](FILE* f) {
    write_forward_data(settings, mesh, electrodes, dataset, f);
  });
  EXPECT_EQ(text,
            "           3\n"
            "    1     20     30     10     40    0.1234567890E+01        7.75702\n"
            "    2     20     20     10     40    0.5000000000E+00***************\n"
            "    3     20     30     10     40    0.2000000000E+10***************\n");
  settings.flux_type = 2.0;
  text = written(dir, "flux2.dat",
                 [](FILE* f) { write_forward_data(settings, mesh, electrodes, dataset, f); });
  // Row 0 is the number of readings, so reading 1 is row 1. With a factor of 1 the last column is
  // the calculated value itself, rounded.
  EXPECT_EQ(lines_of(text)[1], "    1     20     30     10     40    0.1234567890E+01        1.23457");
}

// ---------------------------------------------------------------- VTK's own reader

// Loads a legacy VTK file with VTK's reader and describes what it found,
// one item per line: "points n", "point x y z", "cells n", "cell type ids",
// "scalar name count v1 v2 ...", and anything VTK complained about.
const char* vtk_describe_script = R"(
import sys, vtk
out = vtk.vtkFileOutputWindow()
out.SetFileName(sys.argv[2])
vtk.vtkOutputWindow.SetInstance(out)
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
print("points", g.GetNumberOfPoints())
for i in range(g.GetNumberOfPoints()):
    print("point", *["%.5f" % v for v in g.GetPoint(i)])
print("cells", g.GetNumberOfCells())
for i in range(g.GetNumberOfCells()):
    c = g.GetCell(i)
    print("cell", g.GetCellType(i), *[c.GetPointId(k) for k in range(c.GetNumberOfPoints())])
cd = g.GetCellData()
for a in range(cd.GetNumberOfArrays()):
    arr = cd.GetArray(a)
    print("scalar", arr.GetName(), arr.GetNumberOfTuples(),
          *["%.5f" % arr.GetValue(k) for k in range(arr.GetNumberOfTuples())])
)";

// Any complaint ends up in the returned text: Python's own errors through 2>&1, VTK's through the
// message file. A test that compares the text exactly therefore also fails on a mere warning.
std::string describe_with_vtk(const RunFolder& dir, const std::string& vtk_path) {
  dir.write("describe.py", vtk_describe_script);
  std::string cmd = "/usr/bin/python3 '" + dir.path + "/describe.py' '" + vtk_path + "' '" +
                    dir.path + "/vtk_messages.txt' 2>&1";
  // Runs to completion before the message file is read, since the script is what writes that file.
  std::string text = run_command(cmd);
  text += dir.read("vtk_messages.txt");  // VTK's errors and warnings, if any
  return text;
}

TEST(ResultWriters, VtkLegacyReaderLoadsEveryLayout) {
  // The same values as in the appended scalar test, so -30 is again expected for elements 2 and 3.
  const double sens[5] = {0, 0.01, 0.0, -2.0, 1000.0};
  struct Case {
    const char* label;
    std::function<void()> build;
    // 0 keeps every element, a positive number leaves out that one, and a negative number leaves
    // out all of them.
    int excluded;
    ValueForm form;
    ScalarKind appended;  // scalar_none: model part only
    const char* expected;
  } cases[] = {
      {"grid, two resistivity scalars and a sensitivity", build_grid_2x2, 0, value_resistivity,
       scalar_sensitivity,
       "points 9\n"
       "point 0.00000 0.00000 0.00000\npoint 0.00000 -1.00000 0.00000\n"
       "point 0.00000 -3.00000 0.00000\npoint 1.00000 0.00000 0.00000\n"
       "point 1.00000 -1.00000 0.00000\npoint 1.00000 -3.00000 0.00000\n"
       "point 3.00000 0.00000 0.00000\npoint 3.00000 -1.00000 0.00000\n"
       "point 3.00000 -3.00000 0.00000\n"
       "cells 4\ncell 9 0 3 4 1\ncell 9 1 4 5 2\ncell 9 3 6 7 4\ncell 9 4 7 8 5\n"
       "scalar Resistivity(Ohm-m) 4 100.00000 10.00000 1000.00000 50.00000\n"
       "scalar Resistivity(log10) 4 2.00000 1.00000 3.00000 1.69897\n"
       "scalar Sensitivity(log10) 4 -2.00000 -30.00000 -30.00000 3.00000\n"},
      {"grid region, resolution", build_grid_2x2, 1, value_resistivity, scalar_resolution,
       "points 8\n"
       "point 0.00000 -1.00000 0.00000\npoint 0.00000 -3.00000 0.00000\n"
       "point 1.00000 0.00000 0.00000\npoint 1.00000 -1.00000 0.00000\n"
       "point 1.00000 -3.00000 0.00000\npoint 3.00000 0.00000 0.00000\n"
       "point 3.00000 -1.00000 0.00000\npoint 3.00000 -3.00000 0.00000\n"
       "cells 3\ncell 9 0 3 4 1\ncell 9 2 5 6 3\ncell 9 3 6 7 4\n"
       "scalar Resistivity(Ohm-m) 3 10.00000 1000.00000 50.00000\n"
       "scalar Resistivity(log10) 3 1.00000 3.00000 1.69897\n"
       "scalar Resolution(log10) 3 -30.00000 -30.00000 3.00000\n"},
      {"triangles", build_triangles, 0, value_resistivity, scalar_none,
       "points 5\n"
       "point 0.00000 -1.00000 0.00000\npoint 2.00000 -1.00000 0.00000\n"
       "point 1.00000 -4.00000 0.00000\npoint 3.00000 -4.00000 0.00000\n"
       "point 4.00000 -1.00000 0.00000\n"
       "cells 3\ncell 5 0 1 2\ncell 5 1 3 2\ncell 5 1 4 3\n"
       "scalar Resistivity(Ohm-m) 3 100.00000 2.50000 0.04000\n"
       "scalar Resistivity(log10) 3 2.00000 0.39794 -1.39794\n"},
      {"triangles region, qualitative raw image", build_triangles, 1, value_raw, scalar_none,
       "points 4\n"
       "point 2.00000 -1.00000 0.00000\npoint 1.00000 -4.00000 0.00000\n"
       "point 3.00000 -4.00000 0.00000\npoint 4.00000 -1.00000 0.00000\n"
       "cells 2\ncell 5 0 2 1\ncell 5 0 3 2\n"
       "scalar Resistivity(Ohm-m) 2 -3.00000 0.70000\n"},
      {"empty region", build_triangles, -1, value_resistivity, scalar_sensitivity,
       "points 0\ncells 0\n"
       "scalar Resistivity(Ohm-m) 0\nscalar Resistivity(log10) 0\n"
       "scalar Sensitivity(log10) 0\n"},
  };
  // Ids in the expected text are renumbered over the nodes kept. In the grid region case node 1 is
  // dropped, so node 2 becomes id 0 and element 2 with nodes 2, 5, 6, 3 reads 0 3 4 1. The empty
  // region must still load, with every scalar present and holding 0 values.
  for (const auto& c : cases) {
    c.build();
    if (c.excluded > 0) exclude_element(c.excluded);
    if (c.excluded < 0)
      for (int e = 1; e <= mesh.numel; ++e) exclude_element(e);
    // The raw form writes numbers as they stand, negative ones too, and adds no log10 scalar.
    // Element 1 keeps its old value because this case excludes it.
    if (c.form == value_raw) {
      mesh.log_cond[2] = -3.0;
      mesh.log_cond[3] = 0.7;
    }
    RunFolder dir;
    std::string path = dir.path + "/f001_res.vtk";
    FILE* f = std::fopen(path.c_str(), "w");
    write_results(mesh, output_scratch, mesh.log_cond, nullptr, f, c.form, scalar_model);
    // Appended to the still open file, behind the model part whose header and cells it relies on.
    if (c.appended != scalar_none)
      write_results(mesh, output_scratch, sens, nullptr, f, value_raw, c.appended);
    std::fclose(f);
    EXPECT_EQ(describe_with_vtk(dir, path), c.expected) << c.label;
  }
}

}  // namespace

namespace {

// Values and coordinates too wide for their fixed fields: VTK's reader must
// load every one whole, each apart from its neighbour (a value of 1e13 used
// to touch the field before it and read as another number; wider ones were
// asterisks and the file loaded no cells).
TEST(ResultWriters, VtkReaderLoadsValuesTooWideForTheirFields) {
  // Ten significant digits are printed so that a number cut short or merged with its neighbour
  // shows. The z coordinate is dropped, and array 0 is the single scalar that a raw write
  // produces.
  const char* script = R"(
import sys, vtk
out = vtk.vtkFileOutputWindow()
out.SetFileName(sys.argv[2])
vtk.vtkOutputWindow.SetInstance(out)
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
print("cells", g.GetNumberOfCells())
for i in range(g.GetNumberOfPoints()):
    print("point", *["%.9e" % v for v in g.GetPoint(i)[:2]])
arr = g.GetCellData().GetArray(0)
print("values", *["%.9e" % arr.GetValue(k) for k in range(arr.GetNumberOfTuples())])
)";
  // The same format as in the script, so that equal doubles become equal text on both sides.
  auto e9 = [](double v) {
    char s[64];
    std::snprintf(s, sizeof s, "%.9e", v);
    return std::string(s);
  };
  const struct {
    const char* label;
    double column_x[4];  // x of node columns 1..3 (slot 0 unused)
    double depth_shift;  // added to every node depth (m, downwards)
    // Scalars normally take 20 characters: 5e13 with five decimals fills all 20 and leaves no
    // blank before it, and -3e15 needs 23. Coordinates take 12, which 512345.50000 fills and
    // 9876543.25000 exceeds.
    double values[5];    // raw cell values of elements 1..4
  } cases[] = {
      {"values from 1e13 up", {0, 0.0, 1.0, 3.0}, 0.0, {0, 5e13, -3e15, 1e300, 0.25}},
      {"projected coordinates", {0, 512345.5, 512346.5, 9876543.25}, 123456.0, {0, 1, 2, 3, 4}},
      {"coordinates beyond the fields both ways", {0, -2e5, 1e6, 1e300}, -1e299, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Rebuilt for each case, because the depths below are shifted in place and the shifts would
    // otherwise add up.
    build_grid_2x2();
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        mesh.x[(i - 1) * 3 + j] = c.column_x[i];
        mesh.y[(i - 1) * 3 + j] += c.depth_shift;
      }
    RunFolder dir;
    std::string path = dir.path + "/f001_res.vtk";
    FILE* f = std::fopen(path.c_str(), "w");
    write_results(mesh, output_scratch, c.values, nullptr, f, value_raw, scalar_model);
    std::fclose(f);
    dir.write("describe.py", script);
    std::string text = run_command("/usr/bin/python3 '" + dir.path + "/describe.py' '" + path +
                                   "' '" + dir.path + "/vtk_messages.txt' 2>&1");
    text += dir.read("vtk_messages.txt");
    std::string expected = "cells 4\n";
    // Expected points come from the mesh arrays, so rounding is already included: next to a shift
    // of -1e299 the depths 0, 1 and 3 vanish. Zero is handled apart because negating it would
    // print as -0.000000000e+00.
    for (int n = 1; n <= 9; ++n) expected += "point " + e9(mesh.x[n]) + " " + e9(mesh.y[n] == 0.0 ? 0.0 : -mesh.y[n]) + "\n";
    expected += "values";
    for (int e = 1; e <= 4; ++e) expected += " " + e9(c.values[e]);
    // The line end is the one Python's last print adds; nothing may follow it, so VTK must have
    // reported no message.
    EXPECT_EQ(text, expected + "\n");
  }
}

}  // namespace
