#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovira::platform {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // Every arena, not only the main one, gives its free pages back.
  ::malloc_trim(0);
#endif
}

}  // namespace tovira::platform
