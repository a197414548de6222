/*
 * Holds Windows-specific decisions that work on plain values: quoting a command line, choosing an
 * adapter address, and listing drives and network places. The places code reaches the system
 * through the functions in WindowsPlacesApi. windowsDrives reads volume labels on detached threads
 * that share a LabelAnswer with it, whereas windowsNetworkPlaces runs windowsNetResources for two
 * scopes in turn and joins the results. Failures are not reported: a list comes back shorter, a
 * label falls back to the drive's type, and the address falls back to 127.0.0.1.
 */
#include "platform/windows_rules.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/text.h"

namespace tovira::platform {

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // The argument a\"b has one backslash before the quote, so 1 * 2 + 1 = 3 are written:
      // "a\\\"b".
      if (c == '"') {
        // Each backslash before a quote is doubled, and the quote escaped.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    // Backslashes at the end come before the closing quote.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

bool isVirtualAdapter(const AdapterAddress& adapter) {
  if (adapter.tunnel) return true;
  const std::string name = text::asciiLower(adapter.adapterName);
  const std::string description = text::asciiLower(adapter.description);
  static constexpr std::string_view kMarks[] = {
      "vethernet", "hyper-v", "wsl",       "virtualbox", "vmware",   "docker",  "vpn",
      "tap-",      "wintun",  "wireguard", "tailscale",  "zerotier", "hamachi", "loopback",
  };
  for (std::string_view mark : kMarks) {
    if (name.find(mark) != std::string::npos || description.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string chooseAdapterAddress(const std::vector<AdapterAddress>& adapters) {
  auto privatePrefix = [](const std::string& address) {
    return address.starts_with("192.168.") || address.starts_with("10.") || address.starts_with("172.");
  };
  auto pick = [&](auto&& wanted) -> std::string {
    for (const AdapterAddress& adapter : adapters) {
      if (adapter.loopback || adapter.address.starts_with("127.") || !privatePrefix(adapter.address)) continue;
      if (wanted(adapter)) return adapter.address;
    }
    return {};
  };
  // Each rule scans the whole list before a looser one is tried, so a running physical adapter
  // with a gateway beats a virtual one listed earlier. The last rule takes adapters that are down
  // or virtual too, though pick still insists on a private prefix.
  for (auto rule : {+[](const AdapterAddress& a) { return a.up && !isVirtualAdapter(a) && a.hasGateway; },
                    +[](const AdapterAddress& a) { return a.up && !isVirtualAdapter(a); },
                    +[](const AdapterAddress&) { return true; }}) {
    std::string found = pick(rule);
    if (!found.empty()) return found;
  }
  return "127.0.0.1";
}

std::string driveKind(unsigned driveType) {
  switch (driveType) {
    case 2:
      return "removable";
    case 3:
      return "local";
    case 4:
      return "network";
    case 5:
      return "cdrom";
    case 6:
      return "ram";
    default:
      return {};
  }
}

namespace {

std::string kindLabel(const std::string& kind) {
  if (kind == "removable") return "Removível";
  if (kind == "local") return "Disco local";
  if (kind == "network") return "Rede";
  if (kind == "cdrom") return "CD/DVD";
  return "RAM";
}

// The answer of one volume-label call, shared with the thread that makes
// it, which may outlive the listing when the drive never answers.
struct LabelAnswer {
  std::mutex mu;
  std::condition_variable cv;
  // mu guards these three. done ends the wait even when no thread could be started; label counts
  // only if ok is set too.
  bool done = false;
  bool ok = false;
  std::string label;
};

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

const char16_t* pointerAt(const unsigned char* record, std::size_t offset) {
  const char16_t* text = nullptr;
  // The record lies in a byte buffer, so the pointer is copied out rather than read through a
  // cast, which alignment or aliasing rules could forbid.
  std::memcpy(&text, record + offset, sizeof text);
  return text;
}

}  // namespace

std::string utf16Text(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  size_t length = 0;
  while (length < 512 && text[length] != 0) ++length;
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = text[i];
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A half without its
    // partner, including a pair split by the 512-unit limit, becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUTF8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, unit);
    }
  }
  return out;
}

std::vector<Place> windowsDrives(const WindowsPlacesApi& api) {
  struct Drive {
    std::string root;
    std::string letter;
    std::string kind;
    std::shared_ptr<LabelAnswer> answer;
  };
  std::vector<Drive> drives;
  const std::uint32_t mask = api.logicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A, so a mask of 0x4 lists only C.
    if ((mask & (1u << i)) == 0) continue;
    Drive drive;
    drive.letter = std::string(1, static_cast<char>('A' + i));
    drive.root = drive.letter + ":\\";
    drive.kind = driveKind(api.driveType(drive.root));
    if (drive.kind.empty()) continue;
    drives.push_back(std::move(drive));
  }
  // Every drive is asked at once; one that does not answer in time is named
  // by its type, and its call ends on its own later.
  for (Drive& drive : drives) {
    drive.answer = std::make_shared<LabelAnswer>();
    try {
      // The captures are copies, so the detached thread uses nothing of this stack frame. The
      // label is fetched before mu is taken; a drive that hangs while holding it would keep the
      // listing from timing out.
      std::thread([answer = drive.answer, root = drive.root, call = api.volumeLabel] {
        std::string label;
        const bool ok = call(root, label);
        std::lock_guard lock(answer->mu);
        answer->ok = ok;
        answer->label = std::move(label);
        answer->done = true;
        answer->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(drive.answer->mu);
      drive.answer->done = true;
    }
  }
  // One deadline serves all drives, so several silent ones together cost a single labelTimeoutMs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(api.labelTimeoutMs);
  std::vector<Place> places;
  for (const Drive& drive : drives) {
    std::string label;
    {
      std::unique_lock lock(drive.answer->mu);
      if (drive.answer->cv.wait_until(lock, deadline, [&] { return drive.answer->done; }) && drive.answer->ok) {
        label = drive.answer->label;
      }
    }
    if (label.empty()) label = kindLabel(drive.kind);
    places.push_back({label + " (" + drive.letter + ":)", drive.root, "drive", drive.kind});
  }
  return places;
}

std::vector<Place> windowsNetResources(const WindowsPlacesApi& api, unsigned scope) {
  constexpr unsigned long kMoreData = 234;
  constexpr std::uint32_t kLimit = 16u << 20;
  std::vector<Place> places;
  void* handle = nullptr;
  if (api.openEnum(scope, handle) != 0 || handle == nullptr) return places;
  std::uint32_t bufferSize = 65536;
  for (;;) {
    // The call rewrites count and size, so both are set afresh each round; this value asks for as
    // many entries as fit.
    std::uint32_t count = 0xFFFFFFFFu;
    std::vector<unsigned char> buffer(bufferSize, 0);
    std::uint32_t size = bufferSize;
    const unsigned long result = api.enumResource(handle, count, buffer.data(), size);
    if (result == kMoreData) {
      // If 100000 bytes are asked for, the next buffer has 104096; if no larger size is reported,
      // 65536 becomes 131072. The sums are done in 64 bits so that they cannot wrap before the
      // kLimit test.
      std::uint64_t next = size > bufferSize ? std::uint64_t{size} + 4096 : std::uint64_t{bufferSize} * 2;
      if (next > kLimit) break;
      bufferSize = static_cast<std::uint32_t>(next);
      continue;
    }
    if (result != 0 || count == 0) break;
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::size_t start = std::size_t{j} * kNetResourceSize;
      if (start + kNetResourceSize > buffer.size()) break;
      const unsigned char* record = buffer.data() + start;
      const std::string local = utf16Text(pointerAt(record, kNetResourceLocalName));
      const std::string remote = utf16Text(pointerAt(record, kNetResourceRemoteName));
      std::string path;
      if (!local.empty()) {
        // Z: alone would mean the current folder on that drive, so the path gets a backslash to
        // name its root.
        path = local.size() == 2 && local[1] == ':' ? local + "\\" : local;
      } else {
        path = std::string(text::trimSpace(remote));
      }
      if (path.empty()) continue;
      std::string name = path;
      if (!local.empty() && !remote.empty()) {
        name = local;
        name += " → ";
        name += remote;
      }
      places.push_back({name, path, "drive", "network"});
    }
  }
  api.closeEnum(handle);
  return places;
}

std::vector<Place> windowsNetworkPlaces(const WindowsPlacesApi& api) {
  std::vector<Place> out;
  std::unordered_set<std::string> seen;
  for (unsigned scope : {1u, 3u}) {
    for (Place& place : windowsNetResources(api, scope)) {
      std::string key = place.Path;
      while (!key.empty() && key.back() == '\\') key.pop_back();
      key = text::toLower(key);
      if (key.empty() || !seen.insert(key).second) continue;
      out.push_back(std::move(place));
    }
  }
  return out;
}

}  // namespace tovira::platform
