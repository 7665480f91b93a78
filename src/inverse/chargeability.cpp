// The chargeability step of a dataset: after the resistivity inversion has
// reached its final model, the intrinsic chargeability eta of every
// parameter (0 <= eta < 1) is found from the apparent chargeabilities m_a
// of the readings with the sensitivities of the final resistivity model,
//
//   A_ij = -d ln R_i / d ln sigma_j
//
// (for log data the stored Jacobian is A itself; for true data it is
// dR / d ln sigma and A = -J / R). A chargeability eta_j lowers the
// conductivity of parameter j by the factor 1 - eta_j, i.e. ln sigma_j by
// u_j = -ln(1 - eta_j), and m_a = (V(sigma(1-eta)) - V(sigma)) / V(sigma(1-eta))
// means -ln(1 - m_a) = ln V(sigma(1-eta)) - ln V(sigma). Linearised in
// ln sigma:
//
//   d_i = -ln(1 - m_a,i) = sum_j A_ij u_j.
//
// For small values this is the familiar m_a = sum_j A_ij eta_j; written in
// d and u it stays exact for a uniform chargeability (the rows of A sum to
// 1 over all elements), follows the two-solve definition more closely at
// large values, and keeps eta = 1 - exp(-u) below 1 for any u.
//
// The problem is linear, so every trial needs only a product A u, no
// forward solution. It is regularised like the resistivity inversion: the
// same roughness, the same normal-equation solver with u in place of the
// model, the same falling search over alpha, the step length and the
// refinement towards a misfit equal to the tolerance. u is kept in
// 0 <= u <= max_u after every update (a projected Gauss-Newton step), so
// further iterations are needed only where a bound was reached.
//
// Weights: the error e of m_a (mV/V) becomes e / (1000 - m_a) in d, so the
// weight of d_i is (1000 - m_a,i) / e_i; misfits and the normalised errors
// of the fit table are these weighted residuals of d (for m_a well below
// 1000 mV/V they are (m_calc - m_obs) / e). Data and model are fractions
// inside; the files and messages give mV/V.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"
#include "output/results.h"

// Largest chargeability a parameter may take, 0.999 (999 mV/V), as u:
// eta = 1 would leave the ground without conductivity once the current stops.
static const double max_u = -std::log(1.0 - 0.999);

// The step's normal equations hold the data weights (1000 - m_a) / error,
// hundreds of times those of the resistivity, and the first alpha with
// them: at the strong smoothing the step needs, conjugate gradients come
// within about 1e-3 of their solution in a few hundred iterations and then
// stall there, far from the 1e-4 they aim at, until the limit of one
// iteration per parameter. A solve that has not cut its residual by a
// tenth in this many iterations ends where it is: the sections differ by
// less than 0.05 mV/V from those of the full count, at a third of the
// step's cost on a survey of about a thousand parameters.
static const int stall_window = 100;

// The models (u per parameter), the data d = -ln(1 - m_a) (0 for readings
// not used), A eta of the last misfit and the count of readings used are in
// inverse_scratch.ip.

// A eta into modelled[1..m], one column at a time in parameter order.
static void apply_sensitivities(const Mesh& mesh, const Dataset& dataset, double* jac,
                                InverseScratch& inverse_scratch, const double* model) {
  auto& modelled = inverse_scratch.ip.modelled;
  const int m = dataset.num_meas, n = mesh.num_params;
  for (int i = 1; i <= m; ++i) modelled[i] = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double v = model[j];
    if (v == 0.0) continue;
    const double* col = &jac_at(jac, 1, j) - 1;
    for (int i = 1; i <= m; ++i) modelled[i] += col[i] * v;
  }
}

// Weighted RMS misfit of a model over the readings used; also leaves
// dataset.residual = observed - A model.
static double ip_misfit(const Mesh& mesh, Dataset& dataset, double* jac,
                        const ChargeabilityData& charge, InverseScratch& inverse_scratch,
                        const double* model) {
  const auto& observed = inverse_scratch.ip.observed;
  const auto& modelled = inverse_scratch.ip.modelled;
  const int num_used = inverse_scratch.ip.num_used;
  apply_sensitivities(mesh, dataset, jac, inverse_scratch, model);
  double sum = 0.0;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (!charge.used[i]) {
      dataset.residual[i] = 0.0;
      continue;
    }
    double r = observed[i] - modelled[i];
    dataset.residual[i] = r;
    double wr = dataset.weight[i] * r;
    sum += wr * wr;
  }
  return std::sqrt(sum / num_used);
}

