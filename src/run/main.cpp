// Tovik: 2.5-D DC resistivity forward modelling and inversion.
// Runs in the current folder on Tovik.in, protocol.dat and (for
// triangular meshes) mesh.dat; takes no arguments.
#include "run/run_control.h"

int main(int, char** argv) {
  adopt_passive_wait_policy(argv);
  run_tovik();
}
