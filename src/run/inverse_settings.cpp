// Inverse settings: the control-file section between the parameter patches
// and the output polyline (inverse mode only).
//
// Records: inverse_type; then for the qualitative type (3) qual_mode and
// "rho_min rho_max"; for the others "data_type reg_mode", "tolerance
// max_iterations error_mod alpha_aniso [alpha_s when reg_mode is 1]" and
// "a_wgt b_wgt rho_min rho_max"; for the blocked type (4) npy records of npx
// block labels, record i holding the labels of parameters i, i + npy, ...
// (one patch row across all patch columns, top row first).
//
// Every banner, warning and FATAL message goes to the run log, then the
// console. The fixed values of the inversion are no control-file values:
// set_fixed_inverse_values (common/run_settings.h) sets them at start.
#include <cmath>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"
#include "run/run_control.h"

// Largest ratio of horizontal to vertical smoothing accepted.
static const double max_alpha_aniso = 1e6;

// Every inverse type in one table: its announcement, its flags and the
// number of slots of each roughness row its solver reads (the quadratic
// filter's thirteen-point stencil, else the diagonal and four neighbours;
// the roughness builder widens it for triangles with more neighbours). A
// new type is one row here and its operator in inverse/roughness.cpp.
struct InverseType {
  const char* announcement[2];  // console and run-log lines; the second may be null
  bool regularised, quadratic, qualitative, blocked, blocky;
  int roughness_width;
};
static const InverseType inverse_types[] = {
    /* 0 */ {{" >> M a r q u a r d t   T y p e <<", nullptr}, false, false, false, false, false, 5},
    /* 1 */ {{" >> R e g u l a r i s e d   T y p e <<", " >>   L i n e a r    F i l t e r    <<"},
             true, false, false, false, false, 5},
    /* 2 */ {{" >> R e g u l a r i s e d   T y p e <<", " >> Q u a d r a t i c   F i l t e r <<"},
             true, true, false, false, false, 13},
    /* 3 */ {{" >> Q u a l i t a t i v e   T y p e <<", nullptr}, false, false, true, false, false, 5},
    /* 4 */ {{" >>       R e g u l a r i s e d   T y p e      <<",
              " >> B l o c k e d   L i n e a r    F i l t e r <<"},
             true, false, false, true, false, 5},
    /* 5 */ {{" >> R e g u l a r i s e d   T y p e <<", " >> B l o c k y   ( L 1 )   F i l t e r <<"},
             true, false, false, false, true, 5},
};
constexpr int num_inverse_types = sizeof inverse_types / sizeof inverse_types[0];

static void read_inverse_type(RunSettings& settings, RunFiles& files, const Mesh& mesh) {
  InputFile& in = files.control;
  begin_record(in, "the inverse type record (inverse_type)");
  read_int(in, settings.inverse_type, "inverse_type");
  const int type = settings.inverse_type;
  if (type < 0 || type >= num_inverse_types)
    fatal(fatal_log_then_console, " FATAL: Incorrect inverse type - must be 0/1/2/3/4/5");
  const InverseType& t = inverse_types[type];
  for (const char* line : t.announcement)
    if (line) log_then_console(files, line);
  settings.regularised = t.regularised;
  settings.quadratic = t.quadratic;
  settings.qualitative = t.qualitative;
  settings.blocked = t.blocked;
  settings.blocky = t.blocky;
  settings.roughness_width = t.roughness_width;
  // Block labels are laid out by patch rows and columns, which only a grid has.
  if (settings.blocked && mesh.nodes_per_element == 3)
    fatal(fatal_log_then_console,
          " FATAL: Tovik.in, inverse type record: inverse_type 4 (blocked) needs a grid"
          " mesh - a triangular mesh has no patch rows and columns for block labels");
}

static void read_qualitative_records(RunSettings& settings, RunFiles& files) {
  InputFile& in = files.control;
  int qual_mode = 0;
  begin_record(in, "the qualitative option record (qual_mode)");
  read_int(in, qual_mode, "qual_mode");
  settings.qual_mode = qual_mode == 1 ? 1 : 0;
  begin_record(in, "the qualitative bounds record (rho_min rho_max)");
  read_real(in, settings.rho_min, "rho_min");
  read_real(in, settings.rho_max, "rho_max");
  settings.log_data = false;
  settings.a_wgt = 0.0;
  settings.b_wgt = 1.0;
  settings.weights_from_data = false;
}

