// Built only by the Fences.* tests (cmake/layers.cmake): includes a header
// that the target it is built against must not see, so it must not compile.
#include FENCE_HEADER
