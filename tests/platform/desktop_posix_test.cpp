/*
 * Exercises the desktop launcher and the browser opener against real files in temporary folders.
 * The text tests fix the exact launcher format as literals; the fixture tests then call
 * desktopEntryText for their expected values, so they check which paths ensureDesktopShortcut
 * chose and what reached the disk. desktopFolder decides where the launcher goes, from
 * user-dirs.dirs or the Desktop default. PATH, HOME and XDG_CONFIG_HOME belong to the whole
 * process, so the tests that change them put the earlier values back before the next test runs.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

TEST(DesktopEntryTextTest, WritesALauncherForPathsWithApostrophesAndBlanks) {
  EXPECT_EQ(desktopEntryText("/home/o'brien/Meus Apps/tovira-server", "/home/o'brien/Meus Apps",
                             "/home/o'brien/Meus Apps/winres/icon.ico"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tovira Server\n"
            "Comment=Tovira Server\n"
            "Exec=\"/home/o'brien/Meus Apps/tovira-server\"\n"
            "Path=/home/o'brien/Meus Apps\n"
            "Icon=/home/o'brien/Meus Apps/winres/icon.ico\n"
            "Terminal=false\n");
}

// An empty icon path drops the key altogether; an "Icon=" line with no value would fail this
// comparison.
TEST(DesktopEntryTextTest, LeavesOutTheIconLineWithoutAnIcon) {
  EXPECT_EQ(desktopEntryText("/opt/tovira/tovira-server", "/opt/tovira", ""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tovira Server\n"
            "Comment=Tovira Server\n"
            "Exec=\"/opt/tovira/tovira-server\"\n"
            "Path=/opt/tovira\n"
            "Terminal=false\n");
}

// Each character that the launcher's reader would otherwise take as syntax:
// quoting inside Exec first, then the escapes of every string value.
TEST(DesktopEntryTextTest, ExecKeepsTheExecutableOneLiteralArgument) {
  struct Case {
    std::string executable;
    std::string execLine;
  };
  // Two layers of escaping add up here. A dollar sign is first quoted for Exec as \$, and the
  // value escape then doubles that backslash, giving \\$. A single backslash becomes two and then
  // four. A percent sign is doubled to %% without gaining a backslash, and the real tab in the
  // input is touched by the value escape alone, as \t. Semicolon, ampersand and pipe stay as they
  // are because the argument is inside double quotes.
  const std::vector<Case> cases = {
      {"/opt/a$HOME/x", R"(Exec="/opt/a\\$HOME/x")"},
      {"/opt/100%/x", R"(Exec="/opt/100%%/x")"},
      {"/opt/say \"hi\"/x", R"(Exec="/opt/say \\"hi\\"/x")"},
      {"/opt/`id`/x", R"(Exec="/opt/\\`id\\`/x")"},
      {R"(/opt/back\slash/x)", R"(Exec="/opt/back\\\\slash/x")"},
      {"/opt/tab\there/x", R"(Exec="/opt/tab\there/x")"},
      {"/opt/semi;colon & pipe|/x", R"(Exec="/opt/semi;colon & pipe|/x")"},
  };
  for (const Case& c : cases) {
    const std::string text = desktopEntryText(c.executable, "/opt", "");
    // The line breaks on both sides make this match a whole line, so extra text before or after
    // the value fails too.
    EXPECT_NE(text.find("\n" + c.execLine + "\n"), std::string::npos) << text;
  }
  // Other values take the value escapes only, so a line break cannot start a
  // key of its own.
  const std::string text = desktopEntryText("/x", "/opt/a\nExec=evil\\", "/opt/i\r.ico");
  // The line break in the folder becomes the two characters \n and the final backslash becomes
  // two, so "Exec=evil" stays inside the Path value.
  EXPECT_NE(text.find("\nPath=/opt/a\\nExec=evil\\\\\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=/opt/i\\r.ico\n"), std::string::npos) << text;
}

TEST(OpenBrowserTest, HandsTheURLToXdgOpenAsOneArgument) {
  testing::TempDir dir;
  // The FIFO both carries the arguments back and makes the test wait for the launched script,
  // which may still be running when openBrowser returns.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A stand-in for xdg-open that reports its arguments through the FIFO.
  const std::string fake = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + fifo + "'\n");
  // A PATH search runs only files with execute permission, so without this the fake would not be
  // picked.
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const char* oldPath = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str(), 1);

  // Opened before the launch and without blocking: a blocking open would wait for a writer that
  // does not exist yet, while the script's own open for writing waits until a reader is there.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The ampersand and the blank would split or cut the address if it passed through a shell
  // unquoted.
  openBrowser("http://127.0.0.1:8080/?a=1&b=two words");
  ::setenv("PATH", saved.c_str(), 1);

  std::string received;
  pollfd pfd{reader, POLLIN, 0};
  char buffer[256];
  // Waits up to 20 seconds for each piece. A read of 0 means the script has closed its end, EAGAIN
  // means try again, and a timeout leaves the loop with whatever has arrived.
  while (::poll(&pfd, 1, 20000) == 1) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  }
  ::close(reader);
  // The script prints a bar after each argument, so one bar at the end proves one argument; a
  // split at the blank would give "...b=two|words|".
  EXPECT_EQ(received, "http://127.0.0.1:8080/?a=1&b=two words|");
}

// Gives each test a home folder and a program folder of its own, both with characters that need
// care in a launcher: an apostrophe in the home and a blank in the program folder. No Desktop
// folder is made here, because its absence is a case that one test checks.
class DesktopShortcutTest : public ::testing::Test {
 protected:
  // Saves both variables before changing anything. XDG_CONFIG_HOME is then removed so that the
  // settings of the user running the tests cannot redirect the lookup away from home_/.config.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can unset
      // it again.
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::unsetenv("XDG_CONFIG_HOME");
    home_ = root_.mkdir("home/o'brien");
    program_ = root_.mkdir("programs/Tovira Server");
    executable_ = root_.write("programs/Tovira Server/tovira-server", "");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  // The launcher's file name is fixed; only the folder varies between tests.
  std::string shortcutIn(const std::string& desktop) const { return desktop + "/Tovira Server.desktop"; }

  testing::TempDir root_;
  std::string home_;
  std::string program_;
  std::string executable_;

 private:
  // The names point to string literals, which live as long as the program, so plain pointers are
  // enough.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(DesktopShortcutTest, CreatesAnExecutableLauncherOnTheDesktop) {
  const std::string desktop = root_.mkdir("home/o'brien/Desktop");
  // Both icons exist with different contents, so the expected text shows that the one in winres is
  // preferred.
  root_.write("programs/Tovira Server/winres/icon.ico", "winres");
  root_.write("programs/Tovira Server/icon.ico", "beside");
  // Under this mask a file created with mode 0755 ends up as 0700. The launcher must still come
  // out as 0755, so its mode has to be set apart from its creation.
  const mode_t previous = ::umask(077);

  ensureDesktopShortcut(executable_, home_);
  ::umask(previous);

  const std::string shortcut = shortcutIn(desktop);
  EXPECT_EQ(testing::readFile(shortcut), desktopEntryText(executable_, program_, program_ + "/winres/icon.ico"));
  struct stat st {};
  ASSERT_EQ(::stat(shortcut.c_str(), &st), 0);
  // The mask removes the file type and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(DesktopShortcutTest, TakesTheIconBesideTheExecutableWhenWinresHasNone) {
  const std::string desktop = root_.mkdir("home/o'brien/Desktop");
  // The winres folder exists but is empty: the choice depends on the icon file, not on the folder.
  root_.mkdir("programs/Tovira Server/winres");
  root_.write("programs/Tovira Server/icon.ico", "beside");
  ensureDesktopShortcut(executable_, home_);
  EXPECT_EQ(testing::readFile(shortcutIn(desktop)), desktopEntryText(executable_, program_, program_ + "/icon.ico"));
}

TEST_F(DesktopShortcutTest, HasNoIconWhenNeitherFileExists) {
  const std::string desktop = root_.mkdir("home/o'brien/Desktop");
  ensureDesktopShortcut(executable_, home_);
  EXPECT_EQ(testing::readFile(shortcutIn(desktop)), desktopEntryText(executable_, program_, ""));
}

TEST_F(DesktopShortcutTest, LeavesAnythingAlreadyThereUntouched) {
  const std::string desktop = root_.mkdir("home/o'brien/Desktop");
  const std::string shortcut = root_.write("home/o'brien/Desktop/Tovira Server.desktop", "meu atalho");
  ensureDesktopShortcut(executable_, home_);
  EXPECT_EQ(testing::readFile(shortcut), "meu atalho");

  // A link that leads nowhere counts as present too, and is not followed.
  ASSERT_EQ(::unlink(shortcut.c_str()), 0);
  const std::string target = root_.file("elsewhere.desktop");
  ASSERT_EQ(::symlink(target.c_str(), shortcut.c_str()), 0);
  ensureDesktopShortcut(executable_, home_);
  // Had the write gone through the link, it would have created this file.
  EXPECT_FALSE(testing::fileExists(target));
}

TEST_F(DesktopShortcutTest, CreatesNothingWithoutADesktopFolder) {
  ensureDesktopShortcut(executable_, home_);
  // A missing Desktop folder is left missing; the launcher is skipped instead of the folder being
  // made.
  EXPECT_FALSE(testing::fileExists(home_ + "/Desktop"));
  // An empty executable or home has no expectation of its own here: these calls pass as long as
  // they return.
  ensureDesktopShortcut("", home_);
  ensureDesktopShortcut(executable_, "");
}

TEST_F(DesktopShortcutTest, UsesTheRunningExecutableAndHome) {
  ::setenv("HOME", home_.c_str(), 1);
  const std::string desktop = root_.mkdir("home/o'brien/Desktop");
  // The form without arguments finds the program and the home by itself, so HOME has to point at
  // the fixture's folder before this call.
  ensureDesktopShortcut();
  const std::string self = executablePath();
  const std::string text = testing::readFile(shortcutIn(desktop));
  // The path is compared as plain text, so this holds while the test program's own path has no
  // character that Exec would escape.
  EXPECT_NE(text.find("Exec=\"" + self + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Path=" + PosixPaths::parent(self) + "\n"), std::string::npos) << text;
}

TEST_F(DesktopShortcutTest, FollowsTheUserDirsFile) {
  struct Case {
    std::string configLines;
    std::string expected;  // relative to the home folder; "-" when switched off
  };
  // The last assignment wins and loses its trailing slash, hence "Mesa 2". A relative path, a
  // commented line and $HOMEWORK, which merely starts like $HOME, fall back to Desktop. A value
  // that is the home folder itself means no desktop at all. None of these folders is created, so
  // desktopFolder names a folder without needing it to exist.
  const std::vector<Case> cases = {
      {"", "Desktop"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\n", "Área de Trabalho"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Mesa\"\nXDG_DESKTOP_DIR=\"$HOME/Mesa 2/\"\n",
       "Mesa 2"},
      {"  XDG_DESKTOP_DIR = \"$HOME/Quote\\\"d\"\n", "Quote\"d"},
      {"XDG_DESKTOP_DIR=\"relative/path\"\n", "Desktop"},
      {"#XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK\"\n", "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "-"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the answer must be read afresh at each call.
    root_.write("home/o'brien/.config/user-dirs.dirs", c.configLines);
    EXPECT_EQ(desktopFolder(home_), c.expected == "-" ? "" : home_ + "/" + c.expected) << c.configLines;
  }

  // An absolute folder, read from the folder that XDG_CONFIG_HOME names.
  const std::string config = root_.mkdir("config");
  const std::string elsewhere = root_.mkdir("elsewhere desk");
  root_.write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + elsewhere + "\"\n");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(desktopFolder(home_), elsewhere);
  ensureDesktopShortcut(executable_, home_);
  EXPECT_TRUE(testing::fileExists(shortcutIn(elsewhere)));
}

TEST_F(DesktopShortcutTest, NothingWhenTheDesktopIsSwitchedOff) {
  root_.mkdir("home/o'brien/Desktop");
  root_.write("home/o'brien/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME\"\n");
  ensureDesktopShortcut(executable_, home_);
  // The launcher must land neither in the home folder that the setting names nor in the Desktop
  // folder that exists: switched off does not fall back to the default.
  EXPECT_FALSE(testing::fileExists(shortcutIn(home_)));
  EXPECT_FALSE(testing::fileExists(shortcutIn(home_ + "/Desktop")));
}

}  // namespace
}  // namespace tovira::platform
