// Tovik: 2.5-D DC resistivity forward modelling and inversion.
// Runs in the current folder on Tovik.in, protocol.dat and (for
// triangular meshes) mesh.dat. The only arguments are --help and
// --version, which print and exit 0 without touching the folder; any other
// argument is an error that writes nothing (exit status 2), so that a
// mistyped command never leaves a Tovik.out or electrode files behind.
#include <cstdio>
#include <cstring>

#include "run/run_control.h"

static const char* const help_text =
    "Usage: tovik            (in a folder holding Tovik.in and protocol.dat)\n"
    "       tovik --help     this text\n"
    "       tovik --version  the version\n"
    "\n"
    "Tovik reads Tovik.in, protocol.dat and, for a triangular mesh, mesh.dat from the\n"
    "current folder and writes its results beside them: Tovik.out (the run log),\n"
    "electrodes.dat/.vtk, and forward_model.*, Tovik_forward.dat (forward mode) or\n"
    "f001_res.dat/.vtk, f001_err.dat, ... per dataset (inverse mode). The last console\n"
    "line is \" All ok\" (exit status 0) or \" FATAL error\" (exit status 1).\n"
    "OMP_NUM_THREADS sets the number of threads (default: all cores).\n"
    "\n"
    "A field file of the unified data format is turned into such a folder by\n"
    "tovik-import FIELD_FILE RUN_FOLDER; tovik-plot draws the results.\n"
    "The user's guide is docs/guide.md.\n";

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::fputs(help_text, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("tovik %s\n", tovik_version);
      return 0;
    }
    std::fprintf(stderr, "tovik: unexpected argument \"%s\": tovik takes no arguments and runs in the current folder "
                 "(tovik --help); nothing was written\n", argv[1]);
    return 2;
  }
  adopt_passive_wait_policy(argv);
  return run_tovik();
}
