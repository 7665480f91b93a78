// Placeholders until the inversion lands.
#include "inverse/inverse.h"
void build_roughness() {}
SolveResult solve_inverse(double) { return SolveResult{false, 0.0}; }
void invert_dataset() {}
