// Placeholders until the result writers land.
#include "output/results.h"
void write_results(const double*, FILE*, FILE*, ValueForm, ScalarKind) {}
void write_error_table(FILE*, const double*) {}
void write_difference_table(FILE*, const double*) {}
void write_forward_data(FILE*) {}
