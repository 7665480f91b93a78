// Runs of different folders in one process: one after the other, then
// side by side on two threads, each must write exactly the files it
// writes alone (the program run in a process of its own).
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "tovik/tovik.h"

namespace {

std::string example(const std::string& name) { return std::string(TOVIK_EXAMPLES) + "/" + name; }

void copy_example(const std::string& name, const RunFolder& to) {
  for (const char* f : {"Tovik.in", "protocol.dat", "mesh.dat", "chargeability.dat"}) {
    const std::string from = example(name) + "/" + f;
    if (FILE* probe = std::fopen(from.c_str(), "r")) {
      std::fclose(probe);
      to.copy_in(from, f);
    }
  }
}

// Every file of a folder; the run log without its clock readings.
std::map<std::string, std::string> folder_files(const RunFolder& folder) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(folder.path.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string text = folder.read(name);
    if (name == "Tovik.out") {
      std::string kept;
      for (const std::string& line : lines_of(text))
        if (line.find("time") == std::string::npos && line.find("seconds") == std::string::npos)
          kept += line + "\n";
      text = kept;
    }
    files[name] = text;
  }
  if (d) closedir(d);
  return files;
}

void expect_same_files(const RunFolder& got, const RunFolder& alone) {
  const auto expected = folder_files(alone), written = folder_files(got);
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [name, text] : expected) {
    auto it = written.find(name);
    if (it == written.end()) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    EXPECT_TRUE(it->second == text) << name << " differs";
  }
}

TEST(RunsInOneProcess, OneAfterTheOtherThenSideBySideWriteWhatEachWritesAlone) {
  // An inversion with a sensitivity map and a forward run with singularity
  // removal: different meshes, modes and outputs.
  const char* names[2] = {"inversion_line", "triangle_borehole"};
  RunFolder alone[2];
  for (int i = 0; i < 2; ++i) {
    copy_example(names[i], alone[i]);
    ASSERT_EQ(run_tovik_in(alone[i]).exit_status, 0) << names[i];
  }
  // One after the other.
  RunFolder in_turn[2];
  for (int i = 0; i < 2; ++i) {
    copy_example(names[i], in_turn[i]);
    EXPECT_EQ(tovik::run_folder(in_turn[i].path, 1).exit_status, 0) << names[i];
    expect_same_files(in_turn[i], alone[i]);
  }
  // Side by side.
  RunFolder beside[2];
  int status[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) copy_example(names[i], beside[i]);
  std::thread other([&] { status[1] = tovik::run_folder(beside[1].path, 1).exit_status; });
  status[0] = tovik::run_folder(beside[0].path, 1).exit_status;
  other.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(status[i], 0);
    expect_same_files(beside[i], alone[i]);
  }
}

}  // namespace
