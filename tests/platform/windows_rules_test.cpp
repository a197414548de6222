/*
 * Checks rules that turn Windows data into what the program uses: quoted command lines, the choice
 * of a LAN address, lists of drives and network places, and text from UTF-16. The inputs are plain
 * values or a WindowsPlacesApi with replaced callbacks. fakeDrives answers from a map of letters,
 * and FakeNet plays the enumeration calls while it records buffer sizes, opened scopes and closed
 * handles. Tests then check both the resulting places and those records.
 */
#include "platform/windows_rules.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovira::platform {
namespace {

using namespace std::chrono_literals;

// ---- Command line ----

TEST(WindowsCommandLineTest, QuotesWhatTheRuntimeWouldSplitOrUnquote) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  // The number of backslashes before a quote decides the result: n of them become 2n + 1, the last
  // one escaping the quote. So one gives three and two give five. A blank, a tab, a quote or an
  // empty argument brings the surrounding quotes; colons, commas and equals signs do not.
  const std::vector<Case> cases = {
      {{"ffmpeg", "-i", "x.mkv"}, R"(ffmpeg -i x.mkv)"},
      {{R"(C:\Program Files\ffmpeg\bin\ffmpeg.exe)", "-ss", "12.5"},
       R"("C:\Program Files\ffmpeg\bin\ffmpeg.exe" -ss 12.5)"},
      {{"a", ""}, R"(a "")"},
      {{R"(C:\Vídeos\Ação – Parte 2.mkv)"}, R"("C:\Vídeos\Ação – Parte 2.mkv")"},
      {{R"(C:\dir\file)"}, R"(C:\dir\file)"},                   // backslashes alone stay
      {{R"(C:\dir with blank\)"}, R"("C:\dir with blank\\")"},  // doubled before the closing quote
      {{R"(say "hi")"}, R"("say \"hi\"")"},                     // quotes escaped
      {{R"(a\"b)"}, R"("a\\\"b")"},                             // backslash before a quote doubled
      {{R"(a\\"b)"}, R"("a\\\\\"b")"},
      {{"tab\there"}, "\"tab\there\""},
      {{"scale=500:750:force_original_aspect_ratio=increase,crop=500:750"},
       "scale=500:750:force_original_aspect_ratio=increase,crop=500:750"},
  };
  for (const Case& c : cases) EXPECT_EQ(windowsCommandLine(c.argv), c.line) << c.line;
}

// ---- LAN address ----

AdapterAddress adapter(std::string name, std::string address, bool gateway, std::string description = "") {
  AdapterAddress a;
  a.adapterName = std::move(name);
  a.description = std::move(description);
  a.address = std::move(address);
  a.up = true;
  a.hasGateway = gateway;
  return a;
}

TEST(ChooseAdapterAddressTest, PrefersTheRealAdapterWithAGatewayOverVirtualOnesListedFirst) {
  // Ethernet 2 has a gateway and a plain name; only its description marks it as virtual. The Wi-Fi
  // entry stands last, so neither list order nor the gateway alone can produce the expected
  // answer.
  const std::vector<AdapterAddress> pc = {
      adapter("vEthernet (WSL)", "172.20.0.1", false, "Hyper-V Virtual Ethernet Adapter"),
      adapter("VirtualBox Host-Only Network", "192.168.56.1", false, "VirtualBox Host-Only Ethernet Adapter"),
      adapter("Ethernet 2", "10.8.0.6", true, "TAP-Windows Adapter V9"),
      adapter("Wi-Fi", "192.168.1.10", true, "Intel(R) Wi-Fi 6 AX201"),
  };
  EXPECT_EQ(chooseAdapterAddress(pc), "192.168.1.10");
}

TEST(ChooseAdapterAddressTest, FallsBackStepByStep) {
  // A real adapter without a gateway still beats a virtual one.
  EXPECT_EQ(chooseAdapterAddress(
                {adapter("vEthernet (Default Switch)", "172.17.0.1", false), adapter("Ethernet", "10.0.0.5", false)}),
            "10.0.0.5");
  // Only virtual adapters: the first private address in the system's order.
  EXPECT_EQ(chooseAdapterAddress({adapter("vEthernet (WSL)", "172.20.0.1", false),
                                  adapter("VMware Network Adapter VMnet8", "192.168.80.1", false)}),
            "172.20.0.1");
  // Link-local and loopback never; nothing left gives the loopback text.
  AdapterAddress loopback = adapter("Loopback Pseudo-Interface 1", "127.0.0.1", false);
  loopback.loopback = true;
  EXPECT_EQ(chooseAdapterAddress({adapter("Ethernet", "169.254.10.2", false), loopback}), "127.0.0.1");
  // An adapter that is down counts only after every adapter that is up.
  AdapterAddress down = adapter("Ethernet", "192.168.0.20", true);
  down.up = false;
  EXPECT_EQ(chooseAdapterAddress({down, adapter("Wi-Fi", "192.168.0.21", false)}), "192.168.0.21");
  // A VPN's tunnel is virtual even when its name says nothing.
  AdapterAddress tunnel = adapter("Corp", "10.1.2.3", true);
  tunnel.tunnel = true;
  EXPECT_EQ(chooseAdapterAddress({tunnel, adapter("Wi-Fi", "192.168.0.21", true)}), "192.168.0.21");
}

// ---- Drives ----

WindowsPlacesApi fakeDrives(std::map<char, std::pair<unsigned, std::string>> drives) {
  // A letter maps to its drive type and its label, where one reserved label makes the label call
  // fail instead. The lambdas copy the map, because the returned api outlives the argument.
  WindowsPlacesApi api;
  api.logicalDrives = [drives] {
    std::uint32_t mask = 0;
    // Bit 0 stands for A, so C sets 1 shifted by 2, which is 4. The mask holds no order, hence the
    // order in which a test lists its letters is lost here.
    for (const auto& [letter, info] : drives) mask |= 1u << (letter - 'A');
    return mask;
  };
  api.driveType = [drives](const std::string& root) { return drives.at(root[0]).first; };
  api.volumeLabel = [drives](const std::string& root, std::string& label) {
    const std::string& l = drives.at(root[0]).second;
    if (l == "<fails>") return false;
    label = l;
    return true;
  };
  return api;
}

TEST(WindowsDrivesTest, NamesKindsAndOrderFollowTheDriveTypes) {
  const auto drives = windowsDrives(fakeDrives({
      {'Z', {4, ""}},
      {'C', {3, "Sistema"}},
      {'D', {3, "Dados"}},
      {'E', {3, ""}},
      {'F', {2, "<fails>"}},  // a card reader without a card
      {'G', {5, "<fails>"}},
      {'H', {6, ""}},
      {'Q', {1, ""}},  // no root folder: left out
      {'R', {0, ""}},  // type unknown: left out
  }));
  // An empty label (E) and a failed label call (F, G) both fall back to a word for the kind. A
  // failing label does not drop the drive, while types 0 and 1 do.
  const std::vector<Place> expected = {
      {"Sistema (C:)", "C:\\", "drive", "local"},     {"Dados (D:)", "D:\\", "drive", "local"},
      {"Disco local (E:)", "E:\\", "drive", "local"}, {"Removível (F:)", "F:\\", "drive", "removable"},
      {"CD/DVD (G:)", "G:\\", "drive", "cdrom"},      {"RAM (H:)", "H:\\", "drive", "ram"},
      {"Rede (Z:)", "Z:\\", "drive", "network"},
  };
  EXPECT_EQ(drives, expected);
}

TEST(WindowsDrivesTest, ADriveThatDoesNotAnswerDoesNotHoldTheListing) {
  WindowsPlacesApi api = fakeDrives({{'C', {3, "Sistema"}}, {'N', {4, ""}}});
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto inner = api.volumeLabel;
  api.volumeLabel = [inner, released](const std::string& root, std::string& label) {
    if (root == "N:\\") {
      released.wait();  // a dead network drive: answers only when the test lets it
      label = "late";
      return true;
    }
    return inner(root, label);
  };
  api.labelTimeoutMs = 300;
  // The listing runs on its own thread so that the test can limit the wait. 30 s is far above the
  // 300 ms allowed for a label, which leaves room for a slow machine.
  auto listing = std::async(std::launch::async, [&] { return windowsDrives(api); });
  ASSERT_EQ(listing.wait_for(30s), std::future_status::ready) << "the listing waits for the drive";
  const std::vector<Place> drives = listing.get();
  // Set only after the listing has returned: this proves it did not need the answer, and lets the
  // blocked call finish.
  release->set_value();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].Name, "Sistema (C:)");
  EXPECT_EQ(drives[1].Name, "Rede (N:)");
}

