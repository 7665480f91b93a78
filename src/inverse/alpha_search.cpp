// Smoothing-parameter search, step length and step refinement of one
// Gauss-Newton iteration.
//
// search_alpha tries up to num_alpha values of alpha, falling by a third of
// a decade from alpha_top, each solved (several at a time, bit for bit as
// solve_inverse alone) and tried with a forward computation; it keeps the
// trial of lowest misfit and stops at the first trial that does not
// improve on it. The full step of the best trial
// is taken when it lowers the misfit, otherwise halve_step shortens it.
// When the misfit ends below `tolerance`, refine_step fits a parabola
// through the misfits at step 0, at the linear estimate of the step that
// would meet the tolerance, and at the step taken, and moves back to the
// step whose misfit would just equal the tolerance, so that the data are
// not over-fitted.
//
// A trial is rejected, and the search goes on with the next alpha, when
// its forward solution fails or when it leaves the physical bounds of the
// model (1e-3 to 1e7 ohm-m; the forward model is then not run). Shorter
// steps of halving and refinement lie between the iteration model and an
// accepted trial, so they stay within the bounds.
//
// Trials are compared on the same readings. A log-data reading that a
// trial turns to the wrong sign is left out for the rest of the iteration;
// the misfits the trials are compared with (that of the iteration model
// and that of the best trial so far) are then measured again without it,
// so that no step looks better only because a reading dropped out. A
// refinement that loses a reading is abandoned and the reading restored.
//
// Messages: alpha fixed 10/3, misfits fixed 12/2, steps fixed 10/5.
#include <algorithm>
#include <cmath>

#include "common/number_format.h"
#include "common/progress.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

// Trials solved together by the search: a typical search tries three to
// six alphas, and a block of five costs little more than two solves alone
// on a Jacobian too large for the cache.
static const int search_trial_block = 5;

// A refined step is kept unless its misfit exceeds overshoot_factor times
// the tolerance. The factor is a float, 1.10000002384: a refined misfit
// between 1.1 and that many times the tolerance is kept, where a double
// 1.1 would reject it, so changing its type changes results.
static const float overshoot_factor = 1.1f;

void spread_current_model(Mesh& mesh, const ModelVectors& models) {
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    if (p != 0) mesh.log_cond[e] = models.current_model[p];
  }
}

void set_trial_model(Mesh& mesh, ModelVectors& models, double step) {
  for (int p = 1; p <= mesh.num_params; ++p)
    models.current_model[p] = models.iteration_model[p] + step * models.model_update[p];
  spread_current_model(mesh, models);
}

bool current_model_in_bounds(const Mesh& mesh, const ModelVectors& models) {
  const double lowest = -std::log(max_model_resistivity);  // ln(conductivity)
  const double highest = -std::log(min_model_resistivity);
  for (int p = 1; p <= mesh.num_params; ++p) {
    double v = models.current_model[p];
    if (!(v >= lowest && v <= highest)) return false;  // NaN fails too
  }
  return true;
}

int run_trial_forward(const InverseState& s, bool keep_jacobian) {
  const RunSettings& settings = s.settings;
  const Mesh& mesh = s.mesh;
  const ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  auto& ip = s.inverse_scratch.ip;
  int failed;
  if (keep_jacobian && ip.kept_jac) {
    inv.final_jacobian_kept = false;
    ForwardState with_jacobian = forward_state(s);
    with_jacobian.jac = ip.kept_jac;
    failed = forward_model(with_jacobian, dataset.calculated, true);
    if (failed) return failed;
    for (int p = 1; p <= mesh.num_params; ++p) ip.kept_model[p] = models.current_model[p];
    for (int i = 1; i <= dataset.num_meas; ++i) ip.kept_resistance[i] = dataset.calculated[i];
    inv.final_jacobian_kept = true;
  } else {
    failed = forward_model(forward_state(s), dataset.calculated, false);
    if (failed) return failed;
  }
  if (settings.difference)
    for (int i = 1; i <= dataset.num_meas; ++i) dataset.calculated[i] -= dataset.background_calc[i];
  return 0;
}

// What became of a trial model (current_model after set_trial_model).
enum TrialOutcome { trial_ok, trial_forward_failed, trial_out_of_bounds, trial_no_data };

// The misfits a trial is compared with, measured again over the readings
// not ignored (after a trial has left some out). Both models had every one
// of these readings usable, so no further reading is flagged here.
static void remeasure_compared_misfits(const RunSettings& settings, Dataset& dataset,
                                       IterationState& inv) {
  inv.rms_start = rms_misfit(settings, dataset, dataset.iteration_calculated, dataset.weight);
  if (inv.best_misfit >= 0.0)
    inv.best_misfit = rms_misfit(settings, dataset, dataset.best_calculated, dataset.weight);
}

