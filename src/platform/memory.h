#pragma once

namespace tovira::platform {

// Hands the heap's free pages back to the system. The allocator keeps what
// busy threads freed for their next allocations; a server that has gone
// idle after a burst of connections calls this so that its resident memory
// comes back down.
void releaseFreeMemory();

}  // namespace tovira::platform
