// A peer on the LAN (another network namespace) asks the real executable for
// expensive work: transcodes it never reads, requests that would probe the
// same files over and over, and searches of the whole disk. Each bound holds
// while a normal client from another address keeps being served.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/lan_peer.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "support/tool_wrapper.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using testing::getRequest;
using testing::isMp4;
using testing::LanConnection;
using testing::LanServer;
using testing::NetnsPair;
using testing::TempDir;
using testing::ToolWrapper;
using testing::waitFor;
using testing::WireReply;

constexpr const char* kAttacker = NetnsPair::kLanIP;
constexpr const char* kNormal = NetnsPair::kOtherLanIP;
// What only a transcode's FFmpeg has on its command line.
constexpr const char* kTranscodeMarker = "frag_keyframe";
// A client that stops reading stops taking bytes after this much.
constexpr int kTinyReceiveBuffer = 4096;

// The LAN, a working folder and the server; each test fills the library.
class LanAttack : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lan_.error(), "") << "cannot build the namespace LAN"; }

  void startServer(const std::vector<std::string>& folders, const std::string& pathPrefix = "") {
    server_ = std::make_unique<LanServer>(lan_, work_, folders, pathPrefix);
    ASSERT_EQ(server_->error(), "");
  }

  NetnsPair lan_;
  TempDir work_;
  std::unique_ptr<LanServer> server_;
};

// --- Transcodes ---

class TranscodeAttack : public LanAttack {
 protected:
  void SetUp() override {
    LanAttack::SetUp();
    ASSERT_EQ(testing::makeMedia(work_.file("media/Filmes/Filme.mkv"),
                                 {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4", "-c:v", "libx264",
                                  "-preset", "ultrafast"}),
              "");
    // Every FFmpeg waits at the gate, so a transcode holds its place
    // without producing a byte until the test lets it go.
    ffmpeg_ = std::make_unique<ToolWrapper>("ffmpeg", work_.file("gate"));
    startServer({work_.file("media/Filmes")}, ffmpeg_->binDir());
    id_ = server_->itemIDs(kNormal)["Filme.mkv"];
    ASSERT_FALSE(id_.empty());
  }
  void TearDown() override { (void)work_.write("gate", ""); }

  std::size_t transcodesStarted() const {
    const auto calls = ffmpeg_->calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const testing::ToolCall& call) {
      return std::find(call.args.begin(), call.args.end(), "frag_keyframe+empty_moov+default_base_moof") !=
             call.args.end();
    }));
  }
  std::size_t liveTranscodes() const { return testing::childrenWith(server_->pid(), kTranscodeMarker).size(); }

  // A transcode from `ip` that is never read; returns once its FFmpeg runs.
  std::unique_ptr<LanConnection> hold(const std::string& ip) {
    const std::size_t before = transcodesStarted();
    auto c = std::make_unique<LanConnection>(lan_.lan(), ip, server_->port(), kTinyReceiveBuffer);
    EXPECT_EQ(c->error(), "");
    EXPECT_TRUE(c->send(getRequest("/stream/transcode/" + id_, server_->port())));
    EXPECT_TRUE(waitFor([&] { return transcodesStarted() > before; }, 10s)) << "no FFmpeg started for " << ip;
    return c;
  }

  // The normal client is served while the attack holds: the library, a
  // direct stream, and the dashboard.
  void expectNormalClientServed() {
    EXPECT_EQ(server_->get(kNormal, "/api/media").status, 200);
    const WireReply stream = server_->get(kNormal, "/stream/" + id_);
    EXPECT_EQ(stream.status, 200);
    EXPECT_GT(stream.body.size(), 1000u);
    EXPECT_EQ(server_->get(kNormal, "/").status, 200);
  }

  std::unique_ptr<ToolWrapper> ffmpeg_;
  std::string id_;
};