// Forward computation and misfit (into *misfit) of the trial model; with
// keep_jacobian also its Jacobian, kept for the chargeability step.
static TrialOutcome evaluate_trial(const InverseState& s, double* misfit,
                                   bool keep_jacobian = false) {
  const RunSettings& settings = s.settings;
  const Mesh& mesh = s.mesh;
  const ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  if (!current_model_in_bounds(mesh, models)) return trial_out_of_bounds;
  if (run_trial_forward(s, keep_jacobian) != 0) return trial_forward_failed;
  int ignored_before = dataset.num_ignored;
  double trial_misfit = rms_misfit(settings, dataset, dataset.calculated, dataset.weight);
  if (trial_misfit == no_misfit) return trial_no_data;  // every reading left out
  if (dataset.num_ignored != ignored_before) remeasure_compared_misfits(settings, dataset, inv);
  *misfit = trial_misfit;
  return trial_ok;
}

// Misfit of a trial step with the current weights, or no_misfit when the
// trial cannot be compared.
static double misfit_of_step(const InverseState& s, double step, bool keep_jacobian = false) {
  set_trial_model(s.mesh, s.models, step);
  double misfit = no_misfit;
  return evaluate_trial(s, &misfit, keep_jacobian) == trial_ok ? misfit : no_misfit;
}

void write_step_line(RunFiles& files, double step) {
  Text t;
  text_clear(t);
  text_add(t, "     Step length set to");
  text_fixed(t, step, 10, 5);
  console_then_log(files, t.s);
}

void write_final_misfit_line(RunFiles& files, double misfit) {
  Text t;
  text_clear(t);
  text_add(t, "     Final RMS Misfit:");
  text_fixed(t, misfit, 12, 2);
  console_then_log(files, t.s);
}

bool choose_alpha_top(const RunSettings& settings, const Mesh& mesh, const Dataset& dataset,
                      double* jac, IterationState& inv, const InverseTuning& inverse_tuning,
                      InverseScratch& inverse_scratch) {
  if (inv.iteration == 1) {
    // One pass over the Jacobian, its columns spread over the threads (each
    // sum in reading order), then the largest in parameter order.
    auto& sens_sum = inverse_scratch.sens_sum;
    const int n = mesh.num_params, m = dataset.num_meas;
#pragma omp parallel for schedule(static) num_threads(jacobian_threads(inverse_tuning, (long)n * m))
    for (int j = 1; j <= n; ++j) {
      const double* col = &jac_at(jac, 1, j) - 1;
      double s = 0.0;
      for (int i = 1; i <= m; ++i) {
        double jw = col[i] * dataset.weight[i];
        s += jw * jw;  // sens_sum_j = sum (J_ij w_i)^2
      }
      sens_sum[j] = s;
    }
    double largest = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double s = sens_sum[j];
      if (s > largest || !std::isfinite(s)) largest = s;
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) return false;
    inv.alpha_top = std::fmin(settings.alpha_max, largest);
    // The decay makes the factor 0.5 rms^-decay of the later iterations
    // 0.85 at the first misfit and 0.5 at a misfit of 1. A first misfit
    // near 1 would make the rate unbounded, and one below 1 (a tolerance
    // below 1) would flip its sign, so that alpha leaps to Inf or collapses
    // to 0 in one iteration. The rate is therefore taken from the distance
    // |log10 rms| of the first misfit from 1, and never from less than
    // that of 1.7: it lies in [-1, 0), and the factor stays at most 0.85
    // while the misfit falls. First misfits above 1.7 keep their rate.
    const double lg_floor = std::log10(1.7);
    double lg = std::fmax(std::fabs(std::log10(inv.rms_start)), lg_floor);
    inv.alpha_decay = std::log10(0.5882352941176471) / lg;
  } else if (inv.hold_alpha) {
    // The last full step did not lower the misfit: a smaller alpha would
    // only lengthen the next one. The search starts where that one ended.
    inv.alpha_top = inv.alpha;
  } else {
    inv.alpha_top = inv.alpha * 0.5 * std::pow(inv.rms_start, -inv.alpha_decay);
  }
  return true;
}

// Trial updates of the block being tried (search_alpha), update v at
// inverse_scratch.trial_update[v].

