/*
 * Holds the one Run that the tests of a process share and binds each global name to a member of
 * it, so a test and the functions it calls work on the same records. Nothing here resets it
 * between tests.
 */
#include "support/program_state.h"

// Static storage, zero-filled and mapped lazily like a new run's, so the
// names below are bound before any test's code runs.
static Run the_test_run;

Run& test_run() { return the_test_run; }

RunSettings& settings = the_test_run.settings;
RunFiles& files = the_test_run.files;
Timers& timers = the_test_run.timers;
Mesh& mesh = the_test_run.mesh;
ElectrodeTable& electrodes = the_test_run.electrodes;
ModelVectors& models = the_test_run.models;
Dataset& dataset = the_test_run.dataset;
// Bound to the pointer itself, not to the array, so an allocation made through this name is seen
// in the Run too.
double*& jac = the_test_run.jac;
ChargeabilityData& charge = the_test_run.charge;
Wavenumbers& wavenumbers = the_test_run.wavenumbers;
ForwardWork& fwd = the_test_run.fwd;
FastWork& fast = the_test_run.fast;
Roughness& roughness = the_test_run.roughness;
IterationState& inv = the_test_run.inv;
JacobianRows& jacobian_rows = the_test_run.jacobian_rows;
CgTeamStorage& cg_team_storage = the_test_run.cg_team_storage;
MeshScratch& mesh_scratch = the_test_run.mesh_scratch;
DataScratch& data_scratch = the_test_run.data_scratch;
ForwardScratch& forward_scratch = the_test_run.forward_scratch;
OutputScratch& output_scratch = the_test_run.output_scratch;
InverseTuning& inverse_tuning = the_test_run.inverse_tuning;
InverseScratch& inverse_scratch = the_test_run.inverse_scratch;