// trial_eta = clamp(eta + step * update) into [0, max_u].
static void set_trial(const Mesh& mesh, InverseScratch& inverse_scratch, const double* update,
                      double step) {
  const auto& eta = inverse_scratch.ip.eta;
  auto& trial_eta = inverse_scratch.ip.trial_eta;
  for (int j = 1; j <= mesh.num_params; ++j) {
    double v = eta[j] + step * update[j];
    trial_eta[j] = v < 0.0 ? 0.0 : v > max_u ? max_u : v;  // NaN is caught by the caller
  }
}

static bool trial_is_number(const Mesh& mesh, const InverseScratch& inverse_scratch) {
  const auto& trial_eta = inverse_scratch.ip.trial_eta;
  for (int j = 1; j <= mesh.num_params; ++j)
    if (!std::isfinite(trial_eta[j])) return false;
  return true;
}

static void say(RunFiles& files, const char* text) { console_then_log(files, text); }

static void say_number(RunFiles& files, const char* label, double v, int w, int d) {
  Text t;
  text_clear(t);
  text_add(t, label);
  text_fixed(t, v, w, d);
  say(files, t.s);
}

// True when the resistivity inversion kept the Jacobian of the model in
// current_model (its refined step was the final model): bit for bit the
// same model, so the same Jacobian as a forward solution now would give.
static bool final_jacobian_kept(const Mesh& mesh, const ModelVectors& models,
                                const Dataset& dataset, const InverseScratch& inverse_scratch,
                                const IterationState& inv) {
  const auto& ip = inverse_scratch.ip;
  if (!inv.final_jacobian_kept || !ip.kept_jac || dataset.num_meas < 1) return false;
  const size_t bytes = sizeof(double) * (size_t)mesh.num_params;
  return std::memcmp(&ip.kept_model[1], &models.current_model[1], bytes) == 0;
}

// The kept Jacobian into jac and its transfer resistances into
// dataset.calculated, as forward_model with the Jacobian leaves them.
static void use_kept_jacobian(const Mesh& mesh, Dataset& dataset, double* jac,
                              const InverseScratch& inverse_scratch) {
  const auto& ip = inverse_scratch.ip;
  const int m = dataset.num_meas;
  for (int j = 1; j <= mesh.num_params; ++j)
    std::memcpy(&jac_at(jac, 1, j), &jac_at(ip.kept_jac, 1, j), sizeof(double) * (size_t)m);
  for (int i = 1; i <= m; ++i) dataset.calculated[i] = ip.kept_resistance[i];
}

// The sensitivities of the apparent chargeabilities in jac, the data
// weights 1 / error (fractions) in dataset.weight. Readings whose
// transfer resistance is 0 or not a number have no such sensitivity and
// are left out.
static void prepare_problem(const RunSettings& settings, const Mesh& mesh, Dataset& dataset,
                            double* jac, ChargeabilityData& charge,
                            InverseScratch& inverse_scratch) {
  auto& observed = inverse_scratch.ip.observed;
  int& num_used = inverse_scratch.ip.num_used;
  const int m = dataset.num_meas, n = mesh.num_params;
  num_used = 0;
  for (int i = 1; i <= m; ++i) {
    const double r = dataset.calculated[i];
    if (charge.used[i] && !(r != 0.0 && std::isfinite(r))) charge.used[i] = 0;
    if (charge.used[i]) num_used += 1;
    const double ma = charge.observed[i];  // below 1000 mV/V (read_chargeability_dataset)
    observed[i] = charge.used[i] ? -std::log1p(-ma / 1000.0) : 0.0;
    dataset.weight[i] = charge.used[i] ? (1000.0 - ma) / charge.error[i] : 0.0;
    dataset.ignored[i] = charge.used[i] ? 0 : -1;
  }
  for (int j = 1; j <= n; ++j) {
    double* col = &jac_at(jac, 1, j) - 1;
    for (int i = 1; i <= m; ++i) {
      if (!charge.used[i]) col[i] = 0.0;
      else if (!settings.log_data) col[i] = -col[i] / dataset.calculated[i];  // -dR/dln(sigma) / R
    }
  }
}

