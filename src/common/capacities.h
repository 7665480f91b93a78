// Fixed capacities of the program-wide state. Every one that input can
// exceed is checked by the reader of that input, with a FATAL message.
#pragma once

constexpr int mnumnp = 80000;            // mesh nodes
constexpr int mnumel = 80000;            // mesh elements
constexpr int mnumnp_x = 700;            // grid node columns
constexpr int mnumnp_y = 300;            // grid node rows
constexpr long mnsizea = 24160000;       // profile storage of the system matrix, entries
constexpr int mnum_electrodes = 200;     // electrode-table entries
constexpr int mnum_poly = 200;           // output-polyline vertices
constexpr int mnum_params = 30000;       // inversion parameters
constexpr int mnum_ind_meas = 5000;      // measurements per dataset
constexpr int max_wavenumbers = 20;      // wavenumbers of the cosine transform
constexpr int mnum_roughness_slots = 13; // slots per roughness row
