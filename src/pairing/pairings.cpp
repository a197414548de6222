/*
 * Pairs browsers with the server through a single one-time offer and keeps the paired devices in
 * memory and in a state file. Load fills the list, NewOffer replaces the current offer, and
 * PairWithToken or PairWithCode checks what a device presents before pairLocked creates its own
 * token and saves the digest. A token given to DeviceFor is hashed and its digest looked up in the
 * list. The mutex guards the list, the offer and the saving; methods ending in Locked expect the
 * caller to hold it, which has nothing to do with the offer's own locked flag.
 */
#include "pairing/pairings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <span>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time_format.h"
#include "platform/random.h"
#include "platform/state_file.h"

namespace tovira::pairing {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::uint32_t kCodeSpace = 1'000'000;  // 10^kCodeDigits
constexpr std::size_t kIDBytes = 8;

// The high half of each byte comes first, so 0x3f becomes "3f".
std::string toHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// The size counts bytes, not digits: kIDBytes gives 16 digits and kTokenBytes 64. A failed draw
// returns the error instead of a text.
Result<std::string> randomHex(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  if (Status filled = platform::randomBytes(bytes); !filled.ok()) return filled.error();
  return toHex(bytes);
}

// Six digits, each value equally likely: draws above the largest multiple
// of 10^6 below 2^32 are drawn again.
Result<std::string> randomCode() {
  // 4294 * 1,000,000 = 4,294,000,000. Without the redraw, the 967,296 values from there up to 2^32
  // would make the codes 000000 to 967295 slightly likelier than the rest.
  constexpr std::uint32_t kLimit = (0xFFFFFFFFu / kCodeSpace) * kCodeSpace;
  while (true) {
    std::array<unsigned char, 4> bytes{};
    if (Status filled = platform::randomBytes(bytes); !filled.ok()) return filled.error();
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // A value of 7,000,042 leaves 42 and is padded to "000042"; the code stays text because its
    // leading zeros count when it is compared.
    if (value < kLimit) return fmt::format("{:0{}}", value % kCodeSpace, kCodeDigits);
  }
}

// Fixed-width local date and time with a hyphen between them. tm_year counts from 1900 and tm_mon
// from 0, hence the additions.
std::string asideStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

PairOutcome outcome(PairOutcome::Kind kind, std::string error = {}) {
  PairOutcome out;
  out.kind = kind;
  out.error = std::move(error);
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return toHex(std::span<const unsigned char>(digest.data(), length));
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // The lengths of tokens are no secret; their content is.
  if (a.size() != b.size()) return false;
  // Two empty texts are equal without handing CRYPTO_memcmp their pointers, which may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string deviceName(std::string_view userAgent) {
  struct Known {
    std::string_view marker;
    std::string_view name;
  };
  // The first marker found names the part; order matters (Edge and Opera
  // also say "Chrome", Chrome also says "Safari", iPads may say "Macintosh").
  static constexpr Known kSystems[] = {{"iPhone", "iPhone"},   {"iPad", "iPad"},       {"Android", "Android"},
                                       {"CrOS", "Chromebook"}, {"Windows", "Windows"}, {"Macintosh", "Mac"},
                                       {"Tizen", "Tizen"},     {"Web0S", "webOS"},     {"Linux", "Linux"}};
  static constexpr Known kBrowsers[] = {
      {"Edg", "Edge"},        {"OPR/", "Opera"},    {"SamsungBrowser", "Samsung Internet"},
      {"Firefox", "Firefox"}, {"FxiOS", "Firefox"}, {"CriOS", "Chrome"},
      {"Chrome", "Chrome"},   {"Safari", "Safari"}};
  std::string_view system;
  // Android stands before Linux in the table because Android browsers name both.
  for (const Known& k : kSystems) {
    if (contains(userAgent, k.marker)) {
      system = k.name;
      break;
    }
  }
  std::string_view browser;
  for (const Known& k : kBrowsers) {
    if (contains(userAgent, k.marker)) {
      browser = k.name;
      break;
    }
  }
  // A User-Agent with "iPhone", "CriOS" and "Safari" gives "Chrome no iPhone", as CriOS stands
  // before Safari.
  if (!browser.empty() && !system.empty()) return fmt::format("{} no {}", browser, system);
  if (!system.empty()) return std::string(system);
  if (!browser.empty()) return std::string(browser);
  std::string name;
  // Reached only when no marker matched. Control characters go before the cut, so they do not use
  // up the limit.
  for (char c : text::toValidUtf8(text::trimSpace(userAgent))) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  // The cut counts bytes and may split a multi-byte character, so the text is made valid UTF-8
  // again.
  if (name.size() > kNameLimit) name = text::toValidUtf8(name.substr(0, kNameLimit));
  return name.empty() ? "Aparelho sem nome" : name;
}

// The keys must match those decodeState reads, or a saved file could not be loaded again.
std::string encodeState(const std::vector<PairedDevice>& devices) {
  std::string out;
  json::Writer w(out, 2);
  w.beginObject().key("devices").beginArray();
  for (const PairedDevice& d : devices) {
    w.beginObject()
        .field("id", d.ID)
        .field("name", d.Name)
        .field("paired_at", d.PairedAt)
        .field("token_sha256", d.TokenSHA256)
        .endObject();
  }
  w.endArray().endObject();
  out += '\n';
  return out;
}

// All or nothing: one bad entry rejects the whole list, so Load never continues with part of the
// devices and later saves over the rest.
Result<std::vector<PairedDevice>> decodeState(std::string_view text) {
  Result<boost::json::value> parsed = json::parseWhole(text);
  if (!parsed.ok()) return parsed.error();
  const boost::json::object* root = parsed->if_object();
  const boost::json::value* list = root != nullptr ? root->if_contains("devices") : nullptr;
  if (list == nullptr || !list->is_array()) return makeError("no \"devices\" list");
  std::vector<PairedDevice> devices;
  for (const boost::json::value& entry : list->get_array()) {
    if (!entry.is_object()) return makeError("a device that is not an object");
    PairedDevice d;
    json::ObjectReader reader(entry.get_object());
    reader.read("id", d.ID).read("name", d.Name).read("paired_at", d.PairedAt).read("token_sha256", d.TokenSHA256);
    // 64 is a SHA-256 digest in hexadecimal, 32 bytes times two. Only the length is checked, and
    // an empty name or pairing time is accepted.
    if (reader.typeError() || d.ID.empty() || d.TokenSHA256.size() != 64) {
      return makeError("a device without a valid id or token digest");
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

std::unique_ptr<Pairings> Pairings::Load(std::string statePath, Clocks clocks) {
  auto pairings = std::make_unique<Pairings>(std::move(statePath), std::move(clocks));
  struct stat st {};
  // Only a path that does not exist counts as a fresh start. lstat does not follow links, so a
  // dangling symbolic link goes on to the read and fails there instead of passing for a missing
  // file.
  if (::lstat(pairings->path_.c_str(), &st) != 0 && errno == ENOENT) return pairings;
  Result<std::string> content = platform::readWholeFile(pairings->path_);
  Result<std::vector<PairedDevice>> devices =
      content.ok() ? decodeState(*content) : Result<std::vector<PairedDevice>>(content.error());
  if (!devices.ok()) {
    pairings->loadError_ = fmt::format("{}: {}", pairings->path_, devices.error().message);
    // Loading leaves the file where it is; saveLocked acts on this flag.
    pairings->keepAsidePending_ = true;
    log::console(
        "[Pairing] {} cannot be read ({}); no device is paired, and the file is kept aside before the "
        "next pairing is saved\n",
        pairings->path_, devices.error().message);
    return pairings;
  }
  pairings->devices_ = std::move(*devices);
  return pairings;
}

Result<Offer> Pairings::NewOffer() {
  // Both secrets are drawn before offer_ is touched, so a failed draw leaves the previous offer
  // usable.
  Result<std::string> token = randomHex(kTokenBytes);
  if (!token.ok()) return token.error();
  Result<std::string> code = randomCode();
  if (!code.ok()) return code.error();
  std::lock_guard lock(mu_);
  // Replacing the whole record also drops the counted wrong codes and the lock.
  offer_ = CurrentOffer{*token, *code, clocks_.steady() + kOfferLifetime, {}, false};
  return Offer{*token, *code, std::chrono::duration_cast<std::chrono::seconds>(kOfferLifetime)};
}

// The end is exclusive: exactly kOfferLifetime after its creation the offer is already closed.
bool Pairings::offerOpenLocked() const {
  return offer_.has_value() && !offer_->locked && clocks_.steady() < offer_->expires;
}

PairOutcome Pairings::PairWithToken(std::string_view token, std::string_view userAgent) {
  std::lock_guard lock(mu_);
  // The open check comes first because offer_ may be empty. Wrong tokens do not count towards the
  // lock, but a lock caused by wrong codes stops the right token too.
  if (!offerOpenLocked() || !constantTimeEqual(token, offer_->token)) {
    return outcome(offer_ && offer_->locked ? PairOutcome::Kind::kLocked : PairOutcome::Kind::kRefused);
  }
  return pairLocked(userAgent);
}

PairOutcome Pairings::PairWithCode(std::string_view code, std::string_view userAgent) {
  std::lock_guard lock(mu_);
  // Tested before the expiry, so a locked offer still answers kLocked after its lifetime has
  // passed.
  if (offer_ && offer_->locked) return outcome(PairOutcome::Kind::kLocked);
  if (!offerOpenLocked()) return outcome(PairOutcome::Kind::kRefused);
  if (constantTimeEqual(code, offer_->code)) return pairLocked(userAgent);
  const SteadyTime now = clocks_.steady();
  std::deque<SteadyTime>& wrong = offer_->wrongCodes;
  while (!wrong.empty() && now - wrong.front() >= kWrongCodeWindow) wrong.pop_front();
  // Wrong codes at 0, 10, 20, 30 and 40 seconds make five and lock the offer; that fifth call
  // still answers kRefused, the next one kLocked. With the fifth at 60 seconds, the entry from 0
  // has just been dropped and four remain.
  wrong.push_back(now);
  if (static_cast<int>(wrong.size()) >= kWrongCodeLimit) offer_->locked = true;
  return outcome(PairOutcome::Kind::kRefused);
}

PairOutcome Pairings::pairLocked(std::string_view userAgent) {
  // Drawn before the offer is reset, so a failure here leaves the offer open for another try.
  Result<std::string> token = randomHex(kTokenBytes);
  Result<std::string> id = randomHex(kIDBytes);
  if (!token.ok() || !id.ok()) {
    return outcome(PairOutcome::Kind::kFailed, (token.ok() ? id.error() : token.error()).message);
  }
  // Used up before the save, so even a failed save needs a new offer.
  offer_.reset();
  devices_.push_back({*id, deviceName(userAgent), timefmt::rfc3339Local(clocks_.wall()), sha256Hex(*token)});
  if (Status saved = saveLocked(); !saved.ok()) {
    // Takes back the entry just added, so memory does not list a device whose token was never
    // handed out.
    devices_.pop_back();
    return outcome(PairOutcome::Kind::kFailed, saved.error().message);
  }
  PairOutcome paired = outcome(PairOutcome::Kind::kPaired);
  // The plain token leaves only through this outcome; the list and the file hold its digest, so it
  // cannot be looked up later.
  paired.deviceToken = *token;
  paired.deviceID = *id;
  return paired;
}

std::optional<std::string> Pairings::DeviceFor(std::string_view deviceToken) const {
  if (deviceToken.empty()) return std::nullopt;
  // Hashed before taking the mutex, which keeps that work out of the locked section.
  const std::string digest = sha256Hex(deviceToken);
  std::lock_guard lock(mu_);
  std::optional<std::string> found;
  // Every digest is compared, so the time taken does not tell which matched.
  for (const PairedDevice& d : devices_) {
    if (constantTimeEqual(digest, d.TokenSHA256)) found = d.ID;
  }
  return found;
}

std::vector<PairedDevice> Pairings::List() const {
  std::lock_guard lock(mu_);
  // A copy made under the lock, so the caller can read it while other threads pair or revoke.
  return devices_;
}

Result<bool> Pairings::Revoke(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(devices_.begin(), devices_.end(), [id](const PairedDevice& d) { return d.ID == id; });
  // An unknown ID returns before the save, leaving the file untouched.
  if (it == devices_.end()) return false;
  devices_.erase(it);
  if (Status saved = saveLocked(); !saved.ok()) return saved.error();
  return true;
}

Status Pairings::saveLocked() {
  if (keepAsidePending_) {
    // Must come before the replacement below, which would otherwise overwrite the unreadable file.
    // On failure nothing is saved and the flag stays set, so the next save tries again.
    Result<std::string> aside = platform::keepAside(path_, asideStamp(clocks_.wall()));
    if (!aside.ok()) return makeError("keeping {} aside: {}", path_, aside.error().message);
    keepAsidePending_ = false;
    log::console("[Pairing] The unparsable {} was kept aside as {}\n", path_, *aside);
  }
  // Writes the whole list, so the caller must have changed devices_ first.
  return platform::replaceFileAtomically(path_, encodeState(devices_), 0600);
}

}  // namespace tovira::pairing
