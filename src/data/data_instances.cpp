// The one instance of the data layer's scratch record, until the run owns it.
#include "data/dataset.h"

DataScratch data_scratch;
