// Mesh, parameterisation, output region and electrode table.
// All arrays are 1-based: slot 0 is unused so that code indices equal the
// node, element and parameter numbers of files and messages.
#pragma once
#include "common/capacities.h"

struct Mesh {
  int numnp;                        // number of nodes, <= mnumnp
  int numel;                        // number of elements, <= mnumel
  int nodes_per_element;            // 3 triangles (mesh.dat), 4 quadrilaterals (grid)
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

  // Ground surface: the boundary edges whose outward normal points up
  // (locate_ground_surface). On a plane surface the half-space formulas are
  // exact solutions of the mesh's problem, elsewhere they are not.
  int surface_plane;             // 1 when every surface node lies on one straight line
  double plane_y0, plane_slope;  // that line, y = plane_y0 + plane_slope * x (m)
  int surface_worst_node;        // surface node farthest from the line through the end nodes
  double surface_worst_offset;   // its distance from that line, m
  // 1 for a node on a boundary edge that is not ground surface (the sides
  // and the bottom of the mesh), 0 otherwise; 1..numnp.
  unsigned char outer_node[mnumnp + 1];
};

// The model vectors of the parameterisation: ln(conductivity in S/m) per
// parameter, entries 1..num_params. start_model is set with the parameters;
// the forward model reads current_model, the inversion works on all five.
struct ModelVectors {
  double start_model[mnum_params + 1];
  double current_model[mnum_params + 1];
  double iteration_model[mnum_params + 1];
  double model_update[mnum_params + 1];
  double best_update[mnum_params + 1];
};

// zone of triangle e (fourth node slot)
inline int zone_of(const Mesh& m, int e) { return m.elem_nodes[e][4]; }

struct ElectrodeTable {
  int num_electrodes;                   // entries 1..num_electrodes, <= mnum_electrodes
  int elec_label[mnum_electrodes + 1];  // electrode number used by measurements
  int elec_node[mnum_electrodes + 1];   // mesh node of entry i
  // Ground surface above entry i (locate_ground_surface): depth coordinate
  // in m of the surface at the electrode's x, and its slope dy/dx there.
  double elec_surface_y[mnum_electrodes + 1];
  double elec_surface_slope[mnum_electrodes + 1];
};

// An element edge as listed in one element (locate_ground_surface).
struct DirectedEdge {
  int lo, hi;    // node numbers, lo < hi: the key shared by both directions
  int from, to;  // direction as listed in its element
};

// Working arrays of the mesh readers and checks, sized to the capacities
// once per run. No value outlives the call that fills it: each function
// sets the entries it reads before reading them.
struct MeshScratch {
  bool element_seen[mnumel + 1];     // read_triangle_mesh: slot e filled by an earlier record
  bool node_used[mnumnp + 1];        // check_unused_nodes: node n held by an element
  int lowest_neighbour[mnumnp + 1];  // build_profile_index: smallest node sharing an element with n
  int column_patch[mnumnp_x + 1];    // x patch of element column c, 0 = none; 1..numnp_x-1
  int row_patch[mnumnp_y + 1];       // y patch of element row r, 0 = none; 1..numnp_y-1
  double patch_sum[mnum_params + 1];   // start values: sum of log_cond over parameter p's elements
  int patch_count[mnum_params + 1];    // number of elements of parameter p
  bool patch_varies[mnum_params + 1];  // parameter p's elements start from different values
  bool column_used[mnumnp_x + 2];    // read_electrodes: node column c holds an electrode
  // locate_ground_surface: every element edge once per element holding it
  // (up to 4 per element, 0-based), and the surface edges (from, to) with x
  // increasing from -> to, 0-based.
  DirectedEdge all_edges[4 * mnumel + 1];
  int edge_group_end[mnumnp + 1];    // grouping all_edges by lower node: one past node n's group
  long long edge_group_steps;        // comparisons of the last grouping's sorts of each node's edges
  int surface_from[4 * mnumel + 1], surface_to[4 * mnumel + 1];
};

struct RunSettings;
struct RunFiles;

// Control-file sections of the mesh subsystem, in reading order. Each reads
// from files.control (mesh.dat for the triangle reader) and stops the run
// with a FATAL message at the first bad value it reads; none returns a flag.

// mesh.dat (mesh_type 3): numel, numnp, elem_nodes, zone, elem_param, x, y;
// numnp_x = 1, numnp_y = numnp. Stops on a missing file, counts above the
// capacities ("FATAL  error"), negative counts, element numbers outside
// 1..numel or given twice, node numbers outside 1..numnp, negative
// parameter numbers.
void read_triangle_mesh(RunFiles& files, Mesh& mesh, MeshScratch& mesh_scratch);
// Stops naming the first mesh.dat node that no triangle holds.
void check_unused_nodes(const Mesh& mesh, MeshScratch& mesh_scratch);
// Grid records of Tovik.in (mesh_type 4 or 5): node (i, j) is number
// (i-1)*numnp_y + j, element (i, j) is (i-1)*(numnp_y-1) + j with nodes
// (i,j), (i+1,j), (i+1,j+1), (i,j+1). Stops on counts below 1 or above the
// capacities.
void build_grid_mesh(const RunSettings& settings, RunFiles& files, Mesh& mesh);
// Every element positively oriented with y downwards and of nonzero area,
// tested on each centroid sub-triangle the element matrices use (and, for
// triangles, on the three corners). Stops naming the first bad element.
void check_element_orientation(RunFiles& files, const Mesh& mesh);
// diag_ptr from the element connectivity; stops when the profile storage
// diag_ptr(numnp) exceeds mnsizea, naming the size needed.
void build_profile_index(Mesh& mesh, MeshScratch& mesh_scratch);
// Start values (regions or start-resistivity file) into log_cond; in
// inverse mode also elem_param (grid patches), num_params, npx, npy and
// start_model.
void read_regions_and_parameters(const RunSettings& settings, RunFiles& files, Mesh& mesh,
                                 ModelVectors& models, MeshScratch& mesh_scratch);
// Output polyline: num_poly, poly_x, poly_y, then in_region and
// node_in_region through mark_output_region.
void read_output_polyline(RunFiles& files, Mesh& mesh);
// Electrode table; writes and closes files.electrodes_dat/_vtk.
void read_electrodes(RunFiles& files, const Mesh& mesh, ElectrodeTable& electrodes,
                     MeshScratch& mesh_scratch);
// Ground surface of the mesh and above every electrode: fills surface_plane,
// plane_y0, plane_slope, surface_worst_node/offset and elec_surface_y/slope.
// Needs the mesh (any type, correctly oriented) and the electrode table.
void locate_ground_surface(Mesh& mesh, ElectrodeTable& electrodes, MeshScratch& mesh_scratch);

// in_region(e) by the even-odd rule of e's centroid against the polyline
// in mesh.poly_x/poly_y (num_poly 0: every element; 1: none), then
// node_in_region for the nodes of marked elements. Reads mesh only.
void mark_output_region(Mesh& mesh);
