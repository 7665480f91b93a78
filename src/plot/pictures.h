// The pictures of tovik-plot, each returned as a complete SVG document:
// a section (cells coloured by a per-cell value, colour bar, axes in metres,
// electrodes), the data fit of one dataset and its misfit history.
#pragma once
#include <string>
#include <vector>

#include "result_files.h"

struct PictureOptions {
  double width = 1000;       // picture width in px
  double height = 0;         // picture height in px; 0: from the content
  double exaggeration = 1;   // vertical exaggeration of sections; 1 = true aspect ratio
  bool linear = false;       // linear colour scale for resistivity, sensitivity, resolution
  bool has_range = false;    // fixed resistivity colour range, in ohm-m
  double range_lo = 0, range_hi = 0;
  double change_limit = 0;   // > 0: percentage-change colour range is -limit..+limit
  double coverage = 1e-3;    // sections fade where sensitivity / its largest value is below this; 0 = never
  bool raw_readings = false; // also draw the readings of an import (import_readings.dat) after tovik has run
};

enum class SectionKind { resistivity, sensitivity, resolution, percent_change, qualitative, chargeability, doi_index };

struct SectionPicture {
  const SectionGrid* grid = nullptr;
  std::vector<double> values;       // one per cell: ohm-m, sensitivity, resolution, % or image value; NaN = unknown
  SectionKind kind = SectionKind::resistivity;
  std::vector<Electrode> electrodes;
  std::string title, subtitle;
  std::vector<bool> faded;          // per cell: veiled as poorly covered (empty: none)
  std::string fade_note;            // says what the veil means, with its threshold
  std::vector<RegionOutline> regions;  // outlined and labelled over the cells (water, known regions)
};

// One reading of a pseudosection: drawn at x (m, the mean x of its
// electrodes) and its median depth of investigation (m, positive down).
struct PseudoPoint {
  double x, depth;
  double observed, calculated;  // apparent resistivity, ohm-m, or chargeability, mV/V (NaN when absent)
  double misfit;                // normalised error (NaN when absent)
};

// Pseudosections: with `observed`, three panels (observed and calculated
// apparent resistivity on one colour scale, and the normalised misfit);
// without, one panel of calculated apparent resistivity (a forward run).
// With `chargeability` the values are apparent chargeabilities in mV/V on
// a linear scale. Throws FileError when no point can be placed.
std::string draw_pseudosection(const std::vector<PseudoPoint>& points, bool observed, const std::string& title,
                               const std::string& subtitle, const std::string& note, const PictureOptions& options,
                               bool chargeability = false);

// Throws FileError when the grid has no cell or no extent.
std::string draw_section(const SectionPicture& picture, const PictureOptions& options);
std::string draw_fit(const std::vector<FitRow>& rows, const std::string& title, const std::string& subtitle,
                     const PictureOptions& options);
// Needs at least one iteration.
std::string draw_misfit(const DatasetLog& dataset, const std::string& title, const std::string& subtitle,
                        const PictureOptions& options);
