/*
 * Turns playback operations on a renderer into SOAP POSTs and reads back what it reports. A public
 * method builds the argument list for one of the device's control URLs and goes through sendSOAP,
 * or sendSOAPAndRead when the reply matters; both rest on post for the HTTP exchange. A status of
 * 400 or more becomes an Error whose text includes the reply body, and the retries for error 701
 * search that text. A cast has a fixed order: set the URI, wait, then Play, with a look at the
 * transport state if Play is refused with 701.
 */
#include "upnp/controller.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "http/client.h"

namespace tovira::upnp {

namespace {

using namespace std::chrono_literals;

constexpr auto kCastPlayDelay = 300ms;
// Shared by the second Seek and the second Play, so a change here moves both.
constexpr auto kSeekRetryDelay = 350ms;

struct Exchange {
  int status = 0;
  std::string body;
};

// Fails only when the exchange itself yields no response: a 500 with a fault body comes back as a
// normal Exchange, and the callers judge the status.
Result<Exchange> post(const std::string& controlURL, std::string_view serviceType, std::string_view action,
                      const std::vector<SOAPArgument>& arguments, std::chrono::milliseconds timeout,
                      const std::stop_token& stop) {
  http::ClientRequest request;
  request.method = "POST";
  request.url = controlURL;
  request.headers = {
      {"Content-Type", "text/xml; charset=\"utf-8\""},
      {"SOAPAction", soapActionHeader(serviceType, action)},
      {"Connection", "close"},
  };
  request.body = buildEnvelope(serviceType, action, arguments);
  request.timeout = timeout;
  // A default-constructed token has no stop state, so a Controller made without one cannot have
  // its requests stopped early.
  request.stop = stop;
  // A renderer's answer is never a reason to send our POST somewhere else.
  request.followRedirects = false;
  request.maxBodyBytes = Controller::kMaxReplyBytes;
  auto response = http::fetch(request);
  if (!response) return response.error();
  return Exchange{response->status, std::move(response->body)};
}

// The whole body goes into the message because isTransitionRefusal and Seek look for the 701
// there; shortening it could switch their retries off.
Error soapError(const Exchange& exchange) {
  return makeError("erro SOAP da TV (HTTP {}): {}", exchange.status, exchange.body);
}

std::vector<SOAPArgument> instanceOnly() { return {{"InstanceID", "0"}}; }

// UPnP error 701, "Transition not available", in a refusal's fault body.
bool isTransitionRefusal(const Error& error) { return text::contains(error.message, "701"); }

}  // namespace

Status Controller::sendSOAP(const std::string& controlURL, std::string_view serviceType, std::string_view action,
                            const std::vector<SOAPArgument>& arguments) const {
  auto exchange = post(controlURL, serviceType, action, arguments, timeout_, stop_);
  if (!exchange) return exchange.error();
  if (exchange->status >= 400) return soapError(*exchange);
  return {};
}

Result<std::string> Controller::sendSOAPAndRead(const std::string& controlURL, std::string_view serviceType,
                                                std::string_view action,
                                                const std::vector<SOAPArgument>& arguments) const {
  auto exchange = post(controlURL, serviceType, action, arguments, timeout_, stop_);
  if (!exchange) return exchange.error();
  if (exchange->status >= 400) return soapError(*exchange);
  return std::move(exchange->body);
}

// Takes the URL unescaped: it is escaped here for CurrentURI, so escaping it before the call would
// encode an ampersand twice.
Status Controller::setAVTransportURI(const std::string& controlURL, std::string_view mediaURL, std::string_view title,
                                     std::string_view mimeType) const {
  return sendSOAP(controlURL, kAVTransportService, "SetAVTransportURI",
                  {{"InstanceID", "0"},
                   {"CurrentURI", escapeXML(mediaURL)},
                   {"CurrentURIMetaData", didlLiteMetadata(title, mimeType, mediaURL)}});
}

// Blocks the calling thread throughout. The longest path is four requests (set, Play, state query,
// Play) and two pauses, so the default limit bounds it at 4 x 6000 + 300 + 350 = 24650 ms.
Status Controller::CastToDevice(const models::Device& device, const models::MediaItem& item,
                                const CastMedia& media) const {
  // An empty media.url selects the item's own stream, and the rest of media is then ignored, a
  // subtitle included.
  Status set = media.url.empty() ? setAVTransportURI(device.AVTransportURL, item.StreamURL, item.Title, item.MimeType)
                                 : sendSOAP(device.AVTransportURL, kAVTransportService, "SetAVTransportURI",
                                            {{"InstanceID", "0"},
                                             {"CurrentURI", escapeXML(media.url)},
                                             {"CurrentURIMetaData", castMetadata(item.Title, media)}});
  // Without this return, Play would go out after a refused URI and could start whatever the
  // renderer held before.
  if (!set) return makeError("falha ao enviar URL de mídia para a TV: {}", set.error().message);
  // Renderers need a moment between taking the URI and starting it.
  std::this_thread::sleep_for(kCastPlayDelay);
  Status played = Play(device);
  // Only a 701 earns the second look; other refusals are reported at once, without another
  // request.
  if (!played && isTransitionRefusal(played.error())) played = playAfterTransition(device);
  if (!played) return makeError("falha ao iniciar reprodução na TV: {}", played.error().message);
  return {};
}

Status Controller::playAfterTransition(const models::Device& device) const {
  // A renderer that was playing already plays the new URI (or is opening it);
  // the refused Play changed nothing then.
  auto transport = GetTransportInfo(device);
  // A failed state query is treated like a stopped renderer: both lead to the pause and one last
  // Play, whose outcome is final.
  if (transport && (transport->state == "PLAYING" || transport->state == "TRANSITIONING")) return {};
  std::this_thread::sleep_for(kSeekRetryDelay);
  return Play(device);
}

Status Controller::SetNextItem(const models::Device& device, const models::MediaItem* item) const {
  if (item == nullptr) {
    return sendSOAP(device.AVTransportURL, kAVTransportService, "SetNextAVTransportURI",
                    {{"InstanceID", "0"}, {"NextURI", ""}, {"NextURIMetaData", ""}});
  }
  // The stream the renderer can play, as for a cast.
  const CastChoice choice = chooseCastMedia(device, *item);
  // Returning here sends nothing, so an item queued earlier is not cleared by this call.
  if (choice.refusedNoVideo) return makeError("Esta TV não reproduz vídeo");
  return sendSOAP(device.AVTransportURL, kAVTransportService, "SetNextAVTransportURI",
                  {{"InstanceID", "0"},
                   {"NextURI", escapeXML(choice.media.url)},
                   {"NextURIMetaData", castMetadata(item->Title, choice.media)}});
}

Status Controller::Play(const models::Device& device) const {
  return sendSOAP(device.AVTransportURL, kAVTransportService, "Play", {{"InstanceID", "0"}, {"Speed", "1"}});
}

Status Controller::Pause(const models::Device& device) const {
  return sendSOAP(device.AVTransportURL, kAVTransportService, "Pause", instanceOnly());
}

Status Controller::Stop(const models::Device& device) const {
  return sendSOAP(device.AVTransportURL, kAVTransportService, "Stop", instanceOnly());
}

// The second attempt overwrites result, so the log line and the returned error speak of the last
// attempt; a second 701 is not retried.
Status Controller::Seek(const models::Device& device, std::string_view position) const {
  const std::string target = formatSeekTime(position);
  const std::vector<SOAPArgument> arguments = {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", target}};
  Status result = sendSOAP(device.AVTransportURL, kAVTransportService, "Seek", arguments);
  if (!result && text::contains(result.error().message, "701")) {
    // 701: the transition is not available yet, typically while the renderer
    // is still opening the stream.
    std::this_thread::sleep_for(kSeekRetryDelay);
    result = sendSOAP(device.AVTransportURL, kAVTransportService, "Seek", arguments);
  }
  if (!result) {
    log::console("[Cast] ❌ Seek failed to {} on TV '{}': {}\n", target, device.FriendlyName, result.error().message);
    return result;
  }
  log::console("[Cast] ⏩ Seek successful to {} on TV '{}'\n", target, device.FriendlyName);
  return {};
}

Status Controller::SetVolume(const models::Device& device, std::int64_t volume) const {
  if (device.RenderingControlURL.empty()) {
    return Error{"controle de volume não suportado por este dispositivo"};
  }
  // Out-of-range values are pulled to the nearest end instead of refused: -5 is sent as 0 and 130
  // as 100.
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  return sendSOAP(device.RenderingControlURL, kRenderingControlService, "SetVolume",
                  {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", std::to_string(volume)}});
}

// Any failure, a timeout included, moves on to the next candidate, so a silent renderer can cost
// one full time limit for each. The Status does not tell a caller whether the speed changed.
Status Controller::SetPlaybackSpeed(const models::Device& device, std::string_view speed) const {
  std::string requested(text::trimSpace(speed));
  if (requested.empty()) requested = "1";
  Error last;
  for (const std::string& candidate : speedCandidates(requested)) {
    Status result = sendSOAP(device.AVTransportURL, kAVTransportService, "SetPlaySpeed",
                             {{"InstanceID", "0"}, {"NewPlaySpeed", escapeXML(candidate)}});
    if (result) {
      log::console("[Cast] ⚡ Playback speed changed to {} ({}) on TV '{}'\n", requested, candidate,
                   device.FriendlyName);
      return {};
    }
    last = result.error();
  }
  log::console("[Cast] ⚠️ TV '{}' might not support playback speed control via UPnP (SetPlaySpeed): {}\n",
               device.FriendlyName, last.message);
  return {};
}

// An answer without the tags is still a success: a missing time becomes 0:00:00, which a caller
// cannot tell from a real start of the track.
Result<PositionInfo> Controller::GetPositionInfo(const models::Device& device) const {
  auto body = sendSOAPAndRead(device.AVTransportURL, kAVTransportService, "GetPositionInfo", instanceOnly());
  if (!body) return body.error();
  PositionInfo info{extractXMLTag(*body, "RelTime"), extractXMLTag(*body, "TrackDuration"),
                    unescapeXML(extractXMLTag(*body, "TrackURI"))};
  if (info.currentTime.empty()) info.currentTime = "0:00:00";
  if (info.duration.empty()) info.duration = "0:00:00";
  return info;
}

Result<TransportInfo> Controller::GetTransportInfo(const models::Device& device) const {
  auto body = sendSOAPAndRead(device.AVTransportURL, kAVTransportService, "GetTransportInfo", instanceOnly());
  if (!body) return body.error();
  return TransportInfo{extractXMLTag(*body, "CurrentTransportState")};
}

std::unique_ptr<Controller> NewController() { return std::make_unique<Controller>(); }

}  // namespace tovira::upnp
