// The import command as a function in one process: every import holds the
// grid it computes geometric factors on, so two imports at once give what
// each gives alone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "import_entry.h"
#include "import_helpers.h"

namespace {

struct Imported {
  int status = -1;
  std::string report, errors, control, protocol, readings;
};

// Imports `field` into `folder` in this process; the folder's files are
// read back with the folder's own name taken out of the report.
Imported import_here(const std::string& field, const std::string& folder, const std::vector<std::string>& options) {
  std::vector<std::string> args = {field, folder};
  args.insert(args.end(), options.begin(), options.end());
  std::ostringstream out, err;
  Imported r;
  r.status = run_import_command(args, "/bin", out, err);
  r.report = out.str();
  for (size_t at; (at = r.report.find(folder)) != std::string::npos;) r.report.replace(at, folder.size(), "RUN");
  r.errors = err.str();
  auto read = [&](const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  r.control = read("Tovik.in");
  r.protocol = read("protocol.dat");
  r.readings = read("import_readings.dat");
  return r;
}

void expect_same(const Imported& alone, const Imported& beside, const std::string& what) {
  EXPECT_EQ(beside.status, alone.status) << what;
  EXPECT_EQ(beside.report, alone.report) << what;
  EXPECT_EQ(beside.errors, alone.errors) << what;
  EXPECT_EQ(beside.control, alone.control) << what;
  EXPECT_EQ(beside.protocol, alone.protocol) << what;
  EXPECT_EQ(beside.readings, alone.readings) << what;
}

TEST(ImportCommand, TwoImportsSideBySideGiveWhatEachGivesAlone) {
  // A lake line on sloping ground and a crosshole panel: different grids,
  // electrode tables and ground surfaces, so geometric factors taken from
  // the other import's grid would change protocol.dat.
  const std::string lake = fixture("import/lake.data"), crosshole = fixture("import/crosshole.data");
  const std::vector<std::string> forward = {"--forward"};
  RunFolder dir;
  const Imported lake_alone = import_here(lake, dir.path + "/lake", forward);
  const Imported crosshole_alone = import_here(crosshole, dir.path + "/crosshole", {});
  ASSERT_EQ(lake_alone.status, 0) << lake_alone.errors;
  ASSERT_EQ(crosshole_alone.status, 0) << crosshole_alone.errors;
  ASSERT_FALSE(lake_alone.protocol.empty());
  ASSERT_NE(lake_alone.protocol, crosshole_alone.protocol);

  for (int round = 1; round <= 3; ++round) {
    const std::string n = std::to_string(round);
    Imported lake_beside, crosshole_beside;
    std::thread a([&] { lake_beside = import_here(lake, dir.path + "/lake" + n, forward); });
    std::thread b([&] { crosshole_beside = import_here(crosshole, dir.path + "/crosshole" + n, {}); });
    a.join();
    b.join();
    expect_same(lake_alone, lake_beside, "lake line, round " + n);
    expect_same(crosshole_alone, crosshole_beside, "crosshole panel, round " + n);
  }
}

}  // namespace
