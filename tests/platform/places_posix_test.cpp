/*
 * Turns fixed mount-table text into lists of places and checks the result step by step.
 * parseMountInfo splits the text into MountEntry records, mountKind sorts them by file system, and
 * placesFromMounts builds the drive and network lists, asking the MountFacts callbacks for what
 * the text alone cannot tell. The quick access tests work on real folders under a temporary home,
 * with XDG_CONFIG_HOME pointed into it. The last test reads the mount table of the machine it runs
 * on, so it checks only rules that do not depend on what is mounted there.
 */
#include "platform/places.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::platform {

// gtest prints mismatching places readably.
void PrintTo(const Place& p, std::ostream* os) {
  *os << "{" << p.Name << " | " << p.Path << " | " << p.Type << " | " << p.Kind << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A desktop PC: a system disk, a USB stick with a blank in its label, a Samba
// share, an NFS export, an sshfs mount, a memory disk under /mnt, a DVD, a
// second disk with a label, and what the kernel, systemd, Docker and snapd
// mount beside them.
constexpr std::string_view kDesktopMountInfo =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "23 28 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,nosuid,relatime shared:8 - devtmpfs udev rw,size=8043560k,mode=755\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "33 23 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n"
    "34 23 0:31 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 24 0:25 / /dev/shm rw,nosuid,nodev shared:9 - tmpfs tmpfs rw\n"
    "36 28 0:58 / /run/user/1000 rw,nosuid,nodev,relatime shared:60 - tmpfs tmpfs rw,size=1608712k,mode=700\n"
    "37 36 0:59 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:61 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "40 28 8:17 / /media/ana/PENDRIVE\\0402 rw,nosuid,nodev,relatime shared:50 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 28 0:55 / /mnt/nas rw,relatime shared:51 - cifs //nas/Filmes rw,vers=3.1.1,addr=192.168.0.5\n"
    "42 28 0:56 / /srv/backup rw,relatime shared:52 - nfs4 nas:/export/backup rw,vers=4.2\n"
    "43 28 0:57 / /mnt/ramdisk rw,relatime shared:53 - tmpfs tmpfs rw,size=1048576k\n"
    "44 28 0:60 / /home/ana/remoto rw,nosuid,nodev shared:54 - fuse.sshfs ana@servidor:/home/ana rw\n"
    "45 28 0:61 / /var/lib/docker/overlay2/4f1c/merged rw,relatime - overlay overlay rw,lowerdir=/a,upperdir=/b\n"
    "46 28 7:3 / /snap/core22/1380 ro,nodev,relatime shared:30 - squashfs /dev/loop3 ro\n"
    "47 28 11:0 / /media/ana/DVD ro,nosuid,nodev,relatime shared:55 - iso9660 /dev/sr0 ro\n"
    "48 28 8:33 / /data rw,relatime shared:56 - ext4 /dev/sdc1 rw\n"
    // The system disk's /srv/share shown again elsewhere: nothing new.
    "49 28 8:2 /srv/share /export/share rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "50 28 0:62 / /proc/sys/fs/binfmt_misc rw,relatime - binfmt_misc binfmt_misc rw\n";

// Answers by device number, so the lists do not depend on real hardware: 8:17 is removable, 8:33
// has the label "Dados", and every other device is fixed and has an empty label. isFolder accepts
// each path, so no mount drops out for being a file; a test that needs otherwise replaces that
// callback in its own copy.
MountFacts desktopFacts() {
  MountFacts facts;
  facts.removable = [](const MountEntry& m) { return m.Device == "8:17"; };
  facts.volumeLabel = [](const MountEntry& m) { return m.Device == "8:33" ? std::string("Dados") : std::string(); };
  facts.isFolder = [](const std::string&) { return true; };
  return facts;
}

// The first line has two optional tags before the "-", the others have none. The type and source
// therefore have to be found from the separator, not by counting fields from the start.
TEST(ParseMountInfoTest, ReadsTheFieldsAroundOptionalTagsAndDecodesEscapes) {
  // The doubled backslash is C++ spelling: the parser sees \040, \134 and \011, the octal codes of
  // a blank, a backslash and a tab. The kernel writes them so that a blank inside a path does not
  // look like the end of a field.
  const std::vector<MountEntry> mounts = parseMountInfo(
      "40 28 8:17 / /media/ana/PENDRIVE\\0402 rw,nosuid shared:50 master:3 - vfat /dev/sdb1 rw\n"
      "28 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
      "41 28 0:55 /sub\\134dir /mnt/a\\011b rw - cifs //nas/Meus\\040Filmes rw");
  // Stops the test here on a wrong count, since the lines below index up to mounts[2].
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].Device, "8:17");
  EXPECT_EQ(mounts[0].Root, "/");
  // An escape takes exactly three octal digits: \0402 is \040 followed by a plain 2, hence
  // "PENDRIVE 2".
  EXPECT_EQ(mounts[0].MountPoint, "/media/ana/PENDRIVE 2");
  EXPECT_EQ(mounts[0].FsType, "vfat");
  EXPECT_EQ(mounts[0].Source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].MountPoint, "/");
  EXPECT_EQ(mounts[1].FsType, "ext4");
  // The last line has no line break after it.
  EXPECT_EQ(mounts[2].Root, "/sub\\dir");
  EXPECT_EQ(mounts[2].MountPoint, "/mnt/a\tb");
  EXPECT_EQ(mounts[2].Source, "//nas/Meus Filmes");
}

