// Cores of the machine that other work leaves free right now, for the
// thread counts of the passes that wait for each other often (the inverse
// solver's team hands over three times per iteration, each a fraction of a
// millisecond apart): on a busy machine a team of many threads waits at
// every hand-over for a member the system has descheduled, so such passes
// take no more threads than there are cores nobody else is using. The
// count only ever changes how many threads work, never a result.
#pragma once

// Free cores now: the online cores less the runnable tasks of everyone
// else (the running count of /proc/loadavg, sampled a few times over about
// a millisecond, the median; the calling thread itself not counted), at
// least 1. The core count itself when the count cannot be read.
int free_cores_now();
