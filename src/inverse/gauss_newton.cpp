// The inversion of one dataset: a regularised Gauss-Newton (Occam-style)
// iteration on the per-parameter log conductivities, or, for the
// qualitative type, one pass that images the normalised Jacobian.
//
// Each iteration: forward model with Jacobian of iteration_model, residuals
// and misfit, search for alpha, step length (full, halved, refined), then
// one of the endings below or the next iteration (optionally after a
// re-weighting of the data). Every ending writes the dataset's result
// files and returns; none stops the run.
//
//   ending              model written      error table   appraisal
//   Jacobian failure    iteration_model    none          no
//   refusal             none               none          no
//   no usable data      iteration_model    weight        no
//   no sensitivity      iteration_model    weight        no
//   search failure      iteration_model    weight        no
//   step too small      iteration_model    weight        no
//   halving failure     iteration_model    weight        no
//   not improved        current_model      weight        no
//   not converged       current_model      weight        no
//   converged           refined model      weight        yes
//   overshoot           current_model      new_weight    yes
//
// In difference mode the change table (_diffres.dat) goes with every model
// written.
//
// The failure endings write the model the iteration started from, with
// its calculated data: a failed trial has no forward solution and may lie
// far off, and the model table must match the data fit beside it.
//
// Difference mode: background_calc (response of the start model) is
// subtracted after every forward computation.
#include <cmath>
#include <cstdio>

#include "common/number_format.h"
#include "common/progress.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"
#include "output/results.h"

// Per-element values handed to the writers (inverse_scratch.element_values,
// 1..numel) and per-parameter appraisal values (inverse_scratch.appraisal,
// 1..num_params).

static void write_iteration_heading(RunFiles& files, const IterationState& inv) {
  Text t;
  text_clear(t);
  text_add(t, "  Iteration ");
  text_int(t, inv.iteration, inv.iteration > 999 ? 0 : 3);
  console_then_log(files, "");
  console_then_log(files, t.s);
}

static void write_misfit_line(RunFiles& files, const Dataset& dataset, const IterationState& inv) {
  Text t;
  text_clear(t);
  text_add(t, "     Initial RMS Misfit: ");
  text_fixed(t, inv.rms_start, 12, 2);
  text_add(t, "     Number of data ignored: ");
  text_int(t, dataset.num_ignored, 5);
  console_then_log(files, t.s);
}

static void subtract_background(const RunSettings& settings, Dataset& dataset) {
  if (!settings.difference) return;
  for (int i = 1; i <= dataset.num_meas; ++i) dataset.calculated[i] -= dataset.background_calc[i];
}

// Three digits of the iteration (more past 999), e.g. f001.003_res.dat.
static void iteration_file_name(const RunFiles& files, char* out, size_t size, int iteration) {
  if (iteration <= 999) {
    char digits[4] = {char('0' + iteration / 100), char('0' + (iteration % 100) / 10),
                      char('0' + iteration % 10), '\0'};
    std::snprintf(out, size, "%s.%s_res.dat", files.dataset_prefix, digits);
  } else {
    std::snprintf(out, size, "%s.%d_res.dat", files.dataset_prefix, iteration);
  }
}

static void write_iteration_model(RunFiles& files, const Mesh& mesh, const IterationState& inv,
                                  OutputScratch& output_scratch,
                                  InverseScratch& inverse_scratch) {
  char name[64];
  iteration_file_name(files, name, sizeof name, inv.iteration);
  // The slot must outlive the call: open files are registered by address
  // so that every stop can close them.
  FILE*& iteration_file = inverse_scratch.iteration_file;
  open_output(files, iteration_file, name);
  write_results(mesh, output_scratch, mesh.log_cond, iteration_file, nullptr, value_resistivity,
                scalar_none);
  close_output(files, iteration_file);
}

static void use_model(Mesh& mesh, ModelVectors& models, const double* model) {
  for (int p = 1; p <= mesh.num_params; ++p) models.current_model[p] = model[p];
  spread_current_model(mesh, models);
}

static void use_calculated(Dataset& dataset, const double* values) {
  for (int i = 1; i <= dataset.num_meas; ++i) dataset.calculated[i] = values[i];
}

