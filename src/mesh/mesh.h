// Mesh, parameterisation, output region and electrode table.
// All arrays are 1-based: slot 0 is unused so that code indices equal the
// node, element and parameter numbers of files and messages.
#pragma once
#include "common/capacities.h"

struct Mesh {
  int numnp;                        // number of nodes, <= mnumnp
  int numel;                        // number of elements, <= mnumel
  int numnp_x, numnp_y;             // grid node columns / rows; triangles: 1 and numnp
  double x[mnumnp + 1];             // node x in m (scaled), entries 1..numnp
  double y[mnumnp + 1];             // node depth in m, positive downwards; 1..numnp
  int elem_nodes[mnumel + 1][5];    // [e][1..4] node numbers; triangles use 1..3 and
                                    // keep their zone in slot 4
  int elem_param[mnumel + 1];       // parameter of element e, 0 = not a parameter
  double log_cond[mnumel + 1];      // ln(conductivity in S/m) = -ln(resistivity) of element e
  int diag_ptr[mnumnp + 1];         // profile index: position of row n's diagonal entry
  int fixed_node[mnumnp + 1];       // 1 for node 1 only (potential reference)
  int in_region[mnumel + 1];        // element centroid lies inside the output polyline
  int node_in_region[mnumnp + 1];   // node belongs to an in_region element

  // Grid working arrays (control-file values)
  double xgrid[mnumnp_x + 1];       // x of node column i, 1..numnp_x
  double topo[mnumnp_x + 1];        // type 4: elevation of node column i (positive up)
  double ygrid[mnumnp_y + 1];       // type 4: depth of node row j below topography

  // Parameterisation
  int num_params;                   // number of inversion parameters, <= mnum_params
  int npx, npy;                     // grid: patches across and down
  int xpatch[mnumnp_x + 1];         // width of x patch i in element columns
  int ypatch[mnumnp_y + 1];         // height of y patch j in element rows

  // Output region polyline (vertices in mesh coordinates, y positive down)
  int num_poly;
  double poly_x[mnum_poly + 1], poly_y[mnum_poly + 1];
};

// zone of triangle e (fourth node slot)
inline int zone_of(const Mesh& m, int e) { return m.elem_nodes[e][4]; }

struct ElectrodeTable {
  int num_electrodes;                   // entries 1..num_electrodes, <= mnum_electrodes
  int elec_label[mnum_electrodes + 1];  // electrode number used by measurements
  int elec_node[mnum_electrodes + 1];   // mesh node of entry i
};

// Control-file sections of the mesh subsystem, in reading order.
void read_triangle_mesh();          // mesh.dat (mesh_type 3)
void build_grid_mesh();             // grid records of Tovik.in (mesh_type 4, 5)
void check_element_orientation();   // every element positively oriented, none degenerate
void build_profile_index();         // diag_ptr and the mnsizea check
void read_regions_and_parameters(); // start model, patches, num_params, start_model
void read_output_polyline();        // in_region, node_in_region
void read_electrodes();             // electrode table, electrodes.dat, electrodes.vtk
