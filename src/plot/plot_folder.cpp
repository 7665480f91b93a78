// Which pictures come from which files:
//   forward_model.vtk            -> forward_model.svg   (resistivity)
//   fNNN_res.vtk                 -> fNNN_res.svg        (final model; qualitative image when it holds
//                                                        raw values only), fNNN_sen.svg, fNNN_rad.svg
//   fNNN_diffres.dat + _res.vtk  -> fNNN_diffres.svg    (percentage change, drawn on the cells of the VTK
//                                                        grid: both list the output-region elements in
//                                                        element order)
//   fNNN.MMM_res.dat + _res.vtk  -> fNNN.MMM_res.svg    (with --iterations)
//   fNNN_err.dat                 -> fNNN_fit.svg, fNNN_pseudo.svg (with electrodes.vtk)
//   Tovik_forward.dat            -> forward_pseudo.svg (with electrodes.vtk)
//   Tovik_forward_ip.dat         -> forward_ippseudo.svg (apparent chargeability of a forward run with a
//                                   chargeability model, linear in mV/V, with electrodes.vtk)
//   fNNN_ip.vtk                  -> fNNN_ip.svg         (chargeability, linear in mV/V, veiled where the
//                                                        sensitivity of the chargeability data is low)
//   fNNN_iperr.dat               -> fNNN_ippseudo.svg   (apparent-chargeability pseudosections, with
//                                                        electrodes.vtk)
//   fNNN_sen.dat                 -> the pale veil over poorly covered cells of fNNN_res.svg
//   fNNN_doi.dat                 -> fNNN_doi.svg (the index, 0 to 1), and the same veil over
//                                   fNNN_res.svg where the index exceeds 0.2 (in place of the
//                                   sensitivity veil)
//   Tovik.out                    -> fNNN_misfit.svg     (datasets that iterated)
//   import_readings.dat          -> raw_pseudo.svg, raw_crosshole.svg (the readings of an import: only
//                                   before tovik has run there, or with --raw)
//   regions.dat (tovik-import)   -> the outlines of the water and known regions on the sections
// A table is drawn on a grid only when its line count and centroids match
// the grid's cells; otherwise the picture is refused rather than misdrawn.
#include "plot_folder.h"

#include "pseudo_depth.h"
#include "raw_readings.h"

#include "common/input_screen.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace {

// True when a number written into an element's attributes (coordinates,
// sizes, transforms) is NaN or infinite as printf writes them ("nan",
// "-nan", "inf"). Text between elements (titles, notes) is not looked at:
// a title may hold such a word.
bool holds_non_finite_number(const std::string& svg) {
  bool in_tag = false;
  for (size_t i = 0; i < svg.size(); ++i) {
    char c = svg[i];
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (in_tag && (c == 'n' || c == 'i') && i > 0) {
      const char before = svg[i - 1];
      if (before != '"' && before != '-' && before != ' ' && before != '(' && before != ',') continue;
      const char* word = c == 'n' ? "nan" : "inf";
      if (svg.compare(i, 3, word) != 0) continue;
      const char after = i + 3 < svg.size() ? svg[i + 3] : '"';
      if (after == '"' || after == ' ' || after == ')' || after == ',') return true;
    }
  }
  return false;
}

struct Context {
  std::string folder;
  const PictureOptions& options;
  std::ostream& out;
  std::ostream& err;
  std::string title;
  std::vector<Electrode> electrodes;
  std::vector<RegionOutline> regions;  // regions.dat of tovik-import, drawn on the sections
  int num_written = 0;
  int num_problems = 0;
  std::string path(const std::string& name) const { return (fs::path(folder) / name).string(); }
  void problem(const std::string& file, const std::string& what) {
    err << "tovik-plot: " << path(file) << ": " << what << "\n";
    ++num_problems;
  }
  void note(const std::string& file, const std::string& what) {
    out << " " << path(file) << ": " << what << "\n";
  }
  // A picture is complete or absent: written to a temporary file beside
  // it and renamed over the earlier one, so a full disk or a file-size
  // limit leaves the earlier good picture, never a cut or empty one. A
  // picture that would hold a coordinate or size that is no number is not
  // written at all (a viewer would draw it wrongly or not at all).
  void save(const std::string& name, const std::string& svg) {
    if (holds_non_finite_number(svg)) {
      problem(name, "not written: a value of the results could not be placed in the picture "
                    "(it would hold NaN or Inf)");
      return;
    }
    std::string why;
    if (!screen::write_file_atomically(path(name), svg, why)) {
      problem(name, "not written: " + why);
      return;
    }
    out << " wrote " << path(name) << "\n";
    ++num_written;
  }
};

