/*
 * Decides which stream URL and MIME type a renderer gets for an item, and writes the DIDL-Lite
 * text that announces them. chooseCastMedia fills a CastMedia by comparing the item's type with
 * the renderer's list; castMetadata reads such a struct, and the `transcoded` flag set by the one
 * selects the DLNA flags in the other. The choice leaves captionURL empty, so a caption has to be
 * filled in between the two calls.
 */
#include "upnp/cast_media.h"

#include <fmt/format.h>

#include "core/text.h"
#include "http/client.h"
#include "upnp/protocol_info.h"
#include "upnp/soap.h"

namespace tovira::upnp {

namespace {

constexpr std::string_view kTranscodedMime = "video/mp4";
constexpr std::string_view kTranscodedAudioMime = "audio/mp4";
constexpr std::string_view kDirectFlags =
    "DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
// Made while it is sent: no byte seek, converted content.
constexpr std::string_view kTranscodedFlags =
    "DLNA.ORG_OP=00;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// Text twice escaped: once for the DIDL-Lite, once for the envelope.
std::string inner(std::string_view text) { return escapeXML(escapeXML(text)); }

std::string transcodeURL(const models::MediaItem& item, std::string_view burnSubtitleID) {
  std::string url = streamBase(item) + "/stream/transcode/" + item.ID;
  if (!burnSubtitleID.empty()) url += "?subtitle=" + http::queryEscape(burnSubtitleID);
  return url;
}

}  // namespace

std::string streamBase(const models::MediaItem& item) {
  const std::string suffix = "/stream/" + item.ID;
  if (!text::endsWith(item.StreamURL, suffix)) return {};
  return item.StreamURL.substr(0, item.StreamURL.size() - suffix.size());
}

bool isSamsung(const models::Device& device) { return text::contains(text::toLower(device.Manufacturer), "samsung"); }

CastChoice chooseCastMedia(const models::Device& device, const models::MediaItem& item,
                           std::string_view burnSubtitleID) {
  CastChoice choice;
  choice.media.url = item.StreamURL;
  choice.media.mimeType = item.MimeType;
  // Whatever is neither image nor audio counts as video, an empty type included.
  const bool video = !item.MimeType.starts_with("image/") && !item.MimeType.starts_with("audio/");
  const bool audio = item.MimeType.starts_with("audio/");
  // Checked before the burn and the transcode, since a transcoded video would still be video.
  if (video && device.SinkMimeTypesKnown && !acceptsAnyVideo(device.SinkMimeTypes)) {
    choice.refusedNoVideo = true;
    return choice;
  }
  if (!video && !audio) return choice;
  const bool burn = video && !burnSubtitleID.empty();
  // A Matroska file goes direct when the renderer gave no list, but is transcoded when the list
  // has only MP4.
  if (!burn && (!device.SinkMimeTypesKnown || acceptsMime(device.SinkMimeTypes, item.MimeType))) return choice;
  // The transcode is always MP4; announced as the renderer spells it, or as
  // video/mp4 (audio/mp4) when it lists no spelling of it.
  const std::string_view made = audio ? kTranscodedAudioMime : kTranscodedMime;
  std::optional<std::string> spelling;
  if (device.SinkMimeTypesKnown) spelling = acceptedSpelling(device.SinkMimeTypes, made);
  // `burn` is false for audio, so a subtitle ID passed with a song is dropped here.
  choice.media.url = transcodeURL(item, burn ? burnSubtitleID : std::string_view());
  choice.media.mimeType = spelling ? *spelling : std::string(made);
  choice.media.transcoded = true;
  return choice;
}

std::string castMetadata(std::string_view title, const CastMedia& media) {
  if (media.captionURL.empty() && !media.transcoded) return didlLiteMetadata(title, media.mimeType, media.url);
  // The tags are escaped once because the document travels as text inside the envelope. Values are
  // escaped once more, so that they are still escaped when the renderer parses the DIDL-Lite
  // itself.
  std::string out =
      "&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"";
  // Declared under the same condition as the sec element below; a prefix without its declaration
  // would make the XML invalid.
  if (!media.captionURL.empty()) out += " xmlns:sec=\"http://www.sec.co.kr/\"";
  out += "&gt;&lt;item id=\"0\" parentID=\"0\" restricted=\"1\"&gt;";
  fmt::format_to(std::back_inserter(out), "&lt;dc:title&gt;{}&lt;/dc:title&gt;&lt;upnp:class&gt;{}&lt;/upnp:class&gt;",
                 inner(title), upnpClassFor(media.mimeType));
  if (!media.captionURL.empty()) {
    fmt::format_to(std::back_inserter(out), "&lt;sec:CaptionInfoEx sec:type=\"srt\"&gt;{}&lt;/sec:CaptionInfoEx&gt;",
                   inner(media.captionURL));
  }
  fmt::format_to(std::back_inserter(out), "&lt;res protocolInfo=\"http-get:*:{}:{}\"&gt;{}&lt;/res&gt;",
                 escapeXML(escapeXML(media.mimeType)), media.transcoded ? kTranscodedFlags : kDirectFlags,
                 inner(media.url));
  // Placed after the media's res, so a renderer that takes the first one gets the stream.
  if (!media.captionURL.empty() && media.subtitleRes) {
    fmt::format_to(std::back_inserter(out), "&lt;res protocolInfo=\"http-get:*:text/srt:*\"&gt;{}&lt;/res&gt;",
                   inner(media.captionURL));
  }
  out += "&lt;/item&gt;&lt;/DIDL-Lite&gt;";
  return out;
}

}  // namespace tovira::upnp
