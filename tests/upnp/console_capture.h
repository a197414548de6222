#pragma once

#include "support/console_capture.h"

namespace tovira::upnp::testing {

using tovira::testing::ConsoleCapture;

}  // namespace tovira::upnp::testing
