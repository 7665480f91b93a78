// Placeholders until the sensitivity and resolution land.
#include "output/results.h"
void compute_sensitivity_map(double*) {}
int compute_resolution_diagonal(double, double*) { return 0; }
