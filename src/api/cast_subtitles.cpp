/*
 * Turns the subtitle keys of a cast body into a refusal or the media to send. The first check that
 * fails returns with its status, so callers must look at status before using media.
 */
#include "api/cast_subtitles.h"

#include <boost/json/value.hpp>

#include "core/json_read.h"
#include "streaming/captions.h"

namespace tovira::api {

CastPlan planCast(const std::string& body, const models::Device& device, const models::MediaItem& item) {
  CastPlan plan;
  std::string subtitleID;
  bool burn = false;
  // The body already decoded as the cast's; only these keys are new.
  if (auto value = json::parseFirstValue(body); value && value->is_object()) {
    json::ObjectReader reader(value->as_object());
    reader.read("subtitle_id", subtitleID).read("burn_subtitles", burn);
    if (reader.typeError()) {
      plan.status = 400;
      plan.message = "JSON inválido";
      return plan;
    }
  }
  if (burn && subtitleID.empty()) {
    plan.status = 400;
    plan.message = "Escolha a legenda a gravar no vídeo (subtitle_id)";
    return plan;
  }
  if (!subtitleID.empty() && streaming::findSubtitle(item, subtitleID) == nullptr) {
    plan.status = 404;
    plan.message = "Legenda não encontrada para esta mídia";
    return plan;
  }
  // Only a subtitle to be burned takes part in choosing the media; one sent beside the video is
  // attached below, once the choice has been accepted.
  upnp::CastChoice choice = upnp::chooseCastMedia(device, item, burn ? subtitleID : std::string());
  if (choice.refusedNoVideo) {
    plan.status = 400;
    plan.message = "Esta TV não reproduz vídeo";
    return plan;
  }
  plan.media = std::move(choice.media);
  if (!subtitleID.empty() && !burn) {
    plan.media.captionURL = streaming::captionURL(upnp::streamBase(item), item.ID, subtitleID);
    // Samsung renderers still get captionURL, only without subtitleRes.
    plan.media.subtitleRes = !upnp::isSamsung(device);
  }
  return plan;
}

}  // namespace tovira::api
