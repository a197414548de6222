// Discovery against a scripted SSDP responder on a LAN of two network
// namespaces: what the server sends, which answers it follows, and how often.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "renderer/lan_fakes.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "upnp/console_capture.h"
#include "upnp/discovery.h"
#include "upnp/renderer_task.h"

namespace tovira::upnp {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tovira::testing::EndlessHTTPHost;
using tovira::testing::EnterNetns;
using tovira::testing::LanHTTPHost;
using tovira::testing::NetnsPair;
using tovira::testing::ssdpAnswer;
using tovira::testing::SSDPResponder;
using Reply = SSDPResponder::Reply;

constexpr auto kListen = 1s;

// The name goes into the XML unescaped, so it must not contain & or <. The control URL is
// relative, which leaves it to discovery to complete it with the host the description came from.
std::string description(const std::string& name) {
  return R"(<?xml version="1.0" encoding="utf-8"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>)" +
         name + R"(</friendlyName><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>/av</controlURL></service>
</serviceList></device></root>)";
}

// GoogleTest builds a new fixture object for each test, so each has its own LAN, and addresses
// added by one test are not there in the next. Responders and hosts are locals of the test bodies,
// so they are gone before lan_ is destroyed.
class SSDPDiscoveryTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its LAN.
  void SetUp() override { ASSERT_EQ(lan_.error(), "") << "cannot build the namespace LAN: " << lan_.error(); }

  // Scans from the server namespace; never from the root namespace.
  std::vector<DevicePtr> scan(Discovery& discovery, std::string* console = nullptr) {
    EnterNetns inside(lan_.server());
    EXPECT_TRUE(inside.ok()) << inside.error();
    // The namespace is compared as well as the guard's own result, and the return comes before
    // Scan is called, so a failed switch sends no searches to the real network.
    if (!inside.ok() || tovira::testing::inStartingNetworkNamespace()) {
      ADD_FAILURE() << "refusing to scan outside the test namespace";
      return {};
    }
    ConsoleCapture capture;
    auto found = discovery.Scan(kListen);
    // The text is taken as soon as Scan returns. Anything a slower fetch prints after that is not
    // in it.
    if (console != nullptr) *console = capture.text();
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().message);
    // A failed scan also gives an empty list, but the expectation above has by then failed the
    // test, so it cannot pass for a scan that found nothing.
    return found.ok() ? *found : std::vector<DevicePtr>{};
  }

  NetnsPair lan_;
};

TEST_F(SSDPDiscoveryTest, SendsTheFiveSearchesTwiceEachFromTheInterfaceAddress) {
  SSDPResponder responder(lan_.lan(), {NetnsPair::kLanIP}, [](const std::string&) { return std::vector<Reply>{}; });
  ASSERT_EQ(responder.error(), "");
  Discovery discovery;
  EXPECT_TRUE(scan(discovery).empty());

  auto received = responder.received();
  // This has to be fatal: an eleventh datagram would make the loop below read kSearchTargets[5],
  // past the five targets.
  ASSERT_EQ(received.size(), 10u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    // The two copies of a search are expected one after the other: datagrams 0 and 1 belong to
    // target 0, datagrams 8 and 9 to target 4.
    EXPECT_EQ(received[i].text, buildMSearch(kSearchTargets[i / 2])) << "datagram " << i;
    EXPECT_EQ(received[i].sourceIP, NetnsPair::kServerIP) << "datagram " << i;
  }
}

