// The real server on a namespace LAN where one host answers every search
// with thousands of description URLs whose bodies never end, while a normal
// renderer on another host answers as usual. The server's threads,
// descriptors and memory stay bounded, and the renderer is still found and
// controlled.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "renderer/lan_fakes.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "upnp/ssdp.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using testing::EndlessHTTPHost;
using testing::EnterNetns;
using ::testing::HasSubstr;
using testing::LanHTTPHost;
using testing::NetnsPair;
using testing::ssdpAnswer;
using testing::SSDPResponder;
using Reply = SSDPResponder::Reply;

// What one look at the server process shows.
struct ProcessFigures {
  long threads = 0;
  long descriptors = 0;
  long rssKiB = 0;
};

ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures out;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) out.threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) out.rssKiB = std::atol(line.c_str() + 6);
  }
  if (DIR* dir = ::opendir((base + "/fd").c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++out.descriptors;
    }
    ::closedir(dir);
  }
  return out;
}

// The highest figures seen while it runs, sampled every 20 ms. Past
// `killRssKiB` the server is killed, so that an unbounded one cannot take
// the machine's memory.
class PeakSampler {
 public:
  PeakSampler(testing::ServerProcess& server, long killRssKiB) {
    thread_ = std::thread([this, &server, killRssKiB] {
      while (!done_) {
        ProcessFigures now = figuresOf(server.pid());
        peak_.threads = std::max(peak_.threads, now.threads);
        peak_.descriptors = std::max(peak_.descriptors, now.descriptors);
        peak_.rssKiB = std::max(peak_.rssKiB, now.rssKiB);
        if (now.rssKiB > killRssKiB) {
          server.signal(SIGKILL);
          killed_ = true;
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~PeakSampler() { stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  ProcessFigures stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }
  bool killed() const { return killed_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> killed_{false};
  ProcessFigures peak_;
  std::thread thread_;
};

std::string description(const std::string& name) {
  return R"(<?xml version="1.0" encoding="utf-8"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>)" +
         name + R"(</friendlyName><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>/av</controlURL></service>
</serviceList></device></root>)";
}

// Whether the console holds `text`; on failure only its start is shown (an
// unbounded server logs thousands of lines).
::testing::AssertionResult consoleHas(const std::string& console, const std::string& text) {
  if (console.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in the console, which begins:\n"
                                       << console.substr(0, 3000);
}

constexpr const char* kGoodID = "10.232.0.3_GoodTV";
// Far above any bounded server, far below what the machine can spare.
constexpr long kKillRssKiB = 1536L * 1024;

class PeerFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lan_.error(), "") << "cannot build the namespace LAN: " << lan_.error();
    ASSERT_EQ(tv_.error(), "");
    // The renderer answers each search a moment later, as real ones do
    // (after a random delay up to MX), so its answer comes in amid the flood.
    good_ = std::make_unique<SSDPResponder>(
        lan_.lan(), std::vector<std::string>{NetnsPair::kOtherLanIP}, [this](const std::string& st) {
          std::this_thread::sleep_for(300ms);
          return std::vector<Reply>{{NetnsPair::kOtherLanIP, ssdpAnswer(st, tv_.baseURL() + "/d.xml")}};
        });
    ASSERT_EQ(good_->error(), "");
  }

  // The attacker answers each search with `count` distinct descriptions, all
  // on its own host, which answers as `mode` says.
  void attackWith(int count, EndlessHTTPHost::Mode mode) {
    attacker_ = std::make_unique<EndlessHTTPHost>(lan_.lan(), NetnsPair::kLanIP, mode);
    ASSERT_EQ(attacker_->error(), "");
    flood_ = std::make_unique<SSDPResponder>(
        lan_.lan(), std::vector<std::string>{NetnsPair::kLanIP}, [this, count](const std::string& st) {
          std::vector<Reply> replies;
          for (int i = 0; i < count; ++i) {
            const std::string location = attacker_->baseURL() + "/d" + std::to_string(i) + ".xml";
            replies.push_back({NetnsPair::kLanIP, ssdpAnswer(st, location)});
          }
          return replies;
        });
    ASSERT_EQ(flood_->error(), "");
  }

  // Starts the real server in the server namespace; its start-up scan meets
  // the attack at once.
  void startServer() {
    const std::string bin = work_.mkdir("bin");
    work_.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(work_.file("bin/xdg-open").c_str(), 0755);
    work_.write("web/index.html", "<!doctype html><title>Tovira</title>");
    const char* path = std::getenv("PATH");
    EnterNetns inside(lan_.server());
    ASSERT_TRUE(inside.ok()) << inside.error();
    ASSERT_FALSE(testing::inStartingNetworkNamespace());
    port_ = testing::freePort();
    testing::writeConfig(work_.path(), port_, {});
    // Started from inside the namespace, the server lives there.
    server_ = std::make_unique<testing::ServerProcess>(
        work_.path(), std::vector<std::string>{"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")});
  }

  Result<http::ClientResponse> call(const std::string& method, const std::string& path, const std::string& body = "") {
    EnterNetns inside(lan_.server());
    if (!inside.ok()) return Error{inside.error()};
    http::ClientRequest request;
    request.method = method;
    request.url = "http://" + std::string(NetnsPair::kServerIP) + ":" + std::to_string(port_) + path;
    request.body = body;
    if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
    request.timeout = 10s;
    return http::fetch(request);
  }

  // Waits for the start-up scan's line in the debug log.
  bool waitForFirstScan(std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (server_->debugLog().find("DLNA / Smart TV device(s) ready") != std::string::npos) return true;
      if (server_->waitExit(0ms)) return false;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The renderer is listed, and a Play reaches it.
  void expectTheRendererFoundAndControlled() {
    auto devices = call("GET", "/api/devices");
    ASSERT_TRUE(devices.ok()) << devices.error().message;
    EXPECT_EQ(devices->status, 200);
    EXPECT_THAT(devices->body, HasSubstr(std::string("\"id\":\"") + kGoodID + "\""));
    auto played = call("POST", "/api/control", std::string(R"({"device_id":")") + kGoodID + R"(","action":"play"})");
    ASSERT_TRUE(played.ok()) << played.error().message;
    EXPECT_EQ(played->status, 200) << played->body;
    std::vector<std::string> seen = tv_.requests();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/av"), seen.end()) << "the Play never reached the renderer";
  }

  NetnsPair lan_;
  std::unique_ptr<EndlessHTTPHost> attacker_;
  LanHTTPHost tv_{lan_.lan(), NetnsPair::kOtherLanIP, {{"/d.xml", description("Good TV")}, {"/av", ""}}};
  std::unique_ptr<SSDPResponder> good_;
  std::unique_ptr<SSDPResponder> flood_;
  testing::TempDir work_;
  int port_ = 0;
  std::unique_ptr<testing::ServerProcess> server_;  // last: ends before the LAN goes
};

// 3,000 description URLs per search on a host that never answers: a few
// fetches at a time, and the rest ignored with one line.
TEST_F(PeerFloodTest, ThousandsOfLocationsStartOnlyAFewFetches) {
  attackWith(3000, EndlessHTTPHost::Mode::kSilent);
  startServer();
  ASSERT_TRUE(server_);
  PeakSampler sampler(*server_, kKillRssKiB);
  const bool scanned = waitForFirstScan(30s);
  ProcessFigures peak = sampler.stop();
  ProcessFigures after = figuresOf(server_->pid());
  RecordProperty("peak_threads", std::to_string(peak.threads));
  RecordProperty("peak_descriptors", std::to_string(peak.descriptors));
  RecordProperty("peak_rss_kib", std::to_string(peak.rssKiB));
  std::cout << "peak: " << peak.threads << " threads, " << peak.descriptors << " descriptors, " << peak.rssKiB / 1024
            << " MiB RSS; " << attacker_->accepted() << " connections to the attacker, "
            << attacker_->bytesSent() / 1024 << " KiB of body sent\n";
  ASSERT_FALSE(sampler.killed()) << "the server passed " << kKillRssKiB / 1024 << " MiB and was killed";
  ASSERT_TRUE(scanned) << server_->stdoutText().substr(0, 3000);

  // Four fetches at once; everything else in the server needs a handful of
  // threads and descriptors.
  EXPECT_LE(peak.threads, 32);
  EXPECT_LE(peak.descriptors, 64);
  EXPECT_LE(peak.rssKiB, 128L * 1024);
  EXPECT_LE(attacker_->accepted(), 16u) << "more descriptions fetched from one host than one scan allows";
  const std::string console = server_->stdoutText();
  EXPECT_TRUE(consoleHas(console, "[UPnP] Too many answers from 10.232.0.2 in this scan"));
  EXPECT_TRUE(consoleHas(console, "[UPnP] ✅ Smart TV discovered: Good TV (Smart TV / DLNA) @ 10.232.0.3\n"));
  expectTheRendererFoundAndControlled();
  std::cout << "after the scan: " << after.threads << " threads, " << after.descriptors << " descriptors, "
            << after.rssKiB / 1024 << " MiB RSS\n";
}

// A few endless bodies: each read stops at the description limit.
TEST_F(PeerFloodTest, EndlessDescriptionsAreCutAtTheirLimit) {
  attackWith(16, EndlessHTTPHost::Mode::kEndless);
  startServer();
  ASSERT_TRUE(server_);
  PeakSampler sampler(*server_, kKillRssKiB);
  const bool scanned = waitForFirstScan(30s);
  ProcessFigures peak = sampler.stop();
  std::cout << "peak: " << peak.threads << " threads, " << peak.descriptors << " descriptors, " << peak.rssKiB / 1024
            << " MiB RSS; " << attacker_->accepted() << " connections to the attacker, "
            << attacker_->bytesSent() / 1024 << " KiB of body sent\n";
  ASSERT_FALSE(sampler.killed()) << "the server passed " << kKillRssKiB / 1024 << " MiB and was killed";
  ASSERT_TRUE(scanned) << server_->stdoutText().substr(0, 3000);

  EXPECT_LE(peak.rssKiB, 128L * 1024);
  EXPECT_EQ(attacker_->accepted(), 16u);
  EXPECT_TRUE(consoleHas(server_->stdoutText(), "[UPnP] Failed to fetch device XML from " + attacker_->baseURL() +
                                                    "/d0.xml: response body larger than 65536 bytes\n"));
  expectTheRendererFoundAndControlled();
}

}  // namespace
}  // namespace tovira