static void write_difference(const InverseState& s);

// The final model of the dataset, and in difference mode its change from
// the reference beside it: every ending that writes a model writes both,
// so that a time-lapse user never has a model without its change table.
static void write_model(const InverseState& s) {
  const RunFiles& files = s.files;
  const Mesh& mesh = s.mesh;
  OutputScratch& output_scratch = s.output_scratch;
  write_results(mesh, output_scratch, mesh.log_cond, files.res_dat, files.res_vtk,
                value_resistivity, scalar_model);
  write_difference(s);
}

static void write_errors(const InverseState& s, const double* final_weight) {
  const RunSettings& settings = s.settings;
  const RunFiles& files = s.files;
  const Mesh& mesh = s.mesh;
  const ElectrodeTable& electrodes = s.electrodes;
  const Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  write_error_table(settings, mesh, electrodes, dataset, files.err_dat, final_weight);
  inv.ended_with_model = true;
}

// Percentage change of each element's resistivity from the reference the
// inversion used (start_model: the patch values, geometric means where the
// start values varied inside a patch), through elem_param; 0 for elements
// outside every parameter.
static void write_difference(const InverseState& s) {
  const RunSettings& settings = s.settings;
  const RunFiles& files = s.files;
  const Mesh& mesh = s.mesh;
  const ModelVectors& models = s.models;
  auto& element_values = s.inverse_scratch.element_values;
  if (!settings.difference || !files.diffres_dat) return;
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    if (p == 0) {
      element_values[e] = 0.0;
      continue;
    }
    double rho_final = std::exp(-models.current_model[p]);
    double rho_start = std::exp(-models.start_model[p]);
    element_values[e] = 100.0 * (rho_final - rho_start) / rho_start;
  }
  write_difference_table(mesh, files.diffres_dat, element_values);
}

// Elements without a parameter carry 0: their table line has three fields.
static void spread_to_elements(const Mesh& mesh, InverseScratch& inverse_scratch,
                               const double* per_param) {
  auto& element_values = inverse_scratch.element_values;
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    element_values[e] = p != 0 ? per_param[p] : 0.0;
  }
}

static void write_doi_index(const InverseState& s) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  const Mesh& mesh = s.mesh;
  OutputScratch& output_scratch = s.output_scratch;
  auto& element_values = s.inverse_scratch.element_values;
  auto& appraisal = s.inverse_scratch.appraisal;
  console_then_log(files, "");
  if (settings.difference) {
    // The differences have no reference of their own to move.
    console_then_log(files, " Depth of investigation: not computed for a difference inversion");
    return;
  }
  console_then_log(files, " Depth of investigation: the final model pulled towards two reference models");
  if (!compute_doi_index(s, appraisal)) {
    console_then_log(files, " Depth of investigation: its solution did not converge - no index written");
    return;
  }
  spread_to_elements(mesh, s.inverse_scratch, appraisal);
  write_results(mesh, output_scratch, element_values, files.doi_dat, nullptr, value_raw,
                scalar_none);
  close_output(files, files.doi_dat);
  console_then_log(files, " Depth of investigation index written");
}

static void write_appraisal(const InverseState& s) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  const Mesh& mesh = s.mesh;
  const IterationState& inv = s.inv;
  OutputScratch& output_scratch = s.output_scratch;
  InverseScratch& inverse_scratch = s.inverse_scratch;
  auto& element_values = inverse_scratch.element_values;
  auto& appraisal = inverse_scratch.appraisal;
  if (settings.doi_wanted) {
    write_doi_index(s);
  } else if (settings.sensitivity_wanted) {
    compute_sensitivity_map(files, s.timers, mesh, s.dataset, s.jac, s.inverse_tuning, appraisal);
    spread_to_elements(mesh, inverse_scratch, appraisal);
    write_results(mesh, output_scratch, element_values, files.sen_dat, files.res_vtk, value_raw,
                  scalar_sensitivity);
    close_output(files, files.sen_dat);
  } else if (settings.resolution_wanted) {
    compute_resolution_diagonal(s, inv.alpha, appraisal);
    spread_to_elements(mesh, inverse_scratch, appraisal);
    write_results(mesh, output_scratch, element_values, files.rad_dat, files.res_vtk, value_raw,
                  scalar_resolution);
    close_output(files, files.rad_dat);
  }
  close_output(files, files.res_vtk);
}

