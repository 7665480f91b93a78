// The readings of an import folder before tovik has run: the reader of
// import_readings.dat (every reading of the field file, kept or dropped,
// with its electrode positions), the array family of each reading and its
// place in a pseudosection, and the pictures drawn from them.
//
// Positions are x in m along the line and z elevation in m (positive
// upwards), as the importer writes them. Electrode numbers are 1-based;
// 0 is the remote electrode (its position in the file is a placeholder).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "pictures.h"

// One line of import_readings.dat.
struct RawReading {
  int number = 0;              // reading number in the field file, 1-based
  int electrode[4] = {};       // A B M N; 0 = remote
  double x[4] = {}, z[4] = {}; // m; NaN for a remote electrode
  double resistance = 0;       // ohm; NaN when the file gives none that is finite
  double rhoa = 0;             // ohm-m by the program's geometric factor; 0 = none; NaN = not finite
  bool kept = false;
  std::string cause;           // "kept", or why the importer dropped the reading
  int line = 0;                // line of import_readings.dat (1-based)
  bool finite_positions = true;  // every position of a present electrode is a finite number
};

// Reads the file; throws FileError naming the line and what it expected.
// Asterisks, "nan" or "inf" in a value field are not an error: the value
// is NaN and the reading is left out of the pictures with a count.
std::vector<RawReading> read_import_readings(const std::string& path);

// Families of four-electrode arrays, in the order the panels are drawn.
// `borehole`: an electrode lies in a borehole (drawn in its own picture);
// `none`: the reading has no place (fewer than one current and one
// potential electrode, or electrodes at one place).
enum class ArrayFamily { wenner, schlumberger, dipole_dipole, pole_dipole, pole_pole, other, borehole, none };
const char* family_label(ArrayFamily family);

// Family of a surface reading from the positions of its electrodes along
// the line (m; NaN for a remote electrode). The family does not change when
// the current and the potential pair swap roles (reciprocity), nor when the
// electrodes of a pair swap.
//   one current and one potential electrode: pole-pole;
//   one pair complete and the other a pole: pole-dipole (dipole-pole too);
//   the two pairs apart (no electrode of one between those of the other):
//   dipole-dipole, whatever the separation;
//   one pair inside the other and both centred on one point: Wenner when
//   the four are equally spaced, else Schlumberger;
//   anything else (off-centre nested pairs, interleaved pairs): other.
// Spacings count as equal within 5 % of the shortest distance between two
// electrodes of the reading.
ArrayFamily surface_family(double s_a, double s_b, double s_m, double s_n);

// Where each reading is drawn and in which family.
struct PlacedReading {
  ArrayFamily family = ArrayFamily::none;
  double x = 0;       // m: mean x of the electrodes present
  double depth = 0;   // m below the surface: median depth of investigation (surface readings)
  double z_current = 0, z_potential = 0;  // m: elevation of the centre of the current pair and of the
                                          // potential pair (of the one electrode of a pole)
  bool pairs_across = false;  // borehole reading whose current or potential pair spans two boreholes
};

// The electrodes of the readings kept (of all readings when none is kept)
// make the survey's lines and boreholes; an electrode only dropped
// readings use lies on the surface line. Electrodes in boreholes:
// electrodes whose x differ by less than 0.1 % of
// the x extent of all electrodes stand in one vertical column; a column of
// two or more electrodes at different elevations is a borehole. Its top
// electrode still counts as on the surface line when electrodes alone at
// their x (the surface line) exist and it lies less than half its gap to the
// next electrode down below the surface line there (linear between the
// surface electrodes, level beyond them). Surface readings are placed with
// the distance along the surface line (through the surface electrodes in
// order of x), so that slopes do not shorten the spacings.
std::vector<PlacedReading> place_readings(const std::vector<RawReading>& readings);

// The pictures of the readings, as (file name, SVG) pairs:
//   raw_pseudo.svg     surface readings: one pseudosection panel per array
//                      family of the readings kept (one colour scale of
//                      apparent resistivity), and a panel of the dropped
//                      readings coloured by cause;
//   raw_crosshole.svg  readings with an electrode in a borehole: apparent
//                      resistivity by reading number (kept and dropped), and
//                      the readings kept by the elevation of the centre of
//                      their current pair across and of their potential pair
//                      down (a crosshole pseudosection), the readings with a
//                      pair across two boreholes in a panel of their own.
// A picture is left out when it would hold no reading. `notes` says what
// could not be drawn and why.
struct RawPictures {
  std::vector<std::pair<std::string, std::string>> svgs;
  std::vector<std::string> notes;
};
RawPictures draw_raw_readings(const std::vector<RawReading>& readings, const std::string& title,
                              const std::string& source, const PictureOptions& options);
