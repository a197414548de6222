/*
 * Turns a language tag into a display name by looking up its trimmed, lower-cased form in a fixed
 * table, and falls back to the tag itself when no entry matches.
 */
#include "media/language_name.h"

#include <utility>

#include "core/text.h"

namespace tovira::media {

namespace {

// Tags as FFprobe and subtitle tools write them: ISO 639-1, both ISO 639-2
// forms, and the English names some muxers put in instead.
constexpr std::pair<std::string_view, std::string_view> kLanguageNames[] = {
    {"", "Original"},      {"und", "Original"},     {"pt", "Português"},     {"pob", "Português"},
    {"por", "Português"},  {"ptbr", "Português"},   {"pt-br", "Português"},  {"brazilian", "Português"},
    {"en", "Inglês"},      {"eng", "Inglês"},       {"english", "Inglês"},   {"es", "Espanhol"},
    {"spa", "Espanhol"},   {"spanish", "Espanhol"}, {"espanol", "Espanhol"}, {"español", "Espanhol"},
    {"fr", "Francês"},     {"fra", "Francês"},      {"fre", "Francês"},      {"french", "Francês"},
    {"de", "Alemão"},      {"deu", "Alemão"},       {"ger", "Alemão"},       {"german", "Alemão"},
    {"it", "Italiano"},    {"ita", "Italiano"},     {"italian", "Italiano"}, {"ja", "Japonês"},
    {"jpn", "Japonês"},    {"japanese", "Japonês"}, {"ko", "Coreano"},       {"kor", "Coreano"},
    {"korean", "Coreano"}, {"zh", "Chinês"},        {"zho", "Chinês"},       {"chi", "Chinês"},
    {"chinese", "Chinês"}, {"ru", "Russo"},         {"rus", "Russo"},        {"russian", "Russo"},
};

}  // namespace

std::string formatLanguageName(std::string_view tag) {
  const std::string_view trimmed = text::trimSpace(tag);
  // The table's keys are lower case and compared exactly, so " ENG " has to become "eng" to find
  // "Inglês".
  const std::string lower = text::toLower(trimmed);
  for (const auto& [candidate, name] : kLanguageNames) {
    // The whole tag must match: "pt-br" has its own entry, while "en-us" matches nothing despite
    // "en".
    if (candidate == lower) return std::string(name);
  }
  // Starts from the trimmed tag, so " nld " is shown as "NLD".
  return text::toUpper(trimmed);
}

}  // namespace tovira::media
