// Apparent chargeabilities of the dataset being inverted, read from
// chargeability.dat beside protocol.dat.
//
// Units: chargeabilities and their errors in mV/V (1000 mV/V is a
// chargeability of 1). Arrays are 1-based over the accepted readings of
// `dataset` (1..dataset.num_meas), in the same order.
#pragma once
#include "common/capacities.h"

struct RunFiles;
struct Dataset;

struct ChargeabilityData {
  bool active;          // chargeability.dat is read in this run
  double error_floor;   // mV/V, the absolute part of every reading's error
  double error_relative;// fraction of |m_a| added to the floor
  int num_used;         // readings of the dataset with a usable chargeability
  double observed[mnum_ind_meas + 1];   // apparent chargeability m_a, mV/V
  double error[mnum_ind_meas + 1];      // its error, mV/V (> 0 when used)
  double calculated[mnum_ind_meas + 1]; // m_a of the chargeability model, mV/V
  double normalised[mnum_ind_meas + 1]; // weighted residual of the fit (see the inversion)
  int used[mnum_ind_meas + 1];          // 1 = takes part in the chargeability step
  // Forward mode with chargeability_model.dat
  double element_eta[mnumel + 1];       // chargeability of element e, mV/V
  double element_work[mnumel + 1];      // scratch for the element log_cond
  int exists[mnum_ind_meas + 1];        // 1 = m_a of reading i exists
};

// Largest apparent chargeability a reading can carry, mV/V: m_a = 1 would
// mean a potential that decays to nothing when the current stops.
constexpr double max_apparent_chargeability = 1000.0;

// Inverse mode, at start: opens chargeability.dat when it is there (its
// presence switches the chargeability step on), reads the error-model
// record and reports it in the run log. Without the file nothing is
// written and charge.active stays false. Stops the run with a FATAL
// message on an error model that cannot give a positive error.
void open_chargeability_input(RunFiles& files, ChargeabilityData& charge);
// After read_dataset: the block of chargeability.dat that belongs to the
// dataset just read (its count must match the count record of
// protocol.dat, and each record's reading number the number of the
// reading at the same place). Fills charge.observed, .error and .used for
// the accepted readings; a reading without a usable value is left out of
// the chargeability step with a WARNING. Stops the run with a FATAL message
// when the file ends before the dataset's block, or the counts or reading
// numbers disagree.
void read_chargeability_dataset(RunFiles& files, const Dataset& dataset, ChargeabilityData& charge);
