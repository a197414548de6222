#pragma once

namespace tovira::platform {

// Called first in the process. On Windows the server is a windowless
// program (no console of its own when started from Explorer or its
// shortcut); started from a console, it writes its banner there, in UTF-8,
// and Ctrl+C there stops it. Nothing to do on other platforms.
void attachParentConsole();

}  // namespace tovira::platform
