#include "platform/memory.h"

#include <windows.h>

namespace tovira::platform {

void releaseFreeMemory() {
  // Coalesces the process heap's free blocks and decommits what it can.
  ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace tovira::platform