// The tail of one trial, once its update is in models.model_update: the CG
// warning, the trial model, its forward computation and its "Alpha:" line.
// Returns true with *misfit set when the trial can be compared.
static bool try_solved_alpha(const InverseState& s, double alpha, const SolveResult& solved,
                             double* misfit) {
  RunFiles& files = s.files;
  if (solved.cg_not_converged) {
    Text w;
    text_clear(w);
    text_add(w, "     WARNING: managed to achieve CG tolerance of: ");
    text_exp(w, solved.cg_residual, 10, 3);
    log_line(files, w.s);
  }
  set_trial_model(s.mesh, s.models, 1.0);
  Text t;
  text_clear(t);
  text_add(t, "     Alpha: ");
  text_fixed(t, alpha, 10, 3);
  TrialOutcome outcome = evaluate_trial(s, misfit);
  if (outcome != trial_ok) {
    if (outcome == trial_forward_failed)
      text_add(t, "   Singular martix in forward - rejecting");
    else if (outcome == trial_out_of_bounds)
      text_add(t, "   Model beyond 1e-3 to 1e7 ohm-m - rejecting");
    else
      text_add(t, "   No usable data in forward - rejecting");
    console_then_log(files, t.s);
    return false;
  }
  text_add(t, "   RMS Misfit:");
  text_fixed(t, *misfit, 12, 2);
  console_then_log(files, t.s);
  return true;
}

static void keep_as_best(const Mesh& mesh, ModelVectors& models, Dataset& dataset,
                         IterationState& inv, double alpha, double misfit) {
  for (int i = 1; i <= dataset.num_meas; ++i) dataset.best_calculated[i] = dataset.calculated[i];
  for (int j = 1; j <= mesh.num_params; ++j) models.best_update[j] = models.model_update[j];
  inv.best_alpha = alpha;
  inv.best_misfit = misfit;
}

// When no trial of the falling sequence lowered the misfit of the
// iteration model (or none could be compared), smaller alphas only made
// the update longer and rougher than the linearisation holds for. The
// search then climbs from alpha_top by the same third of a decade towards
// alpha_max, while the misfit falls from one climbing trial to the next.
// A climbing trial below rms_start ends the climb and becomes the best
// trial (its full step is taken). Otherwise the best trial of the falling
// sequence stays, and the caller halves its step: a larger alpha also
// pulls the model towards the reference of the regularisation, so its
// update is not simply a shorter one. Only when the falling sequence had
// no usable trial at all does the lowest climbing trial become the best.
static void climb_alpha(const InverseState& s, double alpha_step) {
  const RunSettings& settings = s.settings;
  Timers& timers = s.timers;
  const Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  // The falling sequence's updates are no longer needed (its best is in
  // best_update): the first slot takes each climbing trial.
  double* update = s.inverse_scratch.trial_update[0];
  const bool had_best = inv.best_misfit >= 0.0;
  double last_misfit = -1.0;
  for (int k = 1; k <= settings.num_alpha; ++k) {
    double alpha = std::pow(10.0, std::log10(inv.alpha_top) + k * alpha_step);
    if (alpha > settings.alpha_max) break;
    inv.alpha = alpha;
    timer(timers, "sol0");
    SolveResult solved;
    solve_inverse_trials(s, &alpha, 1, &update, &solved);
    for (int j = 1; j <= mesh.num_params; ++j) models.model_update[j] = update[j];
    timer(timers, "sol1");
    double misfit = 0.0;
    if (!try_solved_alpha(s, alpha, solved, &misfit)) continue;
    if (misfit < inv.rms_start || (!had_best && (inv.best_misfit < 0.0 || misfit < inv.best_misfit)))
      keep_as_best(mesh, models, dataset, inv, alpha, misfit);
    if (misfit < inv.rms_start) break;
    if (last_misfit >= 0.0 && !(misfit < last_misfit)) break;
    last_misfit = misfit;
  }
}

