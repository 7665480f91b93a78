// The program's entry: binds the program-wide records to one run and runs
// it. The only file of the run layer that names the instances; it is
// compiled apart from the rest of the layer (src/run/CMakeLists.txt), which
// sees the records only through the RunState it is given.
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/state.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"
#include "output/results.h"
#include "run/run_control.h"

RunState program_run_state() {
  return RunState{settings, files, timers, mesh, electrodes, models, dataset, jac,
                  charge, wavenumbers, fwd, fast, roughness, inv, jacobian_rows,
                  cg_team_storage, mesh_scratch, data_scratch, forward_scratch, output_scratch,
                  inverse_tuning, inverse_scratch};
}

int run_tovik() {
  try {
    run_program(program_run_state());
  } catch (const RunStop& stop) {
    return finish_stop(files, stop);
  }
}

void reset_for_another_run() {
  reset_stops(files);
  inverse_tuning.pass_core_limit = 0;
  reset_program_state();
  reset_dataset_reading(data_scratch);
}