// ---- Network places ----

// NETRESOURCEW records as the 64-bit API lays them out, pointing at texts
// that live in the fake.
struct FakeNet {
  // Records hand out pointers into these strings, so scopes must not change while a caller still
  // reads the buffer.
  struct Resource {
    std::u16string local;
    std::u16string remote;
  };
  std::map<unsigned, std::vector<Resource>> scopes;
  std::vector<std::uint32_t> sizesOffered;
  std::vector<unsigned> opened;
  int closed = 0;
  std::uint32_t reportedSize = 0;  // what the first call says it needs
  bool alwaysMoreData = false;
  std::map<void*, std::pair<unsigned, bool>> handles;  // scope, already answered

  // The callbacks hold this, so the FakeNet must outlive the returned api and stay where it is.
  WindowsPlacesApi api() {
    WindowsPlacesApi a;
    a.openEnum = [this](unsigned scope, void*& handle) -> unsigned long {
      opened.push_back(scope);
      if (scopes.find(scope) == scopes.end()) return 1222;  // ERROR_NO_NETWORK
      // A made-up value that is never dereferenced: scope 1 gives 0x1001. It is not null and
      // differs for each scope, and handles maps it back.
      handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + scope));
      handles[handle] = {scope, false};
      return 0;
    };
    a.enumResource = [this](void* handle, std::uint32_t& count, void* buffer, std::uint32_t& size) -> unsigned long {
      EXPECT_EQ(count, 0xFFFFFFFFu);
      sizesOffered.push_back(size);
      auto& [scope, answered] = handles.at(handle);
      // A refused call leaves answered untouched, so the list is still there for the retry with a
      // larger buffer.
      if (alwaysMoreData || (reportedSize != 0 && size < reportedSize)) {
        size = reportedSize;
        return 234;
      }
      if (answered) return 259;  // ERROR_NO_MORE_ITEMS
      // A handle yields its list once, and the next call reports the end. A full enumeration
      // therefore shows up as two calls with the accepted size.
      answered = true;
      const auto& list = scopes.at(scope);
      std::memset(buffer, 0, size);
      for (std::size_t j = 0; j < list.size(); ++j) {
        auto* record = static_cast<unsigned char*>(buffer) + j * kNetResourceSize;
        // An empty local name becomes a null pointer, as for a connection without a drive letter.
        const char16_t* local = list[j].local.empty() ? nullptr : list[j].local.c_str();
        const char16_t* remote = list[j].remote.c_str();
        std::memcpy(record + kNetResourceLocalName, &local, sizeof local);
        std::memcpy(record + kNetResourceRemoteName, &remote, sizeof remote);
      }
      count = static_cast<std::uint32_t>(list.size());
      return 0;
    };
    a.closeEnum = [this](void*) { ++closed; };
    return a;
  }
};

