// The one instance of the mesh layer's working arrays for the run.
#include "mesh/mesh.h"

MeshScratch mesh_scratch;
