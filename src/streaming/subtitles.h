#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/headers.h"

namespace tovira::streaming {

// SubRip to WebVTT: byte-order marks and CR line ends go, "00:00:01,500"
// becomes "00:00:01.500", and the WEBVTT header is put in front when the
// text lacks one. Cue numbers stay as cue identifiers.
std::string srtToVtt(std::string_view srt);

// "MM:SS.mmm" or "HH:MM:SS.mmm" (the first "," read as ".") in seconds;
// "formato de tempo inválido: ..." for any other number of fields.
Result<double> parseVttTimestamp(std::string_view text);

// Seconds as "HH:MM:SS.mmm", rounded to the nearest millisecond; negative
// values give 00:00:00.000 and hours may have more than two digits.
std::string formatVttTimestamp(double seconds);

// Moves every cue back by `offset` seconds for a stream that starts there:
// cues that ended by then are dropped, a cue under way starts at zero, blocks
// without a cue timing (header, NOTE, STYLE) stay as they are, blank blocks
// and runs of blank lines collapse to one blank line between blocks, and the
// text ends with one line break. An offset of 0 or less returns the text
// unchanged.
std::string shiftVttContent(std::string_view vtt, double offset);

// The WebVTT text served for a subtitle file at `path`: SubRip (".srt", any
// letter case) converted; anything else passed through without its
// byte-order marks, with a WEBVTT header put in front when it has none.
std::string externalSubtitleText(std::string_view path, std::string_view bytes);

// The `start` parameter of the subtitle endpoints: a number above 0, else 0.
double subtitleStartOffset(std::string_view start);

// The response headers of both subtitle endpoints; a shifted reply is never
// cached, since it belongs to one start offset.
void setSubtitleHeaders(http::Headers& headers, double offset);

// FFmpeg's arguments (without the program) that extract the `index`-th
// subtitle stream of `filePath` (given as a file: URL) as WebVTT on standard
// output. `index` is the request's text, used when it is a decimal integer,
// else "0"; a positive offset seeks in the input, so FFmpeg itself moves the
// cue times back.
std::vector<std::string> embeddedSubtitleArgs(std::string_view filePath, std::string_view index, double offset);

}  // namespace tovira::streaming