TEST_F(SSDPDiscoveryTest, OneLocationAnsweredOnEveryTargetIsFetchedOnce) {
  LanHTTPHost tv(lan_.lan(), NetnsPair::kLanIP, {{"/description.xml", description("Scripted TV")}});
  ASSERT_EQ(tv.error(), "");
  const std::string location = tv.baseURL() + "/description.xml";
  // The handler refers to location, so location is declared before the responder and outlives it.
  // Each of the ten searches gets the same answer, which makes ten answers for one description.
  SSDPResponder responder(lan_.lan(), {NetnsPair::kLanIP}, [&](const std::string& st) {
    return std::vector<Reply>{{NetnsPair::kLanIP, ssdpAnswer(st, location)}};
  });
  ASSERT_EQ(responder.error(), "");

  Discovery discovery;
  std::string console;
  auto found = scan(discovery, &console);

  EXPECT_EQ(responder.received().size(), 10u);
  EXPECT_THAT(tv.requests(), ElementsAre("/description.xml"));
  ASSERT_EQ(found.size(), 1u);
  // The ID is the host's address, an underscore and the friendly name without its blank.
  EXPECT_EQ(found[0]->ID, "10.232.0.2_ScriptedTV");
  EXPECT_EQ(found[0]->Location, location);
  // The description says just "/av", so the full address shows that it was completed with the
  // description's host and port.
  EXPECT_EQ(found[0]->AVTransportURL, tv.baseURL() + "/av");
  EXPECT_THAT(console, HasSubstr("[UPnP] Using network interface: veth0 (10.232.0.1)\n"));
  EXPECT_THAT(console, HasSubstr("[UPnP] Device responded: " + location + "\n"));
  EXPECT_THAT(console, HasSubstr("[UPnP] ✅ Smart TV discovered: Scripted TV (Smart TV / DLNA) @ 10.232.0.2\n"));

  // A later scan has its own memory of what it fetched.
  scan(discovery);
  // The host's list keeps growing over both scans: one request from the first and one from the
  // second.
  EXPECT_EQ(tv.requests().size(), 2u);
}

TEST_F(SSDPDiscoveryTest, TheLocationHeaderIsFoundInItsOtherSpellings) {
  LanHTTPHost tv(lan_.lan(), NetnsPair::kLanIP,
                 {{"/a.xml", description("Mixed Case")}, {"/b.xml", description("Blank Before Colon")}});
  ASSERT_EQ(tv.error(), "");
  SSDPResponder responder(lan_.lan(), {NetnsPair::kLanIP}, [&](const std::string& st) {
    std::vector<Reply> replies;
    // Each spelling is sent for one target only and leads to its own document, so neither device
    // can be found through the other's header. Searches for the other three targets get no answer.
    if (st == kSearchTargets[0])
      replies.push_back({NetnsPair::kLanIP, ssdpAnswer(st, tv.baseURL() + "/a.xml", "Location: ")});
    if (st == kSearchTargets[4]) {
      // The value has blanks on both sides too, which must be trimmed before the address can be
      // used.
      replies.push_back({NetnsPair::kLanIP, ssdpAnswer(st, "  " + tv.baseURL() + "/b.xml  ", "LOCATION : ")});
    }
    return replies;
  });
  ASSERT_EQ(responder.error(), "");

  Discovery discovery;
  auto found = scan(discovery);
  std::vector<std::string> requests = tv.requests();
  // The two fetches may reach the host in either order, so the paths are sorted before they are
  // compared.
  std::sort(requests.begin(), requests.end());
  EXPECT_THAT(requests, ElementsAre("/a.xml", "/b.xml"));
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(discovery.GetByID("10.232.0.2_MixedCase"), nullptr);
  EXPECT_NE(discovery.GetByID("10.232.0.2_BlankBeforeColon"), nullptr);
}

