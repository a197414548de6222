#pragma once

#include <string>
#include <string_view>

namespace tovira::text {

// Unicode simple case mapping, code point by code point. Bytes that are not
// valid UTF-8 are kept as they are.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);

// ASCII-only lower case, for protocol tokens and file extensions.
std::string asciiLower(std::string_view s);

// True when the texts are equal under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// Removes Unicode white space (as in the Unicode White_Space property:
// ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) from both ends.
std::string_view trimSpace(std::string_view s);
// Removes every character in `chars` (ASCII) from both ends.
std::string_view trimChars(std::string_view s, std::string_view chars);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD (one U+FFFD
// for each run of invalid bytes).
std::string toValidUtf8(std::string_view s);

}  // namespace tovira::text
