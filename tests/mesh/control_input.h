// Test helper: feeds control-file text in memory to the readers through
// files.control and resets the program-wide records the mesh readers fill.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/run_files.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"
#include "support/test_support.h"

// The text is read in memory; the reader keeps reading it until the next
// call, so it is held here.
inline void open_control_text(const std::string& text) {
  static std::string held;
  close_input(files.control);
  held = text;
  ASSERT_TRUE(open_input_text(files.control, "control.in", held.data(), held.size()));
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