static void end_with_results(const InverseState& s, const char* message,
                             const double* final_weight) {
  RunFiles& files = s.files;
  console_then_log(files, "");
  console_then_log(files, message);
  write_model(s);
  if (final_weight) write_errors(s, final_weight);
}

static void end_converged(const InverseState& s, const double* final_weight) {
  RunFiles& files = s.files;
  IterationState& inv = s.inv;
  console_then_log(files, "");
  console_then_log(files, " Solution converged - Outputing results to file");
  inv.converged = true;
  write_model(s);
  write_errors(s, final_weight);
  write_appraisal(s);
}

static void end_not_converged(const InverseState& s) {
  RunFiles& files = s.files;
  const Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  Text t;
  text_clear(t);
  text_add(t, "     WARNING: Solution not converged in ");
  text_int(t, inv.iteration, 3);
  text_add(t, " iterations");
  log_then_console(files, "");
  log_then_console(files, t.s);
  write_model(s);
  write_errors(s, dataset.weight);
}

static void run_qualitative_pass(const InverseState& s) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  double* jac = s.jac;
  OutputScratch& output_scratch = s.output_scratch;
  auto& element_values = s.inverse_scratch.element_values;
  const int n = mesh.num_params, m = dataset.num_meas;
  spread_current_model(mesh, models);
  if (forward_model(forward_state(s), dataset.calculated, true) != 0) {
    // The start model is a model: its table is written as resistivities.
    console_then_log(files, "");
    console_then_log(files, " Jacobian failure - Outputing results to file");
    write_model(s);
    return;
  }
  // Data to image; readings whose logarithm is undefined take no part.
  auto& d = s.inverse_scratch.image_data;
  for (int i = 1; i <= m; ++i) {
    double v = settings.qual_mode == 1 ? dataset.observed[i]
                                       : dataset.observed[i] / dataset.calculated[i];
    d[i] = (v > 0.0 && std::isfinite(v)) ? std::log(v) : 0.0;
  }
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
    double sum = 0.0;
    for (int i = 1; i <= m; ++i) sum += std::fabs(col[i]);  // S_j = sum |J_ij|
    double image = 0.0;
    if (sum > 0.0)
      for (int i = 1; i <= m; ++i) image -= col[i] / sum * d[i];
    models.current_model[j] = image;
  }
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    element_values[e] = p != 0 ? models.current_model[p] : 0.0;
    if (p != 0) mesh.log_cond[e] = models.current_model[p];
  }
  write_results(mesh, output_scratch, element_values, files.res_dat, files.res_vtk, value_raw,
                scalar_model);
  // The Jacobian and calculated data of the start model stay for the
  // chargeability image.
  s.inv.ended_with_model = true;
}

