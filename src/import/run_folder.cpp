// Writing a run folder as a whole or not at all: the files go into a fresh
// temporary folder beside the target (".NAME.tovik-import-XXXXXX"), each
// written, flushed and synced, and the folder is renamed to the target at
// the end. A failure removes the temporary folder, so the target never
// exists half-written. The target must not exist or be an empty folder
// (rename replaces an empty folder); a link in its place is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <dirent.h>
#include <fcntl.h>

#include <filesystem>

#include "import.h"

namespace {

// Builds the text of three run files in memory and writes them to a temporary folder that takes
// the target's name at the end. The text builders only format strings; write_file puts each result
// on disk and records its name in TempFolder. Failures that end the import are thrown as
// ImportError, and unwinding then runs the TempFolder destructor, which deletes the recorded files
// and the folder. The destructor leaves the folder alone once keep is set, which happens only
// after the rename has succeeded.
struct TempFolder {
  std::string path;
  std::vector<std::string> files;
  bool keep = false;
  ~TempFolder() {
    if (keep || path.empty()) return;
    for (const std::string& f : files) ::unlink((path + "/" + f).c_str());
    ::rmdir(path.c_str());
  }
};

// Reads errno at the moment of the call, so it belongs directly after the system call that failed.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Appends fixed text to a string with printf layouts.
struct Text {
  std::string s;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // One call adds at most 511 characters, since vsnprintf cuts off the rest. Text of free
    // length, such as the title, is appended to s directly.
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    s += buf;
  }
};

// Values written several to a line; a record may span lines.
void add_values(Text& t, const std::vector<double>& v, const char* format, const char* comment) {
  for (size_t k = 0; k < v.size(); ++k) {
    t.add(format, v[k]);
    // The comment brings its own newline and replaces the separator after the last value. Ten
    // values give a line break after the eighth and the comment after the tenth; eight values give
    // one line with no break before the comment.
    t.s += (k + 1) % 8 == 0 || k + 1 == v.size() ? (k + 1 == v.size() ? comment : "\n") : " ";
  }
  if (v.empty()) t.s += comment;
}

void write_file(TempFolder& folder, const std::string& name, const std::string& text) {
  std::string path = folder.path + "/" + name;
  // The x mode makes fopen fail when the file already exists, so a file is never overwritten.
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) throw ImportError(system_error("cannot create " + path));
  // Recorded before the first write, so a file that fails halfway is still deleted; left behind,
  // it would make rmdir fail.
  folder.files.push_back(name);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Each call stands left of the &&, so it runs even after an earlier failure and the file is
  // always closed. The flush must precede fsync, which syncs only what has already left the stdio
  // buffer.
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw ImportError(system_error("cannot write " + path));
}

// Region records: the first gives every element the start value, each
// further one a run of consecutive element numbers (down a column, then on
// to the next) with a resistivity of its own. A triangle mesh has four
// elements to a cell, numbered on from cell to cell (triangle_mesh).
void region_records(Text& t, const Grid& g, double rho) {
  const int per_cell = g.triangles ? 4 : 1;
  struct Run {
    int first, last;
    double rho;
  };
  std::vector<Run> runs;
  for (size_t e = 0; e < g.elem_rho.size(); ++e) {
    double v = g.elem_rho[e];
    if (!(v > 0)) continue;
    if (!runs.empty() && runs.back().last == (int)e && runs.back().rho == v) ++runs.back().last;
    else runs.push_back({(int)e + 1, (int)e + 1, v});
  }
  for (Run& r : runs) {
    r.first = (r.first - 1) * per_cell + 1;
    r.last *= per_cell;
  }
  int numel = (g.nx() - 1) * (g.ny() - 1) * per_cell;
  if (runs.empty()) {
    t.add("1          one region\n");
    t.add("1 %d %.6g          every element: the start resistivity (ohm-m)\n", numel, rho);
    return;
  }
  t.add("%d          regions: every element, then the cells of the water and the region file\n", (int)runs.size() + 1);
  t.add("1 %d %.6g          every element: the start resistivity (ohm-m)\n", numel, rho);
  for (const Run& r : runs) t.add("%d %d %.6g\n", r.first, r.last, r.rho);
}

