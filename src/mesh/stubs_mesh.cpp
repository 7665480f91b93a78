// Placeholders until the mesh subsystem lands.
#include "mesh/mesh.h"
void read_triangle_mesh() {}
void build_grid_mesh() {}
void check_element_orientation() {}
void build_profile_index() {}
void read_regions_and_parameters() {}
void read_output_polyline() {}
void read_electrodes() {}
