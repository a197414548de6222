#pragma once

#include <string_view>

namespace tovira::http {

// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string_view statusText(int code);

}  // namespace tovira::http
