#include "core/allocator.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace zelto {

void tune_allocator() {
#if defined(__GLIBC__) && defined(M_MXFAST)
  // Small blocks still go through the per-thread caches; only the fast bins
  // (and their repeated consolidation) are switched off.
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace zelto
