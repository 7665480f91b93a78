// The public core from another program: a Wenner profile over a uniform
// 100 ohm-m ground, modelled in memory, and (given a folder) a run of the
// program in that folder.
//
//   tovik-core-example            the profile's apparent resistivities
//   tovik-core-example FOLDER     also runs tovik in FOLDER
#include <cstdio>
#include <exception>

#include "tovik/tovik.h"

int main(int argc, char** argv) {
  try {
    // A grid of 1 m cells under 12 electrodes, 2 m apart, widening outwards
    // so that the boundaries are far from the survey.
    tovik::GridModel grid;
    for (double x : {-80.0, -40.0, -20.0, -10.0, -5.0, -2.0}) grid.x.push_back(x);
    for (int i = 0; i <= 30; ++i) grid.x.push_back(i);
    for (double x : {32.0, 35.0, 40.0, 50.0, 70.0, 110.0}) grid.x.push_back(x);
    for (double z : {0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 20.0, 40.0, 80.0})
      grid.depth.push_back(z);
    grid.resistivity.assign((grid.x.size() - 1) * (grid.depth.size() - 1), 100.0);

    tovik::Survey survey;
    for (int e = 1; e <= 12; ++e) survey.electrodes.push_back({e, 7 + 2 * (e - 1), 1});  // x = 2 (e - 1) + 4
    for (int a = 1; a <= 3; ++a)             // spacing a electrodes
      for (int c = 1; c + 3 * a <= 12; ++c)  // Wenner: C+ P+ P- C-
        survey.readings.insert(survey.readings.end(), {c + a, c + 2 * a, c, c + 3 * a});

    tovik::ForwardResult r = tovik::forward(grid, survey);
    std::printf("tovik %s: %d Wenner readings over 100 ohm-m\n", tovik::version().c_str(),
                r.num_readings);
    std::printf("  P+  P-  C+  C-   R (ohm)      K (m)    rho_a (ohm-m)\n");
    for (int m = 0; m < r.num_readings; ++m)
      std::printf("%4d%4d%4d%4d %10.5f %10.4f %12.4f\n", r.electrodes[4 * m], r.electrodes[4 * m + 1],
                  r.electrodes[4 * m + 2], r.electrodes[4 * m + 3], r.transfer_resistance[m],
                  r.geometric_factor[m], r.apparent_resistivity[m]);

    if (argc > 1) {
      tovik::RunResult run = tovik::run_folder(argv[1]);
      std::fputs(run.console.c_str(), stdout);
      std::printf("run of %s: exit status %d\n", argv[1], run.exit_status);
      return run.exit_status;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovik-core-example: %s\n", e.what());
    return 1;
  }
  return 0;
}