std::vector<double> powers_of_ten(const std::vector<double>& log10_values) {
  std::vector<double> out;
  for (double v : log10_values) out.push_back(std::pow(10.0, v));
  return out;
}

// Sensitivity and resolution: the program writes log10 -30 for a value of
// 0 or less, which has no logarithm; such cells are drawn without a value
// (grey) so that they do not stretch the colour scale over 25 decades.
std::vector<double> appraisal_values(const std::vector<double>& log10_values) {
  std::vector<double> out = powers_of_ten(log10_values);
  for (size_t i = 0; i < out.size(); ++i)
    if (log10_values[i] <= -29.99) out[i] = std::numeric_limits<double>::quiet_NaN();
  return out;
}

// "" when the table rows are the cells of the grid, in order; else why not.
std::string match_cells(const SectionGrid& g, const std::vector<ElementRow>& rows) {
  if (rows.size() != g.cells.size())
    return "holds " + std::to_string(rows.size()) + " elements but the VTK grid holds " +
           std::to_string(g.cells.size()) + " cells";
  double x0 = *std::min_element(g.x.begin(), g.x.end()), x1 = *std::max_element(g.x.begin(), g.x.end());
  double z0 = *std::min_element(g.z.begin(), g.z.end()), z1 = *std::max_element(g.z.begin(), g.z.end());
  double tol = 1e-4 * std::max(x1 - x0, z1 - z0);
  for (size_t i = 0; i < rows.size(); ++i) {
    double cx = 0, cz = 0;
    for (int n : g.cells[i]) { cx += g.x[n]; cz += g.z[n]; }
    cx /= g.cells[i].size();
    cz /= g.cells[i].size();
    // The tables give grid centroids as elevations and triangle centroids as depths.
    double t = tol + 1e-5 * (std::abs(cx) + std::abs(cz));
    if (std::abs(rows[i].x - cx) > t || (std::abs(rows[i].y - cz) > t && std::abs(rows[i].y + cz) > t))
      return "element " + std::to_string(i + 1) + " is not at the centroid of cell " + std::to_string(i + 1) +
             " of the VTK grid";
  }
  return "";
}

std::string dataset_label(const std::string& prefix) {
  return "Dataset " + std::to_string(std::stoi(prefix.substr(1)));
}

void draw_grid_section(Context& c, const std::string& svg_name, const SectionGrid& g, std::vector<double> values,
                       SectionKind kind, const std::string& subtitle) {
  SectionPicture p;
  p.grid = &g;
  p.values = std::move(values);
  p.kind = kind;
  p.electrodes = c.electrodes;
  p.regions = c.regions;
  p.title = c.title;
  p.subtitle = subtitle;
  c.save(svg_name, draw_section(p, c.options));
}

