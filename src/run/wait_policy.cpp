// The OpenMP wait policy of a run.
//
// By default the OpenMP runtime lets an idle thread spin for a while before
// it sleeps (libgomp: 300000 spins at every barrier and at the end of every
// parallel region). On a machine of its own that saves a few microseconds
// per region; on a shared machine every core is busy with someone's work,
// and spinning threads take the cores the threads doing the work need, so
// a run with all cores can take ten times as long as with one. The program
// therefore asks for the passive policy (idle threads sleep at once) unless
// the user chose a policy in OMP_WAIT_POLICY.
//
// The runtime reads its settings when it is loaded, before main runs, so
// setting the variable in the running process would be too late. The
// program instead sets it and replaces itself by a fresh copy of itself
// (same arguments, same process id, same open files) whose runtime starts
// with it. When that is impossible (no /proc), the run goes on with the
// runtime's own default.
#include <unistd.h>

#include <cstdlib>

#include "run/run_control.h"

void adopt_passive_wait_policy(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;  // the user's choice holds
  if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Only reached when the copy could not be started: go on as we are.
}