TEST(WindowsNetworkPlacesTest, ConnectedThenRememberedWithoutRepeats) {
  FakeNet net;
  net.scopes[1] = {{u"Z:", u"\\\\nas\\filmes"}, {u"", u" \\\\nas\\musicas "}};
  net.scopes[3] = {{u"z:", u"\\\\nas\\filmes"}, {u"Y:", u"\\\\velho\\fotos"}, {u"", u"\\\\NAS\\Musicas\\"}};
  const std::vector<Place> places = windowsNetworkPlaces(net.api());
  const std::vector<Place> expected = {
      {"Z: → \\\\nas\\filmes", "Z:\\", "drive", "network"},
      {"\\\\nas\\musicas", "\\\\nas\\musicas", "drive", "network"},
      {"Y: → \\\\velho\\fotos", "Y:\\", "drive", "network"},
  };
  EXPECT_EQ(places, expected);
  EXPECT_EQ(net.opened, (std::vector<unsigned>{1, 3}));
  EXPECT_EQ(net.closed, 2);
}

TEST(WindowsNetworkPlacesTest, TheBufferGrowsToWhatTheCallAsksForOrDoubles) {
  FakeNet net;
  net.scopes[1] = {{u"X:", u"\\\\srv\\a"}};
  net.reportedSize = 100000;  // more than the 64 KiB start: that size and 4 KiB more
  EXPECT_EQ(windowsNetResources(net.api(), 1).size(), 1u);
  // 65536 is refused, 100000 + 4096 = 104096 is accepted, and the same size is offered again to
  // learn that the list has ended.
  EXPECT_EQ(net.sizesOffered, (std::vector<std::uint32_t>{65536, 104096, 104096}));

  FakeNet doubling;
  doubling.scopes[1] = {{u"X:", u"\\\\srv\\a"}};
  doubling.reportedSize = 200000;
  auto api = doubling.api();
  // A call that reports no larger size: the buffer doubles.
  api.enumResource = [&, inner = api.enumResource](void* h, std::uint32_t& count, void* buffer,
                                                   std::uint32_t& size) -> unsigned long {
    const std::uint32_t offered = size;
    const unsigned long rc = inner(h, count, buffer, size);
    // Puts back the offered size so that the caller gets no hint: it tries 65536, 131072 and then
    // 262144, the first that covers 200000.
    if (rc == 234) size = offered;
    return rc;
  };
  EXPECT_EQ(windowsNetResources(api, 1).size(), 1u);
  EXPECT_EQ(doubling.sizesOffered, (std::vector<std::uint32_t>{65536, 131072, 262144, 262144}));
}