bool search_alpha(const InverseState& s) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Timers& timers = s.timers;
  const Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  auto& trial_update = s.inverse_scratch.trial_update;
  const double alpha_step = 3.0 / (settings.num_alpha - 1);
  inv.best_misfit = -1.0;
  double block_alpha[max_trial_block];
  SolveResult block_result[max_trial_block];
  double* block_update[max_trial_block];
  for (int v = 0; v < max_trial_block; ++v) block_update[v] = trial_update[v];
  int block_first = 0, block_count = 0;  // trials k = block_first .. + block_count - 1
  for (int k = 0; k < settings.num_alpha; ++k) {
    double alpha = std::pow(10.0, std::log10(inv.alpha_top) - k * alpha_step);
    inv.alpha = alpha;
    progress_trial(files, k + 1);
    // The trials are solved search_trial_block at a time, sharing the
    // passes over the Jacobian; a search that stops inside a block has
    // solved the rest of it for nothing. The solves are timed as one call
    // per trial the search uses.
    timer(timers, "sol0");
    if (k >= block_first + block_count) {
      block_first = k;
      block_count = std::min(search_trial_block, settings.num_alpha - k);
      for (int v = 0; v < block_count; ++v)
        block_alpha[v] = std::pow(10.0, std::log10(inv.alpha_top) - (k + v) * alpha_step);
      solve_inverse_trials(s, block_alpha, block_count, block_update, block_result);
    }
    const int v = k - block_first;
    for (int j = 1; j <= mesh.num_params; ++j) models.model_update[j] = trial_update[v][j];
    SolveResult solved = block_result[v];
    timer(timers, "sol1");
    double misfit = 0.0;
    if (!try_solved_alpha(s, alpha, solved, &misfit)) continue;
    if (inv.best_misfit >= 0.0 && !(misfit < inv.best_misfit)) break;
    keep_as_best(mesh, models, dataset, inv, alpha, misfit);
    if (misfit < settings.tolerance) break;
  }
  if (!(inv.best_misfit >= 0.0 && inv.best_misfit < inv.rms_start)) climb_alpha(s, alpha_step);
  return inv.best_misfit >= 0.0;
}

HalvingResult halve_step(const InverseState& s) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  IterationState& inv = s.inv;
  double step = 1.0;
  for (;;) {
    step /= 2.0;
    if (step < settings.min_step) return halving_step_too_small;
    set_trial_model(s.mesh, s.models, step);
    double misfit = 0.0;
    TrialOutcome outcome = evaluate_trial(s, &misfit);
    if (outcome == trial_forward_failed || outcome == trial_no_data) return halving_failed;
    // A step beyond the bounds is no better: try a shorter one.
    if (outcome == trial_ok && misfit < inv.rms_start) {
      inv.step_length = step;
      inv.rms_final = misfit;
      write_step_line(files, step);
      return halving_done;
    }
  }
}

// Passes of the blocky type after it has reached the target: each
// reweights the roughness around the accepted model and solves the
// iteration's linearised system again at the chosen alpha, which moves
// the model towards the L1 solution of that system (iteratively
// reweighted least squares); the iterations before had only one
// reweighting each. A pass is kept while its misfit stays within
// overshoot_factor of the target, else the model before it stands.
static const int blocky_passes = 4;

void sharpen_blocky_model(const InverseState& s) {
  RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Timers& timers = s.timers;
  Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  Roughness& roughness = s.roughness;
  IterationState& inv = s.inv;
  InverseScratch& inverse_scratch = s.inverse_scratch;
  // The best trial's copies are free once its step is taken: they keep the
  // model and data a pass may have to restore.
  double* kept_model = models.best_update;
  double* kept_calculated = dataset.best_calculated;
  for (int pass = 1; pass <= blocky_passes; ++pass) {
    for (int p = 1; p <= mesh.num_params; ++p) kept_model[p] = models.current_model[p];
    for (int i = 1; i <= dataset.num_meas; ++i) kept_calculated[i] = dataset.calculated[i];
    const int kept_ignored = dataset.num_ignored;
    reweight_roughness(settings, mesh, roughness, inverse_scratch, models.current_model);
    timer(timers, "sol0");
    SolveResult solved = solve_inverse(s, inv.alpha);
    timer(timers, "sol1");
    (void)solved;  // an unconverged solve is still an update; the misfit decides
    set_trial_model(mesh, models, 1.0);
    double misfit = no_misfit;
    bool usable = evaluate_trial(s, &misfit) == trial_ok && dataset.num_ignored == kept_ignored;
    Text t;
    text_clear(t);
    text_add(t, "     Blocky reweighting ");
    text_int(t, pass, 1);
    text_add(t, "    RMS Misfit:");
    if (usable) text_fixed(t, misfit, 12, 2);
    else text_add(t, "   no usable forward solution");
    console_then_log(files, t.s);
    if (!usable || misfit > double(overshoot_factor) * settings.tolerance) {
      for (int p = 1; p <= mesh.num_params; ++p) models.current_model[p] = kept_model[p];
      spread_current_model(mesh, models);
      for (int i = 1; i <= dataset.num_meas; ++i) dataset.calculated[i] = kept_calculated[i];
      dataset.num_ignored = kept_ignored;
      return;
    }
    inv.rms_final = misfit;
  }
}

