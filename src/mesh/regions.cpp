// Start model and parameterisation.
//
// Start values: num_regions records "elem1 elem2 resistivity" (ohm-m; later
// regions overwrite earlier ones), or, with num_regions 0, a file named on
// the next line (first 15 characters, trailing blanks dropped) holding one
// line "a b resistivity" per element in element order. log_cond = -ln(rho);
// elements no region covers keep 0 (1 ohm-m).
//
// Parameters (inverse mode). Grid: patches of element columns and rows,
// uniform (patch_x by patch_y elements) or explicit (npxstart and widths
// xpatch(1..npx), npystart and heights ypatch(1..npy)); element (c, r) of
// x patch i and y patch j is parameter (i-1)*npy + j, so p and p+1 are
// vertical and p and p+npy horizontal neighbours. Triangles: the parameter
// column of mesh.dat; num_params is its largest value. start_model(p) is the
// log_cond of parameter p's elements, or their mean when they differ.
//
// Limits: npx <= mnumnp_x, npy <= mnumnp_y (the patch arrays), num_params
// <= mnum_params. Sums and products are formed in 64 bits.
#include <cmath>
#include <cstring>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"

// Resistivities a model may start from, in ohm-m: from metallic ore to dry
// rock and ice, with room to spare. Beyond them the conductivities of the
// system matrix overflow or vanish and the forward solution is no number.
constexpr double min_resistivity = 1e-8;
constexpr double max_resistivity = 1e12;

static bool physical_resistivity(double rho) {
  return rho >= min_resistivity && rho <= max_resistivity;
}

static const char range_text[] = " must lie between 1.0E-08 and 1.0E+12 ohm-m";

static void read_start_file(RunFiles& files, Mesh& mesh) {
  char name[16];
  read_text_line(files.control, name, 15, "the start-resistivity file name");
  Text t;
  text_clear(t);
  text_add(t, "  Reading start resistivity from ");
  log_then_console(files, text_add(t, name).s);

  char trimmed[16];
  std::memcpy(trimmed, name, sizeof trimmed);
  for (int k = 14; k >= 0 && trimmed[k] == ' '; --k) trimmed[k] = '\0';
  InputFile& start_file = files.start_file;
  if (!open_run_input(files, start_file, trimmed)) {
    report_refused_input(files, start_file);
    text_clear(t);
    text_add(t, " FATAL: cannot open the start-resistivity file \"");
    text_add(t, name);
    text_add(t, "\" (the first 15 characters of its line in Tovik.in)");
    fatal(fatal_log_then_console, t.s);
  }
  for (int e = 1; e <= mesh.numel; ++e) {
    double unused1 = 0.0, unused2 = 0.0, rho = 0.0;
    begin_record(start_file, "an element line of the start-resistivity file");
    read_real(start_file, unused1, "first value");
    read_real(start_file, unused2, "second value");
    read_real(start_file, rho, "resistivity");
    if (!(rho > 0.0)) {
      close_input(start_file);
      text_clear(t);
      text_add(t, " FATAL: start-resistivity file ");
      text_add(t, trimmed);
      text_add(t, ", line of element ");
      text_int(t, e, 0);
      text_add(t, ": resistivity ");
      text_exp(t, rho, 12, 5);
      text_add(t, " must be > 0");
      fatal(fatal_log_then_console, t.s);
    }
    if (!physical_resistivity(rho)) {
      close_input(start_file);
      text_clear(t);
      text_add(t, " FATAL: start-resistivity file ");
      text_add(t, trimmed);
      text_add(t, ", line of element ");
      text_int(t, e, 0);
      text_add(t, ": resistivity ");
      text_exp(t, rho, 12, 5);
      fatal(fatal_log_then_console, text_add(t, range_text).s);
    }
    mesh.log_cond[e] = -std::log(rho);
  }
  close_input(start_file);
}

static void read_regions(RunFiles& files, Mesh& mesh, int num_regions) {
  InputFile& in = files.control;
  for (int k = 1; k <= num_regions; ++k) {
    int elem1 = 0, elem2 = 0;
    double rho = 0.0;
    begin_record(in, "a region record (elem1 elem2 resistivity)");
    read_int(in, elem1, "elem1");
    read_int(in, elem2, "elem2");
    read_real(in, rho, "resistivity");
    if (elem1 < 1 || elem1 > mesh.numel)
      fatal(fatal_log_then_console,
            " FATAL: defining regions - elem1 must be in range 1:number of elements ");
    if (elem2 < 1 || elem2 > mesh.numel)
      fatal(fatal_log_then_console,
            " FATAL: defining regions - elem2 must be in range 1:number of elements ");
    if (!(rho > 0.0))
      fatal(fatal_log_then_console, " FATAL: defining regions - resistivity must be > 0");
    if (!physical_resistivity(rho)) {
      Text t;
      text_clear(t);
      text_add(t, " FATAL: defining regions - resistivity ");
      text_exp(t, rho, 12, 5);
      fatal(fatal_log_then_console, text_add(t, range_text).s);
    }
    for (int e = elem1; e <= elem2; ++e) mesh.log_cond[e] = -std::log(rho);
  }
}

