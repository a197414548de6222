/*
 * Builds the folder picker's root entries from the kernel's mount table and the user's XDG
 * folders. The mount text is parsed into entries, each visible mount is given a kind, and
 * placesFromMounts filters and names the result. That function reaches the system only through the
 * callbacks in MountFacts, which hostPlaces fills from /sys, stat and the udev label links.
 * Nothing is cached between calls, so each listing reads the mounts and labels afresh.
 */
#include "platform/places.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "core/hex.h"
#include "platform/desktop.h"
#include "platform/paths.h"

namespace tovira::platform {

namespace {

// Kernel, system and packaging file systems: nothing a user keeps media on.
// Overlays are container and live-system roots; squashfs images are snaps and
// live-system layers.
constexpr std::string_view kPseudoTypes[] = {
    "proc",    "sysfs",    "cgroup", "cgroup2",    "devtmpfs", "devpts",    "securityfs", "debugfs",
    "tracefs", "configfs", "pstore", "bpf",        "mqueue",   "hugetlbfs", "fusectl",    "binfmt_misc",
    "autofs",  "efivarfs", "nsfs",   "rpc_pipefs", "nfsd",     "selinuxfs", "overlay",    "overlayfs",
    "aufs",    "squashfs", "rootfs", "devfs",      "sockfs",   "pipefs",    "ramfs",      "tmpfs"};

// FUSE helpers of desktops, containers and packaging.
constexpr std::string_view kPseudoFuseTypes[] = {"fuse.gvfsd-fuse", "fuse.portal",      "fuse.xdg-document-portal",
                                                 "fuse.doc",        "fuse.lxcfs",       "fuse.snapfuse",
                                                 "fuse.squashfuse", "fuse.appimagekit", "fuse.kio-fuse"};

// Types are compared whole, so a file system that can appear both natively and through FUSE needs
// both spellings, as "sshfs" and "fuse.sshfs" have.
constexpr std::string_view kNetworkTypes[] = {
    "cifs",   "smb3",  "smbfs",       "nfs",         "nfs4",           "sshfs",         "fuse.sshfs",
    "ncpfs",  "afs",   "coda",        "ceph",        "fuse.ceph-fuse", "glusterfs",     "fuse.glusterfs",
    "lustre", "davfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs",      "fuse.curlftpfs"};

constexpr std::string_view kOpticalTypes[] = {"iso9660", "udf"};

template <std::size_t N>
bool isOneOf(std::string_view type, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), type) != std::end(list);
}

