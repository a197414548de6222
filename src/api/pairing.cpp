/*
 * Connects a device to this server and decides who may manage it. The PC asks for an offer, and a
 * device redeems it either by token at "/pair" or by typed code at "/api/pair"; both ways end in
 * the same device cookie. Access reads that cookie back on later requests, and its gate lets
 * through the PC's own addresses and the devices the cookie identifies. The route handlers hold
 * references to the pairings and to the Access object, so both must outlive the multiplexer.
 */
#include "api/pairing.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "http/reply.h"
#include "pairing/pairings.h"
#include "platform/network.h"

namespace tovira::api {

namespace {

// Has to stay equal to the pattern registered in addPairingRoutes, because handleRevoke takes
// whatever follows it as the device ID.
constexpr std::string_view kRevokePrefix = "/api/pairing/";

constexpr std::string_view kOnlyThePC = "Só o computador pode gerar um código de pareamento";
constexpr std::string_view kBadQRCode = "Código QR inválido ou expirado. Gere um novo em Servidor no computador.";
constexpr std::string_view kBadCode = "Código incorreto ou expirado. Confira o código em Servidor no computador.";
constexpr std::string_view kLocked =
    "Código bloqueado depois de cinco tentativas erradas. Gere um novo em Servidor no computador.";

// The header is added, not set, so other cookies in the reply survive. HttpOnly hides the token
// from page scripts, and SameSite=Strict keeps the browser from sending it with requests that
// another site starts.
void setDeviceCookie(http::ResponseWriter& w, const std::string& token) {
  w.header().add("Set-Cookie", fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Strict", kDeviceCookie, token,
                                           kDeviceCookieMaxAge));
}

// The reply to a pairing that did not happen; true when it did.
bool refused(http::ResponseWriter& w, const pairing::PairOutcome& outcome, std::string_view refusal) {
  using Kind = pairing::PairOutcome::Kind;
  // Only a plain refusal uses the caller's wording, since a mistyped code and a stale QR link need
  // different advice. A lock and a failed save read the same for both.
  switch (outcome.kind) {
    case Kind::kPaired:
      return false;
    case Kind::kRefused:
      http::writeError(w, refusal, 403);
      return true;
    case Kind::kLocked:
      http::writeError(w, kLocked, 429);
      return true;
    case Kind::kFailed:
      http::writeError(w, "Não foi possível salvar o pareamento: " + outcome.error, 500);
      return true;
  }
  // An outcome of no listed kind counts as refused, so no caller goes on to set a cookie for it.
  return true;
}

}  // namespace

std::string peerIP(std::string_view remoteAddr) {
  // In "[::1]:5000" the closing bracket is at index 4, so three characters from index 1 give
  // "::1". If it is missing, everything after the opening bracket is kept.
  if (!remoteAddr.empty() && remoteAddr.front() == '[') {
    const std::size_t close = remoteAddr.find(']');
    return std::string(remoteAddr.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // The last colon marks a port only when it is also the first. In "fe80::1" they are at 5 and 4,
  // so the text is returned whole.
  const std::size_t colon = remoteAddr.rfind(':');
  // More than one colon without brackets: an IPv6 address without a port.
  if (colon == std::string_view::npos || remoteAddr.find(':') != colon) return std::string(remoteAddr);
  return std::string(remoteAddr.substr(0, colon));
}

std::string deviceCookie(const http::Request& r) {
  // Goes through each Cookie header and its pairs in order; the first pair with the right name
  // wins, even if its value is empty.
  for (const std::string& header : r.headers.values("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      std::string_view pair = text::trimChars(rest.substr(0, end), " \t");
      // The last pair has no semicolon after it. Without this case, npos + 1 would wrap to 0 and
      // the loop would read the same text forever.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == kDeviceCookie) {
        return std::string(text::trimChars(pair.substr(equals + 1), "\""));
      }
    }
  }
  return "";
}

Access::Access(const pairing::Pairings& pairings, OwnAddressTest isOwnAddress)
    : pairings_(pairings), isOwnAddress_(std::move(isOwnAddress)) {
  // Calling an empty std::function throws, so a missing test is replaced here and fromPC can call
  // it unchecked.
  if (!isOwnAddress_) isOwnAddress_ = [](std::string_view ip) { return platform::isOwnAddress(ip); };
}

bool Access::fromPC(const http::Request& r) const {
  const std::string ip = peerIP(r.remoteAddr);
  return !ip.empty() && isOwnAddress_(ip);
}

std::optional<std::string> Access::pairedDevice(const http::Request& r) const {
  // A request without the cookie looks up "", which must match no device.
  return pairings_.DeviceFor(deviceCookie(r));
}

// The check runs on each request, not at registration. The returned handler keeps `this`, so the
// Access object must outlive every route wrapped by it.
http::Handler Access::require(http::Handler next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!mayManage(r)) {
      http::writeError(w, kNotPairedMessage, 403);
      return;
    }
    next(w, r);
  };
}

