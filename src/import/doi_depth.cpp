// The output region's depth from the depth-of-investigation table
// (fNNN_doi.dat) of an earlier run of the same survey.
//
// The table has one line per element of that run's output region: the
// centroid x and elevation (m, 5 significant digits), the index and its
// log10 (the log10 is absent where the index is 0). Each line is matched to
// an element of the grid being built, which proves the table comes from
// the same grid. In every element column whose centre lies under the
// electrode spread, the column reaches down through the elements whose
// index stays at or below the veil's limit, from the top down to the
// first element above it; the output depth is the bottom of the deepest
// such element over these columns, so that the region holds every
// element the data decide and none below the veil.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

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

}  // namespace

DoiDepth depth_from_doi(const std::string& where, const Mesh& mesh, const std::vector<double>& x) {
  DoiDepth r;
  r.file = is_folder(where) ? where + (ends_with(where, "/") ? "" : "/") + "f001_doi.dat" : where;
  if (!is_folder(where) && !ends_with(where, "_doi.dat"))
    throw ImportError("--depth-from-doi: " + where + " is not a depth-of-investigation table (fNNN_doi.dat) "
                      "nor a run folder");
  if (is_folder(where) && !std::ifstream(r.file))
    throw ImportError("--depth-from-doi: no f001_doi.dat in " + where +
                      ": run tovik there with res_calc 3 (depth of investigation) first");
  const std::vector<DoiRow> rows = read_doi_rows(r.file);

  // Element e of the grid is column i, row j (1-based): e = (i-1)(ny-1) + j.
  const int ncol = mesh.numnp_x - 1, nrow = mesh.numnp_y - 1;
  std::vector<double> column_x(ncol);
  for (int i = 1; i <= ncol; ++i) column_x[i - 1] = 0.5 * (mesh.xgrid[i] + mesh.xgrid[i + 1]);
  std::vector<double> index((size_t)ncol * nrow, -1.0);  // -1: not in the table
  for (const DoiRow& row : rows) {
    auto it = std::lower_bound(column_x.begin(), column_x.end(), row.x);
    int i = -1;
    for (auto c : {it - 1, it})
      if (c >= column_x.begin() && c < column_x.end() && same_figure(row.x, *c)) i = (int)(c - column_x.begin()) + 1;
    int e = 0;
    if (i > 0)
      for (int j = 1; j <= nrow && e == 0; ++j) {
        double cx, cy;
        element_centroid(mesh, (i - 1) * nrow + j, cx, cy);
        if (same_figure(row.y, cy)) e = (i - 1) * nrow + j;
      }
    if (e == 0 || index[e - 1] >= 0) {
      char buf[160];
      std::snprintf(buf, sizeof buf, " line %d (x %g m, elevation %g m) is %s of this import's grid", row.line, row.x,
                    row.y, e == 0 ? "no element" : "an element listed twice");
      throw ImportError("--depth-from-doi: " + r.file + buf +
                        ": the table comes from another grid (import the same survey with the same grid options)");
    }
    index[e - 1] = row.index;
  }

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
