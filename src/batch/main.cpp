// tovik-batch: many time-lapse datasets of one run folder, run as chunks
// side by side and gathered back as one run would have written them.
//   1. the subcommand and its arguments;
//   2. the subcommand (split, run, slurm, chunk, gather).
// Exit status: 0 done, 1 refused, failed or partial, 2 bad arguments.
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"
#include "common/input_screen.h"

namespace {

// Printed whole, to standard error when no command is given and to standard output when help is
// asked for. The option parsers in run.cpp print only a one-line error that points to --help, so
// an option added or changed there needs its lines here too.
const char* usage =
    "Usage: tovik-batch COMMAND [options] DIR      (run in the run folder, the one holding Tovik.in)\n"
    "\n"
    "Runs the datasets of a long time-lapse protocol.dat as chunks side by side, on this\n"
    "machine, over ssh or on a Slurm cluster, and gathers the results back as one run\n"
    "of the whole protocol.dat writes them.\n"
    "\n"
    "Commands:\n"
    "  split N DIR        cut protocol.dat into N chunks of consecutive whole datasets, each\n"
    "                     a run folder DIR/chunk001, ... with Tovik.in, mesh.dat and start\n"
    "                     files copied, and DIR/manifest.txt listing the global dataset\n"
    "                     numbers of every chunk. DIR must be new or empty.\n"
    "  run [options] DIR  run the chunks with GNU parallel; chunks that already ended All ok\n"
    "                     are left alone. Each chunk gets OMP_NUM_THREADS = cores / jobs,\n"
    "                     unless OMP_NUM_THREADS is set.\n"
    "      -j, --jobs N         chunks at a time (default: chunks or cores, the fewer)\n"
    "      -S, --sshlogin LOGIN run on other machines too (passed to parallel; ':' is this\n"
    "                           one); DIR and this program must be at the same paths there\n"
    "      --sshloginfile FILE  machines listed in a file (passed to parallel)\n"
    "      --all                run every chunk again\n"
    "      -- OPTIONS           further options passed to parallel as they are\n"
    "  slurm [options] DIR  print a Slurm job-array script: one task per chunk, threads from\n"
    "                     SLURM_CPUS_PER_TASK, safe to requeue. Submit it with sbatch.\n"
    "      -c, --cpus-per-task N  cores per task (#SBATCH --cpus-per-task)\n"
    "      --max-running M        at most M tasks at once (--array=1-N%M)\n"
    "      --sbatch 'OPTION'      one more #SBATCH line, e.g. --sbatch '--time=02:00:00'\n"
    "      --write FILE           write the script to FILE (never overwritten) instead\n"
    "  gather [--force] DIR  copy every finished chunk's results here under their global\n"
    "                     names (f001 ... f999, f1000, ...), byte-identical to one run, and\n"
    "                     join the chunks' Tovik.out in dataset order. Chunks missing or\n"
    "                     ended in FATAL are named with their last message, and the exit\n"
    "                     status is 1. Files here that differ are not replaced unless --force.\n"
    "  chunk DIR NAME     run one chunk (what run and the Slurm tasks call): clears the\n"
    "                     chunk's earlier outputs, runs tovik there, records console.txt and\n"
    "                     exit_status.\n"
    "\n"
    "The tovik program is the one beside tovik-batch, or $TOVIK. Example:\n"
    "  tovik-batch split 8 batch && tovik-batch run batch && tovik-batch gather batch\n";

}  // namespace

// Splits the command line into a command word and its arguments, answers help requests, then
// passes the arguments to one batch function whose return value becomes the exit status.
int main(int argc, char** argv) {
  screen::ignore_file_size_signal();
  // 1. The subcommand.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Must come before args[0] and args.begin() + 1 below, which are undefined on an empty vector.
  if (args.empty()) {
    std::cerr << usage;
    return 2;
  }
  const std::string cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // The bare word "help" counts only in first place; in "gather help" it is an ordinary argument.
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::cout << usage;
    return 0;
  }
  // Runs before the command is looked up, so even an unknown command followed by --help prints the
  // text and ends with 0.
  for (const std::string& a : rest)
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    }

  // 2. Its work.
  try {
    if (cmd == "split") return batch::split_command(rest);
    // Comes back into this program: GNU parallel starts "chunk --threads T DIR NAME" for each
    // chunk. With 8 usable cores, -j 3 and OMP_NUM_THREADS unset, T is 8 / 3 = 2.
    if (cmd == "run") return batch::run_command(rest);
    // The script turns a task number into a chunk name, with as many digits as the first chunk's
    // name: chunk001 has 3, so task 7 runs chunk007.
    if (cmd == "slurm") return batch::slurm_command(rest);
    if (cmd == "gather") return batch::gather_command(rest);
    // A tovik run killed by signal 9 leaves 137 in exit_status, while this returns 1.
    if (cmd == "chunk") return batch::chunk_command(rest);
  } catch (const std::exception& e) {
    // The message goes to standard error, as standard output may be the job script.
    std::cerr << "tovik-batch " << cmd << ": " << e.what() << "\n";
    return 1;
  }
  // Reached only when no name matched exactly; "Run" ends here.
  std::cerr << "tovik-batch: unknown command \"" << cmd << "\" (tovik-batch --help)\n";
  return 2;
}
