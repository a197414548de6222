/*
 * Exercises the pairing of devices from offer to revocation. Pairings::Load reads a state file,
 * NewOffer issues a token and a code, and either one pairs a device, whose own token DeviceFor
 * later maps to its ID. The fixture holds the folder and the steady clock, so a second load plays
 * a restart and advance plays waiting. The last tests take the helpers alone: the name made from a
 * user agent, the state file's encoding, the digest and the comparison.
 */
#include "pairing/pairings.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::pairing {
namespace {

using namespace std::chrono_literals;
using Kind = PairOutcome::Kind;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::TempDir;

constexpr std::string_view kPhone = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile";

// Pairings over a state file in a fresh folder, with a clock the test moves.
class PairingsTest : public ::testing::Test {
 protected:
  // Each call reads the same file, so what a new instance knows came from disk. The steady clock
  // drives expiry and the wrong-code window; the wall clock supplies the pairing date and stands
  // still at 2024-01-02T12:00:00Z. The steady lambda captures the fixture, so the result must not
  // outlive it.
  std::unique_ptr<Pairings> load() {
    Clocks clocks;
    clocks.steady = [this] { return now_; };
    clocks.wall = [] { return std::chrono::system_clock::from_time_t(1704196800); };
    return Pairings::Load(state(), clocks);
  }
  std::string state() const { return dir_.file("pairing.json"); }
  void advance(std::chrono::steady_clock::duration d) { now_ += d; }

