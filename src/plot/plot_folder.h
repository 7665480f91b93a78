// The work of one tovik-plot call: find the results in a folder, read them
// and write one SVG picture per result beside them.
#pragma once
#include <ostream>
#include <string>

#include "pictures.h"

// Writes " wrote <path>" for every picture to `out` and one
// "tovik-plot: <file>: <what is wrong>" line per problem to `err`.
// Returns the exit status: 0 when every result found was drawn, 1 when a
// file was damaged or unwritable, or when the folder holds no results.
int plot_folder(const std::string& folder, const PictureOptions& options, bool with_iterations, std::ostream& out,
                std::ostream& err);
