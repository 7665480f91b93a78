// The files of the run: the input files being read and the output files
// now open. One instance, `files`, lives for the run.
#pragma once
#include <cstdio>

#include "common/record_reader.h"

// Files of the run. The run sequence opens and closes them; every stop
// flushes and closes those still open.
struct RunFiles {
  InputFile control;        // Tovik.in
  InputFile protocol;       // protocol.dat (missing = empty)
  InputFile mesh_file;      // mesh.dat
  InputFile start_file;     // the start-resistivity file Tovik.in names
  InputFile chargeability;  // chargeability.dat (inverse mode; missing = no chargeability step)
  FILE* electrodes_dat;
  FILE* electrodes_vtk;
  FILE* forward_model_dat;
  FILE* forward_model_vtk;
  FILE* forward_data;       // Tovik_forward.dat
  FILE* res_dat;            // per dataset: <prefix>_res.dat
  FILE* res_vtk;            // <prefix>_res.vtk
  FILE* err_dat;            // <prefix>_err.dat
  FILE* diffres_dat;        // <prefix>_diffres.dat
  FILE* rad_dat;            // <prefix>_rad.dat
  FILE* sen_dat;            // <prefix>_sen.dat
  FILE* doi_dat;            // <prefix>_doi.dat
  FILE* ip_dat;             // <prefix>_ip.dat, the chargeability model
  FILE* ip_vtk;             // <prefix>_ip.vtk
  FILE* iperr_dat;          // <prefix>_iperr.dat, its data fit
  FILE* forward_ip;         // Tovik_forward_ip.dat
  int dataset_number;       // 1-based dataset counter
  int num_inverted;         // datasets that reached the inversion (and so wrote results)
  char dataset_prefix[16];  // "f001"; wider past dataset 999
};

#ifndef TOVIK_EXPLICIT_STATE
extern RunFiles files;
#endif