// The match ends at an element boundary: "/mnt/usb" is under "/mnt", "/mntx" is not. `folder` must
// come without a trailing slash, because the slash is looked for right after it.
bool isUnder(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string typeLabel(std::string_view kind) {
  if (kind == "removable") return "Removível";
  if (kind == "network") return "Rede";
  if (kind == "cdrom") return "CD/DVD";
  if (kind == "ram") return "RAM";
  return "Disco local";
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes blank, tab, line break and backslash as \ooo.
std::string unescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // All three digits must lie inside the field; a backslash without them is kept as an ordinary
    // character.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank. Decoded bytes are not scanned again, so
      // \134040 gives the text \040 and not a blank.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The fields are views into `line`, so its text must outlive them. Runs of blanks give no empty
// fields.
std::vector<std::string_view> splitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Follows every link to the final path; "" when the path does not resolve. realpath needs room for
// PATH_MAX bytes here.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// A file that cannot be opened reads as "", the same as an empty first line.
std::string readFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Reads "major:minor" in decimal, so "8:17" gives major 8, minor 17. `out` is written only on
// success.
bool parseDevice(std::string_view text, dev_t& out) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  char* end = nullptr;
  const std::string majorText(text.substr(0, colon));
  const std::string minorText(text.substr(colon + 1));
  const unsigned long majorNumber = std::strtoul(majorText.c_str(), &end, 10);
  // strtoul accepts an empty text and stops quietly at a stray character, so both cases are tested
  // here.
  if (majorText.empty() || *end != '\0') return false;
  const unsigned long minorNumber = std::strtoul(minorText.c_str(), &end, 10);
  if (minorText.empty() || *end != '\0') return false;
  out = makedev(majorNumber, minorNumber);
  return true;
}

// The /sys folder of a mount's block device, the whole disk for a partition:
// the removable flag lives on the disk.
std::string sysDiskFolder(const MountEntry& mount) {
  std::string folder = realPath("/sys/dev/block/" + mount.Device);
  if (folder.empty() && isUnder(mount.Source, "/dev")) {
    // File systems on anonymous devices (btrfs) still name their partition.
    const std::string device = realPath(mount.Source);
    if (!device.empty()) folder = realPath("/sys/class/block/" + PosixPaths::base(device));
  }
  if (folder.empty()) return {};
  struct stat st {};
  // Only a partition's folder holds a "partition" file. It sits inside its disk's folder, so
  // .../sda/sda1 becomes .../sda.
  if (::stat((folder + "/partition").c_str(), &st) == 0) folder = PosixPaths::parent(folder);
  return folder;
}

bool hostRemovable(const MountEntry& mount) {
  const std::string folder = sysDiskFolder(mount);
  return !folder.empty() && readFirstLine(folder + "/removable") == "1";
}

// Volume labels as udev publishes them: /dev/disk/by-label/<label> links to
// the device node.
class LabelIndex {
 public:
  // Reads the label folder once and indexes each label by device number and by resolved node path.
  // Without the folder both maps stay empty and every lookup gives "".
  LabelIndex() {
    constexpr const char* kFolder = "/dev/disk/by-label";
    DIR* dir = ::opendir(kFolder);
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string link = std::string(kFolder) + "/" + name;
      const std::string label = decodeUdevLabel(name);
      struct stat st {};
      // stat follows the link, so st_rdev is the number of the device node itself. emplace keeps
      // the first label met for a device.
      if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) byDevice_.emplace(st.st_rdev, label);
      if (std::string target = realPath(link); !target.empty()) byNode_.emplace(std::move(target), label);
    }
    ::closedir(dir);
  }

  // The device number is tried first. A file system on an anonymous device has a number that
  // matches no node, so its source path is the second key. A source that does not resolve gives
  // "", which is never a key because the constructor skips empty targets.
  std::string find(const MountEntry& mount) const {
    dev_t device{};
    if (parseDevice(mount.Device, device)) {
      if (auto it = byDevice_.find(device); it != byDevice_.end()) return it->second;
    }
    if (isUnder(mount.Source, "/dev")) {
      if (auto it = byNode_.find(realPath(mount.Source)); it != byNode_.end()) return it->second;
    }
    return {};
  }

 private:
  std::map<dev_t, std::string> byDevice_;
  std::map<std::string, std::string> byNode_;
};

bool hostIsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

