// Subtitle conversion: the input as a SubRip file and as a WebVTT file served
// by the external-subtitle endpoint, then shifted for a stream that starts
// later. The input's first line also serves as the endpoint's `start`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "streaming/subtitles.h"

namespace {

using tovira::fuzz::check;
using namespace tovira::streaming;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The served text may only have white space before its WEBVTT header (a
// file that already had one is passed on as it is; see fuzz/README.md: a
// browser wants WEBVTT at the very start).
void checkHeader(std::string_view vtt, std::string_view what) {
  check(startsWith(tovira::text::trimSpace(vtt), "WEBVTT"), "served text starts with WEBVTT", what);
}

// The shifted text's shape: one line break at the end, blocks apart by one
// blank line.
void checkShifted(std::string_view vtt) {
  check(!vtt.empty() && vtt.back() == '\n', "shifted text ends with a line break");
  check(vtt.find("\n\n\n") == std::string_view::npos, "shifted text has no run of blank lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view firstLine = input.substr(0, input.find('\n'));

  const std::string fromSrt = externalSubtitleText("/srv/media/Filme.pt-BR.SRT", input);
  checkHeader(fromSrt, "srt");
  check(fromSrt == srtToVtt(input), "SubRip files are converted");
  const std::string fromVtt = externalSubtitleText("/srv/media/Filme.vtt", input);
  checkHeader(fromVtt, "vtt");

  double offset = subtitleStartOffset(firstLine);
  check(offset >= 0, "a start offset is never negative");
  check(shiftVttContent(fromVtt, 0) == fromVtt, "no offset, no change");
  if (offset == 0) offset = 7.25;
  checkShifted(shiftVttContent(fromSrt, offset));
  checkShifted(shiftVttContent(fromVtt, offset));

  // The timestamp reader and writer on the first line.
  if (auto seconds = parseVttTimestamp(firstLine)) {
    const std::string formatted = formatVttTimestamp(*seconds);
    check(formatted.size() >= 12 && formatted[formatted.size() - 4] == '.', "HH:MM:SS.mmm", formatted);
    auto again = parseVttTimestamp(formatted);
    check(again.ok(), "a written timestamp reads back", formatted);
  }
  return 0;
}
