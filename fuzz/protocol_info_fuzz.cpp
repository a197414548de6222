// A renderer's GetProtocolInfo answer, read at discovery: the SOAP reply
// (sinkFromResponse), its Sink list (parseSinkProtocols), and the MIME
// matching a cast decides by (acceptsMime, acceptedSpelling).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "upnp/protocol_info.h"

namespace {

using tovira::fuzz::check;
using namespace tovira::upnp;

bool blankOrUpper(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c >= 'A' && c <= 'Z'); }

void checkList(std::string_view sink) {
  const std::vector<std::string> mimes = parseSinkProtocols(sink);
  check(mimes.size() <= kMaxSinkMimeTypes, "the list is bounded");
  check(std::set<std::string>(mimes.begin(), mimes.end()).size() == mimes.size(), "each type once");
  for (const std::string& mime : mimes) {
    check(!mime.empty(), "no empty type");
    check(mime.find(',') == std::string::npos && mime.find(';') == std::string::npos &&
              mime.find(':') == std::string::npos,
          "a type holds no separator", mime);
    check(std::none_of(mime.begin(), mime.end(), blankOrUpper), "a type is trimmed and lower case", mime);
    check(sink.size() >= mime.size(), "a type comes from the list");
    // Every listed type is accepted as itself.
    check(acceptsMime(mimes, mime), "a listed type is accepted", mime);
  }
  // Aliases accept each other both ways.
  for (std::string_view a : {"video/mp4", "video/quicktime", "video/x-m4v"}) {
    for (std::string_view b : {"video/mp4", "video/quicktime", "video/x-m4v"}) {
      check(acceptsMime(mimes, a) == acceptsMime(mimes, b), "MP4 spellings agree", a);
    }
  }
  if (auto spelling = acceptedSpelling(mimes, "video/mp4")) {
    check(acceptsAnyVideo(mimes), "an accepted MP4 is a video type", *spelling);
    check(std::find(mimes.begin(), mimes.end(), *spelling) != mimes.end() || *spelling == "video/mp4",
          "the spelling is one the renderer listed", *spelling);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Answers are read up to 64 KiB.
  if (size > kMaxProtocolInfoBytes) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkList(input);
  if (std::optional<std::string> sink = sinkFromResponse(input)) checkList(*sink);
  return 0;
}