// The section in eta (inverse_scratch.ip.eta, as u) and, with_fit, the
// data fit of A eta.
static void write_ip_results(RunFiles& files, const Mesh& mesh, Dataset& dataset, double* jac,
                             ChargeabilityData& charge, OutputScratch& output_scratch,
                             InverseScratch& inverse_scratch, bool with_fit) {
  const auto& eta = inverse_scratch.ip.eta;
  const auto& modelled = inverse_scratch.ip.modelled;
  auto& param_sens = inverse_scratch.ip.param_sens;
  auto& element_values = inverse_scratch.ip.element_values;
  auto& element_sens = inverse_scratch.ip.element_sens;
  const int m = dataset.num_meas, n = mesh.num_params;
  ip_misfit(mesh, dataset, jac, charge, inverse_scratch, eta);
  for (int i = 1; i <= m; ++i) {
    charge.calculated[i] = charge.used[i] ? -1000.0 * std::expm1(-modelled[i]) : 0.0;
    charge.normalised[i] = -dataset.weight[i] * dataset.residual[i];  // (calc - obs) / error
  }
  // Sensitivity of each parameter to the chargeability data: sum (A_ij w_i)^2,
  // the measure of the resistivity sensitivity map, for the coverage veil.
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
    double s = 0.0;
    for (int i = 1; i <= m; ++i) {
      double aw = col[i] * dataset.weight[i];
      s += aw * aw;
    }
    param_sens[j] = s;
  }
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    element_values[e] = p != 0 ? -1000.0 * std::expm1(-eta[p]) : 0.0;
    element_sens[e] = p != 0 ? param_sens[p] : 0.0;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%s_ip.dat", files.dataset_prefix);
  open_output(files, files.ip_dat, name);
  write_chargeability_table(mesh, files.ip_dat, element_values, element_sens);
  close_output(files, files.ip_dat);
  std::snprintf(name, sizeof name, "%s_ip.vtk", files.dataset_prefix);
  open_output(files, files.ip_vtk, name);
  write_chargeability_vtk(mesh, output_scratch, files.ip_vtk, element_values, element_sens);
  close_output(files, files.ip_vtk);
  if (!with_fit) return;
  std::snprintf(name, sizeof name, "%s_iperr.dat", files.dataset_prefix);
  open_output(files, files.iperr_dat, name);
  write_chargeability_fit(dataset, charge, files.iperr_dat);
  close_output(files, files.iperr_dat);
}

// The start of the iteration: the one chargeability for every parameter
// that fits the data best (weighted least squares of d ~ c A 1, kept in
// 0 <= c <= max_u). The roughness does not see a uniform section, so the
// regularised solutions are those from 0; but the step that is shortened
// to meet the target misfit now runs from this level, not from no
// chargeability at all, which pulled the whole section towards 0 (a
// uniform ground came out below its value). A ground of one
// chargeability is fitted by the start itself.
static void start_uniform(const Mesh& mesh, const Dataset& dataset, double* jac,
                          const ChargeabilityData& charge, InverseScratch& inverse_scratch) {
  auto& eta = inverse_scratch.ip.eta;
  const auto& observed = inverse_scratch.ip.observed;
  const auto& modelled = inverse_scratch.ip.modelled;
  const int n = mesh.num_params;
  for (int j = 1; j <= n; ++j) eta[j] = 1.0;
  apply_sensitivities(mesh, dataset, jac, inverse_scratch, eta);
  double num = 0.0, den = 0.0;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (!charge.used[i]) continue;
    const double w2 = dataset.weight[i] * dataset.weight[i];
    num += w2 * modelled[i] * observed[i];
    den += w2 * modelled[i] * modelled[i];
  }
  double c = den > 0.0 ? num / den : 0.0;
  c = c > 0.0 ? (c < max_u ? c : max_u) : 0.0;  // NaN (no usable column sum) gives 0
  for (int j = 1; j <= n; ++j) eta[j] = c;
}