TEST_F(TranscodeAttack, OneClientHoldsAtMostTwoAndEachNewOneEndsItsOldest) {
  constexpr int kRequests = 6;
  std::vector<std::unique_ptr<LanConnection>> held;
  for (int i = 0; i < kRequests; ++i) {
    held.push_back(hold(kAttacker));
    EXPECT_TRUE(waitFor([&] { return liveTranscodes() <= 2; }, 5s))
        << "after request " << i + 1 << ": " << liveTranscodes() << " FFmpeg processes";
  }
  EXPECT_EQ(transcodesStarted(), static_cast<std::size_t>(kRequests)) << "a new request replaces, it never waits";
  for (int i = 0; i < kRequests - 2; ++i) {
    EXPECT_TRUE(held[i]->closedByServer(5s)) << "request " << i + 1 << " was not ended";
  }
  for (int i = kRequests - 2; i < kRequests; ++i) {
    EXPECT_FALSE(held[i]->closedByServer(200ms)) << "request " << i + 1 << " was ended";
  }
  expectNormalClientServed();

  // The normal client's own transcode runs beside the attacker's share.
  LanConnection normal(lan_.lan(), kNormal, server_->port());
  ASSERT_TRUE(normal.send(getRequest("/stream/transcode/" + id_, server_->port())));
  EXPECT_TRUE(waitFor([&] { return liveTranscodes() == 3; }, 10s)) << liveTranscodes();
  (void)work_.write("gate", "");
  const WireReply reply = testing::parseWireReply(normal.readAll(60s));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(isMp4(reply.body));
}

TEST_F(TranscodeAttack, PastTheOverallLimitAClientWithoutAShareGets503) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t limit = 2 * cores;
  // Two transcodes from each of as many LAN machines as the limit takes.
  std::vector<std::string> attackers = {kAttacker};
  for (std::size_t i = 1; i < (limit + 1) / 2; ++i) {
    attackers.push_back("10.232.0." + std::to_string(10 + i));
    ASSERT_TRUE(testing::addLanAddress(lan_, attackers.back()));
  }
  std::vector<std::unique_ptr<LanConnection>> held;
  for (std::size_t i = 0; i < limit; ++i) held.push_back(hold(attackers[i / 2]));
  ASSERT_TRUE(waitFor([&] { return liveTranscodes() == limit; }, 10s)) << liveTranscodes() << " of " << limit;

  // Turned away at once, and told when to come back.
  for (const std::string& ip : {std::string(kNormal), std::string("10.232.0.200")}) {
    SCOPED_TRACE(ip);
    if (ip != kNormal) {
      ASSERT_TRUE(testing::addLanAddress(lan_, ip));
    }
    const WireReply busy = server_->get(ip, "/stream/transcode/" + id_, 10s);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "Servidor ocupado, tente novamente\n");
    EXPECT_FALSE(busy.header("retry-after").empty());
  }
  EXPECT_EQ(liveTranscodes(), limit);
  expectNormalClientServed();

  // A client with a share is never turned away: its new transcode ends its oldest.
  held.push_back(hold(kAttacker));
  EXPECT_TRUE(held.front()->closedByServer(5s));
  EXPECT_TRUE(waitFor([&] { return liveTranscodes() == limit; }, 5s)) << liveTranscodes();
}

// --- Probes ---

class ProbeAttack : public LanAttack {
 protected:
  // `count` songs without a cover: FFprobe never finds a video codec in them.
  void makeSongs(int count) {
    const std::string first = work_.file("media/Musica/Som 0.mp3");
    ASSERT_EQ(testing::makeMedia(first, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a",
                                         "libmp3lame"}),
              "");
    for (int i = 1; i < count; ++i) {
      std::filesystem::copy_file(first, work_.file("media/Musica/Som " + std::to_string(i) + ".mp3"));
    }
  }

  // GET of `targets` all at once from the attacker; the statuses in order.
  std::vector<int> storm(const std::vector<std::string>& targets) {
    std::vector<int> statuses(targets.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      threads.emplace_back([&, i] { statuses[i] = server_->get(kAttacker, targets[i], 60s).status; });
    }
    for (std::thread& t : threads) t.join();
    return statuses;
  }

  static bool allEnded(const ToolWrapper& tool) {
    const auto calls = tool.calls();
    return std::all_of(calls.begin(), calls.end(), [](const testing::ToolCall& c) { return c.end > 0; });
  }
};