[[noreturn]] static void fatal_patch_value(const char* what, int index, int value,
                                           const char* rule) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: Tovik.in, parameter patches: ");
  text_add(t, what);
  if (index > 0) {
    text_add(t, "(");
    text_int(t, index, 0);
    text_add(t, ")");
  }
  text_add(t, " is ");
  text_int(t, value, 0);
  text_add(t, ", ");
  text_add(t, rule);
  fatal(fatal_log_then_console, t.s);
}

static void assign_uniform_patches(Mesh& mesh, int patch_x, int patch_y) {
  int cols = mesh.numnp_x - 1, rows = mesh.numnp_y - 1;
  mesh.npx = cols / patch_x;
  mesh.npy = rows / patch_y;
  for (int i = 1; i <= mesh.npx; ++i) mesh.xpatch[i] = patch_x;
  for (int j = 1; j <= mesh.npy; ++j) mesh.ypatch[j] = patch_y;
  const char* axis = nullptr;
  int size = 0;
  if (mesh.npx * patch_x != cols) {
    axis = "X";
    size = patch_x;
  } else if (mesh.npy * patch_y != rows) {
    axis = "Y";
    size = patch_y;
  }
  if (axis) {
    Text t;
    text_clear(t);
    text_add(t, " Error: Patch size of ");
    text_int(t, size, 5);
    text_add(t, " not valid in ");
    fatal(fatal_log_then_console, text_add(t, axis).s);
  }
  for (int c = 1; c <= cols; ++c)
    for (int r = 1; r <= rows; ++r)
      mesh.elem_param[(c - 1) * rows + r] = mesh.npy * ((c - 1) / patch_x) + (r - 1) / patch_y + 1;
}

// Hands out `count` cells from `start` to patches 1..num of sizes size[]
// (patches of size 0 take none); owner[cell] = patch, 0 elsewhere.
static void hand_out(int* owner, int num_cells, int start, const int* size, int num) {
  for (int cell = 1; cell <= num_cells; ++cell) owner[cell] = 0;
  int cell = start;
  for (int i = 1; i <= num; ++i)
    for (int k = 1; k <= size[i]; ++k) owner[cell++] = i;
}

static void assign_explicit_patches(RunFiles& files, Mesh& mesh, MeshScratch& mesh_scratch) {
  // x patch of each element column / y patch of each element row, 0 = none.
  auto& column_patch = mesh_scratch.column_patch;
  auto& row_patch = mesh_scratch.row_patch;
  InputFile& in = files.control;
  int npx = 0, npy = 0;
  begin_record(in, "the patch count record (npx npy)");
  read_int(in, npx, "npx");
  read_int(in, npy, "npy");
  if (npx < 0 || npx > mnumnp_x) fatal_patch_value("npx", 0, npx, "it must be in 0..700");
  if (npy < 0 || npy > mnumnp_y) fatal_patch_value("npy", 0, npy, "it must be in 0..300");
  mesh.npx = npx;
  mesh.npy = npy;
  int npxstart = 0, npystart = 0;
  begin_record(in, "the x patch record (npxstart xpatch)");
  read_int(in, npxstart, "npxstart");
  for (int i = 1; i <= npx; ++i) read_int(in, mesh.xpatch[i], "xpatch");
  begin_record(in, "the y patch record (npystart ypatch)");
  read_int(in, npystart, "npystart");
  for (int j = 1; j <= npy; ++j) read_int(in, mesh.ypatch[j], "ypatch");

  for (int i = 1; i <= npx; ++i)
    if (mesh.xpatch[i] < 0)
      fatal_patch_value("xpatch", i, mesh.xpatch[i], "it must not be negative");
  for (int j = 1; j <= npy; ++j)
    if (mesh.ypatch[j] < 0)
      fatal_patch_value("ypatch", j, mesh.ypatch[j], "it must not be negative");
  if (npxstart < 1 || npystart < 1)
    fatal(fatal_log_then_console,
          " FATAL: defining patching of parameters - npxstart and npystart must be > 0");
  if (npxstart >= mesh.numnp_x - 1 || npystart >= mesh.numnp_y - 1)
    fatal(fatal_log_then_console,
          " FATAL: defining patching of parameters - npxstart and/or npystart are too large");
  long long sum_x = npxstart, sum_y = npystart;
  for (int i = 1; i <= npx; ++i) sum_x += mesh.xpatch[i];
  for (int j = 1; j <= npy; ++j) sum_y += mesh.ypatch[j];
  if (sum_x > mesh.numnp_x)
    fatal(fatal_log_then_console,
          " FATAL: defining patching of parameters - incorrect patching in x direction");
  if (sum_y > mesh.numnp_y)
    fatal(fatal_log_then_console,
          " FATAL: defining patching of parameters - incorrect patching in y direction");

  // The sums above keep every handed-out column and row inside the grid.
  int cols = mesh.numnp_x - 1, rows = mesh.numnp_y - 1;
  hand_out(column_patch, cols, npxstart, mesh.xpatch, npx);
  hand_out(row_patch, rows, npystart, mesh.ypatch, npy);
  for (int c = 1; c <= cols; ++c)
    for (int r = 1; r <= rows; ++r) {
      int e = (c - 1) * rows + r;
      int i = column_patch[c], j = row_patch[r];
      mesh.elem_param[e] = (i > 0 && j > 0) ? (i - 1) * npy + j : 0;
    }
}