// Misfit of the clamped step `step` along `update`; the model stays in trial_eta.
static double misfit_of_step(const InverseState& s, const double* update, double step) {
  set_trial(s.mesh, s.inverse_scratch, update, step);
  if (!trial_is_number(s.mesh, s.inverse_scratch)) return no_misfit;
  return ip_misfit(s.mesh, s.dataset, s.jac, s.charge, s.inverse_scratch,
                   s.inverse_scratch.ip.trial_eta);
}

// Shortens the step taken so that the misfit just meets the target: the
// misfit grows as the step shrinks towards the model the iteration started
// from (whose misfit is above the target), so the step is found by halving
// the interval.
static double refine_to_target(const InverseState& s, const double* update, double taken,
                               double target) {
  double lo = 0.0, hi = taken;  // misfit(lo) > target >= misfit(hi)
  for (int k = 0; k < 40; ++k) {
    double mid = 0.5 * (lo + hi);
    double mm = misfit_of_step(s, update, mid);
    if (mm == no_misfit) break;
    if (mm > target) lo = mid;
    else hi = mid;
  }
  return hi;
}

// The cost of the step beside that of the resistivity inversion, run log only.
static void report_time(RunFiles& files, double seconds,
                        double resistivity_seconds) {
  Text t;
  text_clear(t);
  text_add(t, " Chargeability step took");
  text_fixed(t, seconds, 10, 2);
  text_add(t, " s; the resistivity inversion");
  text_fixed(t, resistivity_seconds, 10, 2);
  text_add(t, " s");
  log_line(files, t.s);
}

