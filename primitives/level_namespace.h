// The namespace of the level a translation unit is compiled for. A source
// shared by both tuned levels is compiled once with VL_LEVEL=1 and once with
// VL_LEVEL=2 (a *_per_level.cpp source also with VL_LEVEL=0), and puts
// everything in VL_LEVEL_NAMESPACE, so the linker never merges code compiled
// for one level into another level's path.
#pragma once

#if !defined(VL_LEVEL)
#error "VL_LEVEL must be defined for per-level sources"
#elif VL_LEVEL == 0
#define VL_LEVEL_NAMESPACE l0
#elif VL_LEVEL == 1
#define VL_LEVEL_NAMESPACE l1
#elif VL_LEVEL == 2
#define VL_LEVEL_NAMESPACE l2
#else
#error "VL_LEVEL must be 0, 1 or 2"
#endif