void inverse_records(Text& t, const RunChoice& run) {
  t.add("1          inverse type: smoothness, linear filter\n");
  t.add("1 0          log data, normal regularisation\n");
  t.add("1.0 %d 0 1.0          target misfit, iterations, no re-weighting, alpha_aniso\n", run.max_iterations);
  t.add("0 0 0 1e12          errors from protocol.dat, no screening by apparent resistivity\n");
}

void output_region_records(Text& t, const Grid& g) {
  t.add("%d          output region: vertices (x, depth)\n", (int)g.poly_x.size());
  for (size_t k = 0; k < g.poly_x.size(); ++k) t.add("%.6f %.6f\n", g.poly_x[k], g.poly_y[k]);
}

// The rest of Tovik.in for the grid as a triangle mesh: the mesh itself
// and its parameters are in mesh.dat.
std::string triangle_control_file(Text& t, const Grid& g, const RunChoice& run, double rho) {
  const TriangleMesh m = triangle_mesh(g);
  t.add("1.0          mesh scale (mesh.dat in m)\n");
  region_records(t, g, rho);
  if (!run.forward) inverse_records(t, run);
  output_region_records(t, g);
  t.add("%d          electrodes: label, node of mesh.dat\n", (int)m.elec_node.size());
  for (size_t k = 0; k < m.elec_node.size(); ++k) t.add("%d %d\n", (int)k + 1, m.elec_node[k]);
  return t.s;
}

// mesh.dat of the grid as a triangle mesh: the counts, one line per
// triangle (number, its three nodes, parameter, zone 1), one per node
// (number, x, depth in m).
std::string triangle_mesh_file(const Grid& g) {
  const TriangleMesh m = triangle_mesh(g);
  Text t;
  t.add("%d %d\n", (int)m.nodes.size(), (int)m.x.size());
  for (size_t e = 0; e < m.nodes.size(); ++e)
    t.add("%d %d %d %d %d 1\n", (int)e + 1, m.nodes[e][0], m.nodes[e][1], m.nodes[e][2], m.param[e]);
  for (size_t n = 0; n < m.x.size(); ++n) t.add("%d %.6f %.6f\n", (int)n + 1, m.x[n], m.y[n]);
  return t.s;
}

