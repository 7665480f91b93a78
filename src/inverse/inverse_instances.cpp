// The one instance of each record of the inverse layer that is not among
// the program-wide records: the solver's thread rule and the layer's
// working storage (zero until a step fills it).
#include "inverse/inverse.h"

InverseTuning inverse_tuning;
InverseScratch inverse_scratch;
