// The tovik-import command as a function, for the executable and for any
// program that links the importer (the Python module runs it so).
#pragma once
#include <ostream>
#include <string>
#include <vector>

// Runs `tovik-import` with `args` (the command line without the program's
// name: FIELD_FILE RUN_FOLDER and options). The report goes to `out`, the
// reason of a failure or of a wrong option to `err`, exactly as the command
// prints them. `program_folder` is the folder of the tovik programs, named
// in the printed command that runs the new folder. Returns the exit status:
// 0 written, 1 the import failed (nothing written), 2 a wrong option
// (nothing read). Safe beside other imports and runs in the same process:
// the records that hold the grid for its geometric factors are the import's
// own.
int run_import_command(const std::vector<std::string>& args, const std::string& program_folder, std::ostream& out,
                       std::ostream& err);