void refine_step(const InverseState& s) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Dataset& dataset = s.dataset;
  IterationState& inv = s.inv;
  auto& kept_calculated = s.inverse_scratch.refine_kept_calculated;
  auto& kept_ignored = s.inverse_scratch.refine_kept_ignored;
  const double target = settings.tolerance, start_misfit = inv.rms_start,
               taken_step = inv.step_length, taken_misfit = inv.rms_final;
  const double kept_best_misfit = inv.best_misfit;
  const int kept_num_ignored = dataset.num_ignored;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    kept_calculated[i] = dataset.calculated[i];
    kept_ignored[i] = dataset.ignored[i];
  }
  // The refined step is, unless it overshoots, the dataset's final model.
  // When a chargeability step follows, which needs that model's Jacobian,
  // the refined step's forward solution computes the Jacobian as well: on
  // top of the solution it costs a third to a half of one, where the step's
  // own forward solution with the Jacobian would cost all of it again. The
  // blocky type moves on from this model, so it keeps none.
  const bool keep_final_jacobian = s.inverse_tuning.keep_final_jacobian && s.charge.active &&
                                   s.charge.num_used >= 1 && !settings.blocky;
  // The parabola joins misfits over one set of readings: a refined step
  // that loses a reading cannot be placed on it.
  auto misfit_of_refined_step = [&](double step, bool keep_jacobian) {
    double m = misfit_of_step(s, step, keep_jacobian);
    return dataset.num_ignored == kept_num_ignored ? m : no_misfit;
  };

  bool rejected = false;
  double refined_step = taken_step;
  double refined_misfit = taken_misfit;
  // 1. Linear estimate of the step whose misfit is the target.
  double linear_step = (start_misfit - target) * taken_step / (start_misfit - taken_misfit);
  const bool linear_inside = linear_step > 0.0 && linear_step < taken_step;
  double linear_misfit = linear_inside ? misfit_of_refined_step(linear_step, false) : no_misfit;
  if (!linear_inside) {
    // The start misfit is not above the target: no parabola can be placed.
    console_then_log(files, "");
    console_then_log(files, " Cannot fit quadratic through step lengths");
  } else if (linear_misfit == no_misfit) {
    console_then_log(files, "");
    console_then_log(files, " Aborting refinement of step length");
    rejected = true;
  } else {
    // 2. Parabola y(s) = A s^2 + B s + y0 of the misfit less the target
    // through (0, y0), (linear_step, yg) and (taken_step, ye).
    double y0 = start_misfit - target, yg = linear_misfit - target, ye = taken_misfit - target;
    double a = ((linear_step / taken_step) * (ye - y0) + (y0 - yg)) /
               ((taken_step - linear_step) * linear_step);
    double b = (yg - y0) / linear_step - a * linear_step;
    double disc = std::sqrt(b * b - 4.0 * a * y0);  // NaN when negative: both tests fail
    double s1 = (disc - b) / (2.0 * a);
    double s2 = -(b + disc) / (2.0 * a);
    if (s1 > 0.0 && s1 < taken_step) {
      refined_step = s1;
    } else if (s2 > 0.0 && s2 < taken_step) {
      refined_step = s2;
    } else {
      console_then_log(files, "");
      console_then_log(files, " Cannot fit quadratic through step lengths");
      refined_step = taken_step;
    }
  }
  if (!rejected) {
    // 3. The refined step.
    refined_misfit = misfit_of_refined_step(refined_step, keep_final_jacobian);
    if (refined_misfit == no_misfit) {
      console_then_log(files, "");
      console_then_log(files, " Aborting refinement of step length");
      rejected = true;
    }
  }
  // 4. Keep the step found before when the refinement failed or overshoots.
  if (rejected || refined_misfit > double(overshoot_factor) * target) {
    set_trial_model(s.mesh, s.models, taken_step);
    for (int i = 1; i <= dataset.num_meas; ++i) {
      dataset.calculated[i] = kept_calculated[i];
      dataset.ignored[i] = kept_ignored[i];
    }
    dataset.num_ignored = kept_num_ignored;
    inv.rms_start = start_misfit;
    inv.best_misfit = kept_best_misfit;
    return;
  }
  inv.step_length = refined_step;
  inv.rms_final = refined_misfit;
  Text line;
  text_clear(line);
  text_add(line, "     Step length set to");
  text_fixed(line, refined_step, 10, 5);
  log_line(files, line.s);
  // The misfit printed a second time is higher than the first on purpose.
  console_then_log(files, "     Below the target: step shortened to meet it, not to fit the noise");
  write_final_misfit_line(files, refined_misfit);
}
