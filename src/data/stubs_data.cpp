// Placeholders until the measurement file reader lands.
#include "common/run_log.h"
#include "data/dataset.h"
#include "run/run_control.h"
void read_dataset() {
  log_line("");
  log_line(" End of data:  Terminating");
  console_line("");
  console_line(" End of data:  Terminating");
  end_of_data_stop();
}
double geometric_factor(int, int, int, int) { return 1; }