// A bad line is dropped alone and reading goes on. The one good line comes last, so a parser that
// gave up at the first bad line would return nothing and fail the count.
TEST(ParseMountInfoTest, LeavesOutMalformedLines) {
  const std::vector<MountEntry> mounts = parseMountInfo(
      "\n"
      "garbage\n"
      "28 1 8:2 / / rw,relatime ext4 /dev/sda2 rw\n"  // no "-" separator
      "28 1 8:2 / / rw,relatime - ext4\n"             // nothing after the type
      "28 1 nodevice / /x rw - ext4 /dev/sda2 rw\n"   // no major:minor
      "28 1 8:2 / relative rw - ext4 /dev/sda2 rw\n"  // mount point not absolute
      "29 1 8:3 / /ok rw - ext4 /dev/sda3 rw\n");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].MountPoint, "/ok");
}

// The kind comes from the file system type, then from the removable flag for ordinary disks and
// from the mount point for tmpfs. An empty kind marks a mount that is not a place to show.
TEST(MountKindTest, ClassifiesEachFileSystem) {
  struct Case {
    std::string type;
    std::string mountPoint;
    bool removable;
    std::string kind;
  };
  // Some rows pin down which rule wins. iso9660 with the removable flag is still "cdrom", and udf
  // is "cdrom" without it, so the type goes before the flag. For tmpfs, /mnt itself and folders
  // below /mnt or /media count as "ram", but /mntx does not: the prefix has to end at a whole path
  // element. An overlay gets no kind even at "/".
  const std::vector<Case> cases = {
      {"ext4", "/", false, "local"},
      {"btrfs", "/home", false, "local"},
      {"vfat", "/media/ana/STICK", true, "removable"},
      {"exfat", "/run/media/ana/CARD", true, "removable"},
      {"cifs", "/mnt/nas", false, "network"},
      {"smb3", "/mnt/nas", false, "network"},
      {"nfs", "/srv/nfs", false, "network"},
      {"nfs4", "/srv/nfs", false, "network"},
      {"fuse.sshfs", "/home/ana/remoto", false, "network"},
      {"iso9660", "/media/cdrom", true, "cdrom"},
      {"udf", "/media/bluray", false, "cdrom"},
      {"tmpfs", "/mnt/ramdisk", false, "ram"},
      {"tmpfs", "/media/ram", false, "ram"},
      {"tmpfs", "/mnt", false, "ram"},
      // The system's own memory file systems.
      {"tmpfs", "/run/user/1000", false, ""},
      {"tmpfs", "/dev/shm", false, ""},
      {"tmpfs", "/mntx", false, ""},
      {"proc", "/proc", false, ""},
      {"sysfs", "/sys", false, ""},
      {"cgroup", "/sys/fs/cgroup/cpu", false, ""},
      {"cgroup2", "/sys/fs/cgroup", false, ""},
      {"devtmpfs", "/dev", false, ""},
      {"devpts", "/dev/pts", false, ""},
      {"overlay", "/", false, ""},
      {"squashfs", "/snap/core22/1380", false, ""},
      {"fuse.gvfsd-fuse", "/run/user/1000/gvfs", false, ""},
      {"fuse.lxcfs", "/var/lib/lxcfs", false, ""},
      {"nsfs", "/run/netns/x", false, ""},
  };
  for (const Case& c : cases) {
    // Device, root and source are the same for every row, so only the type, the mount point and
    // the flag can explain a different kind.
    MountEntry mount{"0:1", "/", c.mountPoint, c.type, "src"};
    EXPECT_EQ(mountKind(mount, c.removable), c.kind) << c.type << " on " << c.mountPoint;
  }
}

