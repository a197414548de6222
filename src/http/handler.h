#pragma once

#include <functional>

#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace tovira::http
