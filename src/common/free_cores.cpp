// Free cores (see free_cores.h). /proc/loadavg's fourth field is
// "running/total": the tasks runnable at this instant, over every process
// of the system, the reading thread included. One sample is a snapshot of
// a moment (a compiler just starting, a test just ending), so five samples
// some 200 microseconds apart are taken and the median kept.
#include "common/free_cores.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Runnable tasks now, or -1 when /proc/loadavg cannot be read.
static int runnable_tasks() {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // "0.52 0.58 0.59 3/1024 12345": the fourth field up to the slash.
  const char* p = text;
  for (int field = 0; field < 3 && p; ++field) {
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  if (!p || !std::strchr(p, '/')) return -1;
  return std::atoi(p);
}

int free_cores_now() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 1) cores = 1;
  int samples[5];
  int taken = 0;
  for (int s = 0; s < 5; ++s) {
    if (s > 0) {
      const timespec pause{0, 200000};
      nanosleep(&pause, nullptr);
    }
    const int running = runnable_tasks();
    if (running < 0) return (int)cores;
    samples[taken++] = running;
  }
  std::sort(samples, samples + taken);
  const long others = samples[taken / 2] - 1;  // less this thread
  const long free = cores - (others > 0 ? others : 0);
  return free < 1 ? 1 : (int)free;
}