TEST(WindowsNetworkPlacesTest, AnEnumerationThatAlwaysWantsMoreEndsAtTheBoundAndClosesItsHandle) {
  FakeNet net;
  net.scopes[1] = {{u"X:", u"\\\\srv\\a"}};
  net.alwaysMoreData = true;
  // With 4096 added, it would come out as 4080 in 32 bits.
  net.reportedSize = 0xFFFFFFF0u;  // would wrap a 32-bit size
  EXPECT_TRUE(windowsNetResources(net.api(), 1).empty());
  EXPECT_EQ(net.closed, 1);
  for (std::uint32_t size : net.sizesOffered) EXPECT_LE(size, 16u << 20);
}

TEST(WindowsNetworkPlacesTest, NoNetworkMeansNoPlaces) {
  FakeNet net;  // no scope opens
  EXPECT_TRUE(windowsNetworkPlaces(net.api()).empty());
  EXPECT_EQ(net.closed, 0);
}

TEST(Utf16TextTest, DecodesPairsReplacesLoneSurrogatesAndStopsAt512Units) {
  EXPECT_EQ(utf16Text(nullptr), "");
  EXPECT_EQ(utf16Text(u"V\u00eddeos \U0001F3AC"), "Vídeos 🎬");
  // A high surrogate followed by a letter, and a low one before the end: each becomes U+FFFD, and
  // the letters around them stay.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  // The literal is split because a b straight after \xBD would be read as another hex digit.
  EXPECT_EQ(utf16Text(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  const std::u16string longText(600, u'x');
  EXPECT_EQ(utf16Text(longText.c_str()), std::string(512, 'x'));
}

}  // namespace
}  // namespace tovira::platform
