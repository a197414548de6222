#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::platform {

// A place the folder picker offers at the computer root: a well-known user
// folder ("shortcut", kind "quick") or a mounted file system ("drive", kind
// "local", "removable", "network", "cdrom" or "ram").
struct Place {
  std::string Name;
  std::string Path;
  std::string Type;
  std::string Kind;

  friend bool operator==(const Place&, const Place&) = default;
};

// One line of /proc/<pid>/mountinfo, with the kernel's octal escapes (\040
// for a blank, \011, \012, \134) decoded.
struct MountEntry {
  std::string Device;      // "major:minor"
  std::string Root;        // the folder of the file system that is mounted ("/" for all of it)
  std::string MountPoint;  // where it is mounted
  std::string FsType;      // "ext4", "cifs", "fuse.sshfs", ...
  std::string Source;      // "/dev/sdb1", "//nas/filmes", "nas:/export", "proc", ...
};

// The lines of a mountinfo text, in the kernel's order (mount order);
// malformed lines are left out.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The kind of drive a mount is, "" when it is no drive: kernel and system
// file systems (proc, sysfs, cgroup, devtmpfs, container overlays, snap
// images, ...) and memory file systems that were not mounted under /mnt or
// /media. `removable` is what the system says of the mount's block device.
std::string mountKind(const MountEntry& mount, bool removable);

// What turning mounts into drives asks of the running system.
struct MountFacts {
  // Whether the mount's block device (the disk, for a partition) is removable.
  std::function<bool(const MountEntry&)> removable;
  // The volume label of the mount's device, "" when it has none.
  std::function<std::string(const MountEntry&)> volumeLabel;
  // Whether the mount point is a folder (containers mount single files too).
  std::function<bool(const std::string&)> isFolder;
};

struct MountPlaces {
  // Ordered by mount point. Each is named by its volume label, else by its
  // kind's label ("Disco local", "Removível", "Rede", "CD/DVD", "RAM"), then
  // " (" + mount point + ")".
  std::vector<Place> drives;
  // The network drives again, named "<mount point> → <source>".
  std::vector<Place> network;
};

// The drives and network places among `mounts`. A mount point mounted over
// several times counts once, with its last mount; a mount of a folder inside
// a file system that is already mounted whole elsewhere (a bind mount) is
// left out, as it shows nothing new.
MountPlaces placesFromMounts(const std::vector<MountEntry>& mounts, const MountFacts& facts);

// The mount table of this process (/proc/self/mountinfo); empty when it
// cannot be read.
std::vector<MountEntry> hostMounts();

// The system's drives, from hostMounts() with the facts of /sys and
// /dev/disk/by-label.
std::vector<Place> listSystemDrives();

// The network mounts, as network places.
std::vector<Place> listNetworkPlaces();

// The XDG user folders of `home` that exist, in the order Área de trabalho,
// Documentos, Downloads, Vídeos, Músicas, Imagens.
std::vector<Place> quickAccessEntries(const std::string& home);
// The same for the user's home folder; none when it is unknown.
std::vector<Place> quickAccessEntries();

// The computer root: the well-known folders, then the drives, then the
// network places, in that order.
std::vector<Place> computerRootEntries();

// Decodes the \xHH escapes that udev writes into /dev/disk/by-label names.
std::string decodeUdevLabel(std::string_view name);

}  // namespace tovira::platform