void handlePairing(pairing::Pairings& pairings, const Access& access, const PairingAddress& address,
                   http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    const std::optional<std::string> self = access.pairedDevice(r);
    // The list is encoded into its own string first and then inserted raw, so it appears as a JSON
    // array and not as quoted text.
    std::string devices;
    json::Writer list(devices);
    list.beginArray();
    for (const pairing::PairedDevice& d : pairings.List()) {
      list.beginObject().field("id", d.ID).field("name", d.Name).field("paired_at", d.PairedAt).endObject();
    }
    list.endArray();
    http::writeJsonReply(w, json::KeySet()
                                .setRaw("devices", std::move(devices))
                                .set("from_pc", access.fromPC(r))
                                .set("this_device", self.value_or(""))
                                .str());
    return;
  }
  if (r.method != "POST") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  // Narrower than the management gate in front of this route: a paired device may list and revoke
  // devices, but cannot invite another one.
  if (!access.fromPC(r)) {
    http::writeError(w, kOnlyThePC, 403);
    return;
  }
  Result<pairing::Offer> offer = pairings.NewOffer();
  if (!offer.ok()) {
    http::writeError(w, "Não foi possível gerar o código: " + offer.error().message, 500);
    return;
  }
  http::writeJsonReply(
      w, json::KeySet()
             .set("code", offer->code)
             .set("expires_in", static_cast<std::int64_t>(offer->expiresIn.count()))
             .set("token", offer->token)
             .set("url", fmt::format("http://{}:{}/pair?token={}", address.localIP, address.port, offer->token))
             .str());
}

void handleRevoke(pairing::Pairings& pairings, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "DELETE") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  // "/api/pairing/abc" gives "abc", and the bare prefix gives "", which is answered with 400.
  const std::string id = r.path.starts_with(kRevokePrefix) ? r.path.substr(kRevokePrefix.size()) : "";
  if (id.empty()) {
    http::writeError(w, "ID inválido", 400);
    return;
  }
  Result<bool> revoked = pairings.Revoke(id);
  if (!revoked.ok()) {
    http::writeError(w, "Não foi possível salvar o pareamento: " + revoked.error().message, 500);
    return;
  }
  // Revoke reports two things apart: an error when the change could not be saved (500), and false
  // when no device has this ID (404).
  if (!*revoked) {
    http::writeError(w, "Aparelho não encontrado", 404);
    return;
  }
  http::writeJsonReply(w, json::KeySet().set("message", "Aparelho removido").set("success", true).str());
}

void handlePairByCode(pairing::Pairings& pairings, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  std::string code;
  auto parsed = json::parseFirstValue(r.body);
  bool valid = parsed.ok() && parsed->is_object();
  if (valid) {
    json::ObjectReader reader(parsed->get_object());
    reader.read("code", code);
    valid = !reader.typeError();
  }
  // Blanks inside the code are dropped too, so "123 456" typed in groups becomes "123456". A body
  // without a code leaves the text empty and ends in the same 400 as a malformed one.
  code = text::replaceAll(text::trimSpace(code), " ", "");
  if (!valid || code.empty()) {
    http::writeError(w, "Informe o código de pareamento", 400);
    return;
  }
  const pairing::PairOutcome outcome = pairings.PairWithCode(code, r.headers.get("User-Agent"));
  if (refused(w, outcome, kBadCode)) return;
  // Must come before the body is written, because headers cannot be added once the reply has
  // started.
  setDeviceCookie(w, outcome.deviceToken);
  http::writeJsonReply(
      w, json::KeySet().set("id", outcome.deviceID).set("message", "Aparelho pareado").set("success", true).str());
}

void handlePairPage(pairing::Pairings& pairings, http::ResponseWriter& w, http::Request& r) {
  // The token is in the address: nothing on the way keeps a copy.
  w.header().set("Cache-Control", "no-store");
  // Otherwise the browser could pass this address, token included, as the referrer of its next
  // request. Both headers are set before the checks, so error replies carry them as well.
  w.header().set("Referrer-Policy", "no-referrer");
  if (r.method != "GET" && r.method != "HEAD") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const pairing::PairOutcome outcome = pairings.PairWithToken(r.query.get("token"), r.headers.get("User-Agent"));
  if (refused(w, outcome, kBadQRCode)) return;
  setDeviceCookie(w, outcome.deviceToken);
  // A 303 makes the browser load "/" with a GET, so the address holding the used token is not the
  // page it stays on.
  w.header().set("Location", "/");
  w.writeHeader(303);
}

void addPairingRoutes(http::ServeMux& mux, pairing::Pairings& pairings, const Access& access, PairingAddress address,
                      const Gates& gates) {
  RouteGroup(mux, gates.managed)
      .handle("/api/pairing",
              [&pairings, &access, address = std::move(address)](http::ResponseWriter& w, http::Request& r) {
                handlePairing(pairings, access, address, w, r);
              })
      .handle("/api/pairing/",
              [&pairings](http::ResponseWriter& w, http::Request& r) { handleRevoke(pairings, w, r); });
  // Cannot sit behind the management gate: the device calling it is not paired yet and would get
  // 403.
  RouteGroup(mux, gates.open).handle("/api/pair", [&pairings](http::ResponseWriter& w, http::Request& r) {
    handlePairByCode(pairings, w, r);
  });
  // Registered without any group, like the dashboard's own pages, since a browser opens it
  // directly from the QR code.
  mux.handle("/pair", [&pairings](http::ResponseWriter& w, http::Request& r) { handlePairPage(pairings, w, r); });
}

}  // namespace tovira::api