// Runs the whole path from text to lists on the desktop table. The result is ordered by mount
// point, not by table order: /data stands near the end of the text but second in the list.
TEST(PlacesFromMountsTest, ListsTheDrivesOfADesktopByMountPoint) {
  const MountPlaces places = placesFromMounts(parseMountInfo(kDesktopMountInfo), desktopFacts());
  // ElementsAre checks number and order too, so a kernel or container mount slipping in fails
  // here. /export/share must be absent, because its device 8:2 is already listed whole at "/". The
  // name is the volume label, or a word for the kind when the label is empty, followed by the
  // mount point in parentheses.
  EXPECT_THAT(
      places.drives,
      ElementsAre(Place{"Disco local (/)", "/", "drive", "local"}, Place{"Dados (/data)", "/data", "drive", "local"},
                  Place{"Rede (/home/ana/remoto)", "/home/ana/remoto", "drive", "network"},
                  Place{"CD/DVD (/media/ana/DVD)", "/media/ana/DVD", "drive", "cdrom"},
                  Place{"Removível (/media/ana/PENDRIVE 2)", "/media/ana/PENDRIVE 2", "drive", "removable"},
                  Place{"Rede (/mnt/nas)", "/mnt/nas", "drive", "network"},
                  Place{"RAM (/mnt/ramdisk)", "/mnt/ramdisk", "drive", "ram"},
                  Place{"Rede (/srv/backup)", "/srv/backup", "drive", "network"}));
  // A network mount stands in both lists with the same path, type and kind. Only the name differs:
  // here it joins the mount point and the remote source.
  EXPECT_THAT(places.network,
              ElementsAre(Place{"/home/ana/remoto → ana@servidor:/home/ana", "/home/ana/remoto", "drive", "network"},
                          Place{"/mnt/nas → //nas/Filmes", "/mnt/nas", "drive", "network"},
                          Place{"/srv/backup → nas:/export/backup", "/srv/backup", "drive", "network"}));
}

// On Linux a later mount hides an earlier one at the same point, so the cifs line has to win over
// the ext4 line for /mnt/x. Keeping the first would show a local disk nobody can reach through
// that path.
TEST(PlacesFromMountsTest, AMountPointMountedOverCountsOnceWithItsLastMount) {
  const MountPlaces places = placesFromMounts(parseMountInfo("28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                                             "60 28 8:49 / /mnt/x rw - ext4 /dev/sdd1 rw\n"
                                                             "61 28 0:70 / /mnt/x rw - cifs //nas/x rw\n"),
                                              desktopFacts());
  ASSERT_EQ(places.drives.size(), 2u);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside Place{...} would otherwise split the macro's arguments.
  EXPECT_EQ(places.drives[1], (Place{"Rede (/mnt/x)", "/mnt/x", "drive", "network"}));
  EXPECT_EQ(places.network.size(), 1u);
}

// Subvolumes of one btrfs file system share a device and none is mounted
// whole: each is a drive of its own. A container's single-file mounts are not.
TEST(PlacesFromMountsTest, KeepsSubvolumesAndLeavesOutFilesMountedAsPoints) {
  // Both btrfs lines have device 0:31 with the roots /@ and /@home. A shared device alone is thus
  // no reason to drop a mount; in the desktop table /srv/share is dropped because the same device
  // is also mounted from its root "/".
  MountFacts facts = desktopFacts();
  // Says no only for /etc/hosts, so the ext4 line, which by its type would be a local drive, is
  // left out for being a file.
  facts.isFolder = [](const std::string& path) { return path != "/etc/hosts"; };
  const MountPlaces places =
      placesFromMounts(parseMountInfo("28 1 0:31 /@ / rw - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
                                      "29 28 0:31 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
                                      "30 28 254:1 /docker/containers/ab/hosts /etc/hosts rw - ext4 /dev/vdb rw\n"),
                       facts);
  EXPECT_THAT(places.drives, ElementsAre(Place{"Disco local (/)", "/", "drive", "local"},
                                         Place{"Disco local (/home)", "/home", "drive", "local"}));
  EXPECT_THAT(places.network, IsEmpty());
}

