#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.h"
#include "http/handler.h"
#include "http/serve_mux.h"

namespace tovira::pairing {
class Pairings;
}

namespace tovira::api {

// The cookie that carries a device token, and how long a browser keeps it
// (ten years: a pairing lasts until it is revoked).
constexpr std::string_view kDeviceCookie = "tovira_device";
constexpr std::int64_t kDeviceCookieMaxAge = 10LL * 365 * 24 * 60 * 60;

// The reply of every management route to a device that may not manage.
constexpr std::string_view kNotPairedMessage =
    "Este aparelho não está autorizado. Abra Servidor no computador e leia o código QR para parear.";

// The peer address of a request without its port ("10.0.0.2:5000" ->
// "10.0.0.2", "[::1]:5000" -> "::1").
std::string peerIP(std::string_view remoteAddr);
// The value of the device cookie among the request's Cookie headers, "" when none.
std::string deviceCookie(const http::Request& r);

// Who is asking: the PC itself (a request from one of this machine's own
// addresses, loopback or any interface's, read at request time), a paired
// device (a valid device token in its cookie, from any address), or anyone
// else on the network.
class Access {
 public:
  using OwnAddressTest = std::function<bool(std::string_view ip)>;
  // `isOwnAddress` tells whether an address is this machine's; the default
  // reads the interfaces at each call.
  explicit Access(const pairing::Pairings& pairings, OwnAddressTest isOwnAddress = {});

  bool fromPC(const http::Request& r) const;
  // The paired device that sent the request, or nothing.
  std::optional<std::string> pairedDevice(const http::Request& r) const;
  bool mayManage(const http::Request& r) const { return fromPC(r) || pairedDevice(r).has_value(); }

  // The management gate: 403 with kNotPairedMessage unless the request may
  // manage, else `next`.
  http::Handler require(http::Handler next) const;

 private:
  const pairing::Pairings& pairings_;
  OwnAddressTest isOwnAddress_;
};

// Where a pairing offer's QR code points: this server at its LAN address.
struct PairingAddress {
  std::string localIP;
  std::int64_t port = 0;
};

// GET "/api/pairing": the paired devices (never their tokens), whether the
// request came from the PC and which device sent it. POST (PC only): a new
// one-time offer with its token, code, lifetime and QR URL.
void handlePairing(pairing::Pairings& pairings, const Access& access, const PairingAddress& address,
                   http::ResponseWriter& w, http::Request& r);
// DELETE "/api/pairing/{id}": forgets a paired device.
void handleRevoke(pairing::Pairings& pairings, http::ResponseWriter& w, http::Request& r);
// POST "/api/pair" {"code": "123456"}: pairs the device that sent it.
void handlePairByCode(pairing::Pairings& pairings, http::ResponseWriter& w, http::Request& r);
// GET "/pair?token=...": the page a QR code opens; pairs the device and
// sends it on to the dashboard.
void handlePairPage(pairing::Pairings& pairings, http::ResponseWriter& w, http::Request& r);

// "/api/pairing" and "/api/pairing/" behind the management gate; "/api/pair"
// open to every device; "/pair" beside the dashboard's pages.
void addPairingRoutes(http::ServeMux& mux, pairing::Pairings& pairings, const Access& access, PairingAddress address,
                      const Gates& gates);

}  // namespace tovira::api
