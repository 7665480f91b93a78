// Placeholder until the inverse settings land.
#include "run/run_control.h"
void read_inverse_settings() {}
