// Profile (skyline) index of the symmetric system matrix.
//
// Row c of the lower triangle is stored from its first nonzero column
// c - h(c) up to the diagonal, rows one after the other; diag_ptr(c) is the
// 1-based position of the diagonal entry of row c:
//   diag_ptr(1) = 1,  diag_ptr(c) = diag_ptr(c-1) + h(c) + 1,
// where h(c) is the largest c - m over the nodes m of every element holding
// c (0 for a node of no element). h(c) = c - (smallest node connected to c),
// so one pass over the elements, keeping the smallest connected node per
// node, gives the same index as scanning every element for every node.
// The running total is kept in 64 bits (it can pass 2^31 on a badly
// numbered mesh) and checked against the capacity mnsizea.
#include "common/number_format.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"

void build_profile_index(Mesh& mesh, MeshScratch& mesh_scratch) {
  // Smallest node number sharing an element with node n (n itself if none).
  auto& lowest_neighbour = mesh_scratch.lowest_neighbour;
  int numnp = mesh.numnp;
  int nv = mesh.nodes_per_element;
  for (int n = 1; n <= numnp; ++n) lowest_neighbour[n] = n;
  for (int e = 1; e <= mesh.numel; ++e) {
    int lowest = mesh.elem_nodes[e][1];
    for (int k = 2; k <= nv; ++k)
      if (mesh.elem_nodes[e][k] < lowest) lowest = mesh.elem_nodes[e][k];
    for (int k = 1; k <= nv; ++k) {
      int n = mesh.elem_nodes[e][k];
      if (lowest < lowest_neighbour[n]) lowest_neighbour[n] = lowest;
    }
  }

  long long total = 1;
  mesh.diag_ptr[1] = 1;
  for (int c = 2; c <= numnp; ++c) {
    total += (long long)(c - lowest_neighbour[c]) + 1;  // h(c) + 1 entries of row c
    if (total <= mnsizea) mesh.diag_ptr[c] = (int)total;
  }
  if (numnp < 1) total = 0;

  if (total > mnsizea) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL:   mnsizea should be set to ");
    text_int(t, total, 10);
    fatal(fatal_to_log, t.s);
  }
}