std::string control_file(const Grid& g, const ReadingReport& data, const RunChoice& run, double rho) {
  Text t;
  // The title record holds 80 bytes; a longer title (a UTF-8 file name) is
  // cut before the character that does not fit whole, never inside it.
  size_t cut = std::min<size_t>(80, run.title.size());
  if (cut < run.title.size())
    while (cut > 0 && (static_cast<unsigned char>(run.title[cut]) & 0xC0) == 0x80) --cut;
  std::string title = run.title.substr(0, cut);
  t.s += title + "\n";
  int nx = g.nx(), ny = g.ny();
  const bool columns = g.per_column();
  t.add("%d %d 3.0 %d %d          job (%s), %s, point electrodes, singularity removal %s, %s\n",
        run.forward ? 0 : 1, g.triangles ? 3 : columns ? 5 : 4, run.singular, run.forward ? 0 : 1,
        run.forward ? "forward" : "inverse",
        g.triangles  ? "triangle mesh in mesh.dat (four to a grid cell)"
        : columns    ? "grid with the depths of every column"
                     : "grid with topography",
        run.singular ? "on" : "off", run.forward ? "no appraisal" : "sensitivity");
  if (g.triangles) return triangle_control_file(t, g, run, rho);
  t.add("%d %d          node columns and rows\n", nx, ny);
  add_values(t, g.xgrid, "%.6f", "          node column x (m)\n");
  if (columns) {
    for (int i = 0; i < nx; ++i) {
      char comment[96];
      std::snprintf(comment, sizeof comment, "          column %d: node depths (m, the water surface at %.6g m elevation)\n",
                    i + 1, g.water_level);
      add_values(t, g.column_y[i], "%.6f", comment);
    }
  } else {
    add_values(t, g.topo, "%.6f", "          surface elevation of each column (m)\n");
    add_values(t, g.ygrid, "%.6f", "          node row depths below the surface (m)\n");
  }
  region_records(t, g, rho);
  if (!run.forward) {
    t.add("0 0          explicit parameter patches\n");
    t.add("%d %d          patches across and down\n", (int)g.xpatch.size(), (int)g.ypatch.size());
    std::vector<double> xp(g.xpatch.begin(), g.xpatch.end()), yp(g.ypatch.begin(), g.ypatch.end());
    xp.insert(xp.begin(), 1);
    yp.insert(yp.begin(), g.first_patch_row);
    add_values(t, xp, "%.0f", "          first element column, then the patch widths\n");
    add_values(t, yp, "%.0f",
               g.first_patch_row > 1 ? "          first element row (the rows above are fixed), then the patch heights\n"
                                     : "          first element row, then the patch heights\n");
    inverse_records(t, run);
  }
  output_region_records(t, g);
  t.add("%d          electrodes: label, node column, node row\n", (int)g.elec_column.size());
  for (size_t k = 0; k < g.elec_column.size(); ++k) t.add("%d %d %d\n", (int)k + 1, g.elec_column[k], g.elec_row[k]);
  (void)data;
  return t.s;
}

std::string protocol_file(const ReadingReport& data, bool forward) {
  Text t;
  t.add("%d\n", (int)data.readings.size());
  int i = 0;
  for (const Reading& r : data.readings) {
    ++i;
    // P+ P- C+ C- = m n a b
    if (forward)
      t.add("%5d %4d %4d %4d %4d\n", i, r.m, r.n, r.a, r.b);
    else
      t.add("%5d %4d %4d %4d %4d %17.9e %15.7e\n", i, r.m, r.n, r.a, r.b, r.r, r.error);
  }
  return t.s;
}

}  // namespace

// The outlines of the water and of the regions, for the pictures: a line
// "kind resistivity count name" (kind fixed or start, ohm-m), then count
// lines "x z" (m, elevation), the last vertex repeating the first.
std::string region_outlines(const Grid& g, const std::vector<RegionPolygon>& regions) {
  Text t;
  t.s += "# regions of the model set by tovik-import: kind (fixed or start), resistivity (ohm-m), vertex count, name;\n"
         "# then the vertices, x (m) and elevation (m), the last repeating the first\n";
  if (g.water_rows > 0 && !g.poly_x.empty()) {
    double x0 = *std::min_element(g.poly_x.begin(), g.poly_x.end());
    double x1 = *std::max_element(g.poly_x.begin(), g.poly_x.end());
    // each stretch of node columns inside the output region with water
    // deeper than the film at the shore
    std::vector<int> cols;
    auto flush = [&]() {
      if (cols.size() >= 2) {
        t.add("fixed %.6g %d water\n", g.water_rho, 2 * (int)cols.size() + 1);
        for (int i : cols) t.add("%.6f %.6f\n", g.xgrid[i], g.top[i]);
        for (size_t k = cols.size(); k-- > 0;) t.add("%.6f %.6f\n", g.xgrid[cols[k]], g.topo[cols[k]]);
        t.add("%.6f %.6f\n", g.xgrid[cols[0]], g.top[cols[0]]);
      }
      cols.clear();
    };
    for (int i = 0; i < g.nx(); ++i) {
      bool wet = g.xgrid[i] >= x0 && g.xgrid[i] <= x1 && g.water_level - g.topo[i] > 0;
      if (wet) cols.push_back(i);
      else flush();
    }
    flush();
  }
  for (const RegionPolygon& r : regions) {
    t.add("%s %.6g %d region\n", r.fixed ? "fixed" : "start", r.rho, (int)r.x.size());
    for (size_t k = 0; k < r.x.size(); ++k) t.add("%.6f %.6f\n", r.x[k], r.z[k]);
  }
  return t.s;
}