TEST_F(SSDPDiscoveryTest, ALocationOnAnotherHostThanTheSenderIsIgnored) {
  LanHTTPHost other(lan_.lan(), NetnsPair::kOtherLanIP,
                    {{"/named-by-another.xml", description("Spoofed")}, {"/own.xml", description("Own")}});
  ASSERT_EQ(other.error(), "");
  // 10.232.0.2 names a description on 10.232.0.3; 10.232.0.3 names its own.
  SSDPResponder responder(lan_.lan(), {NetnsPair::kLanIP, NetnsPair::kOtherLanIP}, [&](const std::string& st) {
    return std::vector<Reply>{{NetnsPair::kLanIP, ssdpAnswer(st, other.baseURL() + "/named-by-another.xml")},
                              {NetnsPair::kLanIP, ssdpAnswer(st, "http://127.0.0.1:8080/api/status")},
                              {NetnsPair::kOtherLanIP, ssdpAnswer(st, other.baseURL() + "/own.xml")}};
  });
  ASSERT_EQ(responder.error(), "");

  Discovery discovery;
  std::string console;
  auto found = scan(discovery, &console);
  // The host serves both documents, so following the first answer would succeed and show up here
  // as a second path.
  EXPECT_THAT(other.requests(), ElementsAre("/own.xml"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->ID, "10.232.0.3_Own");
  EXPECT_THAT(console,
              HasSubstr("[UPnP] Ignoring LOCATION " + other.baseURL() + "/named-by-another.xml from 10.232.0.2"));
  EXPECT_THAT(console, Not(HasSubstr("[UPnP] Device responded: " + other.baseURL() + "/named-by-another.xml")));
}

TEST_F(SSDPDiscoveryTest, AScanReturnsEveryDeviceInTheRegistry) {
  LanHTTPHost tv(lan_.lan(), NetnsPair::kLanIP, {{"/d.xml", description("Sala")}});
  ASSERT_EQ(tv.error(), "");
  // Atomic because the test changes it while the responder is up, and the handler may be reading
  // it on another thread.
  std::atomic<bool> answering{true};
  SSDPResponder responder(lan_.lan(), {NetnsPair::kLanIP}, [&](const std::string& st) {
    if (!answering) return std::vector<Reply>{};
    return std::vector<Reply>{{NetnsPair::kLanIP, ssdpAnswer(st, tv.baseURL() + "/d.xml")}};
  });
  ASSERT_EQ(responder.error(), "");

  Discovery discovery;
  ASSERT_EQ(scan(discovery).size(), 1u);
  // From here on nothing answers, so a device in a later result can come only from what discovery
  // already held.
  answering = false;
  // A re-scan never forgets; only clearing does.
  EXPECT_EQ(scan(discovery).size(), 1u);
  discovery.ClearDevices();
  // With the registry cleared and the responder still silent, the list is empty. This shows that
  // the device in the scan before came from the registry and not from a late answer.
  EXPECT_TRUE(scan(discovery).empty());
}

// More hosts on the LAN side: addresses 10.232.0.10 and up on its link.
std::vector<std::string> addLanHosts(const NetnsPair& lan, int count) {
  std::vector<std::string> ips;
  for (int i = 0; i < count; ++i) {
    const std::string ip = "10.232.0." + std::to_string(10 + i);
    // The -n option makes ip work in the named namespace, so the calling thread need not enter it.
    auto added = tovira::testing::runCommand({"ip", "-n", lan.lan(), "addr", "add", ip + "/24", "dev", "veth0"});
    if (added.status != 0) {
      ADD_FAILURE() << "ip addr add " << ip << ": " << added.output;
      // The result is empty rather than partial, so the callers' check of the size stops the test.
      return {};
    }
    ips.push_back(ip);
  }
  return ips;
}

// Five hosts answer with 20 descriptions each, taking turns. The scan takes
// the first 64 answers, says once that it ignores the rest, and fetches each
// taken description once.
TEST_F(SSDPDiscoveryTest, AScanFetchesAtMostSixtyFourDescriptions) {
  const std::vector<std::string> ips = addLanHosts(lan_, 5);
  ASSERT_EQ(ips.size(), 5u);
  std::vector<std::unique_ptr<LanHTTPHost>> hosts;
  for (const std::string& ip : ips) {
    // The address and the number make each of the 5 * 20 = 100 names unique. Devices with the same
    // address and name would share an ID, and the registry could then hold fewer than were
    // fetched.
    std::map<std::string, std::string> documents;
    for (int i = 0; i < 20; ++i)
      documents["/d" + std::to_string(i) + ".xml"] = description(ip + " TV " + std::to_string(i));
    hosts.push_back(std::make_unique<LanHTTPHost>(lan_.lan(), ip, documents));
    ASSERT_EQ(hosts.back()->error(), "");
  }
  SSDPResponder responder(lan_.lan(), ips, [&](const std::string& st) {
    std::vector<Reply> replies;
    // The hosts alternate within each number, so the first 64 answers, in the order sent, are
    // twelve rounds of five and four more: 13 descriptions from each of the first four hosts and
    // 12 from the last. The same 100 answers follow every search, so repeats arrive as well.
    for (int i = 0; i < 20; ++i) {
      for (std::size_t h = 0; h < hosts.size(); ++h) {
        replies.push_back({ips[h], ssdpAnswer(st, hosts[h]->baseURL() + "/d" + std::to_string(i) + ".xml")});
      }
    }
    return replies;
  });
  ASSERT_EQ(responder.error(), "");

  Discovery discovery;
  std::string console;
  scan(discovery, &console);
  // The fetches may outlast the scan's wait on a loaded machine.
  auto fetched = [&] {
    std::size_t n = 0;
    for (const auto& host : hosts) n += host->requests().size();
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (discovery.GetAll().size() < 64 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  // The loop above stops as soon as the 64th device is in. This pause gives a 65th fetch time to
  // show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fetched(), 64u);
  EXPECT_EQ(discovery.GetAll().size(), 64u);
  for (const auto& host : hosts) {
    std::vector<std::string> requests = host->requests();
    std::sort(requests.begin(), requests.end());
    // adjacent_find compares neighbours only, which is why the list is sorted first.
    EXPECT_EQ(std::adjacent_find(requests.begin(), requests.end()), requests.end()) << "a description fetched twice";
  }
  const std::string line =
      "[UPnP] Too many answers in this scan: only the first 64 descriptions are fetched, the rest are ignored\n";
  const auto first = console.find(line);
  EXPECT_NE(first, std::string::npos) << console.substr(0, 4000);
  // If the line was not found at all, first is npos and first + 1 wraps to 0, so this search
  // covers the whole text, finds nothing and leaves the failure to the check above.
  EXPECT_EQ(console.find(line, first + 1), std::string::npos) << "said more than once";
}

// Hosts that accept the connection and never answer hold a fetch each until
// its time-out: four at once over all hosts, two per host. What waits is
// bounded too: a second scan finds the queue full and says so.
TEST_F(SSDPDiscoveryTest, AtMostFourDescriptionsAreFetchedAtOnce) {
  const std::vector<std::string> ips = addLanHosts(lan_, 5);
  ASSERT_EQ(ips.size(), 5u);
  std::vector<std::unique_ptr<EndlessHTTPHost>> hosts;
  for (const std::string& ip : ips) {
    hosts.push_back(std::make_unique<EndlessHTTPHost>(lan_.lan(), ip, EndlessHTTPHost::Mode::kSilent));
    ASSERT_EQ(hosts.back()->error(), "");
  }
  SSDPResponder responder(lan_.lan(), ips, [&](const std::string& st) {
    std::vector<Reply> replies;
    // One host's 16 answers come before the next host's. With two fetches per host, the first host
    // alone cannot fill the four places, so reaching four takes at least two hosts. The 5 * 16 =
    // 80 locations are also more than the 64 one scan takes.
    for (std::size_t h = 0; h < hosts.size(); ++h) {
      for (int i = 0; i < 16; ++i) {
        replies.push_back({ips[h], ssdpAnswer(st, hosts[h]->baseURL() + "/d" + std::to_string(i) + ".xml")});
      }
    }
    return replies;
  });
  ASSERT_EQ(responder.error(), "");

  // Counts connections, not requests: each fetch under way shows up as an accepted connection,
  // though its host never replies.
  auto accepted = [&] {
    std::size_t n = 0;
    for (const auto& host : hosts) n += host->accepted();
    return n;
  };
  {
    // The time-out is far longer than the scans and waits in this block, so no fetch gives up and
    // frees its place. A fifth connection would therefore mean that the limit was broken.
    Discovery discovery(Discovery::Options{.fetchTimeout = 60s});
    std::string first;
    scan(discovery, &first);
    // The four places must be taken before the second scan starts, so that its answers meet a
    // queue that is not moving.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (accepted() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    std::string second;
    scan(discovery, &second);
    // Time for a fifth connection, were one to come.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(accepted(), 4u);
    for (const auto& host : hosts) EXPECT_LE(host->accepted(), 2u) << host->baseURL();
    const std::string full =
        "[UPnP] Too many descriptions waiting to be fetched: further answers are ignored until the queue empties\n";
    // The first scan has to fit in the queue without the message. It is the second scan's answers,
    // added to those still waiting, that fill it.
    EXPECT_THAT(first, Not(HasSubstr(full)));
    EXPECT_THAT(second, HasSubstr(full));
  }
  // Destroying the service stopped the fetches under way and dropped the
  // waiting ones: no host gets another connection.
  const std::size_t atDestruction = accepted();
  // The hosts and the responder outlive the block, so a connection made after the service is gone
  // would still be counted.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(accepted(), atDestruction);
}

// The background task: a first scan, then re-scans at a fixed rate, until
// the task is destroyed.
TEST_F(SSDPDiscoveryTest, TheRendererTaskLogsTheFirstScanAndTheReScans) {
  LanHTTPHost tv(lan_.lan(), NetnsPair::kLanIP, {{"/d.xml", description("Sala")}});
  ASSERT_EQ(tv.error(), "");
  SSDPResponder responder(lan_.lan(), {NetnsPair::kLanIP}, [&tv](const std::string& st) {
    return std::vector<Reply>{{NetnsPair::kLanIP, ssdpAnswer(st, tv.baseURL() + "/d.xml")}};
  });
  ASSERT_EQ(responder.error(), "");

  tovira::testing::TempDir dir;
  const std::string logPath = dir.file("debug.log");
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(logFd, 0);
  log::setOutputFd(logFd);
  // Declared outside the block, so it outlives the task that scans with it.
  Discovery discovery;
  std::string text;
  {
    // The first scan listens for 500 ms and the re-scans for 300 ms at intervals of 1.5 s, so the
    // Re-scan line is due within a few seconds. The 15 s below are only a ceiling for a slow
    // machine.
    RendererTask task(discovery, RendererTaskTimings{.firstScan = 500ms, .interval = 1500ms, .rescan = 300ms});
    {
      // The task's thread inherits the namespace it is started in.
      EnterNetns inside(lan_.server());
      ASSERT_TRUE(inside.ok()) << inside.error();
      ASSERT_FALSE(tovira::testing::inStartingNetworkNamespace());
      task.Start();
    }
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 15s) {
      text = tovira::testing::readFile(logPath);
      // The first scan is logged before any re-scan, so a text with the second line holds the
      // first one too. If the time runs out, the last text read is what the checks below judge.
      if (text.find("Re-scan") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
  }
  // Put back only after the task is destroyed, so that its last lines do not end up on stderr.
  log::setOutputFd(STDERR_FILENO);
  EXPECT_THAT(text, HasSubstr(" [UPnP] 1 DLNA / Smart TV device(s) ready\n"));
  EXPECT_THAT(text, HasSubstr(" [UPnP] Re-scan: 1 device(s) found\n"));
}

// Destroying the task in the middle of a long scan ends the scan at once:
// the listening sockets are woken instead of waiting out their time.
TEST_F(SSDPDiscoveryTest, DestroyingTheRendererTaskEndsItsScanAtOnce) {
  tovira::testing::TempDir dir;
  const std::string logPath = dir.file("debug.log");
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(logFd, 0);
  log::setOutputFd(logFd);
  Discovery discovery;
  std::chrono::steady_clock::duration stopping{};
  {
    ConsoleCapture console;
    std::optional<RendererTask> task;
    // The optional lets the test destroy the task at a moment it chooses and time that alone. No
    // responder runs here, and with 60 s for each timing the first scan is still listening when
    // the task goes.
    task.emplace(discovery, RendererTaskTimings{.firstScan = 60s, .interval = 60s, .rescan = 60s});
    {
      EnterNetns inside(lan_.server());
      ASSERT_TRUE(inside.ok()) << inside.error();
      ASSERT_FALSE(tovira::testing::inStartingNetworkNamespace());
      task->Start();
    }
    // Past the searches, into the listening.
    std::this_thread::sleep_for(1s);
    const auto start = std::chrono::steady_clock::now();
    task.reset();
    // Measured after reset has returned, so it includes all the waiting the destructor does. The
    // 10 s limit below leaves room for a slow machine and is still far from the scan's 60 s.
    stopping = std::chrono::steady_clock::now() - start;
  }
  log::setOutputFd(STDERR_FILENO);
  // A scan that ignored the stop would listen for its whole minute.
  EXPECT_LT(stopping, 10s);
  // A stopped scan reports nothing.
  EXPECT_EQ(tovira::testing::readFile(logPath), "");
}

}  // namespace
}  // namespace tovira::upnp
