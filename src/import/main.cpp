// tovik-import FIELD_FILE RUN_FOLDER [options]: a run folder for tovik from
// a field file of the unified data format, in numbered steps:
//   1. read the field file;
//   2. electrode positions along the line, and the grid on them;
//   3. the readings: R, errors, drops (geometric factors on that grid);
//   4. the output region to the investigation depth;
//   5. report what was chosen, and write the folder as a whole.
// Exit status: 0 done, 1 the import failed (nothing written), 2 a wrong
// option. The command is a function (import_entry.h) so that a program
// that links the importer runs it as the shell does; the executable's own
// main is in import_program.cpp.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "common/capacities.h"
#include "common/input_screen.h"
#include "common/run_settings.h"
#include "formats.h"
#include "import.h"
#include "import_entry.h"
#include "mesh/mesh.h"

namespace {

// Turns a command line into a run folder. The option loop fills four choice records and checks
// each value where it is read, so a wrong option ends the command before any input file is opened.
// The steps after it share one Grid, which is built, given its regions, loaded into heap-held
// program records for the geometric factors, and then given its output region. The report is
// collected in a string meanwhile, because the folder stores it too, and a single call near the
// end writes the folder. Two exception types separate a wrong option from a failed import.
const char* const usage =
    "Usage: tovik-import FIELD_FILE RUN_FOLDER [options]\n"
    "\n"
    "Reads a field file as the instruments write it (an ABEM Terrameter LS DIP export, a\n"
    "Syscal Pro ASCII export, a Res2DInv-style general-array file) or in the unified data\n"
    "format, and writes a run folder for tovik: Tovik.in, protocol.dat, import_readings.dat\n"
    "(every reading, kept or dropped), chargeability.dat (when the file holds IP) and\n"
    "import.log. RUN_FOLDER must not exist or be empty (--force replaces an earlier\n"
    "import); nothing is written outside it, and a failed import leaves nothing.\n"
    "\n"
    "Options:\n"
    "  --format F           read the file as F: unified, abem, syscal or res2dinv\n"
    "                       (default: from the file's first lines)\n"
    "  --reciprocal FILE    a second file of the same survey with current and potential\n"
    "                       pairs exchanged: each reading is paired with its reciprocal,\n"
    "                       the error model is fitted to the pairs, their mean is kept\n"
    "  --topography FILE    elevations from FILE (lines of x and elevation, m), linear\n"
    "                       between its points\n"
    "  --ip-gates K1-K2     chargeability: the width-weighted mean of gates K1 to K2\n"
    "                       (default: the instrument's M, else the mean of its gates)\n"
    "  --ip-error F,R       error of a chargeability: F mV/V + R |m| (default 1.0,0.05)\n"
    "  --max-reciprocal-error P   drop pairs whose two readings differ by more than P %\n"
    "  --max-deviation P    drop readings whose stacking deviation is above P %\n"
    "  --max-factor K       drop readings whose geometric factor |K| is above K m\n"
    "  --min-current I      drop readings with a current below I mA\n"
    "  --drop LIST          drop these reading numbers of the field file (3,7,10-12)\n"
    "                       (filters are off unless given)\n"
    "  --force              replace RUN_FOLDER when it holds an earlier import\n"
    "  --forward            a forward-mode folder (the model of --rho, the file's arrays)\n"
    "  --refine N           node columns between neighbouring electrodes (default 3 for a\n"
    "                       forward run with singularity removal, else 5, or 4 or 3 where\n"
    "                       a grid twice as fine would not fit tovik)\n"
    "  --padding L          padding beyond the electrodes, in line lengths (default 3)\n"
    "  --depth D            depth of the output region in m (default: the largest median\n"
    "                       depth of investigation of the readings)\n"
    "  --depth-from-doi RUN_FOLDER[/fNNN_doi.dat]\n"
    "                       depth of the output region from the depth-of-investigation\n"
    "                       index of an earlier run of this survey on the same grid\n"
    "                       (res_calc 3): as deep as the index stays at most 0.2 under\n"
    "                       the electrodes\n"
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
    "  --surface Z|FILE     the ground surface: a level Z in m, or a file of x elevation\n"
    "                       pairs (default: through the surface electrodes; without a\n"
    "                       line of them, level at 0, or at the highest electrode when\n"
    "                       one lies above 0)\n"
    "  --water RHO          water of RHO ohm-m above the ground up to --water-level: the\n"
    "                       grid's top is the water surface, the water is held fixed\n"
    "  --water-level Z      elevation of the water surface in m (default: the highest\n"
    "                       electrode); electrodes below it, above the ground, lie in the\n"
    "                       water (a streamer: give the bottom with --surface)\n"
    "  --region FILE        polygons (x, elevation) with a resistivity each, \"fixed\" (held\n"
    "                       through the inversion, anywhere: a fixed region below the top\n"
    "                       of the ground gives the grid as a triangle mesh, mesh.dat) or\n"
    "                       \"start\" (see the guide)\n"
    "  --cell W H           parameter patch width and height, in m, or in electrode\n"
    "                       spacings with an a after the number (2a)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 written, 1 the import failed, 2 a wrong option.\n";

// A wrong option: the command ends with status 2 and the text on the error
// stream, before anything is read or written.
struct BadOption {
  // The bare text, without program name or line end; the handler at the end of the command adds
  // both. The type is unrelated to ImportError, so the inner handler, which reports a failed
  // import, lets it pass.
  std::string what;
};

// Throws instead of returning a status, so the parsing helpers can refuse a value from any depth.
// As it is marked noreturn, the callers need no return value on the refusing branch.
[[noreturn]] void bad_option(const std::string& what) { throw BadOption{what}; }

// Reads the whole text as one number within lo to hi, both ends included. The other numeric
// helpers and most options go through it, so their refusals read alike.
double number_option(const std::string& name, const char* text, double lo, double hi) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // Three refusals in one test: nothing was converted (an empty text or a word), something follows
  // the number ("5m" stops at the m), or the value is out of range. The range is written as a
  // negated "inside", because a NaN fails every comparison and would slip through "v < lo || v >
  // hi".
  if (end == text || *end != '\0' || !(v >= lo && v <= hi))
    bad_option(name + ": expected a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", found \"" +
               text + "\"");
  return v;
}

