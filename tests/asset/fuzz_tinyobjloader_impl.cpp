// tinyobjloader's implementation, compiled into the OBJ fuzz target so that the
// parser is instrumented (it overrides the shared library's copy). Its
// float-cast-overflow on out-of-range "vw" joint ids is a known benign report
// and is switched off for this file only.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
