#pragma once

#include <string>

namespace tovira::testing {

// Moves the calling thread (and every thread and process it starts from now
// on) into a network namespace of its own with only the loopback interface
// up. The real server searches for renderers with SSDP multicast when it
// starts; inside such a namespace nothing it sends can leave the machine.
// Needs root (CAP_SYS_ADMIN); returns false with the reason otherwise.
bool enterPrivateNetwork(std::string& error);

}  // namespace tovira::testing
