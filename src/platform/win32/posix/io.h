#pragma once

// Windows only: io.h's descriptor calls are the server's own (see unistd.h).
#include_next <io.h>
#include <unistd.h>