void write_run_folder(const std::string& target, const Grid& grid, const ReadingReport& data, const RunChoice& run,
                      double rho, const std::string& log_text,
                      const std::vector<std::pair<std::string, std::string>>& extra, bool force) {
  // 1. the target: absent, or an empty folder (not a link)
  std::string clean = target;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  struct stat st;
  bool replace = false;
  if (::lstat(clean.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw ImportError(clean + " is a link: give the run folder itself");
    if (!S_ISDIR(st.st_mode)) throw ImportError(clean + " exists and is not a folder");
    DIR* d = ::opendir(clean.c_str());
    if (!d) throw ImportError(system_error("cannot read " + clean));
    int entries = 0;
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++entries;
    ::closedir(d);
    if (entries && !force)
      throw ImportError(clean + " already holds files: give a new or empty folder (or --force to replace an earlier "
                        "import)");
    struct stat log_st;
    if (entries && (::lstat((clean + "/import.log").c_str(), &log_st) != 0 || !S_ISREG(log_st.st_mode)))
      throw ImportError(clean + " holds files but no import.log: --force replaces only a folder that an earlier import "
                        "wrote");
    replace = entries > 0;
  } else if (errno != ENOENT) {
    throw ImportError(system_error("cannot look at " + clean));
  }
  size_t slash = clean.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
  std::string base = slash == std::string::npos ? clean : clean.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") throw ImportError("give the run folder by its name, not " + clean);
  // 2. the temporary folder beside it
  TempFolder tmp;
  std::string pattern = parent + "/." + base + ".tovik-import-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw ImportError(system_error("cannot create a folder in " + parent));
  tmp.path = buf.data();
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(tmp.path.c_str(), 0777 & ~mask);
  // 3. the files
  write_file(tmp, "Tovik.in", control_file(grid, data, run, rho));
  if (grid.triangles) write_file(tmp, "mesh.dat", triangle_mesh_file(grid));
  write_file(tmp, "protocol.dat", protocol_file(data, run.forward));
  for (const auto& file : extra) write_file(tmp, file.first, file.second);
  write_file(tmp, "import.log", log_text);
  // 4. into place; an earlier import is first moved aside, so that the
  // target is always one whole import, the old until the new is in place
  std::string aside;
  if (replace) {
    std::string aside_pattern = parent + "/." + base + ".tovik-import-old-XXXXXX";
    std::vector<char> abuf(aside_pattern.begin(), aside_pattern.end());
    abuf.push_back('\0');
    if (!::mkdtemp(abuf.data())) throw ImportError(system_error("cannot create a folder in " + parent));
    aside = abuf.data();
    if (::rename(clean.c_str(), aside.c_str()) != 0) {
      int saved = errno;
      ::rmdir(aside.c_str());
      errno = saved;
      throw ImportError(system_error("cannot move the earlier import " + clean + " aside"));
    }
    if (::rename(tmp.path.c_str(), clean.c_str()) != 0) {
      int saved = errno;
      ::rename(aside.c_str(), clean.c_str());
      errno = saved;
      throw ImportError(system_error("cannot rename " + tmp.path + " to " + clean));
    }
    tmp.keep = true;
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
  } else if (::rename(tmp.path.c_str(), clean.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST)
      throw ImportError(clean + " received files while the import ran: give a new or empty folder");
    throw ImportError(system_error("cannot rename " + tmp.path + " to " + clean));
  }
  tmp.keep = true;
  int fd = ::open(parent.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
