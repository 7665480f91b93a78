// Placeholders until the measurement file reader lands.
#include "data/dataset.h"
#include "run/run_control.h"
void read_dataset() { end_of_data_stop(); }
double geometric_factor(int, int, int, int) { return 1; }