// Pseudosection place of a reading with electrodes at table positions
// (1-based; the order of electrodes.vtk): x the mean of their x, depth the
// median depth of investigation. NaN when a position is not in the table.
// Position 0 is a pole reading's remote electrode: it is left out of both.
void place_reading(const std::vector<Electrode>& e, int c_plus, int c_minus, int p_plus, int p_minus, double& x,
                   double& depth) {
  int pos[4] = {c_plus, c_minus, p_plus, p_minus};
  double xs[4];
  double sum = 0, quarter_sum = 0;  // the latter in the order of a full reading
  int present = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos[k] == 0) {
      xs[k] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    if (pos[k] < 1 || pos[k] > (int)e.size()) {
      x = depth = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    xs[k] = e[pos[k] - 1].x;
    sum += xs[k];
    quarter_sum += 0.25 * xs[k];
    ++present;
  }
  if (present < 2) {
    x = depth = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  x = present == 4 ? quarter_sum : sum / present;
  depth = median_depth(xs[0], xs[1], xs[2], xs[3]);
}

// Pseudosection points of the rows of a data-fit table (resistivity or
// chargeability): each reading placed by its electrodes, with the observed
// and calculated values the two members name and its normalised error.
template <class Row>
std::vector<PseudoPoint> place_fit_rows(const std::vector<Electrode>& electrodes, const std::vector<Row>& rows,
                                        double Row::*observed, double Row::*calculated) {
  std::vector<PseudoPoint> points;
  for (const Row& r : rows) {
    PseudoPoint q;
    place_reading(electrodes, r.c_plus, r.c_minus, r.p_plus, r.p_minus, q.x, q.depth);
    q.observed = r.*observed;
    q.calculated = r.*calculated;
    q.misfit = r.normalised_error;
    points.push_back(q);
  }
  return points;
}

// True when every reading has its electrodes in the table and none has a
// median depth of investigation: a survey in boreholes (current and
// potential pairs each at one x), which has no pseudosection along a line.
// A reading whose electrode is missing from the table is a mismatch of
// files instead, reported as such.
bool no_surface_depth(const std::vector<PseudoPoint>& points) {
  for (const PseudoPoint& q : points)
    if (!std::isfinite(q.x) || std::isfinite(q.depth)) return false;
  return !points.empty();
}

// Coverage: cells whose sensitivity is below `threshold` times the
// largest one in the section. Sensitivities are those of f001_sen.dat,
// which lists the same cells as the VTK grid (checked).
std::string coverage_threshold_text(double threshold) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g", threshold);
  return std::string("where the sensitivity is below ") + buf + " of its largest value";
}

// Depth of investigation: cells whose index (f001_doi.dat, 0 where the
// data decide the value, about 1 where the reference models do) exceeds
// this limit are veiled; 0.2 is the usual edge of the trustworthy image.
const double doi_limit = 0.2;

// The veil from the index table, when it was written and fits; the
// sensitivity veil is the fallback.
bool doi_veil(Context& c, const SectionGrid& g, const std::string& table, std::vector<bool>& faded,
              std::string& note) {
  try {
    // raw values: the index and its log10, or the index alone where it is 0
    std::vector<ElementRow> rows = read_element_table(c.path(table), 2);
    if (rows.empty()) return false;
    std::string why = match_cells(g, rows);
    if (!why.empty()) {
      c.problem(table, why + " - the section is drawn without its depth of investigation");
      return false;
    }
    for (const ElementRow& r : rows) faded.push_back(!(r.values[0] <= doi_limit));
    char buf[96];
    std::snprintf(buf, sizeof buf, "%g", doi_limit);
    note = std::string("where the depth-of-investigation index exceeds ") + buf + " (" + table + ")";
    return true;
  } catch (const FileError& e) {
    c.problem(table, std::string(e.what()) + " - the section is drawn without its depth of investigation");
    return false;
  }
}

