// The JSON request bodies of the api: every input is the body of a cast, a
// control, a folder and a pairing request, each answered by its real handler
// (no renderer and no media known, folders and pairings in a temporary
// folder). A body is refused or answered; a reply that says success is JSON.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "api/devices.h"
#include "api/folders.h"
#include "api/pairing.h"
#include "config/store.h"
#include "core/json_read.h"
#include "fuzz_check.h"
#include "library/folders.h"
#include "media/scanner.h"
#include "pairing/pairings.h"
#include "support/response_recorder.h"
#include "upnp/controller.h"
#include "upnp/discovery.h"

namespace {

using tovira::fuzz::check;
using namespace tovira;

struct World {
  std::filesystem::path dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<media::Scanner> scanner;
  std::unique_ptr<library::Folders> folders;
  std::unique_ptr<pairing::Pairings> pairings;
  upnp::Discovery discovery;
  upnp::Controller controller{std::chrono::milliseconds(200)};

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovira-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    store = config::Store::LoadFrom({(dir / "config.json").string()});
    scanner = std::make_unique<media::Scanner>(std::vector<std::string>{}, "", "127.0.0.1", 8080);
    folders = std::make_unique<library::Folders>(*store, *scanner);
    pairings = pairing::Pairings::Load((dir / "pairings.json").string());
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World instance;
  return instance;
}

http::Request post(std::string_view body) {
  http::Request r;
  r.method = "POST";
  r.body = std::string(body);
  r.remoteAddr = "10.232.0.2:40000";
  r.headers.set("User-Agent", "Mozilla/5.0 (fuzz)");
  return r;
}

void checkReply(const http::ResponseRecorder& w, std::string_view route) {
  if (w.status() == 200) {
    boost::system::error_code ec;
    boost::json::parse(w.body(), ec);
    check(!ec, "a successful reply is JSON", route);
  }
}

// Saturating reference for parseVolume.
std::int64_t referenceVolume(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  __int128 value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > (__int128{1} << 64)) value = __int128{1} << 64;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  World& wd = world();
  static std::uint64_t runs = 0;
  ++runs;

  {
    http::ResponseRecorder w;
    http::Request r = post(body);
    api::handleCast(
        wd.discovery, wd.controller, [](const std::string&) { return nullptr; }, w, r);
    check(w.status() == 400 || w.status() == 404, "cast with nothing known is refused or not found");
  }
  {
    http::ResponseRecorder w;
    http::Request r = post(body);
    api::handleControl(wd.discovery, wd.controller, w, r);
    check(w.status() == 400 || w.status() == 404, "control with no renderer is refused or not found");
  }
  {
    // The folder list starts empty now and then, so that it never grows without end.
    if (runs % 512 == 0) {
      static_cast<void>(wd.store->SetFolders({}));
      wd.scanner->SetFolders({});
    }
    http::ResponseRecorder w;
    http::Request r = post(body);
    api::handleFolders(*wd.folders, w, r);
    check(w.status() == 200 || w.status() == 400 || w.status() == 500, "folders: added, refused or not saved");
    checkReply(w, "folders");
  }
  {
    // A fresh offer now and then: codes are tried against a live one.
    if (runs % 4 == 1) static_cast<void>(wd.pairings->NewOffer());
    http::ResponseRecorder w;
    http::Request r = post(body);
    api::handlePairByCode(*wd.pairings, w, r);
    checkReply(w, "pair");
  }
  {
    // The control request's volume, read from the body as the handler reads it.
    auto parsed = json::parseFirstValue(body);
    if (parsed && parsed->is_object()) {
      std::string value;
      json::ObjectReader(parsed->as_object()).read("value", value);
      check(api::parseVolume(value) == referenceVolume(value), "parseVolume saturates at the 64-bit limits", value);
    }
  }
  return 0;
}
