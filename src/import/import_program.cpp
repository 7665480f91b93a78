// tovik-import's entry: the command itself is run_import_command.
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "import_entry.h"

namespace {

// The folder of this program, so that the printed commands run as printed
// wherever the programs were built.
std::string program_folder(const char* argv0) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, (size_t)n) : std::string(argv0);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run_import_command(args, program_folder(argv[0]), std::cout, std::cerr);
}
