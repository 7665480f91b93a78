// tovik-import FIELD_FILE RUN_FOLDER [options]: a run folder for tovik from
// a field file of the unified data format, in numbered steps:
//   1. read the field file;
//   2. electrode positions along the line, and the grid on them;
//   3. the readings: R, errors, drops (geometric factors on that grid);
//   4. the output region to the investigation depth;
//   5. report what was chosen, and write the folder as a whole.
// Exit status: 0 done, 1 the import failed (nothing written), 2 a wrong
// option.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "common/input_screen.h"
#include "import.h"

namespace {

const char* usage =
    "Usage: tovik-import FIELD_FILE RUN_FOLDER [options]\n"
    "\n"
    "Reads a field file of the unified data format (electrode positions, then readings\n"
    "with named columns a b m n and r, u/i or rhoa, with k, err, valid) and writes a run\n"
    "folder for tovik: Tovik.in, protocol.dat and import.log. RUN_FOLDER must not exist or\n"
    "be empty; nothing is written outside it, and a failed import leaves nothing.\n"
    "\n"
    "Options:\n"
    "  --forward            a forward-mode folder (the model of --rho, the file's arrays)\n"
    "  --refine N           node columns between neighbouring electrodes (default 3 for a\n"
    "                       forward run with singularity removal, else 5, or 4 or 3 where\n"
    "                       a grid twice as fine would not fit tovik)\n"
    "  --padding L          padding beyond the electrodes, in line lengths (default 3)\n"
    "  --depth D            depth of the output region in m (default: the largest median\n"
    "                       depth of investigation of the readings)\n"
    "  --error MODEL        error of each reading: 3%+1mOhm, 2%, 0.5mOhm, 0.03+0.001, or\n"
    "                       'reciprocal' to fit one to normal/reciprocal pairs\n"
    "                       (default: the file's err column, else the pairs, else 3%+1mOhm)\n"
    "  --numbering 0|1      electrodes counted from 0 (-1 = infinity) or from 1 (0 = infinity)\n"
    "                       (default: from the readings)\n"
    "  --rho R              start (or forward) resistivity in ohm-m (default: the geometric\n"
    "                       mean of the apparent resistivities)\n"
    "  --iterations N       iteration limit of the inversion (default 10)\n"
    "  --singular, --no-singular\n"
    "                       singularity removal on or off (default: on where the\n"
    "                       electrodes lie on one straight line, level or sloping)\n"
    "  --title TEXT         run title (default: the field file's name)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 written, 1 the import failed, 2 a wrong option.\n";

[[noreturn]] void bad_option(const std::string& what) {
  std::cerr << "tovik-import: " << what << "\n(tovik-import --help lists the options)\n";
  std::exit(2);
}

double number_option(const std::string& name, const char* text, double lo, double hi) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= lo && v <= hi))
    bad_option(name + ": expected a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", found \"" +
               text + "\"");
  return v;
}

