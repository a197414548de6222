#pragma once

#include <string>
#include <string_view>

namespace tovira::http {

// Decodes "%XX" escapes (and "+" as a blank when `plusIsSpace`). False when an
// escape is malformed; `out` is then unspecified.
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace);

// Writes every byte of `text` as "%XX" (upper-case hex) except ASCII letters,
// digits, "-._~" and the characters of `keep`; with `blankAsPlus` a blank
// becomes "+" instead.
std::string percentEncode(std::string_view text, std::string_view keep, bool blankAsPlus = false);

// Escapes a whole URL path for a Location header or a link: "/" and the
// sub-delimiters stay, "?" and everything outside the URL alphabet become %XX.
std::string escapeURLPath(std::string_view path);

// Escapes "&", "<", ">", '"' and "'" for HTML text and attribute values.
std::string htmlEscape(std::string_view text);

}  // namespace tovira::http
