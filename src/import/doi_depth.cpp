// The output region's depth from the depth-of-investigation table
// (fNNN_doi.dat) of an earlier run of the same survey.
//
// The table has one line per element of that run's output region: the
// centroid x and its second coordinate (m, 5 significant digits), the
// index and its log10 (the log10 is absent where the index is 0). A run on
// the grid lists its cells with their elevation; a run on the same grid
// written as a triangle mesh (fixed regions below the top of the ground)
// lists its triangles, four to a cell, with their depth (positive down),
// as its tables do. Each line is matched to a cell or a triangle of the
// grid being built, which proves the table comes from the same grid. A
// cell's four triangles lie in the cell's patch and so carry its index.
// In every cell column whose centre lies under the electrode spread, the
// column reaches down through the cells whose index stays at or below the
// veil's limit, from the top down to the first cell above it; the output
// depth is the bottom of the deepest such cell over these columns, so that
// the region holds every cell the data decide and none below the veil.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "import.h"
#include "mesh/mesh.h"
#include "output/results.h"

namespace {

// The veil of tovik-plot: above this index the reference models, not the
// data, decide an element's value.
const double doi_limit = 0.2;

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The table's figures carry 5 significant digits: a centroid matches when
// it differs by less than that rounding.
bool same_figure(double table, double grid) {
  return std::fabs(table - grid) <= 6e-5 * std::max(std::fabs(table), std::fabs(grid)) + 1e-9;
}

struct DoiRow {
  double x, y, index;
  int line;
};

std::vector<DoiRow> read_doi_rows(const std::string& path) {
  std::ifstream in(path);
  if (!in)
    throw ImportError("--depth-from-doi: cannot read " + path +
                      (is_folder(path) ? std::string() : ": run tovik with res_calc 3 (depth of investigation) first"));
  std::vector<DoiRow> rows;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::istringstream fields(text);
    std::vector<double> v;
    std::string word;
    bool numbers = true;
    while (fields >> word) {
      char* end = nullptr;
      double d = std::strtod(word.c_str(), &end);
      if (end == word.c_str() || *end != '\0' || !std::isfinite(d)) numbers = false;
      v.push_back(d);
    }
    if (v.empty()) continue;
    if (!numbers || v.size() < 3 || v.size() > 4 || !(v[2] >= 0))
      throw ImportError("--depth-from-doi: " + path + " line " + std::to_string(line) +
                        " is not a depth-of-investigation table line (x, elevation, index >= 0, its log10)");
    rows.push_back({v[0], v[1], v[2], line});
  }
  if (rows.empty())
    throw ImportError("--depth-from-doi: " + path + " is empty: the earlier run wrote no index (it did not converge, "
                      "or the index's solve did not converge)");
  return rows;
}

// An element of the table's mesh: its centroid as that run's tables give
// it, and the grid cell (1-based, column by column) that holds it.
struct TableElement {
  double x, y;
  int cell;
};

// The grid's cells as a run on the grid lists them: x and elevation.
std::vector<TableElement> grid_cells(const Mesh& mesh) {
  std::vector<TableElement> out;
  const int numel = (mesh.numnp_x - 1) * (mesh.numnp_y - 1);
  for (int e = 1; e <= numel; ++e) {
    double cx, cy;
    element_centroid(mesh, e, cx, cy);
    out.push_back({cx, cy, e});
  }
  return out;
}

// The grid's triangles as a run on its triangle mesh lists them: x and
// depth, the mean of the three nodes in mesh.dat's order, from the node
// coordinates as mesh.dat prints them (6 decimals), so that the centroids
// are the run's own. Triangle t (1-based) lies in cell (t + 3) / 4.
std::vector<TableElement> grid_triangles(const Grid& grid) {
  const TriangleMesh t = triangle_mesh(grid);
  auto as_written = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return std::strtod(buf, nullptr);
  };
  std::vector<double> x(t.x.size()), y(t.y.size());
  for (size_t n = 0; n < t.x.size(); ++n) x[n] = as_written(t.x[n]), y[n] = as_written(t.y[n]);
  std::vector<TableElement> out;
  for (size_t e = 0; e < t.nodes.size(); ++e) {
    const std::array<int, 3>& n = t.nodes[e];
    out.push_back({(x[n[0] - 1] + x[n[1] - 1] + x[n[2] - 1]) / 3.0, (y[n[0] - 1] + y[n[1] - 1] + y[n[2] - 1]) / 3.0,
                   (int)(e / 4) + 1});
  }
  return out;
}

