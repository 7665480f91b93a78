// The one instance of the output layer's scratch record, until the run owns it.
#include "output/results.h"

OutputScratch output_scratch;
