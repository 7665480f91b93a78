// The one instance of the forward layer's scratch record, until the run
// object owns it.
#include "forward/forward.h"

ForwardScratch forward_scratch;
