// Result files of the chargeability step and of a forward run with a
// chargeability model. Chargeabilities are in mV/V throughout.
//
//   <prefix>_ip.dat     per in_region element: x, y (as in the resistivity
//                       table), chargeability, sensitivity of its parameter;
//                       exponent 15/5 each
//   <prefix>_ip.vtk     the grid with "Chargeability(mV/V)" and
//                       "Sensitivity(log10)" cell scalars
//   <prefix>_iperr.dat  header, then per reading that took part: normalised
//                       error fixed 15/5 (charge.normalised), observed and
//                       calculated m_a and the error fixed 14/3, the electrode
//                       positions P+ P- C+ C- as in the resistivity error table
//   Tovik_forward_ip.dat  count, then per reading: number, four labels and
//                       m_a fixed 15/5 (asterisks when it does not exist)
#include <cstdio>

#include "common/number_format.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "output/results.h"
#include "output/row_writer.h"

void write_chargeability_table(const Mesh& mesh, FILE* f, const double* eta, const double* sens) {
  const double* columns[2] = {eta, sens};
  write_centroid_rows(mesh, f, columns, 2);
}

void write_chargeability_vtk(const Mesh& mesh, OutputScratch& output_scratch, FILE* f,
                             const double* eta, const double* sens) {
  const int threads = row_writer_threads(0);
  write_vtk_grid(mesh, output_scratch, f, threads);
  append_vtk_values(mesh, output_scratch, eta, f, "Chargeability(mV/V)", threads);
  append_vtk_scalar(mesh, output_scratch, sens, f, "Sensitivity(log10)", threads);
}

void write_chargeability_fit(const Dataset& dataset, const ChargeabilityData& charge, FILE* f) {
  std::fputs("   Normalised Error  Observed M   Calculated M   Error (mV/V)"
             "        P+  P-         C+  C-\n",
             f);
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (!charge.used[i]) continue;
    put_fixed(f, charge.normalised[i], 15, 5);
    put_fixed(f, charge.observed[i], 14, 3);
    put_fixed(f, charge.calculated[i], 14, 3);
    put_fixed(f, charge.error[i], 14, 3);
    std::fputs("     ", f);
    put_int(f, dataset.p_plus[i], 5);
    put_int(f, dataset.p_minus[i], 5);
    std::fputs("     ", f);
    put_int(f, dataset.c_plus[i], 5);
    put_int(f, dataset.c_minus[i], 5);
    std::fputc('\n', f);
  }
}

void write_forward_chargeability(const Dataset& dataset, FILE* f, const double* ma,
                                 const int* exists) {
  put_int(f, dataset.num_meas, 12);
  std::fputc('\n', f);
  for (int i = 1; i <= dataset.num_meas; ++i) {
    put_int(f, i, 5);
    for (int k = 0; k < 4; ++k) put_int(f, dataset.elec_labels[i][k], 7);
    if (exists[i]) {
      put_fixed(f, ma[i], 15, 5);
    } else {
      for (int c = 0; c < 15; ++c) std::fputc('*', f);
    }
    std::fputc('\n', f);
  }
}
