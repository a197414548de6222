/*
 * Does nothing here, so callers need no platform check around it.
 */
#include "platform/console.h"

namespace tovira::platform {

void attachParentConsole() {}

}  // namespace tovira::platform
