// Placeholders until the misfit lands.
#include "data/dataset.h"
void build_residuals() {}
double rms_misfit(const double*, const double*) { return 0; }
