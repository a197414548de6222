#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// Devices that may change the server besides the PC itself. The PC makes a
// one-time pairing offer (a token for a QR code and a six-digit code for a
// keyboard); a device that presents either gets a device token of its own,
// kept by its browser as a cookie. Only digests of device tokens are stored.
namespace tovira::pairing {

// How long an offer may be taken.
constexpr auto kOfferLifetime = std::chrono::minutes(10);
// This many wrong codes within kWrongCodeWindow lock the offer until the PC
// makes a new one.
constexpr int kWrongCodeLimit = 5;
constexpr auto kWrongCodeWindow = std::chrono::minutes(1);
// Random bytes in a token (written as twice as many hexadecimal digits).
constexpr std::size_t kTokenBytes = 32;
constexpr int kCodeDigits = 6;
// The longest device name kept.
constexpr std::size_t kNameLimit = 80;

// One paired device as stored and listed.
struct PairedDevice {
  std::string ID;           // 16 hexadecimal digits, the name in URLs
  std::string Name;         // taken from the browser's User-Agent
  std::string PairedAt;     // RFC 3339, local time
  std::string TokenSHA256;  // hexadecimal digest of the device token; never listed
};

struct Offer {
  std::string token;  // for "/pair?token=..."
  std::string code;   // six digits
  std::chrono::seconds expiresIn{};
};

struct PairOutcome {
  enum class Kind {
    kPaired,   // `deviceToken` and `deviceID` name the new pairing
    kRefused,  // no offer, an expired or used one, or a wrong token or code
    kLocked,   // too many wrong codes: only a new offer helps
    kFailed,   // the state file could not be written: `error` says why
  };
  Kind kind = Kind::kRefused;
  std::string deviceToken;
  std::string deviceID;
  std::string error;
};

// The clocks the offers and pairing times are read from; tests set them.
struct Clocks {
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

// The paired devices and the current offer, behind one mutex. The devices
// live in a state file that every change rewrites whole (atomically, 0600).
class Pairings {
 public:
  // Reads the state file at `statePath`. A missing file means no devices. A
  // file that cannot be read as a device list means no devices as well (no
  // device is let in on a guess), and it is kept aside as
  // "<name>.bad-<local time>" before the first save.
  static std::unique_ptr<Pairings> Load(std::string statePath, Clocks clocks = {});

  // Makes a new offer; the one before it is gone.
  Result<Offer> NewOffer();
  // Pairs the device that presents the current offer's token or code. Either
  // uses the offer up.
  PairOutcome PairWithToken(std::string_view token, std::string_view userAgent);
  PairOutcome PairWithCode(std::string_view code, std::string_view userAgent);

  // The ID of the device whose device token this is, or nothing.
  std::optional<std::string> DeviceFor(std::string_view deviceToken) const;
  // Every paired device, oldest first.
  std::vector<PairedDevice> List() const;
  // Forgets a device. False when there is none with that ID; an error when
  // the state file could not be written (the device is forgotten anyway).
  Result<bool> Revoke(std::string_view id);

  // Why the state file could not be read, "" when it could or was missing.
  const std::string& loadError() const { return loadError_; }

  Pairings(std::string statePath, Clocks clocks) : path_(std::move(statePath)), clocks_(std::move(clocks)) {}

 private:
  struct CurrentOffer {
    std::string token;
    std::string code;
    std::chrono::steady_clock::time_point expires;
    std::deque<std::chrono::steady_clock::time_point> wrongCodes;
    bool locked = false;
  };

  PairOutcome pairLocked(std::string_view userAgent);
  bool offerOpenLocked() const;
  Status saveLocked();

  mutable std::mutex mu_;
  const std::string path_;
  const Clocks clocks_;
  std::vector<PairedDevice> devices_;
  std::optional<CurrentOffer> offer_;
  std::string loadError_;
  bool keepAsidePending_ = false;
};

// A short name for the device a browser runs on, from its User-Agent:
// "Chrome no Android", "Safari no iPhone"; the User-Agent itself (cut to
// kNameLimit characters, control characters dropped) when neither part is
// known, and "Aparelho sem nome" when it is empty.
std::string deviceName(std::string_view userAgent);

// The state file's text and its reading; exposed for tests.
std::string encodeState(const std::vector<PairedDevice>& devices);
Result<std::vector<PairedDevice>> decodeState(std::string_view text);

// Lower-case hexadecimal SHA-256 of `text`.
std::string sha256Hex(std::string_view text);
// Compares without an early exit, so the time taken tells nothing about
// where two texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace tovira::pairing