int integer_option(const std::string& name, const char* text, int lo, int hi) {
  double v = number_option(name, text, lo, hi);
  if (v != std::floor(v)) bad_option(name + ": expected a whole number, found \"" + std::string(text) + "\"");
  return (int)v;
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string field, folder;
  GridChoice grid_choice;
  ReadingChoice reading_choice;
  RunChoice run;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) bad_option(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    } else if (a == "--forward") {
      run.forward = true;
      reading_choice.forward = true;
    } else if (a == "--refine") {
      grid_choice.refine = integer_option(a, value(), 0, 50);
    } else if (a == "--padding") {
      grid_choice.padding = number_option(a, value(), 0.5, 20);
    } else if (a == "--depth") {
      grid_choice.depth = number_option(a, value(), 1e-6, 1e6);
    } else if (a == "--error") {
      std::string v = value();
      if (v == "reciprocal") {
        reading_choice.force_reciprocal = true;
      } else {
        try {
          reading_choice.error_model = parse_error_model(v);
        } catch (const ImportError& e) {
          bad_option(e.what());
        }
        reading_choice.has_error_model = true;
      }
    } else if (a == "--numbering") {
      std::string v = value();
      if (v == "0") reading_choice.numbering = Numbering::from_zero;
      else if (v == "1") reading_choice.numbering = Numbering::from_one;
      else bad_option("--numbering: expected 0 or 1, found \"" + v + "\"");
    } else if (a == "--rho") {
      run.start_rho = number_option(a, value(), 1e-6, 1e9);
    } else if (a == "--iterations") {
      run.max_iterations = integer_option(a, value(), 1, 100);
    } else if (a == "--singular") {
      run.singular = 1;
    } else if (a == "--no-singular") {
      run.singular = 0;
    } else if (a == "--title") {
      run.title = value();
    } else if (a.size() > 1 && a[0] == '-') {
      bad_option("unknown option " + a);
    } else if (field.empty()) {
      field = a;
    } else if (folder.empty()) {
      folder = a;
    } else {
      bad_option("one field file and one run folder expected, found also \"" + a + "\"");
    }
  }
  if (field.empty() || folder.empty()) bad_option("expected FIELD_FILE and RUN_FOLDER");

  // A file-size limit then makes a write fail (and the temporary folder is
  // removed) instead of killing the process with the folder left behind.
  screen::ignore_file_size_signal();
  std::ostringstream log;
  try {
    // 1. the field file
    FieldFile f = read_field_file(field);
    // 2. positions and grid
    std::vector<double> x, z;
    std::string line_note;
    line_positions(f, x, z, line_note);
    // Singularity removal is exact on plane ground (level or sloping, at any
    // elevation) and tovik leaves it off on other ground; there the plain
    // solution on a finer grid is the accurate one. An inversion solves
    // every electrode of these grids without it (tovik uses it only at
    // electrodes whose surrounding cells are one parameter, and every
    // electrode column is a patch boundary), so only a forward run on
    // plane ground gets the grid and the accuracy of removal.
    const bool plane = is_plane(x, z);
    if (run.singular < 0) run.singular = plane ? 1 : 0;
    grid_choice.singular = run.singular == 1 && run.forward && plane;
    Grid g = build_grid(x, z, grid_choice);
    load_grid_into_program(g);
    // 3. readings
    ReadingReport data = choose_readings(f, reading_choice);
    // 4. output region
    double depth = grid_choice.depth > 0 ? grid_choice.depth : investigation_depth(data.readings, x);
    if (!(depth > 0)) depth = 0.2 * g.line_length;
    set_output_region(g, x, depth);
    double rho = run.start_rho;
    if (!(rho > 0)) {
      double sum = 0;
      int num = 0;
      for (const Reading& r : data.readings)
        if (r.rhoa > 0) {
          sum += std::log(r.rhoa);
          ++num;
        }
      rho = num > 0 ? std::exp(sum / num) : 100.0;
    }
    if (run.title.empty()) {
      std::string base = field.substr(field.rfind('/') == std::string::npos ? 0 : field.rfind('/') + 1);
      run.title = "Imported from " + base;
    }
    for (char& c : run.title)
      if (c == '\n' || c == '\r') c = ' ';

    // 5. report
    int nx = (int)g.xgrid.size(), ny = (int)g.ygrid.size();
    log << " Field file      " << field << ": " << f.electrodes.size() << " electrodes, " << f.readings.size()
        << " readings\n";
    if (!line_note.empty()) log << "                 " << line_note << "\n";
    if (f.num_trailing_lines > 0)
      log << "                 " << f.num_trailing_lines << " line(s) after the readings ignored\n";
    log << " Numbering       " << data.numbering_note << "\n";
    log << " Resistance R    from " << data.resistance_source << "\n";
    log << " Readings kept   " << data.readings.size() << " of " << data.num_read;
    log << " (dropped: " << data.num_invalid << " invalid, " << data.num_zero_current << " zero current, "
        << data.num_repeated << " repeated electrode, " << data.num_remote << " electrode at infinity, "
        << data.num_no_factor << " no positive apparent resistivity";
    if (data.num_merged_pairs) log << "; " << data.num_merged_pairs << " normal/reciprocal pairs merged";
    log << ")\n";
    log << " Errors          " << data.error_source << "\n";
    if (data.fitted) {
      log << "                 bins of the fit: pairs, mean |R| (ohm), error of one reading (ohm)\n";
      for (const ReciprocalBin& b : data.bins)
        log << "                 " << fmt("%6.0f", b.num_pairs) << fmt("  %12.5g", b.mean_r) << fmt("  %12.5g", b.error)
            << "\n";
    }
    if (data.num_below_floor)
      log << "                 " << data.num_below_floor << " error(s) below 0.001 ohm, which tovik raises to 0.001 ohm\n";
    log << " Grid            " << nx << " x " << ny << " nodes (" << (nx - 1) * (ny - 1) << " cells), " << g.refine + 1
        << " cell(s) per electrode spacing (--refine " << g.refine
        << (grid_choice.refine >= 0 || g.refine >= default_refine(grid_choice.singular) ? ""
            : g.room_for_check ? ", the most that leaves room for a check on a grid twice as fine"
                               : ", the most that fits tovik's capacities")
        << (grid_choice.singular || g.room_for_check ? "" : "; a grid twice as fine would not fit tovik")
        << ")";
    log << ", electrode spacing " << fmt("%.4g", g.min_spacing) << " m and more, line " << fmt("%.4g", g.line_length)
        << " m\n";
    log << "                 padding " << fmt("%.4g", g.pad_left) << " m on both sides, bottom "
        << fmt("%.4g", g.bottom) << " m below the surface; " << (g.flat ? "flat ground" : "topography per column")
        << "; " << g.num_buried << " buried electrode(s)\n";
    log << " Parameters      " << g.xpatch.size() << " x " << g.ypatch.size() << " = " << g.xpatch.size() * g.ypatch.size()
        << " patches, covering the whole grid\n";
    log << " Output region   from x " << fmt("%.4g", *std::min_element(x.begin(), x.end())) << " to "
        << fmt("%.4g", *std::max_element(x.begin(), x.end())) << " m, " << fmt("%.3g", depth)
        << " m deep (" << (grid_choice.depth > 0 ? "--depth" : "the largest median depth of investigation") << ")\n";
    // The second figure was measured on the inverted field sections of the
    // guide (a grid split 2 x 2 changed their data by 0.54 and 0.57 %
    // with 5 and 6 cells per spacing); fewer cells were not checked so.
    log << " Accuracy        about " << fmt("%.2g", expected_error_percent(g.refine, grid_choice.singular))
        << " % at most on uniform ground"
        << (!grid_choice.singular && g.refine >= 4 ? " (field sections: within 1 %, see the guide)" : "")
        << "; singularity removal " << (run.singular ? "on" : "off")
        << (!run.singular ? (plane ? "" : " (the ground is not plane)")
            : !plane      ? " (unused by tovik: the ground is not plane)"
            : run.forward ? ""
                          : " (unused by the inversion: every electrode lies between parameters)")
        << "\n";
    log << " Start model     " << fmt("%.4g", rho) << " ohm-m everywhere\n";
    log << " Run             " << (run.forward ? "forward" : "inverse") << " mode; run it with: cd " << folder
        << " && tovik && tovik-plot\n";
    write_run_folder(folder, g, data, run, rho, log.str());
    std::cout << log.str() << " Wrote " << folder << "/Tovik.in, protocol.dat and import.log\n";
    return 0;
  } catch (const ImportError& e) {
    std::cout << log.str();
    std::cerr << "tovik-import: " << e.what() << "\n";
    std::cerr << "tovik-import: nothing written\n";
    return 1;
  }
}