void plot_dataset_grid(Context& c, const std::string& prefix, const std::vector<std::string>& names,
                       bool with_iterations) {
  std::string vtk = prefix + "_res.vtk";
  SectionGrid g;
  try {
    g = read_section_grid(c.path(vtk));
  } catch (const FileError& e) {
    c.problem(vtk, e.what());
    return;
  }
  std::string label = dataset_label(prefix);
  try {
    if (const CellScalar* s = g.find("Resistivity(log10)")) {
      // coverage from the sensitivity table, when it was written and fits
      std::vector<bool> faded;
      std::string fade_note;
      std::string sen = prefix + "_sen.dat", doi = prefix + "_doi.dat";
      bool veiled = std::find(names.begin(), names.end(), doi) != names.end() &&
                    doi_veil(c, g, doi, faded, fade_note);
      if (!veiled && c.options.coverage > 0 && std::find(names.begin(), names.end(), sen) != names.end()) {
        try {
          std::vector<ElementRow> rows = read_element_table(c.path(sen), 2);
          std::string why = rows.empty() ? "is empty" : match_cells(g, rows);
          if (why.empty()) {
            double top = 0;
            for (const ElementRow& r : rows)
              if (std::isfinite(r.values[0])) top = std::max(top, r.values[0]);
            for (const ElementRow& r : rows) faded.push_back(!(r.values[0] >= c.options.coverage * top));
            fade_note = coverage_threshold_text(c.options.coverage) + " (" + sen + ")";
          } else if (!rows.empty()) {
            c.problem(sen, why + " - the section is drawn without coverage");
          }
        } catch (const FileError& e) {
          c.problem(sen, std::string(e.what()) + " - the section is drawn without coverage");
        }
      }
      SectionPicture p;
      p.grid = &g;
      p.values = powers_of_ten(s->values);
      p.kind = SectionKind::resistivity;
      p.electrodes = c.electrodes;
      p.regions = c.regions;
      p.title = c.title;
      p.subtitle = label + ": final model, resistivity (" + vtk + ")";
      p.faded = faded;
      p.fade_note = fade_note;
      c.save(prefix + "_res.svg", draw_section(p, c.options));
    }
    else if (const CellScalar* s = g.find("Resistivity(Ohm-m)"))
      draw_grid_section(c, prefix + "_res.svg", g, s->values, SectionKind::qualitative,
                        label + ": qualitative image (" + vtk + ")");
    else
      c.problem(vtk, "holds no resistivity values (\"SCALARS Resistivity(log10)\")");
    if (const CellScalar* s = g.find("Sensitivity(log10)"))
      draw_grid_section(c, prefix + "_sen.svg", g, appraisal_values(s->values), SectionKind::sensitivity,
                        label + ": sensitivity of the final model (" + vtk + ")");
    if (const CellScalar* s = g.find("Resolution(log10)"))
      draw_grid_section(c, prefix + "_rad.svg", g, appraisal_values(s->values), SectionKind::resolution,
                        label + ": resolution of the final model (" + vtk + ")");
  } catch (const FileError& e) {
    c.problem(vtk, e.what());
    return;
  }
  // tables drawn on the same cells
  auto draw_table = [&](const std::string& table, int num_values, SectionKind kind, const std::string& subtitle) {
    std::vector<ElementRow> rows;
    try {
      rows = read_element_table(c.path(table), num_values);
    } catch (const FileError& e) {
      c.problem(table, e.what());
      return;
    }
    if (rows.empty()) {
      c.note(table, "is empty (written only when the inversion converged) - no picture");
      return;
    }
    std::string why = match_cells(g, rows);
    if (!why.empty()) {
      c.problem(table, why + " - not drawn");
      return;
    }
    std::vector<double> values;
    for (const ElementRow& r : rows) {
      double v = r.values[0];
      if (num_values == 2 && std::isnan(v) && std::isfinite(r.values[1])) v = std::pow(10.0, r.values[1]);
      values.push_back(v);
    }
    std::string svg_name = table.substr(0, table.size() - 4) + ".svg";
    try {
      draw_grid_section(c, svg_name, g, values, kind, subtitle);
    } catch (const FileError& e) {
      c.problem(table, e.what());
    }
  };
  std::string diff = prefix + "_diffres.dat";
  if (std::find(names.begin(), names.end(), diff) != names.end())
    draw_table(diff, 1, SectionKind::percent_change, label + ": change of resistivity from the start model (" + diff + ")");
  std::string doi = prefix + "_doi.dat";
  if (std::find(names.begin(), names.end(), doi) != names.end())
    draw_table(doi, 2, SectionKind::doi_index,
               label + ": depth-of-investigation index (" + doi + "), above 0.2 the reference shapes the model");
  if (with_iterations) {
    std::regex iteration_name(prefix + "\\.([0-9]{3})_res\\.dat");
    std::smatch m;
    for (const std::string& n : names)
      if (std::regex_match(n, m, iteration_name))
        draw_table(n, 2, SectionKind::resistivity,
                   label + ", iteration " + std::to_string(std::stoi(m[1].str())) + ": model (" + n + ")");
  }
}

