// The program's entry: one Run per run, its records bound as the run
// sequence takes them.
#include "common/run_log.h"
#include "run/run.h"

// Binds one Run's records by reference for run_program and turns the RunStop that ends the run
// into the returned exit value.
RunState state_of(Run& run) {
  return RunState{run.settings,        run.files,          run.timers,
                  run.mesh,            run.electrodes,     run.models,
                  run.dataset,         run.jac,            run.charge,
                  run.wavenumbers,     run.fwd,            run.fast,
                  run.roughness,       run.inv,            run.jacobian_rows,
                  run.cg_team_storage, run.mesh_scratch,   run.data_scratch,
                  run.forward_scratch, run.output_scratch, run.inverse_tuning,
                  run.inverse_scratch, run.storage};
}

int run_tovik(Run& run) {
  try {
    // Both modes are noreturn, so control leaves here only by an exception and no return follows.
    run_program(state_of(run));
  } catch (const RunStop& stop) {
    return finish_stop(run.files, stop);
  }
}

int run_tovik() {
  // Owned outside the try, so the files outlive the unwinding and finish_stop can still use them.
  RunPtr run = new_run();
  return run_tovik(*run);
}
