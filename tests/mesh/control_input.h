// Test helper: feeds control-file text to the readers through files.control
// and resets the program-wide records the mesh readers fill.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/run_files.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"
#include "support/test_support.h"

inline void open_control_text(const RunFolder& dir, const std::string& text) {
  dir.write("control.in", text);
  close_input(files.control);
  ASSERT_TRUE(open_input(files.control, (dir.path + "/control.in").c_str()));
}

inline void clear_mesh_state() {
  std::memset(&mesh, 0, sizeof mesh);
  std::memset(&models, 0, sizeof models);
  std::memset(&settings, 0, sizeof settings);
}

// The next integer of the control file, to show where a reader stopped.
inline int next_control_int() {
  int v = -999;
  begin_record(files.control, "test");
  read_int(files.control, v, "next value");
  return v;
}
