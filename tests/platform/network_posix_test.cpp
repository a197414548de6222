/*
 * Checks how the machine's local address, own addresses and names are worked out. The pure
 * functions, chooseLocalIP, isOwnAddress with a list, and machineNamesFrom, get hand-made input,
 * so their results do not depend on the host. The functions that read the system run either on the
 * host, with loose expectations, or inside a private network namespace entered by a short-lived
 * thread, where runAll sets up known interfaces. Those threads are joined before their results are
 * read, so the shared locals need no lock.
 */
#include "platform/network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/private_network.h"

namespace tovira::platform {
namespace {

using namespace std::chrono_literals;

// Builds an IPv4 entry on an interface that is up. The loopback argument sets the flag of the
// address and that of the interface together, whatever the address text says, which lets a case
// contradict the two.
InterfaceAddress v4(std::string address, bool loopback = false) {
  InterfaceAddress a;
  a.interfaceName = loopback ? "lo" : "eth0";
  a.address = std::move(address);
  a.isIPv4 = true;
  a.isLoopback = loopback;
  a.interfaceUp = true;
  a.interfaceLoopback = loopback;
  return a;
}

InterfaceAddress v6(std::string address) {
  InterfaceAddress a;
  a.interfaceName = "eth0";
  a.address = std::move(address);
  a.interfaceUp = true;
  return a;
}

TEST(ChooseLocalIPTest, TakesTheFirstPrivateLookingIPv4InTheSystemOrder) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"virtual switch listed before Wi-Fi",
       {v4("127.0.0.1", true), v4("172.20.0.1"), v4("192.168.1.10")},
       "172.20.0.1"},
      {"Wi-Fi listed before virtual switch",
       {v4("127.0.0.1", true), v4("192.168.1.10"), v4("172.20.0.1")},
       "192.168.1.10"},
      {"only link-local and loopback", {v4("127.0.0.1", true), v4("169.254.10.20"), v6("fe80::1")}, "127.0.0.1"},
      {"172 outside 16-31 still counts", {v4("8.8.4.4"), v4("172.200.1.1"), v4("10.0.0.5")}, "172.200.1.1"},
      {"10 network", {v6("2001:db8::1"), v4("100.64.0.1"), v4("10.1.2.3")}, "10.1.2.3"},
      {"prefix must match whole octets", {v4("192.169.1.1"), v4("110.0.0.1"), v4("1.72.0.1")}, "127.0.0.1"},
      {"IPv4-mapped IPv6 counts as IPv4", {v6("fe80::1"), v6("::ffff:192.168.0.7"), v4("10.0.0.1")}, "192.168.0.7"},
      {"loopback flag wins over the text", {v4("10.0.0.9", true), v4("10.0.0.10")}, "10.0.0.10"},
      {"loopback mapped address is skipped", {v6("::ffff:127.0.0.1"), v6("::1")}, "127.0.0.1"},
      {"garbage text is skipped", {v4(""), v4("not an address"), v4("192.168.5.5")}, "192.168.5.5"},
      {"no addresses at all", {}, "127.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseLocalIP(c.addresses), c.expected) << c.name;
}

TEST(NetworkTest, ListsTheLoopbackInterface) {
  const std::vector<InterfaceAddress> addresses = listInterfaceAddresses();
  bool sawLoopback = false;
  for (const InterfaceAddress& a : addresses) {
    SCOPED_TRACE(a.interfaceName + " " + a.address);
    EXPECT_FALSE(a.interfaceName.empty());
    if (a.address == "127.0.0.1") {
      sawLoopback = true;
      EXPECT_TRUE(a.isIPv4);
      EXPECT_TRUE(a.isLoopback);
      EXPECT_TRUE(a.interfaceLoopback);
      EXPECT_TRUE(a.interfaceUp);
    }
    // The 16 bytes of an IPv6 address also have room for the 4 of an IPv4 one, so one buffer
    // serves both families.
    in6_addr parsed{};
    // inet_pton takes no interface suffix, so a link-local address listed as "fe80::1%eth0" would
    // fail here.
    EXPECT_EQ(inet_pton(a.isIPv4 ? AF_INET : AF_INET6, a.address.c_str(), &parsed), 1);
  }
  EXPECT_TRUE(sawLoopback);
}

TEST(NetworkTest, LocalIPIsAlwaysADottedIPv4Address) {
  // The host's real interfaces are unknown, so only the form is checked; the loopback fallback
  // passes as well.
  const std::string ip = getLocalIP();
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
}

// Runs `commands` (each an argument list) in the network namespace of the
// calling thread; the first failure, or "".
std::string runAll(const std::vector<std::vector<std::string>>& commands) {
  for (const std::vector<std::string>& argv : commands) {
    // Each command gets ten seconds of its own. Standard output is dropped, and standard error is
    // kept for the failure message.
    auto run = runProcess({argv, Output::kDiscard, Output::kCapture}, std::chrono::steady_clock::now() + 10s);
    if (!run) return run.error().message;
    // The message reads the second and third words, so a command needs at least three. Later
    // commands are not run after a failure.
    if (run->exitCode != 0) return argv[1] + " " + argv[2] + ": " + run->err;
  }
  return {};
}

TEST(NetworkTest, LocalIPIsTheFirstPrivateAddressOfTheMachineInItsOwnOrder) {
  // A machine of known interfaces: a network namespace of this test's own,
  // entered by one thread (and the commands it runs) only.
  std::string error, onlyLoopback, withInterfaces, afterTheSwitchIsGone;
  // A network namespace can be entered by a single thread, so the changes vanish with this one and
  // the other tests keep the host's network.
  std::thread([&] {
    if (!testing::enterPrivateNetwork(error)) return;
    // No other interface has been added yet, so this reading covers the fallback to loopback.
    onlyLoopback = getLocalIP();
    // A virtual switch made before the Wi-Fi adapter, as Hyper-V and WSL do
    // (each the end of a pair of its own, so their order is certain).
    error = runAll({{"ip", "link", "add", "vswitch0", "type", "veth", "peer", "name", "vswitch1"},
                    {"ip", "link", "add", "wifi0", "type", "veth", "peer", "name", "wifi1"},
                    {"ip", "addr", "add", "172.20.0.1/16", "dev", "vswitch0"},
                    {"ip", "addr", "add", "192.168.1.10/24", "dev", "wifi0"},
                    {"ip", "link", "set", "vswitch0", "up"},
                    {"ip", "link", "set", "wifi0", "up"}});
    if (!error.empty()) return;
    withInterfaces = getLocalIP();
    error = runAll({{"ip", "addr", "del", "172.20.0.1/16", "dev", "vswitch0"}});
    afterTheSwitchIsGone = getLocalIP();
  }).join();
  // Checked first, because after a failed setup the addresses below are empty or meaningless.
  ASSERT_EQ(error, "");
  EXPECT_EQ(onlyLoopback, "127.0.0.1");
  EXPECT_EQ(withInterfaces, "172.20.0.1");
  EXPECT_EQ(afterTheSwitchIsGone, "192.168.1.10");
}

TEST(NetworkTest, HostNameIsTheKernelsHostName) {
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string expected;
  // The kernel ends the name with a line break, which getline drops.
  std::getline(file, expected);
  EXPECT_EQ(hostName(), expected);
}

TEST(IsOwnAddressTest, LoopbackAndTheListedAddresses) {
  const std::vector<InterfaceAddress> own = {v4("127.0.0.1", true), v4("192.168.1.10"), v6("fe80::1"),
                                             v6("2001:db8::7")};
  struct Case {
    std::string_view ip;
    bool own;
  };
  for (const Case& c : std::vector<Case>{{"192.168.1.10", true},
                                         {"::ffff:192.168.1.10", true},
                                         {"127.0.0.1", true},
                                         {"127.8.9.10", true},
                                         {"::1", true},
                                         {"::ffff:127.0.0.1", true},
                                         {"2001:db8::7", true},
                                         {"2001:DB8:0::7", true},
                                         {"192.168.1.11", false},
                                         {"10.232.0.2", false},
                                         {"0.0.0.0", false},
                                         {"", false},
                                         {"192.168.1.10:8080", false},
                                         {"localhost", false}}) {
    EXPECT_EQ(isOwnAddress(c.ip, own), c.own) << c.ip;
  }
}

TEST(IsOwnAddressTest, ReadsTheInterfacesAtEachCall) {
  std::string error;
  // Each flag starts as the opposite of what is expected, so a step that was skipped cannot pass
  // by accident.
  bool before = true, during = false, after = true, loopback = false;
  std::thread([&] {
    if (!testing::enterPrivateNetwork(error)) return;
    loopback = isOwnAddress("127.0.0.1");
    before = isOwnAddress("192.168.77.10");
    error = runAll({{"ip", "link", "add", "wifi0", "type", "veth", "peer", "name", "wifi1"},
                    {"ip", "addr", "add", "192.168.77.10/24", "dev", "wifi0"}});
    if (!error.empty()) return;
    // The interface was never set up, only given an address; that is enough for the address to
    // count.
    during = isOwnAddress("192.168.77.10");
    error = runAll({{"ip", "addr", "del", "192.168.77.10/24", "dev", "wifi0"}});
    after = isOwnAddress("192.168.77.10");
  }).join();
  ASSERT_EQ(error, "");
  EXPECT_TRUE(loopback);
  EXPECT_FALSE(before);
  EXPECT_TRUE(during) << "an address added while running counts at once";
  EXPECT_FALSE(after) << "an address removed stops counting";
}

TEST(MachineNamesTest, TheHostNameItsLabelMulticastNameCanonicalNameAndSearchDomains) {
  // Names are lowercased and lose a final dot. The canonical name and the search domain casa.lan
  // both give sala-pc.casa.lan, which is listed once, at its first position.
  EXPECT_EQ(machineNamesFrom("Sala-PC", "sala-pc.casa.lan.", {"casa.lan", "Example.ORG."}),
            (std::vector<std::string>{"sala-pc", "sala-pc.local", "sala-pc.casa.lan", "sala-pc.example.org"}));
  // A host name that already has dots stays first in full, followed by its first label and that
  // label with .local.
  EXPECT_EQ(machineNamesFrom("sala-pc.home.arpa", "", {}),
            (std::vector<std::string>{"sala-pc.home.arpa", "sala-pc", "sala-pc.local"}));
  // Without a host name there is nothing to put before the search domain, so the list is empty.
  EXPECT_EQ(machineNamesFrom("", "", {"casa.lan"}), std::vector<std::string>{});
}

TEST(MachineNamesTest, IncludesThisMachinesOwnName) {
  std::string name = hostName();
  ASSERT_FALSE(name.empty());
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string> names = machineNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), name);
  // Without a dot, find returns npos and substr then takes the whole name.
  const std::string label = name.substr(0, name.find('.'));
  EXPECT_NE(std::find(names.begin(), names.end(), label + ".local"), names.end());
}

}  // namespace
}  // namespace tovira::platform