// Parses through number_option, so the range check comes before the cast to int and the value
// fits. "4.0" and "1e1" pass as 4 and 10, while "2.5" is refused because it differs from its
// floor.
int integer_option(const std::string& name, const char* text, int lo, int hi) {
  double v = number_option(name, text, lo, hi);
  if (v != std::floor(v)) bad_option(name + ": expected a whole number, found \"" + std::string(text) + "\"");
  return (int)v;
}

// Reads one of the two sizes of --cell. A trailing a or A is cut off first and sets of_spacing, so
// "2a" gives the value 2 in electrode spacings and "2" gives 2 m.
PatchSize patch_option(const char* text) {
  std::string t = text;
  PatchSize p;
  if (!t.empty() && (t.back() == 'a' || t.back() == 'A')) {
    p.of_spacing = true;
    t.pop_back();
  }
  char* end = nullptr;
  p.value = std::strtod(t.c_str(), &end);
  // The empty test catches a lone "a", which is empty once its suffix is gone and would otherwise
  // look fully read. For other text that is no number, end stays at its first character, so *end
  // is not the terminator and the text is refused.
  if (t.empty() || *end != '\0' || !(p.value > 0 && p.value < 1e6))
    bad_option("--cell: expected a size above 0 in m, or in electrode spacings as in 2a, found \"" + std::string(text) +
               "\"");
  return p;
}