TEST_F(ProbeAttack, ManyRequestsForAnItemThatNeverCompletesRunNoFurtherProbe) {
  makeSongs(1);
  const ToolWrapper ffprobe("ffprobe");
  startServer({work_.file("media/Musica")}, ffprobe.binDir());
  // The background completion probes the song once after the scan.
  ASSERT_TRUE(waitFor([&] { return !ffprobe.calls().empty() && allEnded(ffprobe); }, 30s));
  const std::size_t before = ffprobe.calls().size();
  const std::string id = server_->itemIDs(kNormal)["Som 0.mp3"];
  ASSERT_FALSE(id.empty());

  std::thread normal([&] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(server_->get(kNormal, "/api/status").status, 200);
  });
  const std::vector<int> statuses = storm(std::vector<std::string>(40, "/api/media/" + id));
  normal.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 40);
  EXPECT_EQ(ffprobe.calls().size(), before) << "the file did not change, yet it was probed again";
}

TEST_F(ProbeAttack, ProbesOfManyItemsRunTwoAtATimeAndEachFileOnce) {
  constexpr int kSongs = 8;
  makeSongs(kSongs);
  const ToolWrapper ffprobe("ffprobe", work_.file("gate"));
  startServer({work_.file("media/Musica")}, ffprobe.binDir());
  const auto ids = server_->itemIDs(kNormal);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kSongs));
  std::vector<std::string> targets;
  for (const auto& [name, id] : ids) targets.push_back("/api/media/" + id);

  std::vector<int> statuses;
  std::thread attack([&] { statuses = storm(targets); });
  // Every request is in and waits; no more than two probes run meanwhile.
  EXPECT_TRUE(waitFor([&] { return ffprobe.calls().size() >= 2; }, 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_LE(ffprobe.calls().size(), 2u);
  EXPECT_EQ(server_->get(kNormal, "/api/status").status, 200);
  EXPECT_EQ(server_->get(kNormal, "/api/media").status, 200);

  (void)work_.write("gate", "");
  attack.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kSongs);
  EXPECT_TRUE(waitFor([&] { return allEnded(ffprobe); }, 30s));
  EXPECT_LE(ffprobe.maxConcurrent(), 2);
  EXPECT_EQ(ffprobe.calls().size(), static_cast<std::size_t>(kSongs)) << "each file is probed once";
}

// --- Folder search ---

TEST_F(LanAttack, AThirdSearchAtOnceIsTurnedAway) {
  work_.mkdir("media");
  startServer({work_.file("media")});
  // Searching manages the server: the attacker is a paired device.
  const std::string paired = server_->pairDevice(kAttacker);
  ASSERT_NE(paired, "");
  // Searches of the whole disk for a name nobody has: each walks until its budget ends.
  constexpr int kSearches = 4;
  std::vector<std::unique_ptr<LanConnection>> searches;
  for (int i = 0; i < kSearches; ++i) {
    searches.push_back(std::make_unique<LanConnection>(lan_.lan(), kAttacker, server_->port()));
    ASSERT_EQ(searches.back()->error(), "");
  }
  for (auto& c : searches) {
    ASSERT_TRUE(c->send(getRequest("/api/browse/search?path=%2F&q=zqxj-nenhum-nome", server_->port(), {paired})));
  }
  EXPECT_EQ(server_->get(kNormal, "/api/status").status, 200);
  EXPECT_EQ(server_->get(kNormal, "/api/media").status, 200);

  int searched = 0;
  int busy = 0;
  for (auto& c : searches) {
    const WireReply reply = testing::parseWireReply(c->readAll(30s));
    if (reply.status == 200) ++searched;
    if (reply.status == 503) {
      ++busy;
      EXPECT_EQ(reply.body, "Busca em andamento, tente novamente\n");
    }
  }
  EXPECT_EQ(searched, 2);
  EXPECT_EQ(busy, kSearches - 2);
}

}  // namespace
}  // namespace tovira
