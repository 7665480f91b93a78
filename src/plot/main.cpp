// tovik-plot: quick-look SVG pictures of the results of a Tovik run.
//   1. read the options;
//   2. find, read and draw the results of the folder (plot_folder).
// Exit status: 0 all drawn, 1 damaged files or no results, 2 bad options.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "common/input_screen.h"
#include "plot_folder.h"

namespace {

// Printed as it stands by --help. The defaults and limits quoted here are plain text, not taken
// from the parser in main, so a change to an option's range or default has to be made in both
// places.
const char* usage =
    "Usage: tovik-plot [options] [folder]\n"
    "\n"
    "Draws the results of a Tovik run as SVG pictures, written beside the results\n"
    "in the folder (default: the current folder). Open them in any web browser.\n"
    "\n"
    "Pictures:\n"
    "  forward_model.svg   the model of a forward run\n"
    "  f001_res.svg        final resistivity model of dataset 1 (f002_... for dataset 2, ...)\n"
    "  f001_sen.svg        its sensitivity, f001_rad.svg its resolution (when computed)\n"
    "  f001_diffres.svg    percentage change from the start model (difference inversion)\n"
    "  f001_doi.svg        depth-of-investigation index, 0 to 1 (res_calc 3)\n"
    "  f001_fit.svg        observed against calculated data, and normalised errors\n"
    "  f001_misfit.svg     misfit and smoothing parameter of every iteration (from Tovik.out)\n"
    "  f001_pseudo.svg     pseudosections of observed and calculated data and of the misfit\n"
    "  forward_pseudo.svg  pseudosection of the apparent resistivities of a forward run\n"
    "  forward_ippseudo.svg  the same of its apparent chargeabilities (Tovik_forward_ip.dat)\n"
    "  f001_ip.svg         chargeability section (mV/V, linear), when the run had chargeability.dat\n"
    "  f001_ippseudo.svg   pseudosections of observed and calculated apparent chargeability\n"
    "  f001.003_res.svg    model after iteration 3 (with --iterations)\n"
    "In a folder that tovik-import made, before tovik has run there (or with --raw):\n"
    "  raw_pseudo.svg      the readings kept, one pseudosection per array family, and\n"
    "                      the readings the importer dropped, by cause\n"
    "  raw_crosshole.svg   readings with electrodes in boreholes: apparent resistivity\n"
    "                      by reading number, and by the elevations of the centres of\n"
    "                      their current and potential pairs\n"
    "\n"
    "Options:\n"
    "  --range MIN MAX     colour range of resistivity sections in ohm-m\n"
    "                      (default: the range of the model drawn)\n"
    "  --change-range P    colour range of the percentage change, -P to +P %\n"
    "                      (default: the largest change; 0 is always the centre)\n"
    "  --log               log10 colour scale for resistivity, sensitivity and\n"
    "                      resolution (the default)\n"
    "  --linear            linear colour scale instead\n"
    "  --size W[xH]        picture size in pixels: width W (default 1000), and\n"
    "                      height H (default: from the section's aspect ratio)\n"
    "  --exaggeration F    vertical exaggeration of sections (default 1: true scale)\n"
    "  --coverage T        fade the model where its sensitivity (f001_sen.dat) is below T\n"
    "                      times the largest (default 0.001; 0: no fading)\n"
    "  --iterations        also draw the model after every iteration\n"
    "  --raw               also draw the readings of the import (import_readings.dat)\n"
    "                      after tovik has run\n"
    "  --help              show this text\n";

// Accepts s only when strtod consumes all of it and the result is finite: "1e3" gives 1000, while
// "12px" stops at the p and fails. "inf", "nan" and an overflowing "1e999" do parse, but isfinite
// turns them down. v may be overwritten even when the result is false.
bool to_number(const std::string& s, double& v) {
  // strtod on an empty string stops at its terminator with the value 0, so without this test a
  // missing operand would pass as a valid zero.
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

// Returns exit status 2, so that main can report and leave in one return statement.
int bad_option(const std::string& what) {
  std::cerr << "tovik-plot: " << what << " (tovik-plot --help lists the options)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  screen::ignore_file_size_signal();
  try {
    // 1. options
    PictureOptions options;
    bool with_iterations = false;
    std::string folder = ".";
    // Kept apart from folder because "." can also be given explicitly; comparing with the default
    // would let a second folder through.
    bool have_folder = false;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // The k-th argument after the current one, or an empty string past the end. to_number
      // refuses the empty string, so "--range 10" as the last words ends in that option's own
      // message. It does not move i; each branch skips the operands it used.
      auto value = [&](int k) -> std::string { return i + k < argc ? argv[i + k] : ""; };
      // Acts as soon as it is reached: a bad option before it still ends with status 2, and
      // whatever follows it is not looked at.
      if (a == "--help" || a == "-h") {
        std::cout << usage;
        return 0;
      } else if (a == "--range") {
        // Only the order of the limits is tested here. Whether MIN must be above 0 depends on the
        // scale, which a later argument may still change.
        if (!to_number(value(1), options.range_lo) || !to_number(value(2), options.range_hi) ||
            !(options.range_lo < options.range_hi))
          return bad_option("--range needs two numbers MIN MAX with MIN < MAX, in ohm-m");
        options.has_range = true;
        i += 2;
      } else if (a == "--change-range") {
        if (!to_number(value(1), options.change_limit) || !(options.change_limit > 0))
          return bad_option("--change-range needs a percentage above 0");
        i += 1;
      } else if (a == "--log") {
        options.linear = false;
      } else if (a == "--linear") {
        options.linear = true;
      } else if (a == "--size") {
        // "800x600" splits at index 3 into 800 and 600. "800" alone has no x, so h stays 0, which
        // stands for a height taken from the aspect ratio. "800x" fails, its height being empty.
        std::string s = value(1);
        size_t x = s.find('x');
        double w = 0, h = 0;
        bool ok = to_number(s.substr(0, x), w) && (x == std::string::npos || to_number(s.substr(x + 1), h));
        if (!ok || w < 400 || w > 20000 || (x != std::string::npos && (h < 300 || h > 20000)))
          return bad_option("--size needs a width of 400 to 20000 pixels, optionally xHEIGHT of 300 to 20000");
        // Rounding follows the range test, so 399.6 is refused although it would round to 400.
        options.width = std::round(w);
        options.height = std::round(h);
        i += 1;
      } else if (a == "--exaggeration") {
        if (!to_number(value(1), options.exaggeration) || !(options.exaggeration > 0) || options.exaggeration > 100)
          return bad_option("--exaggeration needs a factor above 0 and at most 100");
        i += 1;
      } else if (a == "--coverage") {
        if (!to_number(value(1), options.coverage) || !(options.coverage >= 0) || !(options.coverage < 1))
          return bad_option("--coverage needs a fraction from 0 (no fading) to below 1");
        i += 1;
      } else if (a == "--iterations") {
        with_iterations = true;
      } else if (a == "--raw") {
        options.raw_readings = true;
      } else if (!a.empty() && a[0] == '-') {
        // Tested before the folder branch so that a mistyped option is not taken for a folder; a
        // folder whose name starts with a dash can be given as ./-name.
        return bad_option("unknown option " + a);
      } else if (have_folder) {
        return bad_option("only one folder can be given");
      } else {
        folder = a;
        have_folder = true;
      }
    }
    // Waits until all arguments are read, since --linear may come after --range: "--range 0 100
    // --linear" is accepted, but the same limits on a log scale are not, as 0 has no logarithm.
    if (options.has_range && !options.linear && !(options.range_lo > 0))
      return bad_option("--range needs MIN above 0 on a log scale (add --linear for a linear one)");
    // 2. the pictures
    return plot_folder(folder, options, with_iterations, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "tovik-plot: " << e.what() << "\n";
    return 1;
  }
}