// Matches every row to an element; gives each cell the largest index of
// its rows (-1: none). Returns the number of rows matched before the first
// that is no element or an element met twice (rows.size(): all).
size_t match_rows(const std::vector<DoiRow>& rows, std::vector<TableElement> elements, int num_cells,
                  std::vector<double>& cell_index, bool& listed_twice) {
  std::vector<size_t> order(elements.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return elements[a].x < elements[b].x; });
  std::vector<double> sorted_x(order.size());
  for (size_t k = 0; k < order.size(); ++k) sorted_x[k] = elements[order[k]].x;
  std::vector<char> used(elements.size(), 0);
  cell_index.assign(num_cells, -1.0);
  listed_twice = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    const DoiRow& row = rows[r];
    // every x that same_figure can accept lies within this window
    const double window = 1e-4 * std::fabs(row.x) + 1e-9;
    size_t found = elements.size();
    for (size_t k = std::lower_bound(sorted_x.begin(), sorted_x.end(), row.x - window) - sorted_x.begin();
         k < order.size() && sorted_x[k] <= row.x + window && found == elements.size(); ++k) {
      const TableElement& el = elements[order[k]];
      if (same_figure(row.x, el.x) && same_figure(row.y, el.y)) found = order[k];
    }
    if (found == elements.size() || used[found]) {
      listed_twice = found != elements.size();
      return r;
    }
    used[found] = 1;
    double& v = cell_index[elements[found].cell - 1];
    v = std::max(v, row.index);
  }
  return rows.size();
}

}  // namespace

DoiDepth depth_from_doi(const std::string& where, const Mesh& mesh, const Grid& grid, const std::vector<double>& x) {
  DoiDepth r;
  r.file = is_folder(where) ? where + (ends_with(where, "/") ? "" : "/") + "f001_doi.dat" : where;
  if (!is_folder(where) && !ends_with(where, "_doi.dat"))
    throw ImportError("--depth-from-doi: " + where + " is not a depth-of-investigation table (fNNN_doi.dat) "
                      "nor a run folder");
  if (is_folder(where) && !std::ifstream(r.file))
    throw ImportError("--depth-from-doi: no f001_doi.dat in " + where +
                      ": run tovik there with res_calc 3 (depth of investigation) first");
  const std::vector<DoiRow> rows = read_doi_rows(r.file);

  // Cell e of the grid is column i, row j (1-based): e = (i-1)(ny-1) + j.
  // The table is of the grid's cells or of its triangles; where it is
  // neither, the form that matched more of its lines names the line.
  const int ncol = mesh.numnp_x - 1, nrow = mesh.numnp_y - 1;
  std::vector<double> index;
  bool twice = false;
  size_t matched = match_rows(rows, grid_cells(mesh), ncol * nrow, index, twice);
  if (matched < rows.size()) {
    std::vector<double> by_triangles;
    bool twice_as_triangles = false;
    size_t as_triangles = match_rows(rows, grid_triangles(grid), ncol * nrow, by_triangles, twice_as_triangles);
    if (as_triangles == rows.size() || as_triangles > matched) {
      matched = as_triangles;
      index.swap(by_triangles);
      twice = twice_as_triangles;
      r.triangles = true;
    }
  }
  if (matched < rows.size()) {
    const DoiRow& row = rows[matched];
    char buf[192];
    std::snprintf(buf, sizeof buf, " line %d (x %g m, %s %g m) is %s of this import's grid", row.line, row.x,
                  r.triangles ? "depth" : "elevation", row.y,
                  twice ? (r.triangles ? "a triangle listed twice" : "an element listed twice")
                        : (r.triangles ? "no triangle" : "no element"));
    throw ImportError("--depth-from-doi: " + r.file + buf +
                      ": the table comes from another grid (import the same survey with the same grid options)");
  }
  std::vector<double> column_x(ncol);
  for (int i = 1; i <= ncol; ++i) column_x[i - 1] = 0.5 * (mesh.xgrid[i] + mesh.xgrid[i + 1]);

  const double x0 = *std::min_element(x.begin(), x.end()), x1 = *std::max_element(x.begin(), x.end());
  for (int i = 1; i <= ncol; ++i) {
    if (column_x[i - 1] < x0 || column_x[i - 1] > x1) continue;
    ++r.num_columns;
    int j = 0;
    while (j < nrow && index[(i - 1) * nrow + j] >= 0 && index[(i - 1) * nrow + j] <= doi_limit) ++j;
    if (j == 0) continue;
    // bottom edge of element row j: mesh y (depth down) plus the ground's elevation, per node column
    const int* n = mesh.elem_nodes[(i - 1) * nrow + j];
    double bottom = 0.5 * ((mesh.y[n[3]] + mesh.topo[i + 1]) + (mesh.y[n[4]] + mesh.topo[i]));
    if (bottom > r.depth) {
      r.depth = bottom;
      r.at_x = column_x[i - 1];
      r.at_table_end = j == nrow || index[(i - 1) * nrow + j] < 0;
    }
  }
  if (!(r.depth > 0)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", doi_limit);
    throw ImportError("--depth-from-doi: in " + r.file + " the index exceeds " + buf +
                      " right below the surface in every element column under the electrodes: the data decide no "
                      "element, so it gives no depth (give --depth)");
  }
  return r;
}