void invert_chargeability(const InverseState& s, double resistivity_seconds) {
  RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  double* jac = s.jac;
  ChargeabilityData& charge = s.charge;
  InverseScratch& inverse_scratch = s.inverse_scratch;
  auto& eta = inverse_scratch.ip.eta;
  const auto& trial_eta = inverse_scratch.ip.trial_eta;
  auto& best_eta = inverse_scratch.ip.best_eta;
  auto& best_step = inverse_scratch.ip.best_step;
  auto& ip_update = inverse_scratch.ip.ip_update;
  const double started = clock_seconds();
  const int n = mesh.num_params;
  say(files, "");
  say(files, " Chargeability inversion");
  if (charge.num_used < 1) {
    say(files, " No reading of this dataset has a usable chargeability - no chargeability results");
    return;
  }
  // 1. Sensitivities of the final resistivity model: those its last
  // forward solution kept, when it was of this very model, else one more
  // forward solution with the Jacobian.
  spread_current_model(mesh, models);
  if (final_jacobian_kept(mesh, models, dataset, inverse_scratch, s.inv)) {
    use_kept_jacobian(mesh, dataset, jac, inverse_scratch);
  } else if (forward_model(forward_state(s), dataset.calculated, true) != 0) {
    say(files, " Forward solution failed for the final model - no chargeability results");
    return;
  }
  prepare_problem(settings, mesh, dataset, jac, charge, inverse_scratch);
  if (inverse_scratch.ip.num_used < 1) {
    say(files, " No reading of this dataset has a usable chargeability - no chargeability results");
    return;
  }
  // The solver regularises the model handed to it in iteration_model; the
  // chargeability is not tied to the resistivity start model.
  // Nor, after a difference inversion, to its reference: each dataset's
  // chargeability is a model of its own, from that dataset's readings.
  const bool joint = settings.joint, difference = settings.difference;
  settings.joint = false;
  settings.difference = false;
  start_uniform(mesh, dataset, jac, charge, inverse_scratch);

  const double target = settings.tolerance;
  const double alpha_step = 3.0 / (settings.num_alpha - 1);
  double alpha = 0.0, decay = 0.0;
  const char* ending = nullptr;
  double misfit = ip_misfit(mesh, dataset, jac, charge, inverse_scratch, eta);
  for (int iteration = 1;; ++iteration) {
    Text t;
    text_clear(t);
    text_add(t, "  Chargeability iteration ");
    text_int(t, iteration, iteration > 999 ? 0 : 3);
    say(files, "");
    say(files, t.s);
    const double start = ip_misfit(mesh, dataset, jac, charge, inverse_scratch, eta);  // also the residuals the solver reads
    say_number(files, "     Chargeability initial RMS misfit: ", start, 12, 2);
    if (start < target) {
      ending = " Chargeability fits the data - writing the chargeability results";
      break;
    }
    // 2. The first alpha, as in the resistivity inversion.
    double top;
    if (iteration == 1) {
      double largest = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double* col = &jac_at(jac, 1, j) - 1;
        double sum = 0.0;
        for (int i = 1; i <= dataset.num_meas; ++i) {
          double aw = col[i] * dataset.weight[i];
          sum += aw * aw;
        }
        largest = std::max(largest, sum);
      }
      if (!(largest > 0.0) || !std::isfinite(largest)) {
        ending = " No data sensitivity to the chargeability - writing the chargeability results";
        break;
      }
      top = std::fmin(settings.alpha_max, largest);
      double lg = std::fmax(std::fabs(std::log10(start)), std::log10(1.7));
      decay = std::log10(0.5882352941176471) / lg;
    } else {
      top = alpha * 0.5 * std::pow(start, -decay);
    }
    // 3. The alphas of the resistivity search, falling by a third of a
    // decade from the first, and the largest of them whose misfit meets
    // the target (else the one of lowest misfit). The problem being
    // linear, the misfit falls with alpha, so the ladder is searched
    // instead of walked: the first trial halves it, each later one goes to
    // the rung where the line through the last two trials' log misfits
    // (against the rung) meets the target, kept inside the rungs not yet
    // decided. log misfit is close to straight over a few rungs, so this
    // takes two to four solutions where the target lies inside the ladder,
    // and two where it lies beyond the smallest alpha (an iteration that
    // makes up for the bounds), which halving would spend four on.
    for (int j = 1; j <= n; ++j) models.iteration_model[j] = eta[j];
    double best = -1.0, best_alpha = 0.0;
    bool best_meets = false;
    int lo = -1, hi = settings.num_alpha;  // trials <= lo miss the target, >= hi meet it
    int num_seen = 0, seen_k[2] = {0, 0};
    double seen_log[2] = {0.0, 0.0};       // log misfit of the last two trials
    while (hi - lo > 1) {
      int k = (lo + hi) / 2;
      if (num_seen == 2 && seen_log[0] != seen_log[1]) {
        const double at = seen_k[1] + (std::log(target) - seen_log[1]) * (seen_k[1] - seen_k[0]) /
                                          (seen_log[1] - seen_log[0]);
        if (std::isfinite(at)) k = (int)std::lround(std::fmin(std::fmax(at, lo + 1.0), hi - 1.0));
      }
      double trial_alpha = std::pow(10.0, std::log10(top) - k * alpha_step);
      double* update = ip_update[0];
      SolveResult solved;
      ip_misfit(mesh, dataset, jac, charge, inverse_scratch, eta);  // the residuals of the iteration model, which the solver reads
      s.inverse_tuning.stall_window = stall_window;
      solve_inverse_trials(s, &trial_alpha, 1, &update, &solved);
      s.inverse_tuning.stall_window = 0;
      double mm = misfit_of_step(s, update, 1.0);
      Text a;
      text_clear(a);
      text_add(a, "     Chargeability alpha: ");
      text_exp(a, trial_alpha, 10, 3);
      if (mm == no_misfit) {
        text_add(a, "   no number - rejecting");
        say(files, a.s);
        hi = k;  // look at the smoother side
        continue;
      }
      text_add(a, "   RMS misfit:");
      text_fixed(a, mm, 12, 2);
      say(files, a.s);
      const bool meets = mm < target;
      if (meets) hi = k;
      else lo = k;
      if (num_seen == 2) {
        seen_k[0] = seen_k[1];
        seen_log[0] = seen_log[1];
      }
      seen_k[num_seen == 2 ? 1 : num_seen] = k;
      seen_log[num_seen == 2 ? 1 : num_seen] = std::log(mm);
      if (num_seen < 2) num_seen += 1;
      // A trial that meets the target at a larger alpha replaces any
      // other; otherwise the lowest misfit is kept.
      if (best < 0.0 || (meets && (!best_meets || trial_alpha > best_alpha)) ||
          (!meets && !best_meets && mm < best)) {
        best = mm;
        best_meets = meets;
        best_alpha = trial_alpha;
        for (int j = 1; j <= n; ++j) {
          best_eta[j] = trial_eta[j];
          best_step[j] = update[j];
        }
      }
    }
    if (best < 0.0) {
      ending = " Chargeability solution failure - writing the model reached";
      break;
    }
    alpha = best_alpha;
    // 4. Step length: the full step, or halved until the misfit falls.
    double step = 1.0, final_misfit = best;
    if (!(best < start)) {
      final_misfit = -1.0;
      for (step = 0.5; step >= settings.min_step; step *= 0.5) {
        double mm = misfit_of_step(s, best_step, step);
        if (mm != no_misfit && mm < start) {
          final_misfit = mm;
          break;
        }
      }
      if (final_misfit < 0.0) {
        ending = " Chargeability not improved - writing the model reached";
        break;
      }
    }
    if (final_misfit < target) {
      step = refine_to_target(s, best_step, step, target);
      final_misfit = misfit_of_step(s, best_step, step);
    } else {
      set_trial(mesh, inverse_scratch, best_step, step);
    }
    for (int j = 1; j <= n; ++j) eta[j] = trial_eta[j];
    say_number(files, "     Chargeability step length: ", step, 10, 5);
    say_number(files, "     Chargeability final RMS misfit: ", final_misfit, 12, 2);
    misfit = final_misfit;
    // 5. Endings.
    if (final_misfit < target * 1.0000001) {
      ending = " Chargeability converged - writing the chargeability results";
      break;
    }
    double gain = 100.0 * (start - final_misfit) / start;
    if (iteration > 1 && settings.improvement_threshold > gain) {
      ending = " Chargeability not improved - writing the model reached";
      break;
    }
    if (iteration >= settings.max_iterations) {
      ending = " WARNING: chargeability not converged - writing the model reached";
      break;
    }
  }
  (void)misfit;
  settings.joint = joint;
  settings.difference = difference;
  say(files, "");
  say(files, ending);
  write_ip_results(files, mesh, dataset, jac, charge, s.output_scratch, inverse_scratch, true);
  report_time(files, clock_seconds() - started, resistivity_seconds);
}