  TempDir dir_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST_F(PairingsTest, AnOfferIsAOneTimeTokenAndASixDigitCode) {
  auto pairings = load();
  Result<Offer> offer = pairings->NewOffer();
  ASSERT_TRUE(offer.ok());
  EXPECT_THAT(offer->token, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_THAT(offer->code, MatchesRegex("[0-9]{6}"));
  EXPECT_EQ(offer->expiresIn, 600s);
  // This call issues an offer as well, so the one kept in `current` below is the third, and the
  // first has been replaced twice by then.
  EXPECT_NE(pairings->NewOffer()->token, offer->token);

  Result<Offer> current = pairings->NewOffer();
  EXPECT_EQ(pairings->PairWithToken(offer->token, kPhone).kind, Kind::kRefused) << "a new offer replaces the old";
  PairOutcome paired = pairings->PairWithToken(current->token, kPhone);
  ASSERT_EQ(paired.kind, Kind::kPaired);
  EXPECT_THAT(paired.deviceToken, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_THAT(paired.deviceID, MatchesRegex("[0-9a-f]{16}"));
  // The device gets a token of its own here; the offer's token only buys the pairing and is spent
  // with it.
  EXPECT_EQ(pairings->DeviceFor(paired.deviceToken), paired.deviceID);
  // Used up: neither the token nor the code pairs a second device.
  EXPECT_EQ(pairings->PairWithToken(current->token, kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->PairWithCode(current->code, kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->List().size(), 1u);
}

// The limit is exclusive: at 599 s the code still pairs, at exactly 600 s both token and code are
// refused. The second offer counts from its own creation, not from the first.
TEST_F(PairingsTest, AnOfferExpiresAfterTenMinutes) {
  auto pairings = load();
  Offer first = *pairings->NewOffer();
  advance(10min - 1s);
  EXPECT_EQ(pairings->PairWithCode(first.code, kPhone).kind, Kind::kPaired);

  Offer second = *pairings->NewOffer();
  advance(10min);
  EXPECT_EQ(pairings->PairWithToken(second.token, kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->PairWithCode(second.code, kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->List().size(), 1u);
}

// The count runs over a sliding minute. Four misses at 0 s and four at 61 s don't lock, as the
// first four have aged out. The miss at 120 s has the four from 61 s only 59 s behind it, which
// makes five.
TEST_F(PairingsTest, FiveWrongCodesWithinAMinuteLockTheOffer) {
  auto pairings = load();
  Offer offer = *pairings->NewOffer();
  // Picks a well-formed code that is sure to differ from the random one.
  const std::string wrong = offer.code == "123456" ? "654321" : "123456";
  // Spread out, wrong codes do not add up.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pairings->PairWithCode(wrong, kPhone).kind, Kind::kRefused);
  advance(61s);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pairings->PairWithCode(wrong, kPhone).kind, Kind::kRefused);
  advance(59s);
  // The fifth within a minute of the four before it.
  EXPECT_EQ(pairings->PairWithCode(wrong, kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->PairWithCode(offer.code, kPhone).kind, Kind::kLocked);
  EXPECT_EQ(pairings->PairWithToken(offer.token, kPhone).kind, Kind::kLocked);
  advance(1h);
  EXPECT_EQ(pairings->PairWithCode(offer.code, kPhone).kind, Kind::kLocked) << "the lock lasts until a new offer";

  // A new offer starts with neither the lock nor the earlier misses.
  Offer next = *pairings->NewOffer();
  EXPECT_EQ(pairings->PairWithCode(next.code, kPhone).kind, Kind::kPaired);
}

TEST_F(PairingsTest, WithoutAnOfferNothingPairs) {
  auto pairings = load();
  // With no offer pending, an empty token must not match an equally empty stored value.
  EXPECT_EQ(pairings->PairWithToken("", kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->PairWithCode("000000", kPhone).kind, Kind::kRefused);
  Offer offer = *pairings->NewOffer();
  EXPECT_EQ(pairings->PairWithToken("", kPhone).kind, Kind::kRefused);
  // A 63-character prefix of the token and the code with a digit added must both fail, so the
  // whole length has to agree.
  EXPECT_EQ(pairings->PairWithToken(offer.token.substr(0, 63), kPhone).kind, Kind::kRefused);
  EXPECT_EQ(pairings->PairWithCode(offer.code + "0", kPhone).kind, Kind::kRefused);
  EXPECT_FALSE(pairings->DeviceFor("").has_value());
  EXPECT_FALSE(pairings->DeviceFor(offer.token).has_value()) << "an offer's token is no device token";
}

TEST_F(PairingsTest, DevicesAreStoredAsDigestsAndSurviveARestart) {
  std::string token;
  std::string id;
  {
    // This instance is destroyed at the end of the block, which leaves the file as the only source
    // for the reload below.
    auto pairings = load();
    PairOutcome paired = pairings->PairWithToken(pairings->NewOffer()->token, kPhone);
    ASSERT_EQ(paired.kind, Kind::kPaired);
    token = paired.deviceToken;
    id = paired.deviceID;
  }
  const std::string saved = testing::readFile(state());
  EXPECT_THAT(saved, Not(HasSubstr(token)));
  // The file holds the SHA-256 of the device token, so DeviceFor has to hash what it is given in
  // order to look it up.
  EXPECT_THAT(saved, HasSubstr(sha256Hex(token)));
  struct stat st {};
  ASSERT_EQ(::stat(state().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reloaded = load();
  EXPECT_EQ(reloaded->loadError(), "");
  EXPECT_EQ(reloaded->DeviceFor(token), id);
  ASSERT_EQ(reloaded->List().size(), 1u);
  EXPECT_EQ(reloaded->List()[0].Name, "Chrome no Android");
  EXPECT_EQ(reloaded->List()[0].PairedAt.substr(0, 4), "2024");

  Result<bool> revoked = reloaded->Revoke(id);
  ASSERT_TRUE(revoked.ok());
  EXPECT_TRUE(*revoked);
  EXPECT_FALSE(reloaded->DeviceFor(token).has_value());
  // Revoking an ID that is already gone is a success with the value false, not an error.
  EXPECT_FALSE(*reloaded->Revoke(id));
  EXPECT_FALSE(load()->DeviceFor(token).has_value()) << "the revocation was saved";
}

// The truncated JSON doesn't stop Load from returning a usable instance; loadError names the file
// instead. The next pairing writes a good state file, and the broken bytes stay unchanged under a
// name starting with pairing.json.bad-.
TEST_F(PairingsTest, AnUnreadableStateFilePairsNobodyAndIsKeptAside) {
  dir_.write("pairing.json", "{\"devices\": [ {\"id\": \"x\"");
  auto pairings = load();
  EXPECT_THAT(pairings->loadError(), HasSubstr("pairing.json"));
  EXPECT_TRUE(pairings->List().empty());
  ASSERT_EQ(pairings->PairWithCode(pairings->NewOffer()->code, kPhone).kind, Kind::kPaired);
  EXPECT_EQ(load()->List().size(), 1u);
  bool keptAside = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("pairing.json.bad-", 0) == 0) {
      keptAside = true;
      EXPECT_EQ(testing::readFile(e.path().string()), "{\"devices\": [ {\"id\": \"x\"");
    }
  }
  EXPECT_TRUE(keptAside);
}

TEST_F(PairingsTest, APairingThatCannotBeSavedDoesNotCount) {
  Clocks clocks;
  // The folder "gone" is never created, so the save fails. The device must then be absent from
  // memory too, or it would work until the next restart and then vanish.
  auto pairings = Pairings::Load(dir_.file("gone/pairing.json"), clocks);
  Offer offer = *pairings->NewOffer();
  PairOutcome outcome = pairings->PairWithToken(offer.token, kPhone);
  EXPECT_EQ(outcome.kind, Kind::kFailed);
  EXPECT_THAT(outcome.error, HasSubstr("gone"));
  EXPECT_TRUE(pairings->List().empty());
}

TEST(DeviceName, FromTheUserAgent) {
  struct Case {
    std::string_view userAgent;
    std::string_view name;
  };
  // User agents name several browsers at once, so the more specific one has to win: the Edge text
  // also holds Chrome and Safari, and the Samsung one holds Chrome. Text with no known browser is
  // kept as it is, control characters are removed, and blank input gets a fixed name.
  for (const Case& c : std::vector<Case>{
           {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 Version/17.5 Mobile/15E148 "
            "Safari/604.1",
            "Safari no iPhone"},
           {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/126.0.0.0 Safari/537.36 "
            "Edg/126.0.0.0",
            "Edge no Windows"},
           {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.5; rv:127.0) Gecko/20100101 Firefox/127.0", "Firefox no Mac"},
           {"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 SamsungBrowser/25.0 Chrome/121.0 Mobile "
            "Safari/537.36",
            "Samsung Internet no Android"},
           {"curl/8.1.2", "curl/8.1.2"},
           {"  \t", "Aparelho sem nome"},
           {"", "Aparelho sem nome"},
           {"bad\x01\x7f name", "bad name"},
       }) {
    EXPECT_EQ(deviceName(c.userAgent), c.name) << c.userAgent;
  }
  // A 500-character name is cut to exactly kNameLimit.
  EXPECT_EQ(deviceName(std::string(500, 'x')).size(), kNameLimit);
}

TEST(StateFile, DecodesWhatItEncodesAndRefusesTheRest) {
  const std::vector<PairedDevice> devices = {
      {"0123456789abcdef", "Chrome no Android", "2024-01-02T12:00:00Z", std::string(64, 'a')}};
  Result<std::vector<PairedDevice>> back = decodeState(encodeState(devices));
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].ID, "0123456789abcdef");
  EXPECT_EQ((*back)[0].TokenSHA256, std::string(64, 'a'));
  // In turn: no JSON, the wrong top-level type, no devices key, devices not an array, an entry
  // that is not an object, and a digest of the wrong length.
  for (std::string_view bad : {"", "[]", "{}", "{\"devices\": {}}", "{\"devices\": [1]}",
                               "{\"devices\": [{\"id\": \"x\", \"token_sha256\": \"short\"}]}"}) {
    EXPECT_FALSE(decodeState(bad).ok()) << bad;
  }
}

TEST(Tokens, DigestAndComparison) {
  // The well-known SHA-256 test vector for "abc", in lowercase hex.
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  // A shared prefix is not enough; differing lengths compare as unequal.
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

}  // namespace
}  // namespace tovira::pairing
