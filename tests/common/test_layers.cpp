// The layering of src/: tools/check_layers.py on the program's own sources
// (no upward include, no include cycle) and on a small tree that breaks
// every rule once, so the check itself is seen to fail.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

static std::string check_layers(const std::string& root, int& status) {
  return run_command("python3 '" TOVIK_SOURCE_ROOT "/tools/check_layers.py' '" + root + "' 2>&1",
                     &status);
}

TEST(Layering, ProgramIncludesOnlyLowerLayersAndHasNoCycle) {
  int status = -1;
  std::string out = check_layers(TOVIK_SOURCE_ROOT, status);
  EXPECT_EQ(status, 0) << out;
}

TEST(Layering, CheckReportsUpwardIncludesCyclesAndMissingHeaders) {
  RunFolder dir;
  run_command("mkdir -p '" + dir.path + "/src/low' '" + dir.path + "/src/high' '" + dir.path +
              "/src/tool'");
  dir.write("CMakeLists.txt", "set(TOVIK_LAYERS low high)\n");
  dir.write("src/low/a.h", "#pragma once\n#include \"high/b.h\"\n");
  dir.write("src/low/fine.h", "#pragma once\n");
  dir.write("src/low/d.cpp", "#include \"low/missing.h\"\n#include \"tool/t.h\"\n");
  dir.write("src/high/b.h", "#pragma once\n#include \"high/c.h\"\n#include \"low/fine.h\"\n");
  dir.write("src/high/c.h", "#pragma once\n#include \"high/b.h\"\n");
  dir.write("src/tool/t.h", "#pragma once\n#include \"high/b.h\"\n");
  int status = -1;
  std::string out = check_layers(dir.path, status);
  EXPECT_EQ(status, 1) << out;
  const char* expected[] = {
      "low/a.h: layer low includes high/b.h of the higher layer high",
      "low/d.cpp: includes low/missing.h, which does not exist",
      "low/d.cpp: layer low includes the tool header tool/t.h",
      "include cycle: high/b.h -> high/c.h -> high/b.h",
      "folders high and low include each other",
  };
  for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
  // A tool may include the layers; a lower layer's header is fine.
  EXPECT_EQ(out.find("tool/t.h: "), std::string::npos) << out;
  EXPECT_EQ(out.find("high/b.h: "), std::string::npos) << out;
}