MountPlaces hostPlaces() {
  // The label callback holds the index by shared pointer, so copies of the std::function share one
  // index instead of duplicating its maps.
  auto labels = std::make_shared<LabelIndex>();
  MountFacts facts;
  facts.removable = hostRemovable;
  facts.volumeLabel = [labels](const MountEntry& mount) { return labels->find(mount); };
  facts.isFolder = hostIsFolder;
  return placesFromMounts(hostMounts(), facts);
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    // ID, parent ID, major:minor, root, mount point, options, optional
    // fields up to "-", then type, source and the file system's options.
    const std::vector<std::string_view> fields = splitBlanks(line);
    // Nine is the least a usable line can have: six fixed fields, "-", type and source.
    if (fields.size() < 9) continue;
    // The number of optional fields varies, so type and source are found from the "-". With one
    // optional field it stands at index 7, the type at 8 and the source at 9.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;
    if (fields[2].find(':') == std::string_view::npos) continue;
    MountEntry mount;
    mount.Device = std::string(fields[2]);
    mount.Root = unescapeMountField(fields[3]);
    mount.MountPoint = unescapeMountField(fields[4]);
    mount.FsType = unescapeMountField(fields[separator + 1]);
    mount.Source = unescapeMountField(fields[separator + 2]);
    if (mount.MountPoint.empty() || mount.MountPoint[0] != '/') continue;
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// An exact type decides the kind; an unlisted type counts as a disk, and only there does
// `removable` matter. The memory types must be tested first, since they are also in kPseudoTypes
// and would otherwise never become "ram".
std::string mountKind(const MountEntry& mount, bool removable) {
  const std::string& type = mount.FsType;
  if (type == "tmpfs" || type == "ramfs") {
    // A memory disk that someone mounted for use, not one of the system's.
    return isUnder(mount.MountPoint, "/mnt") || isUnder(mount.MountPoint, "/media") ? "ram" : "";
  }
  if (isOneOf(type, kPseudoTypes) || isOneOf(type, kPseudoFuseTypes)) return "";
  if (isOneOf(type, kNetworkTypes)) return "network";
  if (isOneOf(type, kOpticalTypes)) return "cdrom";
  return removable ? "removable" : "local";
}

MountPlaces placesFromMounts(const std::vector<MountEntry>& mounts, const MountFacts& facts) {
  // The last mount on a mount point hides the earlier ones.
  std::map<std::string, const MountEntry*> visible;
  // Later entries overwrite earlier ones, which relies on `mounts` being in mount order. The map
  // also sorts by mount point, and its pointers refer into `mounts`.
  for (const MountEntry& mount : mounts) visible[PosixPaths::clean(mount.MountPoint)] = &mount;

  struct Candidate {
    std::string mountPoint;
    const MountEntry* mount;
    std::string kind;
  };
  std::vector<Candidate> candidates;
  // Devices with a visible mount of their whole file system. The set must be complete before any
  // bind mount is judged, hence two passes: /data, a folder of 8:17, sorts before /mnt/disk, which
  // mounts all of 8:17.
  std::set<std::string> wholeDevices;
  for (const auto& [mountPoint, mount] : visible) {
    // Asked with false first, so that the removable callback runs only for mounts that turn out to
    // be disks.
    std::string kind = mountKind(*mount, false);
    if (kind.empty()) continue;
    // Only disks have a block device to ask about.
    if (kind == "local" && facts.removable && facts.removable(*mount)) kind = "removable";
    if (mount->Root == "/") wholeDevices.insert(mount->Device);
    candidates.push_back({mountPoint, mount, std::move(kind)});
  }

  MountPlaces places;
  for (const Candidate& c : candidates) {
    // A folder mount stays when its file system is not mounted whole anywhere visible, as it is
    // then the only way in.
    if (c.mount->Root != "/" && wholeDevices.count(c.mount->Device) != 0) continue;
    // An unset isFolder callback lets every mount point through.
    if (facts.isFolder && !facts.isFolder(c.mountPoint)) continue;
    // Network mounts are not asked for a volume label and get their kind's label.
    std::string label = c.kind == "network" || !facts.volumeLabel ? std::string() : facts.volumeLabel(*c.mount);
    if (label.empty()) label = typeLabel(c.kind);
    places.drives.push_back({label + " (" + c.mountPoint + ")", c.mountPoint, "drive", c.kind});
    if (c.kind == "network") {
      // The same mount point is listed a second time here, now named with its source, so a network
      // mount is in both lists.
      places.network.push_back({c.mountPoint + " → " + c.mount->Source, c.mountPoint, "drive", "network"});
    }
  }
  return places;
}

std::vector<MountEntry> hostMounts() {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return parseMountInfo(text.str());
}

std::vector<Place> listSystemDrives() { return hostPlaces().drives; }

std::vector<Place> listNetworkPlaces() { return hostPlaces().network; }

// Each folder's path comes from xdgUserDir with a fallback name; an empty path or one that is no
// existing folder is skipped, and the rest keep the table's order.
std::vector<Place> quickAccessEntries(const std::string& home) {
  if (home.empty()) return {};
  struct WellKnown {
    const char* label;
    const char* key;
    const char* fallback;
  };
  static constexpr WellKnown kFolders[] = {
      {"Área de trabalho", "XDG_DESKTOP_DIR", "Desktop"},
      {"Documentos", "XDG_DOCUMENTS_DIR", "Documents"},
      {"Downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
      {"Vídeos", "XDG_VIDEOS_DIR", "Videos"},
      {"Músicas", "XDG_MUSIC_DIR", "Music"},
      {"Imagens", "XDG_PICTURES_DIR", "Pictures"},
  };
  std::vector<Place> entries;
  for (const WellKnown& folder : kFolders) {
    const std::string path = xdgUserDir(home, folder.key, folder.fallback);
    if (path.empty() || !hostIsFolder(path)) continue;
    entries.push_back({folder.label, path, "shortcut", "quick"});
  }
  return entries;
}

std::vector<Place> quickAccessEntries() { return quickAccessEntries(homeDir()); }

std::vector<Place> computerRootEntries() {
  std::vector<Place> entries = quickAccessEntries();
  // One hostPlaces call serves both lists, so drives and network places come from the same reading
  // of the mount table. listSystemDrives and listNetworkPlaces would each read it again.
  MountPlaces places = hostPlaces();
  entries.insert(entries.end(), places.drives.begin(), places.drives.end());
  entries.insert(entries.end(), places.network.begin(), places.network.end());
  return entries;
}

std::string decodeUdevLabel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    // An escape takes four characters, so i + 3 must still be inside the name. When no byte can be
    // read, the backslash is copied as it is and the scan goes on with the next character.
    const std::optional<char> byte =
        name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' ? hex::byteAt(name.substr(i + 2)) : std::nullopt;
    if (byte) {
      out.push_back(*byte);
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace tovira::platform