// The chargeability section of a dataset and its apparent-chargeability
// pseudosections. The veil uses the sensitivity the program writes beside
// the chargeability in the same file, with the threshold of --coverage.
void plot_chargeability(Context& c, const std::string& prefix, const std::vector<std::string>& names) {
  std::string vtk = prefix + "_ip.vtk";
  std::string label = dataset_label(prefix);
  if (std::find(names.begin(), names.end(), vtk) != names.end()) {
    try {
      SectionGrid g = read_section_grid(c.path(vtk));
      const CellScalar* s = g.find("Chargeability(mV/V)");
      if (!s) throw FileError("holds no chargeability values (\"SCALARS Chargeability(mV/V)\")");
      SectionPicture p;
      p.grid = &g;
      p.values = s->values;
      p.kind = SectionKind::chargeability;
      p.electrodes = c.electrodes;
      p.title = c.title;
      p.subtitle = label + ": chargeability (" + vtk + ")";
      const CellScalar* sens = g.find("Sensitivity(log10)");
      if (sens && c.options.coverage > 0) {
        double top = -1e300;
        for (double v : sens->values)
          if (std::isfinite(v)) top = std::max(top, v);
        const double floor = top + std::log10(c.options.coverage);
        for (double v : sens->values) p.faded.push_back(!(v >= floor));
        p.fade_note = coverage_threshold_text(c.options.coverage) + " (" + vtk + ")";
      }
      c.save(prefix + "_ip.svg", draw_section(p, c.options));
    } catch (const FileError& e) {
      c.problem(vtk, e.what());
    }
  }
  std::string fit = prefix + "_iperr.dat";
  if (std::find(names.begin(), names.end(), fit) == names.end()) return;
  try {
    std::vector<ChargeabilityFitRow> rows = read_chargeability_fit(c.path(fit));
    if (rows.empty()) {
      c.note(fit, "holds no readings - no picture");
      return;
    }
    if (c.electrodes.empty()) {
      c.note(fit, "has no electrodes.vtk beside it to place the readings - no pseudosection");
      return;
    }
    std::vector<PseudoPoint> points =
        place_fit_rows(c.electrodes, rows, &ChargeabilityFitRow::observed, &ChargeabilityFitRow::calculated);
    if (no_surface_depth(points)) {
      c.note(fit, "no reading has a depth of investigation along a surface line (electrodes in boreholes) - no "
                  "pseudosection");
      return;
    }
    c.save(prefix + "_ippseudo.svg",
           draw_pseudosection(points, true, c.title,
                              label + ", apparent-chargeability pseudosections (" + fit + ")", "", c.options, true));
  } catch (const FileError& e) {
    c.problem(fit, e.what());
  }
}

// The readings of an import folder, kept and dropped. The title is the
// first line of Tovik.in (the run title the importer wrote) when there is one.
void plot_import_readings(Context& c, bool have_control_file) {
  const std::string name = "import_readings.dat";
  std::string title;
  if (have_control_file) {
    std::ifstream in(c.path("Tovik.in"), std::ios::binary);
    std::getline(in, title);
    while (!title.empty() && (title.back() == '\r' || title.back() == ' ' || title.back() == '\t')) title.pop_back();
  }
  if (title.empty()) {
    std::error_code ec;
    fs::path where = fs::absolute(c.folder, ec).lexically_normal();
    std::string leaf = where.filename().string();
    if (leaf.empty()) leaf = where.parent_path().filename().string();
    title = "Readings of the import in " + leaf;
  }
  try {
    std::vector<RawReading> readings = read_import_readings(c.path(name));
    if (readings.empty()) {
      c.problem(name, "holds no reading - nothing to draw");
      return;
    }
    RawPictures p = draw_raw_readings(readings, title, name, c.options);
    for (const std::string& n : p.notes) c.note(name, n);
    for (const auto& svg : p.svgs) c.save(svg.first, svg.second);
    if (p.svgs.empty()) c.problem(name, "holds no reading that can be placed in a picture");
  } catch (const FileError& e) {
    c.problem(name, e.what());
  }
}

}  // namespace

