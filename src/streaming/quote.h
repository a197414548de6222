#pragma once

#include <string>
#include <string_view>

namespace tovira::streaming {

// `text` in double quotes with escapes, for console lines: \" \\ \a \b \f \n
// \r \t \v, \xNN for other control bytes and bytes that are not UTF-8,
// \uXXXX or \UXXXXXXXX for characters that do not print (separators other
// than the blank, format and unassigned characters); everything else as is.
std::string quotedText(std::string_view text);

}  // namespace tovira::streaming