void invert_dataset(const InverseState& s) {
  RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  double* jac = s.jac;
  Roughness& roughness = s.roughness;
  IterationState& inv = s.inv;
  InverseTuning& inverse_tuning = s.inverse_tuning;
  InverseScratch& inverse_scratch = s.inverse_scratch;
  if (settings.qualitative) {
    run_qualitative_pass(s);
    return;
  }
  inv = IterationState{};
  inv.iteration = 1;
  use_model(mesh, models, models.iteration_model);

  for (;;) {
    // 1. Heading and the forward model with Jacobian.
    progress_iteration(files, inv.iteration);
    limit_passes_to_free_cores(inverse_tuning);
    write_iteration_heading(files, inv);
    use_model(mesh, models, models.iteration_model);
    if (forward_model(forward_state(s), dataset.calculated, true) != 0) {
      end_with_results(s, " Jacobian failure - Outputing results to file", nullptr);
      return;
    }
    subtract_background(settings, dataset);
    for (int i = 1; i <= dataset.num_meas; ++i) dataset.iteration_calculated[i] = dataset.calculated[i];

    // 2. Residuals and the starting misfit.
    build_residuals(settings, mesh, dataset, jac);
    inv.rms_start = rms_misfit(settings, dataset, dataset.calculated, dataset.weight);
    if (inv.rms_start == no_misfit) {
      end_with_results(s, " No usable data: every reading is ignored - Outputing results to file",
                       dataset.weight);
      return;
    }
    write_misfit_line(files, dataset, inv);

    // 3. Refusal of a start model that already fits.
    if (inv.iteration == 1 && inv.rms_start < settings.tolerance) {
      console_then_log(files, "     FATAL:  Initial RMS shows solution !");
      console_then_log(files, "         Your error estimates (a_wgt and b_wgt are too high)");
      return;
    }

    // 4. Search for alpha (the blocky type first reweights its roughness
    // around the model the iteration starts from).
    if (settings.blocky)
      reweight_roughness(settings, mesh, roughness, inverse_scratch, models.iteration_model);
    if (!choose_alpha_top(settings, mesh, dataset, jac, inv, inverse_tuning, inverse_scratch)) {
      end_with_results(s, " No data sensitivity to the model - Outputing results to file",
                       dataset.weight);
      return;
    }
    if (!search_alpha(s)) {
      use_model(mesh, models, models.iteration_model);
      use_calculated(dataset, dataset.iteration_calculated);
      end_with_results(s, " Solution failure - Outputing results to file", dataset.weight);
      return;
    }
    for (int j = 1; j <= mesh.num_params; ++j) models.model_update[j] = models.best_update[j];
    use_calculated(dataset, dataset.best_calculated);
    inv.alpha = inv.best_alpha;

    // 5. Step length.
    inv.hold_alpha = false;
    if (inv.best_misfit < inv.rms_start) {
      inv.step_length = 1.0;
      set_trial_model(mesh, models, 1.0);
      inv.rms_final = inv.best_misfit;
      write_step_line(files, 1.0);
    } else {
      HalvingResult h = halve_step(s);
      if (h == halving_step_too_small) {
        use_model(mesh, models, models.iteration_model);
        use_calculated(dataset, dataset.iteration_calculated);
        console_then_log(files, " Step length too small - Outputing results to file");
        write_model(s);
        write_errors(s, dataset.weight);
        return;
      }
      if (h == halving_failed) {
        use_model(mesh, models, models.iteration_model);
        use_calculated(dataset, dataset.iteration_calculated);
        end_with_results(s, " Solution failure - Outputing results to file", dataset.weight);
        return;
      }
      // No full step lowered the misfit, whatever its alpha: the best
      // trial may be the smallest alpha tried, whose long step halving cut
      // down. Carrying that alpha would let it fall three decades per such
      // iteration; the next search starts no lower than this one did.
      inv.alpha = std::fmax(inv.alpha, inv.alpha_top);
      inv.hold_alpha = true;
    }
    write_final_misfit_line(files, inv.rms_final);

    // 6. Converged.
    if (inv.rms_final < settings.tolerance) {
      refine_step(s);
      if (settings.blocky) sharpen_blocky_model(s);
      end_converged(s, dataset.weight);
      return;
    }

    // 7. The other endings, or a re-weighting. A robust run ends like a
    // plain one when an iteration hardly lowers the misfit: both misfits
    // of an iteration are measured with the same weights, and once the
    // weights have settled further iterations only idle at that misfit.
    double gain = 100.0 * (inv.rms_start - inv.rms_final) / inv.rms_start;
    if (inv.iteration > 1 && settings.improvement_threshold > gain) {
      end_with_results(s, " Solution not improved - Outputing results to file", dataset.weight);
      return;
    }
    if (inv.iteration == settings.max_iterations) {
      end_not_converged(s);
      return;
    }
    if (settings.modify_weights) {
      if (!update_weights(settings, files, dataset, inverse_scratch)) {
        log_then_console(files, "     Attempted to update data weights and caused overshoot");
        log_then_console(files, "     treating as converged");
        end_converged(s, dataset.new_weight);
        return;
      }
    }

    // 8. Next iteration.
    for (int j = 1; j <= mesh.num_params; ++j) models.iteration_model[j] = models.current_model[j];
    write_iteration_model(files, mesh, inv, s.output_scratch, inverse_scratch);
    inv.iteration += 1;
  }
}
