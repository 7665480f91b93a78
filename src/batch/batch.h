// tovik-batch: a long time-lapse protocol.dat split into chunks of whole
// datasets, the chunks run side by side (GNU parallel or a Slurm job
// array), and their results gathered back under the names one run gives.
//
// Layout of a batch folder DIR (made by split, never by hand):
//   DIR/manifest.txt        which global datasets each chunk holds (below)
//   DIR/chunk001/ ...       one run folder per chunk: Tovik.in, mesh.dat and
//                           start files copied, protocol.dat = the chunk's
//                           lines of the run folder's protocol.dat, verbatim,
//                           and chargeability.dat (where the run folder has
//                           one) its error model and its datasets' blocks
//   DIR/chunk001/console.txt, exit_status   written by `chunk` per run
//
// Numbering: datasets are 1-based. A chunk's program run numbers its
// datasets from 1 (local); global number = chunk.first + local - 1.
// Dataset files are independent of their neighbours (every dataset starts
// from the same start model and carries its own background readings), so a
// chunk's files equal one run's byte for byte once renamed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace batch {

// One dataset of protocol.dat: its count record and where it lies.
struct DatasetEntry {
  int global = 0;     // 1-based dataset number in the whole file
  int chunk = 0;      // 0-based chunk index
  int local = 0;      // 1-based number inside its chunk
  int readings = 0;   // the count record (negative: an empty dataset)
  int line = 0;       // 1-based line of its count record in protocol.dat
};

struct ChunkEntry {
  std::string name;   // "chunk001"
  int first = 0;      // first and last global dataset number
  int last = 0;
  int first_line = 0; // 1-based lines of protocol.dat it holds
  int last_line = 0;
};

struct Manifest {
  std::string run_folder;          // absolute path of the split run folder
  std::uint64_t protocol_hash = 0; // FNV-1a of protocol.dat at split time
  std::uint64_t protocol_size = 0; // bytes
  std::vector<ChunkEntry> chunks;
  std::vector<DatasetEntry> datasets;  // in global order
};

// Reads DIR/manifest.txt; on failure returns false with the reason in `error`.
bool read_manifest(const std::string& dir, Manifest& m, std::string& error);
// "" when the records of a manifest fit together (chunks named chunk +
// digits, consecutive datasets and lines from 1, every dataset in its
// chunk at its place), else what does not; read_manifest refuses such a
// manifest.
std::string manifest_inconsistency(const Manifest& m);
// Writes DIR/manifest.txt (write, then rename into place).
bool write_manifest(const std::string& dir, const Manifest& m, std::string& error);

// chargeability.dat cut as protocol.dat is: `head` is its lines up to and
// including the error-model record, `blocks[k]` the lines of dataset k + 1
// (its count record and readings), verbatim. False, with the reason in
// `error`, where one run would stop (the file ends before a dataset, a
// count differs from protocol.dat's) or where a record is not on one line.
struct ChargeabilityParts {
  std::string head;
  std::vector<std::string> blocks;
};
bool cut_chargeability(const std::string& text, const std::vector<DatasetEntry>& datasets,
                       ChargeabilityParts& parts, std::string& error);
// A chunk's chargeability.dat: the head and the blocks of its datasets.
std::string chunk_chargeability(const ChargeabilityParts& parts, const ChunkEntry& c);

// The file-name prefix one run gives dataset n: f001 .. f999, then f1000.
std::string dataset_prefix(int n);

// A result file name of a run: "f", the dataset digits, then an optional
// "." and iteration digits, "_", letters, and ".dat" or ".vtk"
// (f001_res.dat, f027.003_res.dat, f1000_err.dat). Gives the digits of the
// dataset and the rest of the name after them.
bool parse_result_name(const std::string& name, std::string& digits, std::string& rest);

// The lines of a text, each with its line end (the last one without, when
// the text does not end in one): the units split cuts protocol.dat into.
std::vector<std::string> split_lines(const std::string& text);

// "dataset 5" or "datasets 1-5", for messages.
std::string datasets_text(int first, int last);

// Whole-file helpers, through the shared input screening: only regular
// files of at most 2 GiB are read (a FIFO or a device is refused at once).
// read_file returns false when the file cannot be read; the second form
// gives the reason, a sentence starting with the path, and with `text`
// also refuses a file holding a NUL byte.
bool read_file(const std::string& path, std::string& out);
bool read_file(const std::string& path, std::string& out, std::string& why, bool text);
// Writes `content` to a new temporary file beside `path` (created
// exclusively, never through a link), then renames it over `path`: a
// reader sees the old file or the whole new one, never a part. On failure
// *why (when given) names the cause.
bool write_file_replacing(const std::string& path, const std::string& content,
                          std::string* why = nullptr);
std::uint64_t fnv1a(const std::string& bytes);
std::string absolute_path(const std::string& path);
// Process id of a tovik run holding the run lock (Tovik.lock) of a folder,
// or 0 when none does.
long run_in_progress(const std::string& folder);
// Cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// A run that read datasets but skipped every one (no reading accepted)
// ends after the end of data with this FATAL line and exit status 1. For
// a chunk that is no failure: one run of the whole file skips the same
// datasets and goes on with the next. True when `text` (a chunk's console
// or run log) ends so.
extern const char* const no_results_text;
bool skipped_every_dataset(const std::string& text);

// The subcommands; each returns the process exit status
// (0 done, 1 failed or partial, 2 bad arguments).
int split_command(const std::vector<std::string>& args);
int chunk_command(const std::vector<std::string>& args);
int run_command(const std::vector<std::string>& args);
int slurm_command(const std::vector<std::string>& args);
int gather_command(const std::vector<std::string>& args);

// Path of this program (for commands that call it again on other machines)
// and of the tovik program beside it (or $TOVIK when set).
std::string self_path();
std::string tovik_path();

}  // namespace batch