void image_chargeability(const InverseState& s, double resistivity_seconds) {
  RunFiles& files = s.files;
  const Mesh& mesh = s.mesh;
  Dataset& dataset = s.dataset;
  double* jac = s.jac;
  ChargeabilityData& charge = s.charge;
  InverseScratch& inverse_scratch = s.inverse_scratch;
  auto& eta = inverse_scratch.ip.eta;
  const auto& observed = inverse_scratch.ip.observed;
  const double started = clock_seconds();
  const int n = mesh.num_params, m = dataset.num_meas;
  say(files, "");
  say(files, " Chargeability image");
  if (charge.num_used >= 1) prepare_problem(s.settings, mesh, dataset, jac, charge, inverse_scratch);
  if (charge.num_used < 1 || inverse_scratch.ip.num_used < 1) {
    say(files, " No reading of this dataset has a usable chargeability - no chargeability results");
    return;
  }
  // As the resistivity image: each parameter takes the mean of the data
  // (as u) weighted by its normalised sensitivities A_ij / sum_i |A_ij|
  // over the readings used (the columns of the others are 0). Where all
  // of a column is positive this is a weighted mean of the readings'
  // values, so the image is near the apparent chargeabilities in size;
  // negative sensitivities can take it below 0, which an image may show.
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
    double sum = 0.0, image = 0.0;
    for (int i = 1; i <= m; ++i) sum += std::fabs(col[i]);
    if (sum > 0.0)
      for (int i = 1; i <= m; ++i) image += col[i] / sum * observed[i];
    eta[j] = image;
  }
  say(files, "");
  say(files, " Chargeability image - writing the chargeability results");
  write_ip_results(files, mesh, dataset, jac, charge, s.output_scratch, inverse_scratch, false);
  report_time(files, clock_seconds() - started, resistivity_seconds);
}