static void read_grid_patches(RunFiles& files, Mesh& mesh, MeshScratch& mesh_scratch) {
  InputFile& in = files.control;
  int patch_x = 0, patch_y = 0;
  begin_record(in, "the patch size record (patch_x patch_y)");
  read_int(in, patch_x, "patch_x");
  read_int(in, patch_y, "patch_y");
  if (patch_x != 0 && patch_y != 0) {
    if (patch_x < 0) fatal_patch_value("patch_x", 0, patch_x, "it must not be negative");
    if (patch_y < 0) fatal_patch_value("patch_y", 0, patch_y, "it must not be negative");
    assign_uniform_patches(mesh, patch_x, patch_y);
  } else {
    assign_explicit_patches(files, mesh, mesh_scratch);
  }
}

// start_model(p): the value of parameter p's elements when they agree,
// else their mean log_cond (the log of the geometric mean resistivity), so
// that no one element (say the last) decides the start of a patch that
// straddles a boundary of the start model. The count of such patches is
// announced: the inversion starts from, and measures changes against, the
// patch values, not the element values given.
static void set_patch_start_values([[maybe_unused]] RunFiles& files, const Mesh& mesh,
                                   ModelVectors& models, MeshScratch& mesh_scratch) {
  auto& sum = mesh_scratch.patch_sum;
  auto& count = mesh_scratch.patch_count;
  auto& varies = mesh_scratch.patch_varies;
  const int n = mesh.num_params;
  for (int p = 1; p <= n; ++p) sum[p] = 0.0, count[p] = 0, varies[p] = false;
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    if (p == 0) continue;
    if (count[p] > 0 && mesh.log_cond[e] != models.start_model[p]) varies[p] = true;
    models.start_model[p] = mesh.log_cond[e];
    sum[p] += mesh.log_cond[e];
    count[p] += 1;
  }
  int num_varying = 0;
  for (int p = 1; p <= n; ++p) {
    if (!varies[p]) continue;
    models.start_model[p] = sum[p] / count[p];
    num_varying += 1;
  }
  if (num_varying == 0) return;
  Text t;
  text_clear(t);
  text_add(t, " WARNING: start resistivities vary inside ");
  text_int(t, num_varying, 0);
  text_add(t, num_varying == 1 ? " parameter" : " parameters");
  log_then_console(files, t.s);
  log_then_console(files, "          each starts from the geometric mean of its elements");
}

void read_regions_and_parameters(const RunSettings& settings, RunFiles& files, Mesh& mesh,
                                 ModelVectors& models, MeshScratch& mesh_scratch) {
  InputFile& in = files.control;

  // Start values.
  int num_regions = 0;
  begin_record(in, "the region count record (num_regions)");
  read_int(in, num_regions, "num_regions");
  if (num_regions == 0) read_start_file(files, mesh);
  else if (num_regions > 0) read_regions(files, mesh, num_regions);
  if (settings.job_type != 1) return;

  // Parameters.
  long long num_params = 0;
  if (mesh.nodes_per_element == 3) {
    for (int e = 1; e <= mesh.numel; ++e)
      if (mesh.elem_param[e] > num_params) num_params = mesh.elem_param[e];
  } else {
    read_grid_patches(files, mesh, mesh_scratch);
    num_params = (long long)mesh.npx * mesh.npy;
  }
  if (num_params > mnum_params) {
    fatal(fatal_to_log, " FATAL:  Too many resistivity blocks -  increase mnum_params");
  }
  mesh.num_params = (int)num_params;
  set_patch_start_values(files, mesh, models, mesh_scratch);
}
