#pragma once

namespace tovira::app {

// The whole life of the server process: output channels, configuration,
// port (or hand-over to a running instance), services, first scan, serving,
// and the graceful stop. Returns the exit status.
int run();

// True when a server answers GET /api/status on this machine's `port` with
// status 200 within 600 ms.
bool checkAlreadyRunning(int port);

}  // namespace tovira::app