static void read_data_and_regularisation(RunSettings& settings, RunFiles& files) {
  InputFile& in = files.control;
  begin_record(in, "the data and regularisation record (data_type reg_mode)");
  read_int(in, settings.data_type, "data_type");
  read_int(in, settings.reg_mode, "reg_mode");
  // Differences between two surveys change sign, so they are never logged;
  // a data_type asking for logs is replaced, and the user is told.
  const int given_data_type = settings.data_type;
  if (settings.reg_mode == 2) settings.data_type = 0;
  if (settings.data_type == 1)
    log_then_console(files, " >> L o g - D a t a   I n v e r s i o n <<");
  else if (settings.data_type == 0)
    log_then_console(files, " >> T r u e - D a t a   I n v e r s i o n <<");
  else
    fatal(fatal_log_then_console, " FATAL: Incorrect data_type type - must be 0/1");
  if (given_data_type != settings.data_type) {
    Text t;
    text_clear(t);
    text_add(t, "    data_type ");
    text_int(t, given_data_type, 0);
    text_add(t, " not used: differences (reg_mode 2) change sign and are inverted as true data");
    log_then_console(files, t.s);
  }
  settings.log_data = settings.data_type == 1;

  if (settings.reg_mode == 0) {
    log_then_console(files, " >> N o r m a l   R e g u l a r i s a t i o n <<");
  } else if (settings.reg_mode == 1) {
    log_then_console(files, " >> J o i n t     R e g u l a r i s a t i o n <<");
    settings.joint = true;
  } else if (settings.reg_mode == 2) {
    log_then_console(files, " >> D i f f e r e n c e    R e g u l a r i s a t i o n <<");
    settings.difference = true;
  } else {
    fatal(fatal_log_then_console, " FATAL: Incorrect reg_mode type - must be 0/1/2");
  }
}

static void read_iteration_record(RunSettings& settings, RunFiles& files) {
  InputFile& in = files.control;
  begin_record(in, "the iteration record (tolerance max_iterations error_mod alpha_aniso)");
  read_real(in, settings.tolerance, "tolerance");
  read_int(in, settings.max_iterations, "max_iterations");
  read_int(in, settings.error_mod, "error_mod");
  read_real(in, settings.alpha_aniso, "alpha_aniso");
  if (settings.joint) read_real(in, settings.alpha_s, "alpha_s");
  else settings.alpha_s = 0.0;

  settings.modify_weights = settings.error_mod >= 1;
  if (settings.modify_weights)
    log_then_console(files, " >> D a t a   w e i g h t s   w i l l   b e  m o d i f i e d <<");
  else
    log_then_console(files, " >> D a t a   w e i g h t s   w i l l   n o t   b e   m o d i f i e d <<");
  if (settings.tolerance != 1.0)
    log_then_console(files, " WARNING: it is recommended that the tolerance is set to 1");
  // The iteration limit is the only bound of the Gauss-Newton loop.
  if (settings.max_iterations < 1) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: max_iterations is ");
    text_int(t, settings.max_iterations, 0);
    fatal(fatal_log_then_console, text_add(t, " - it must be at least 1").s);
  }
  if (!(settings.alpha_aniso > 0.0)) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: alpha_aniso is ");
    text_exp(t, settings.alpha_aniso, 10, 3);
    fatal(fatal_log_then_console, text_add(t, " it must be > 0").s);
  }
  // A weight ratio beyond a million decouples one direction completely,
  // and the single-precision couplings overflow near 1e38.
  if (settings.alpha_aniso > max_alpha_aniso) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: alpha_aniso is ");
    text_exp(t, settings.alpha_aniso, 10, 3);
    fatal(fatal_log_then_console, text_add(t, " it must be at most 1.0E+06").s);
  }
  // A negative joint weight rewards leaving the start model.
  if (!(settings.alpha_s >= 0.0 && std::isfinite(settings.alpha_s))) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: alpha_s is ");
    text_exp(t, settings.alpha_s, 10, 3);
    fatal(fatal_log_then_console, text_add(t, " it must be >= 0").s);
  }
}

static void read_error_model(RunSettings& settings, RunFiles& files) {
  InputFile& in = files.control;
  begin_record(in, "the error model record (a_wgt b_wgt rho_min rho_max)");
  read_real(in, settings.a_wgt, "a_wgt");
  read_real(in, settings.b_wgt, "b_wgt");
  read_real(in, settings.rho_min, "rho_min");
  read_real(in, settings.rho_max, "rho_max");
  settings.weights_from_data = settings.a_wgt == 0.0 && settings.b_wgt == 0.0;
  if (settings.weights_from_data)
    log_then_console(files, " >> D a t a   w e i g h t   t o   b e   r e a d   f r o m   d a t a   f i l e <<");
  if (!(settings.rho_min < settings.rho_max))
    fatal(fatal_log_then_console, " FATAL: rho_max is < rho_min ");
}

// Labels of a blocked inversion, or 1 for every parameter.
static void read_block_labels(RunSettings& settings, RunFiles& files, const Mesh& mesh) {
  if (!settings.blocked) {
    for (int p = 1; p <= mesh.num_params; ++p) settings.param_block[p] = 1.0;
    return;
  }
  InputFile& in = files.control;
  for (int i = 1; i <= mesh.npy; ++i) {
    begin_record(in, "a block label record");
    for (int k = 1; k <= mesh.npx; ++k)
      read_real(in, settings.param_block[(k - 1) * mesh.npy + i], "block label");
  }
}

void read_inverse_settings(RunSettings& settings, RunFiles& files, const Mesh& mesh) {
  settings.difference = false;
  settings.joint = false;
  read_inverse_type(settings, files, mesh);
  if (settings.qualitative) {
    read_qualitative_records(settings, files);
  } else {
    read_data_and_regularisation(settings, files);
    read_iteration_record(settings, files);
    read_error_model(settings, files);
  }
  read_block_labels(settings, files, mesh);
}