// An escape is \x and exactly two hex digits; everything else is copied through.
TEST(DecodeUdevLabelTest, DecodesHexEscapesOnly) {
  EXPECT_EQ(decodeUdevLabel("Meu\\x20Disco"), "Meu Disco");
  // The b after \x2f is itself a hex digit but stays a letter, since only two digits are taken.
  // \x5c becomes a backslash in the result.
  EXPECT_EQ(decodeUdevLabel("a\\x2fb\\x5c"), "a/b\\");
  // Each escape stands for one byte, not one character: c3 and ad together are the UTF-8 form of
  // "í".
  EXPECT_EQ(decodeUdevLabel("V\\xc3\\xaddeos"), "Vídeos");
  // Without two hex digits, as in \xZZ or the \x2 cut off by the end of the text, the characters
  // stay as they are.
  EXPECT_EQ(decodeUdevLabel("sem\\xZZescape\\x2"), "sem\\xZZescape\\x2");
}

// HOME and XDG_CONFIG_HOME for one test.
class QuickAccessTest : public ::testing::Test {
 protected:
  // Keeps the caller's XDG_CONFIG_HOME before changing it, because the environment is shared by
  // all tests in this process.
  void SetUp() override {
    // The value is copied into a string at once, as the pointer from getenv may no longer hold
    // after setenv.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    ::setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
  }
  // Puts the old value back, or removes the variable if there was none; setting it to an empty
  // string would not be the same state.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // gtest builds a new fixture for each test, so every test starts with its own home folder.
  testing::TempDir home;

 private:
  // Empty means the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> saved_;
};

// The expected names are fixed labels, not folder names: "Meus Documentos" is listed as
// "Documentos" and Pictures as "Imagens".
TEST_F(QuickAccessTest, ListsTheUserFoldersThatExistUnderTheirLabels) {
  // Desktop switched off, documents moved, music missing, the rest at their
  // default names.
  home.write(".config/user-dirs.dirs",
             "XDG_DESKTOP_DIR=\"$HOME/\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Meus Documentos\"\n");
  // The folder exists on purpose: the entry in user-dirs.dirs that points at the home itself has
  // to win over the default name.
  home.mkdir("Desktop");
  home.mkdir("Meus Documentos");
  home.mkdir("Downloads");
  home.mkdir("Videos");
  home.mkdir("Pictures");
  // A file under the default name shows that existing is not enough; the path has to be a folder.
  home.write("Music", "a file, not a folder");
  EXPECT_THAT(quickAccessEntries(home.path()),
              ElementsAre(Place{"Documentos", home.file("Meus Documentos"), "shortcut", "quick"},
                          Place{"Downloads", home.file("Downloads"), "shortcut", "quick"},
                          Place{"Vídeos", home.file("Videos"), "shortcut", "quick"},
                          Place{"Imagens", home.file("Pictures"), "shortcut", "quick"}));
  // Without a home there is nothing to list, even though XDG_CONFIG_HOME still leads to a valid
  // user-dirs.dirs.
  EXPECT_THAT(quickAccessEntries(""), IsEmpty());
}

// The machine's own table: whatever it holds, the kernel's file systems never
// show, and the root file system does unless it is a container's overlay.
TEST(HostPlacesTest, TheHostDrivesHoldNoKernelFileSystem) {
  const std::vector<MountEntry> mounts = hostMounts();
  ASSERT_FALSE(mounts.empty());
  // No count is asked for, since the list may be empty where the root is an overlay.
  for (const Place& drive : listSystemDrives()) {
    // rfind with position 0 looks only at the start of the path and returns 0 when the prefix is
    // there.
    EXPECT_NE(drive.Path.rfind("/proc", 0), 0u) << drive.Path;
    EXPECT_NE(drive.Path.rfind("/sys", 0), 0u) << drive.Path;
    EXPECT_NE(drive.Path, "/dev");
    EXPECT_EQ(drive.Type, "drive") << drive.Path;
  }
}

}  // namespace
}  // namespace tovira::platform
