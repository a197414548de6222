#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovira::upnp {

// The most MIME types kept for one renderer; a list of more is cut there
// (real renderers list a few hundred).
inline constexpr std::size_t kMaxSinkMimeTypes = 1024;

// The MIME types a renderer takes over HTTP, from the Sink value of its
// ConnectionManager's GetProtocolInfo: the content format of every
// "http-get:<network>:<format>:<info>" entry, lower-cased, without
// parameters (";codecs=..."), each once, in the order listed. Entries of
// other protocols, with fewer than four fields, or with an empty format or
// one holding blanks or control characters are skipped; "*" and "video/*"
// are kept as they are (they accept all, or a whole kind).
std::vector<std::string> parseSinkProtocols(std::string_view sink);

// Whether a renderer that takes `accepted` (as parseSinkProtocols gives
// them) plays `mimeType`. Spellings of one format count as one:
// video/mp4, video/quicktime and video/x-m4v; audio/mp4 and audio/x-m4a;
// video/x-matroska and video/x-mkv.
bool acceptsMime(const std::vector<std::string>& accepted, std::string_view mimeType);

// The first spelling of `mimeType` (itself or an alias) that `accepted`
// takes, or nothing.
std::optional<std::string> acceptedSpelling(const std::vector<std::string>& accepted, std::string_view mimeType);

// Whether any video type is taken ("*" and "video/*" included).
bool acceptsAnyVideo(const std::vector<std::string>& accepted);

// The Sink value out of a GetProtocolInfo answer (SOAP envelope), entities
// decoded; nothing when the answer is not XML or has no Sink element.
std::optional<std::string> sinkFromResponse(std::string_view body);

inline constexpr std::string_view kConnectionManagerService = "urn:schemas-upnp-org:service:ConnectionManager:1";
// The most of a GetProtocolInfo answer read; a longer one is an error.
inline constexpr std::size_t kMaxProtocolInfoBytes = std::size_t{64} * 1024;

// Asks the ConnectionManager at `controlURL` (service type `serviceType`,
// as its description names it) for its protocol list and returns the MIME
// types of the Sink. Any failure (no answer, a fault, an answer beyond
// kMaxProtocolInfoBytes, no Sink) is an error.
Result<std::vector<std::string>> fetchSinkMimeTypes(const std::string& controlURL, std::string_view serviceType,
                                                    std::chrono::milliseconds timeout,
                                                    const std::stop_token& stop = {});

}  // namespace tovira::upnp
