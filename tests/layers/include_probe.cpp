// Built by the layer tests alone (tests/CMakeLists.txt): includes one header with one library's
// include paths, to show whether that library can see it.
#include LAYER_PROBE_HEADER