int plot_folder(const std::string& folder, const PictureOptions& options, bool with_iterations, std::ostream& out,
                std::ostream& err) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    err << "tovik-plot: " << folder << " is not a folder\n";
    return 1;
  }
  Context c{folder, options, out, err, "", {}, {}};
  // 1. the names in the folder, sorted
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  auto has = [&](const std::string& n) { return std::binary_search(names.begin(), names.end(), n); };
  // 2. run log (title, misfits) and electrodes, shared by the pictures
  RunLogSummary log;
  bool have_log = false;
  if (has("Tovik.out")) {
    try {
      log = read_run_log(c.path("Tovik.out"));
      have_log = true;
    } catch (const FileError& e) {
      c.problem("Tovik.out", e.what());
    }
  }
  c.title = log.title.empty() ? "Tovik results in " + fs::absolute(folder, ec).filename().string() : log.title;
  if (has("electrodes.vtk")) {
    try {
      c.electrodes = read_electrodes(c.path("electrodes.vtk"));
    } catch (const FileError& e) {
      c.problem("electrodes.vtk", std::string(e.what()) + " (sections drawn without electrodes)");
    }
  }
  if (has("regions.dat")) {
    try {
      c.regions = read_region_outlines(c.path("regions.dat"));
    } catch (const FileError& e) {
      c.problem("regions.dat", std::string(e.what()) + " (sections drawn without the regions)");
    }
  }
  bool found = false;
  // 3. forward model
  if (has("forward_model.vtk")) {
    found = true;
    try {
      SectionGrid g = read_section_grid(c.path("forward_model.vtk"));
      const CellScalar* s = g.find("Resistivity(log10)");
      if (!s) throw FileError("holds no resistivity values (\"SCALARS Resistivity(log10)\")");
      draw_grid_section(c, "forward_model.svg", g, powers_of_ten(s->values), SectionKind::resistivity,
                        "Forward model, resistivity (forward_model.vtk)");
    } catch (const FileError& e) {
      c.problem("forward_model.vtk", e.what());
    }
  }
  // 3b. the data of a forward run; labels are electrode numbers, taken as
  // positions in electrodes.vtk (tovik-import numbers them so). One panel of
  // calculated values: the apparent resistivities of Tovik_forward.dat and,
  // after a run with a chargeability model, the apparent chargeabilities of
  // Tovik_forward_ip.dat.
  auto forward_pseudosection = [&](const std::string& name, const std::string& svg_name,
                                   const std::vector<std::pair<const int*, double>>& readings,
                                   bool chargeability, const std::string& subtitle) {
    if (c.electrodes.empty()) {
      c.note(name, "has no electrodes.vtk beside it to place the readings - no pseudosection");
      return;
    }
    if (readings.empty()) return;
    std::vector<PseudoPoint> points;
    for (const auto& r : readings) {
      PseudoPoint q;
      place_reading(c.electrodes, r.first[2], r.first[3], r.first[0], r.first[1], q.x, q.depth);
      q.observed = q.misfit = std::numeric_limits<double>::quiet_NaN();
      q.calculated = r.second;
      points.push_back(q);
    }
    if (no_surface_depth(points))
      c.note(name, "no reading has a depth of investigation along a surface line (electrodes in "
                   "boreholes) - no pseudosection");
    else
      c.save(svg_name, draw_pseudosection(points, false, c.title, subtitle,
                                          "Electrode numbers taken as their places in electrodes.vtk. ", options,
                                          chargeability));
  };
  if (has("Tovik_forward.dat")) {
    found = true;
    try {
      std::vector<ForwardRow> rows = read_forward_data(c.path("Tovik_forward.dat"));
      std::vector<std::pair<const int*, double>> readings;
      for (const ForwardRow& r : rows) readings.push_back({r.labels, r.rhoa});
      forward_pseudosection("Tovik_forward.dat", "forward_pseudo.svg", readings, false,
                            "Forward run, pseudosection (Tovik_forward.dat)");
    } catch (const FileError& e) {
      c.problem("Tovik_forward.dat", e.what());
    }
  }
  if (has("Tovik_forward_ip.dat")) {
    found = true;
    try {
      std::vector<ForwardChargeabilityRow> rows = read_forward_chargeability(c.path("Tovik_forward_ip.dat"));
      std::vector<std::pair<const int*, double>> readings;
      for (const ForwardChargeabilityRow& r : rows) readings.push_back({r.labels, r.chargeability});
      forward_pseudosection("Tovik_forward_ip.dat", "forward_ippseudo.svg", readings, true,
                            "Forward run, apparent-chargeability pseudosection (Tovik_forward_ip.dat)");
    } catch (const FileError& e) {
      c.problem("Tovik_forward_ip.dat", e.what());
    }
  }
  // 4. per dataset: sections, then the data fit
  std::regex res_vtk("(f[0-9]{3,6})_res\\.vtk"), err_dat("(f[0-9]{3,6})_err\\.dat"), any_res("(f[0-9]{3,6})[._].*");
  std::smatch m;
  for (const std::string& n : names) {
    if (std::regex_match(n, m, res_vtk)) {
      found = true;
      plot_dataset_grid(c, m[1].str(), names, with_iterations);
    }
  }
  for (const std::string& n : names) {
    if (!std::regex_match(n, m, any_res)) continue;
    std::string prefix = m[1].str();
    if (n == prefix + "_diffres.dat" && !has(prefix + "_res.vtk"))
      c.problem(n, "needs " + prefix + "_res.vtk for the cells - not drawn");
    if (n == prefix + "_res.dat" && !has(prefix + "_res.vtk")) {
      found = true;
      c.note(n, "has no " + prefix + "_res.vtk beside it, so its cells cannot be drawn (open it in a plotting tool)");
    }
    if (!std::regex_match(n, m, err_dat)) continue;
    found = true;
    try {
      std::vector<FitRow> rows = read_error_table(c.path(n));
      if (rows.empty()) {
        c.note(n, "holds no readings (the dataset ended without a data fit) - no picture");
        continue;
      }
      c.save(prefix + "_fit.svg", draw_fit(rows, c.title, dataset_label(prefix) + ", data fit (" + n + ")", options));
      if (c.electrodes.empty()) {
        c.note(n, "has no electrodes.vtk beside it to place the readings - no pseudosection");
        continue;
      }
      std::vector<PseudoPoint> points =
          place_fit_rows(c.electrodes, rows, &FitRow::observed_rho, &FitRow::calculated_rho);
      if (no_surface_depth(points)) {
        c.note(n, "no reading has a depth of investigation along a surface line (electrodes in boreholes) - no "
                  "pseudosection; " + prefix + "_fit.svg shows observed against calculated by reading");
        continue;
      }
      c.save(prefix + "_pseudo.svg",
             draw_pseudosection(points, true, c.title, dataset_label(prefix) + ", pseudosections (" + n + ")", "",
                                options));
    } catch (const FileError& e) {
      c.problem(n, e.what());
    }
  }
  // 4b. chargeability of every dataset that has one
  std::regex ip_file("(f[0-9]{3,6})_ip(\\.vtk|err\\.dat)");
  std::vector<std::string> ip_prefixes;
  for (const std::string& n : names)
    if (std::regex_match(n, m, ip_file) &&
        std::find(ip_prefixes.begin(), ip_prefixes.end(), m[1].str()) == ip_prefixes.end())
      ip_prefixes.push_back(m[1].str());
  for (const std::string& prefix : ip_prefixes) {
    found = true;
    plot_chargeability(c, prefix, names);
  }
  // 5. misfit history of every dataset that iterated
  if (have_log) {
    found = true;
    for (const DatasetLog& d : log.datasets) {
      if (d.iterations.empty() || d.number < 1) continue;
      std::string prefix = std::to_string(d.number);
      prefix = "f" + std::string(prefix.size() < 3 ? 3 - prefix.size() : 0, '0') + prefix;
      c.save(prefix + "_misfit.svg",
             draw_misfit(d, c.title, "Dataset " + std::to_string(d.number) + ", misfit and smoothing (Tovik.out)", options));
    }
  }
  // 6. the readings of an import, before tovik has run there (or with --raw)
  if (has("import_readings.dat") && (!found || options.raw_readings)) {
    found = true;
    plot_import_readings(c, has("Tovik.in"));
  }
  if (!found) {
    err << "tovik-plot: no results in " << folder
        << ": expected files that tovik writes (forward_model.vtk, f001_res.vtk, f001_err.dat, Tovik.out);"
           " run tovik there first\n";
    return 1;
  }
  out << " " << c.num_written << " picture(s) written in " << folder << "\n";
  if (c.num_written == 0 && c.num_problems == 0)
    err << "tovik-plot: nothing to draw in " << folder
        << ": the run wrote no model, data fit or iteration (its messages are in Tovik.out)\n";
  return c.num_problems > 0 || c.num_written == 0 ? 1 : 0;
}