// "3,7,10-12" as reading numbers.
std::vector<int> parse_list(const std::string& name, const std::string& text) {
  std::vector<int> out;
  size_t pos = 0;
  // The bound is inclusive on purpose. After a trailing comma, as in "3,", pos equals the text's
  // length, and one more pass then sees an empty item and refuses the list; an empty text is
  // refused in the same way.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // The search starts at the second character, so a leading minus is not taken for the dash of a
    // range: "-5" is read as the number -5 and refused for being below 1.
    size_t dash = item.find('-', 1);
    char* end = nullptr;
    long lo = std::strtol(item.c_str(), &end, 10);
    bool ok = end != item.c_str() && lo >= 1 && lo <= 1000000;
    long hi = lo;
    if (ok && dash != std::string::npos) {
      // The first number must end exactly at the dash. In "10-12" the dash is at index 2 and
      // strtol stops there, so the second number is read from "12"; in "10x-12" it stops at the x
      // and the item is refused.
      ok = end == item.c_str() + dash;
      const char* p = item.c_str() + dash + 1;
      hi = std::strtol(p, &end, 10);
      // The second number needs at least one digit, nothing after it, and a value not below the
      // first, so "7-" and "12-10" are refused. The upper limit also bounds how many numbers one
      // range can add to the list.
      ok = ok && end != p && *end == '\0' && hi >= lo && hi <= 1000000;
    } else {
      ok = ok && *end == '\0';
    }
    if (!ok) bad_option(name + ": expected reading numbers such as 3,7,10-12, found \"" + text + "\"");
    // A range is written out with both ends, so "3,7,10-12" becomes 3, 7, 10, 11, 12. Repeated
    // numbers and the order given are kept.
    for (long v = lo; v <= hi; ++v) out.push_back((int)v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string quoted_if_needed(const std::string& s) {
  if (s.find_first_of(" \t'\"$\\;&|()<>*?") == std::string::npos) return s;
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Other characters go through
  // unchanged.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The last word before writing: what tovik itself refuses in a control
// file is refused here, with the reason, instead of a folder tovik stops on.
void check_grid_for_tovik(const Grid& g) {
  char buf[300];
  for (size_t i = 0; i < g.topo.size(); ++i)
    if (!(std::fabs(g.topo[i]) <= 20000.0)) {
      // The test above is negated so that an elevation that is not a number is refused as well.
      // The message gives x from the same index, since topo and xgrid run in parallel by node
      // column.
      std::snprintf(buf, sizeof buf, "the ground continued beyond the electrodes reaches elevation %g m at x %g m, "
                    "outside -20000..20000 m: look for an electrode elevation far off the others", g.topo[i], g.xgrid[i]);
      throw ImportError(buf);
    }
  // The output region has to be set before this check, or there would be no final vertex count to
  // compare with the limit.
  if ((int)g.poly_x.size() > mnum_poly) {
    std::snprintf(buf, sizeof buf, "the output region needs %d vertices, more than the %d tovik takes: give a smaller "
                  "--refine, or look for electrodes at one x taken as a borehole", (int)g.poly_x.size(), mnum_poly);
    throw ImportError(buf);
  }
}

// The import's own copy of the program's records that hold its grid. They
// have the program's fixed capacities (14 MB together), so they come
// zero-filled from calloc, whose pages the system maps only when touched:
// an import pays for the part its grid uses, as with static storage.
struct ProgramGrid {
  RunSettings settings;
  Mesh mesh;
  ElectrodeTable electrodes;
  MeshScratch mesh_scratch;
};
// Being trivial, the records need no constructor after calloc and no destructor before free. A
// member that brings its own constructor or a default initializer stops the build here.
static_assert(std::is_trivial<ProgramGrid>::value, "the records must be valid when zero-filled");

struct FreeProgramGrid {
  // Memory from calloc must go back through free. The default deleter of unique_ptr would use
  // delete, which is undefined for it.
  void operator()(ProgramGrid* p) const { std::free(p); }
};

// Lack of memory is raised as an ImportError, so it ends like other failures of the import, with a
// reason and status 1. The caller owns the records, and they are released on every way out,
// exceptions included.
std::unique_ptr<ProgramGrid, FreeProgramGrid> new_program_grid() {
  auto* p = static_cast<ProgramGrid*>(std::calloc(1, sizeof(ProgramGrid)));
  if (!p) throw ImportError("not enough memory for the grid's records");
  return std::unique_ptr<ProgramGrid, FreeProgramGrid>(p);
}

// The format must hold exactly one conversion for a double. Counts may be passed too, since the
// parameter converts them, as with "%6.0f" for a number of pairs. Text longer than 63 characters
// is cut.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The gate-noise term of the chargeabilities' error, for the report.
std::string gate_noise_note(const ChargeabilityReport& ip) {
  // With no such reading the least and largest noise mean nothing, so the note is empty and the
  // caller can append it without a test of its own.
  if (ip.num_with_noise == 0) return "";
  return " + the noise of its gates, " + fmt("%.2g", ip.min_noise) + " to " + fmt("%.2g", ip.max_noise) +
         " mV/V, for " + std::to_string(ip.num_with_noise) + " readings";
}

}  // namespace

// The whole body is a function try block, whose handler at the end turns a BadOption into status
// 2. An inner try around the import itself turns an ImportError into status 1. Exceptions of other
// types are not caught here and reach the caller.
int run_import_command(const std::vector<std::string>& args, const std::string& program_folder, std::ostream& out,
                       std::ostream& err) try {
  std::string field, folder, region_file;
  GridChoice grid_choice;
  ReadingChoice reading_choice;
  ChargeabilityChoice ip_choice;
  RunChoice run;
  std::string format, reciprocal, topography, doi_source;
  bool force = false;
  const int argc = (int)args.size();
  for (int i = 0; i < argc; ++i) {
    std::string a = args[i];
    // Takes the next word as the option's value and moves the loop past it. The word is taken
    // whatever it looks like, so "--water-level -5" reads -5 as the value and not as an option.
    // The pointer refers to a string held in args, so it stays valid for the whole call.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) bad_option(a + " needs a value");
      return args[++i].c_str();
    };
    if (a == "--help" || a == "-h") {
      // Help ends the command at once. Words after it are not looked at, but a wrong option before
      // it has already been refused.
      out << usage;
      return 0;
    } else if (a == "--forward") {
      run.forward = true;
      reading_choice.forward = true;
    } else if (a == "--refine") {
      // Zero is a real choice here, one cell per electrode spacing. That is why the report later
      // tests for refine >= 0, and not > 0, to see whether the option was given.
      grid_choice.refine = integer_option(a, value(), 0, 50);
    } else if (a == "--padding") {
      grid_choice.padding = number_option(a, value(), 0.5, 20);
    } else if (a == "--depth") {
      grid_choice.depth = number_option(a, value(), 1e-6, 1e6);
    } else if (a == "--depth-from-doi") {
      doi_source = value();
    } else if (a == "--error") {
      std::string v = value();
      if (v == "reciprocal") {
        reading_choice.force_reciprocal = true;
      } else {
        try {
          reading_choice.error_model = parse_error_model(v);
        } catch (const ImportError& e) {
          // The parser of error models reports trouble as an ImportError, which would count as a
          // failed import. On the command line it is a wrong option, so it is thrown again as one
          // and ends with status 2.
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
    } else if (a == "--surface") {
      std::string v = value();
      char* end = nullptr;
      double level = std::strtod(v.c_str(), &end);
      // A text that is wholly a finite number is a level, anything else a file name. A file called
      // "12" therefore has to be given as "./12", while "inf" and "nan" are taken as file names.
      if (!v.empty() && *end == '\0' && std::isfinite(level)) {
        grid_choice.surface = GridChoice::Surface::level;
        // Parsed a second time for the range alone: "30000" is refused as an option out of range
        // and does not fall through to being a file name.
        grid_choice.surface_level = number_option(a, v.c_str(), -20000, 20000);
      } else {
        grid_choice.surface = GridChoice::Surface::file;
        grid_choice.surface_file = v;
      }
    } else if (a == "--water") {
      grid_choice.water_rho = number_option(a, value(), 1e-3, 1e6);
    } else if (a == "--water-level") {
      // A flag of its own is needed because 0 is an ordinary elevation and cannot stand for "not
      // given".
      grid_choice.has_water_level = true;
      grid_choice.water_level = number_option(a, value(), -20000, 20000);
    } else if (a == "--region") {
      region_file = value();
    } else if (a == "--cell") {
      // Two values are taken, width first. They are read in separate statements because each call
      // of value() moves the argument index, and the order of evaluation of two arguments in one
      // call is not fixed.
      grid_choice.cell_w = patch_option(value());
      grid_choice.cell_h = patch_option(value());
    } else if (a == "--format") {
      format = value();
      // The value automatic is what an unknown name comes back as here, so it is refused. The name
      // itself is kept, since the reading functions take it, and an empty one stands for the
      // option not being given.
      if (format_from_name(format) == FieldFormat::automatic)
        bad_option("--format: expected " + std::string(format_names()) + ", found \"" + format + "\"");
    } else if (a == "--reciprocal") {
      reciprocal = value();
    } else if (a == "--topography") {
      topography = value();
    } else if (a == "--ip-gates") {
      std::string v = value();
      int k1 = 0, k2 = 0;
      char extra = 0;
      // The extra %c finds trailing text: "3-20" fills two fields and passes, "3-20x" fills three
      // and is refused. A range of one gate, such as 5-5, is allowed.
      if (std::sscanf(v.c_str(), "%d-%d%c", &k1, &k2, &extra) != 2 || k1 < 1 || k2 < k1 || k2 > 1000)
        bad_option("--ip-gates: expected the first and last gate, such as 3-20, found \"" + v + "\"");
      ip_choice.first_gate = k1;
      ip_choice.last_gate = k2;
    } else if (a == "--ip-error") {
      std::string v = value();
      double f = 0, r = 0;
      char extra = 0;
      // tovik takes a relative part below 1 only (an error of 100 % of every
      // chargeability says nothing), so a folder with more would not run.
      if (std::sscanf(v.c_str(), "%lf,%lf%c", &f, &r, &extra) != 2 || !(f >= 0 && f <= 1000) || !(r >= 0 && r < 1) ||
          f + r == 0)
        bad_option("--ip-error: expected the floor in mV/V and the relative part below 1, such as 1.0,0.05, found \"" +
                   v + "\"");
      ip_choice.floor = f;
      ip_choice.relative = r;
    } else if (a == "--max-reciprocal-error") {
      reading_choice.max_reciprocal_percent = number_option(a, value(), 1e-6, 1e6);
    } else if (a == "--max-deviation") {
      reading_choice.max_deviation_percent = number_option(a, value(), 1e-6, 1e6);
    } else if (a == "--max-factor") {
      reading_choice.max_factor = number_option(a, value(), 1e-6, 1e12);
    } else if (a == "--min-current") {
      // The option is in mA and the readings' limit is held in A, so 5 becomes 0.005.
      reading_choice.min_current = 1e-3 * number_option(a, value(), 1e-9, 1e6);
    } else if (a == "--drop") {
      std::vector<int> l = parse_list(a, value());
      // Appended rather than assigned, so several --drop options add up.
      reading_choice.listed.insert(reading_choice.listed.end(), l.begin(), l.end());
    } else if (a == "--force") {
      force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // Only words longer than one character count as options, so a lone "-" goes on to be taken
      // as a file or folder name.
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
  // A depth above 0 means --depth was given, as the option accepts nothing below 1e-6. The test
  // waits until the loop is over so that the order of the two options does not matter.
  if (!doi_source.empty() && grid_choice.depth > 0) bad_option("--depth and --depth-from-doi exclude each other");
  if (grid_choice.has_water_level && !(grid_choice.water_rho > 0))
    bad_option("--water-level needs --water RHO (the resistivity of the water)");

  // A file-size limit then makes a write fail (and the temporary folder is
  // removed) instead of killing the process with the folder left behind.
  screen::ignore_file_size_signal();
  // Collects the report instead of printing it line by line, because the same text goes into the
  // folder as import.log and to the caller's stream.
  std::ostringstream log;
  try {
    // 1. the field file (and its reciprocals), the chargeabilities
    FieldFile f = read_field_file(field, format);
    ChargeabilityReport ip = choose_chargeability(f, ip_choice);
    // Must be taken before the reciprocal file is merged, which appends its readings to f. The
    // report derives the number of reciprocal readings and their first number from it: with 200
    // normal readings the reciprocal ones start at 201.
    const int num_normal = (int)f.readings.size();
    if (!reciprocal.empty()) {
      FieldFile rec = read_field_file(reciprocal, format);
      // The chargeability is chosen in each file by itself, with the same choice, before the two
      // are merged, so the readings on both sides of a pair already carry a value made by one
      // rule.
      choose_chargeability(rec, ip_choice);
      merge_reciprocal_file(f, rec);
      // A second file asks for a fit to the pairs, but an error model given with --error takes
      // precedence. The assignment also overrides what "--error reciprocal" set before, so an
      // explicit model wins when both forms were given.
      reading_choice.force_reciprocal = !reading_choice.has_error_model;
    }
    if (grid_choice.surface == GridChoice::Surface::file)
    {
      Topography t = read_topography_file(grid_choice.surface_file);
      grid_choice.surface_x = t.x;
      grid_choice.surface_z = t.z;
    }
    if (!region_file.empty()) grid_choice.regions = read_region_file(region_file);
    // 2. positions and grid
    std::vector<double> x, z;
    std::string line_note;
    // Fills x and z for the electrodes, and the note for the report when there is something to
    // say. The later steps index both vectors together, so they must keep the same length and
    // order.
    line_positions(f, x, z, line_note);
    int beyond_topography = 0;  // electrodes outside the file's points, held at the nearer end's elevation
    Topography topography_points;
    if (!topography.empty()) {
      topography_points = read_topography_file(topography);
      // The elevations are replaced before the positions are screened and tested for lying on a
      // plane, since both of those, and the grid, must see the final z.
      apply_topography(topography_points, x, z);
      const auto ends = std::minmax_element(topography_points.x.begin(), topography_points.x.end());
      for (double xe : x)
        beyond_topography += xe < *ends.first - same_position_tolerance || xe > *ends.second + same_position_tolerance;
    }
    // Comes after all changes to the positions and before the grid, which is built on what passes
    // here.
    screen_positions(f, x, z);
    // Singularity removal is exact on plane ground (level or sloping, at any
    // elevation) and tovik leaves it off on other ground; there the plain
    // solution on a finer grid is the accurate one. An inversion solves
    // every electrode of these grids without it (tovik uses it only at
    // electrodes whose surrounding cells are one parameter, and every
    // electrode column is a patch boundary), so only a forward run on
    // plane ground gets the grid and the accuracy of removal.
    const bool plane = is_plane(x, z);
    // A negative value means neither option was given, and only then does the shape of the ground
    // decide. An explicit --singular on uneven ground stays 1 for the run, although the grid below
    // is then not built for it.
    if (run.singular < 0) run.singular = plane ? 1 : 0;
    // Kept apart from run.singular, which is the setting of the run. This one selects the kind of
    // grid, so an inversion on plane ground has the run's flag on and the grid's flag off.
    grid_choice.singular = run.singular == 1 && run.forward && plane;
    grid_choice.forward = run.forward;
    Grid g = build_grid(x, z, grid_choice);
    if (g.num_in_water > 0 && grid_choice.singular) {
      // electrodes in the water lie on node rows of their own between the
      // water's surface and the bottom; the removal grid's coarse rows do
      // not place them, so they get the grid of a run without it (tovik
      // still removes the singularity there, with the image in the water
      // surface: the report's figure is then on the safe side)
      grid_choice.singular = false;
      // Whether electrodes lie in the water is known only from a built grid, hence the second
      // build. It replaces g as a whole, so nothing may be applied to g before this point.
      g = build_grid(x, z, grid_choice);
    }
    // Done on the final grid and before it is loaded into the program's records. Applied before
    // the rebuild above, its marks would be lost with the replaced grid.
    apply_regions(g, grid_choice.regions);
    // The three references below point into this block, so it has to outlive the readings, the
    // index of the earlier run and the margins, which all use them.
    const auto program = new_program_grid();
    RunSettings& settings = program->settings;
    Mesh& mesh = program->mesh;
    ElectrodeTable& electrodes = program->electrodes;
    load_grid_into_program(settings, mesh, electrodes, program->mesh_scratch, g);
    // 3. readings
    reading_choice.pole_pole_modelled = grid_choice.singular;
    // Needs the loaded grid for the geometric factors, and the final state of the grid's singular
    // flag, which the water case above may have turned off.
    ReadingReport data = choose_readings(settings, mesh, electrodes, f, reading_choice);
    // 4. output region
    DoiDepth doi;
    if (!doi_source.empty()) doi = depth_from_doi(doi_source, mesh, g, x);
    // The order of precedence is --depth, then the earlier run's index, then the readings
    // themselves. An index that gives no depth leaves doi.depth at no more than 0 and falls
    // through to the readings.
    double depth = grid_choice.depth > 0 ? grid_choice.depth
                   : doi.depth > 0       ? doi.depth
                                         : investigation_depth(data.readings, x);
    // A last resort when the readings give no usable depth, a NaN included: a fifth of the line
    // length, so 20 m for a line of 100 m.
    if (!(depth > 0)) depth = 0.2 * g.line_length;
    set_output_region(g, x, z, depth);
    check_grid_for_tovik(g);
    // These margins serve only the report's sentence on boreholes; the region itself is already
    // set.
    const RegionMargins margins = region_margins(mesh, electrodes, g);
    double rho = run.start_rho;
    // Without --rho the geometric mean is formed through logarithms, since resistivities spread
    // over orders of magnitude: 10 and 40 ohm-m give the mean logarithm 2.996 and so 20 ohm-m,
    // where the plain mean would be 25. Values not above 0 have no logarithm and are left out; if
    // none remains, 100 ohm-m is used.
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
      // The part after the last slash, so "data/line1.dat" gives "line1.dat". Without a slash the
      // whole name is taken.
      std::string base = field.substr(field.rfind('/') == std::string::npos ? 0 : field.rfind('/') + 1);
      run.title = "Imported from " + base;
    }
    // Runs after the default is set, because a file name may contain a line break as well as a
    // title given by the user. The title thus stays on one line.
    for (char& c : run.title)
      if (c == '\n' || c == '\r') c = ' ';

    // 5. report
    int nx = g.nx(), ny = g.ny();
    log << " Field file      " << field << " (" << f.format << "): " << f.electrodes.size() << " electrodes, "
        << num_normal << " readings\n";
    if (!reciprocal.empty())
      log << "                 " << reciprocal << ": " << f.readings.size() - num_normal
          << " readings of the reciprocal survey (numbered " << num_normal + 1 << " on in import_readings.dat)\n";
    for (const std::string& note : f.notes) log << "                 " << note << "\n";
    if (!line_note.empty()) log << "                 " << line_note << "\n";
    if (!topography.empty()) {
      log << "                 elevations from " << topography << ", linear between its points";
      // Electrodes within the tolerance of an end point are not counted as beyond it, so rounding
      // in the file does not bring up this remark.
      if (beyond_topography > 0) {
        const auto ends = std::minmax_element(topography_points.x.begin(), topography_points.x.end());
        log << "; " << beyond_topography << " electrode(s) beyond them (x " << fmt("%.4g", *ends.first) << " to "
            << fmt("%.4g", *ends.second) << " m) take the elevation of the nearer end";
      }
      log << "\n";
    }
    if (f.num_trailing_lines > 0)
      log << "                 " << f.num_trailing_lines << " line(s) after the readings ignored\n";
    log << " Numbering       " << data.numbering_note << "\n";
    log << " Resistance R    from " << data.resistance_source << "\n";
    log << " Readings kept   " << data.readings.size() << " of " << data.num_read;
    log << " (dropped: " << data.num_invalid << " invalid, " << data.num_zero_current << " zero current, "
        << data.num_repeated << " repeated electrode, " << data.num_remote << " electrode at infinity, "
        << data.num_no_factor << " no positive apparent resistivity" << dropped_by_filters(data);
    if (data.num_merged_pairs) log << "; " << data.num_merged_pairs << " normal/reciprocal pairs merged";
    log << ")\n";
    if (data.num_rejected_in_field)
      log << "                 of the invalid: " << data.num_rejected_in_field
          << " rejected on the instrument (InUse 0)\n";
    if (!reciprocal.empty() || data.num_pairs_found)
      log << "                 " << data.num_pairs_found << " normal/reciprocal pairs found\n";
    if (data.num_repeats)
      log << "                 " << data.num_repeats << " reading(s) repeat the electrodes of an earlier one (reading "
          << data.first_repeat << " those of reading " << data.first_repeated
          << "); both are kept and count in the fit\n";
    if (ip.any)
      log << " Chargeability   " << ip.num_with_ip << " readings with a chargeability in mV/V"
          << (ip.num_gates ? ", " + std::to_string(ip.num_gates) + " gates" : std::string()) << "; kept M = "
          << ip.kept_as
          << (run.forward ? std::string("; not written (a forward run)")
                          : "; written to chargeability.dat (error " + fmt("%g", ip_choice.floor) + " mV/V + " +
                                fmt("%g", ip_choice.relative) + " |M|" + gate_noise_note(ip) + ")")
          << "\n";
    else if (ip.num_gates)
      log << " Chargeability   " << ip.num_gates << " gates, but no reading has a gate in use: none kept\n";
    log << " Errors          " << data.error_source << "\n";
    if (data.fitted) {
      log << "                 bins of the fit: pairs, mean |R| (ohm), error of one reading (ohm)\n";
      for (const ReciprocalBin& b : data.bins)
        log << "                 " << fmt("%6.0f", b.num_pairs) << fmt("  %12.5g", b.mean_r) << fmt("  %12.5g", b.error)
            << "\n";
    }
    if (data.num_below_floor)
      log << "                 " << data.num_below_floor << " error(s) below 0.001 ohm, which tovik raises to 0.001 ohm\n";
    // N node columns between two electrodes make N + 1 cells, so --refine 5 is shown as 6 cells
    // per spacing. The remark on a reduced grid appears only when the user gave no --refine and
    // the grid came out coarser than its default. The remark on a grid twice as fine is left out
    // for a removal grid.
    log << " Grid            " << nx << " x " << ny << " nodes (" << (nx - 1) * (ny - 1) << " cells), " << g.refine + 1
        << " cell(s) per electrode spacing (--refine " << g.refine
        << (grid_choice.refine >= 0 || g.refine >= default_refine(grid_choice.singular) ? ""
            : g.room_for_check ? ", the most that leaves room for a check on a grid twice as fine"
                               : ", the most that fits tovik's capacities")
        << (grid_choice.singular || g.room_for_check ? "" : "; a grid twice as fine would not fit tovik")
        << ")";
    // With buried electrodes and no line of them on the surface, the smallest distance is one
    // between positions along x and not an electrode spacing, so the wording changes.
    if (g.num_buried > 0 && !g.surface_line)
      log << ", positions " << fmt("%.4g", g.min_spacing) << " m and more apart, line " << fmt("%.4g", g.line_length)
          << " m\n";
    else
      log << ", electrode spacing " << fmt("%.4g", g.min_spacing) << " m and more, line " << fmt("%.4g", g.line_length)
          << " m\n";
    log << "                 padding " << fmt("%.4g", g.pad_left) << " m on both sides, bottom "
        << fmt("%.4g", g.bottom) << " m below the surface; " << (g.flat ? "flat ground" : "topography per column")
        << "; " << g.num_buried << " buried electrode(s)";
    if (g.num_boreholes > 0) {
      log << " in " << g.num_boreholes << " borehole(s), " << fmt("%.4g", g.borehole_spacing) << " m apart along them";
      if (g.num_boreholes > 1) log << ", " << fmt("%.4g", g.borehole_distance) << " m between them";
    }
    log << "\n";
    if (!g.surface_note.empty()) log << " Surface         " << g.surface_note << "\n";
    if (g.water_rows > 0)
      log << " Water           " << fmt("%.4g", g.water_rho) << " ohm-m, held fixed, up to " << fmt("%.4g", g.water_level)
          << " m elevation (" << (grid_choice.has_water_level ? "--water-level" : "the highest electrode") << "), at most "
          << fmt("%.3g", g.max_water_depth) << " m deep along the line: the top " << g.water_rows
          << " element rows; the grid's top is the water surface\n";
    if (g.num_in_water > 0)
      log << "                 " << g.num_in_water
          << " electrode(s) in the water, between its surface and the bottom: each on a water node row at its "
             "depth, buried under the water\n";
    const int npatch = (int)(g.xpatch.size() * g.ypatch.size());
    log << " Parameters      " << g.xpatch.size() << " x " << g.ypatch.size() << " = " << npatch << " patches, covering the whole grid"
        << (g.water_rows > 0 ? " below the water" : "");
    // The fixed cells of a triangle mesh are no parameters, so the product of patch columns and
    // rows is not the number of unknowns there. The count is taken from the mesh itself.
    if (g.triangles)
      log << " but the fixed regions: " << triangle_mesh(g).num_params << " parameters";
    if (g.patch_w > 0 || grid_choice.cell_h.value > 0 || g.num_buried > 0) {
      // Names the origin of a patch size: the option when it was given, otherwise the rule that
      // applies with or without buried electrodes.
      auto why = [&](const PatchSize& p) {
        return p.value > 0 ? std::string("--cell") : std::string(g.num_buried > 0 ? "the spacing along the boreholes" : "half the electrode spacing");
      };
      log << ";\n                 ";
      if (g.patch_w > 0) log << "about " << fmt("%.4g", g.patch_w) << " m wide between positions (" << why(grid_choice.cell_w) << ")";
      else log << "one per electrode interval across";
      log << ", layers at least " << fmt("%.4g", g.patch_h) << " m thick (" << why(grid_choice.cell_h) << ")"
          << (g.deepest > 0 ? ", thicker below the deepest electrode" : ", thicker with depth") << "; "
          << fmt("%.3g", (double)data.readings.size() / npatch) << " readings per patch";
    }
    log << "\n";
    if (!grid_choice.regions.empty())
      log << " Regions         " << region_file << ": " << grid_choice.regions.size() << " region(s); "
          << g.num_region_fixed_cells << " cell(s) held fixed"
          << (g.layer_rows > 0 ? " (in the top " + std::to_string(g.layer_rows) + " element rows of the ground)" : "") << ", " << g.num_start_cells
          << " cell(s) starting from their region's value\n";
    if (g.triangles)
      log << "                 the fixed regions are no layer along the top of the ground: the grid is written as a triangle mesh\n"
             "                 (mesh.dat, four triangles to a cell around its centre), whose fixed cells are no parameter\n";
    // The smallest and largest x of the polygon are searched for, as its vertices run around the
    // region and its first and last need not be the extremes.
    double ox0 = *std::min_element(g.poly_x.begin(), g.poly_x.end()), ox1 = *std::max_element(g.poly_x.begin(), g.poly_x.end());
    // The reason given for the depth follows the order of precedence used above, with one case
    // before it: when the region became deeper than the depth asked for and there are buried
    // electrodes, these decided, and neither the option nor the index is named.
    log << " Output region   from x " << fmt("%.4g", ox0) << " to " << fmt("%.4g", ox1) << " m, " << fmt("%.3g", g.depth)
        << " m deep ("
        << (g.num_buried > 0 && g.depth > depth
                ? "every electrode, with a margin of " +
                      (g.surface_line ? std::string() : fmt("%.3g", margins.beside) + " m beside the boreholes and ") +
                      fmt("%.3g", margins.below) + " m below the deepest"
                : grid_choice.depth > 0 ? "--depth"
                : doi.depth > 0         ? "--depth-from-doi"
                                        : "the largest median depth of investigation")
        << ")" << (g.water_rows > 0 ? " below the ground, from the water surface" : "") << "\n";
    if (doi.depth > 0)
      log << "                 the index of " << doi.file
          << (doi.triangles ? " (a triangle mesh of this grid, four triangles to a cell)" : "") << " stays at most 0.2 down to " << fmt("%.3g", doi.depth)
          << " m at x " << fmt("%.4g", doi.at_x) << " m, the deepest of " << doi.num_columns
          << " element columns under the electrodes"
          << (doi.at_table_end ? "; that is the bottom of the earlier output region: an earlier import with a larger "
                                 "--depth may see further"
                               : "")
          << "\n";
    // Both texts begin with a space and a bracket so that they can be appended as they are. Where
    // the reason is put inside another bracket further down, substr(2) cuts off those two
    // characters and the closing bracket serves for both.
    const std::string not_plane = g.num_buried > 0 || g.water_rows > 0 ? std::string(" (electrodes below the surface)")
                                                                      : std::string(" (the ground is not plane)");
    // The second figure was measured on the inverted field sections of the
    // guide (a grid split 2 x 2 changed their data by 0.54 and 0.57 %
    // with 5 and 6 cells per spacing); fewer cells were not checked so.
    // Electrodes in the water lie inside the grid as those in boreholes
    // do; a streamer 0.5 m under the surface of the lake of the guide gave
    // 1.6 and 0.8 % at 4 and 6 cells per spacing.
    const bool holes = g.num_buried > 0 || g.num_in_water > 0;
    // The error figure depends on the grid that was built, so it uses the grid's flag, while the
    // words "on" and "off" show the run's flag. When the two differ, the bracket at the end says
    // why the removal is not used.
    log << " Accuracy        about " << fmt("%.2g", expected_error_percent(g.refine, grid_choice.singular, holes))
        << " % at most on uniform ground"
        << (g.num_buried > 0 ? " (electrodes in boreholes, see the guide)"
            : holes          ? " (electrodes in the water, see the guide)"
            : !grid_choice.singular && g.refine >= 4 ? " (field sections: within 1 %, see the guide)" : "")
        << "; singularity removal " << (run.singular ? "on" : "off")
        << (!run.singular ? (plane ? "" : not_plane)
            : !plane ? " (unused by tovik: " + not_plane.substr(2)
            : run.forward ? ""
                          : " (unused by the inversion: every electrode lies between parameters)")
        << "\n";
    log << " Start model     " << fmt("%.4g", rho) << " ohm-m everywhere\n";
    // The commands with the programs' full paths, so that they work as
    // printed from any folder; only a written folder gets them.
    const std::string& bin = program_folder;
    // Kept out of the log, so import.log does not contain it. Folder and program paths are quoted
    // one by one: a folder named my run appears as cd 'my run', and the && signs between the
    // commands stay outside the quotes.
    std::string run_line = std::string(" Run             ") + (run.forward ? "forward" : "inverse") +
                           " mode; run it with: cd " + quoted_if_needed(folder) + " && " +
                           quoted_if_needed(bin + "/tovik") + " && " + quoted_if_needed(bin + "/tovik-plot") + "\n";
    std::vector<std::pair<std::string, std::string>> extra = {{"import_readings.dat", readings_table(data, x, z)}};
    // A forward run computes its own data and gets no chargeability file, even when the field file
    // holds IP. The closing line of the output and the report's chargeability line use the same
    // condition and must change along with it.
    if (ip.any && !run.forward) extra.push_back({"chargeability.dat", chargeability_file(data, ip_choice)});
    const bool outlines = g.water_rows > 0 || !grid_choice.regions.empty();
    if (outlines) extra.push_back({"regions.dat", region_outlines(g, grid_choice.regions)});
    // The log must be complete here, because its text is stored as import.log. All contents are
    // prepared before this call, so a failure in an earlier step has not touched the folder.
    write_run_folder(folder, g, data, run, rho, log.str(), extra, force);
    // Printed only once the write has returned without an exception, so the run command and the
    // list of files are not shown for a folder that was not made.
    out << log.str() << run_line << " Wrote " << folder << "/Tovik.in, " << (g.triangles ? "mesh.dat, " : "")
        << "protocol.dat, import_readings.dat"
              << (ip.any && !run.forward ? ", chargeability.dat" : "") << (outlines ? ", regions.dat" : "")
              << " and import.log\n";
    return 0;
  } catch (const ImportError& e) {
    // The log is filled from the report step on. A failure while reading or building the grid
    // therefore prints no report, while a failed write still shows what had been chosen.
    out << log.str();
    err << "tovik-import: " << e.what() << "\n";
    err << "tovik-import: nothing written\n";
    return 1;
  }
} catch (const BadOption& e) {
  // The locals of the body no longer exist in this handler, but the function's parameters do, so
  // err can be used and the collected report cannot.
  err << "tovik-import: " << e.what << "\n(tovik-import --help lists the options)\n";
  return 2;
}
