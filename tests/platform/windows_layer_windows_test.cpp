// The Windows platform layer against Windows itself (run under Wine here):
// paths in their \\?\ form, Unicode names, reserved names, drives and user
// folders, program search and hidden children in the server's job.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/win32/text.h"
#include "platform/windows_rules.h"
#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

// Gives the extended form as UTF-8, or a marker for a refused path. The marker contains < and >,
// which Windows file names cannot, so it is never mistaken for a path.
std::string extended(const std::string& path) {
  std::wstring out;
  if (!win32::extendedPath(path, out)) return "<refused>";
  return win32::narrow(out);
}

TEST(ExtendedPathTest, FileOperationsUseTheLongFormOfTheCleanedPath) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Windows does not tidy a path that starts with \\?\, so slashes, empty elements and dots have
  // to be resolved before the prefix goes on. For example c:/Filmes//x/../y/. loses the empty
  // element, x with its "..", and the last dot, leaving c:\Filmes\y. Going above a drive's root
  // stays at the root, and a server without a share is refused.
  const std::vector<Case> cases = {
      {R"(C:\Filmes\Ação)", R"(\\?\C:\Filmes\Ação)"},
      {R"(c:/Filmes//x/../y/.)", R"(\\?\c:\Filmes\y)"},
      {R"(C:\)", R"(\\?\C:\)"},
      {R"(C:\..\..)", R"(\\?\C:\)"},
      {R"(\\nas\filmes\Série)", R"(\\?\UNC\nas\filmes\Série)"},
      {R"(//nas/filmes/)", R"(\\?\UNC\nas\filmes\)"},
      // Already long: kept as typed.
      {R"(\\?\D:\x\..\y)", R"(\\?\D:\x\..\y)"},
      // Reserved names and trailing dots stay plain names of the folder.
      {R"(C:\pasta\CON)", R"(\\?\C:\pasta\CON)"},
      {R"(C:\pasta\nul.txt)", R"(\\?\C:\pasta\nul.txt)"},
      {R"(C:\pasta\nome. )", R"(\\?\C:\pasta\nome. )"},
      // Devices are never opened as files.
      {R"(\\.\PhysicalDrive0)", "<refused>"},
      {R"(\??\C:\x)", "<refused>"},
      {R"(\\server)", "<refused>"},
      {"", "<refused>"},
  };
  for (const Case& c : cases) EXPECT_EQ(extended(c.path), c.expected) << c.path;

  // A path longer than the old 260-character limit keeps all its elements.
  std::string deep = R"(C:\)";
  // Ten elements of 15 characters and thirty of 16, with the three of C:\, make 633 characters.
  for (int i = 0; i < 40; ++i) deep += "pasta-numero-" + std::to_string(i) + "\\";
  EXPECT_EQ(extended(deep), R"(\\?\)" + WindowsPaths::clean(deep));
}

TEST(ExtendedPathTest, RelativePathsStartAtTheWorkingFolder) {
  testing::TempDir dir;
  // Declared after dir and so destroyed before it. The order matters because Windows does not
  // remove a folder that is still a process's working folder.
  testing::ScopedChdir chdir(dir.path());
  const std::string folder = extended(dir.path());
  EXPECT_EQ(extended("cache/thumbnails"), folder + R"(\cache\thumbnails)");
  // x need not exist: the dots are resolved on the text, which leaves one step up from the working
  // folder.
  EXPECT_EQ(extended("x/../.."), extended(WindowsPaths::parent(dir.path())));
}

// Uses the POSIX calls with UTF-8 names. The accents and the long dash fail to survive if any call
// on the way falls back to a narrow code page.
TEST(WindowsFilesTest, UnicodeNamesAreCreatedListedStatedAndReplaced) {
  testing::TempDir dir;
  const std::string folder = WindowsPaths::join({dir.path(), "Vídeos"});
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string file = WindowsPaths::join({folder, "Ação – Parte 2.mkv"});
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "0123456789", 10), 10);
  ASSERT_EQ(::close(fd), 0);
  // The file exists by now, so O_EXCL has to refuse it. errno is read right after, before another
  // call can change it.
  EXPECT_LT(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), 0);
  EXPECT_EQ(errno, EEXIST);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 10);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  fd = ::open(file.c_str(), O_RDONLY);
  char middle[4] = {};
  // Three bytes from offset 4 of 0123456789 are 456; the fourth byte of the zeroed buffer ends the
  // string.
  EXPECT_EQ(::pread(fd, middle, 3, 4), 3);
  EXPECT_STREQ(middle, "456");
  ::close(fd);

  DIR* listing = ::opendir(folder.c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) names.push_back(entry->d_name);
  ::closedir(listing);
  // Searches instead of comparing the whole list, which may also hold the . and .. entries.
  EXPECT_NE(std::find(names.begin(), names.end(), "Ação – Parte 2.mkv"), names.end());

  // rename replaces an existing target, as on POSIX.
  const std::string other = WindowsPaths::join({folder, "outro.tmp"});
  fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  // The target still exists with 10 bytes. The size of 1 afterwards shows that the new content
  // took its place.
  ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0) << errno << " " << ::GetLastError();
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(::unlink(file.c_str()), 0);
  EXPECT_NE(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
}

// Opened by its plain path, CON may lead to the console, and the write would succeed without
// making a file. The later stat, with a regular file of 15 bytes, tells the two apart.
TEST(WindowsFilesTest, AReservedNameIsAFileOfItsFolderNeverTheDevice) {
  testing::TempDir dir;
  const std::string con = WindowsPaths::join({dir.path(), "CON"});
  const int fd = ::open(con.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "not the console", 15), 15);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat(con.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 15);
  EXPECT_EQ(::unlink(con.c_str()), 0);
}

TEST(WindowsPlacesTest, WinesDrivesAndTheUsersFoldersAppear) {
  const std::vector<Place> drives = listSystemDrives();
  // Gives the end iterator when no drive has that root, so presence is asserted before the result
  // is dereferenced.
  auto drive = [&](const std::string& root) {
    return std::find_if(drives.begin(), drives.end(), [&](const Place& p) { return p.Path == root; });
  };
  ASSERT_NE(drive("C:\\"), drives.end());
  EXPECT_EQ(drive("C:\\")->Kind, "local");
  EXPECT_EQ(drive("C:\\")->Type, "drive");
  EXPECT_TRUE(drive("C:\\")->Name.ends_with(" (C:)")) << drive("C:\\")->Name;
  // Wine maps Z: to the Unix root by default; only its presence is checked.
  EXPECT_NE(drive("Z:\\"), drives.end());

  const std::vector<Place> quick = quickAccessEntries();
  ASSERT_FALSE(quick.empty());
  EXPECT_EQ(quick.front().Type, "shortcut");
  EXPECT_EQ(quick.front().Kind, "quick");
  const std::string home = homeDir();
  ASSERT_FALSE(home.empty());
  for (const Place& place : quick) EXPECT_TRUE(WindowsPaths::isAbsolute(place.Path)) << place.Path;

  const std::vector<Place> root = computerRootEntries();
  // The computer's root starts with the quick access entries, and at least C: and Z: come on top
  // of them.
  ASSERT_GE(root.size(), quick.size() + 2);
  EXPECT_EQ(root.front(), quick.front());
}

TEST(WindowsProgramsTest, TheSearchAddsExecutableExtensionsAndSkipsTheWorkingFolder) {
  const std::string cmd = findOnPath("cmd");
  // 8 is the length of \cmd.exe. The size is tested first so that the pointer cannot land before
  // the start of the text, and case is ignored as in Windows file names.
  EXPECT_TRUE(cmd.size() > 8 && _stricmp(cmd.c_str() + cmd.size() - 8, "\\cmd.exe") == 0) << cmd;
  EXPECT_EQ(findOnPath("cmd.exe"), cmd);
  EXPECT_EQ(findOnPath("no-such-tool-here"), "");

  // A program only in the working folder does not count.
  testing::TempDir dir;
  testing::ScopedChdir chdir(dir.path());
  // An empty file is enough, since the search goes by name. The Windows command prompt would look
  // in the working folder first; findOnPath must not.
  const int fd = ::open("ffmpeg.exe", O_WRONLY | O_CREAT, 0755);
  ::close(fd);
  EXPECT_EQ(findOnPath("ffmpeg"), "");
}

// Windows passes a child one single string, so the arguments are quoted here and split again by
// the system's own parser.
TEST(WindowsProgramsTest, TheCommandLineReachesTheChildAsTheArgumentList) {
  // Each argument is a hard case for quoting: an empty one needs quotes to exist at all, a
  // backslash before the closing quote has to be doubled, and inner quotes need escaping. The
  // first stays plain because CommandLineToArgvW reads the program name by other rules.
  const std::vector<std::string> argv = {"prog", "a b", "", R"(C:\x y\)", R"(say "hi")", R"(a\\"b)", "Ação"};
  int count = 0;
  LPWSTR* parsed = ::CommandLineToArgvW(win32::widen(windowsCommandLine(argv)).c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // The loop below indexes argv by count, so a wrong count has to stop the test here.
  ASSERT_EQ(count, static_cast<int>(argv.size()));
  for (int i = 0; i < count; ++i) EXPECT_EQ(win32::narrow(parsed[i]), argv[i]) << i;
  ::LocalFree(parsed);
}

// Built from the test program's own location, so it does not depend on the working folder.
std::string standinPath() {
  return WindowsPaths::join({WindowsPaths::parent(executablePath()), "..", TOVIRA_STANDIN_TOOL});
}

TEST(WindowsProgramsTest, AChildIsHiddenGetsItsArgumentsAndIsKilledOnRequest) {
  auto started = ChildProcess::start({{standinPath(), "60", "Ação – Parte 2.mkv"}, Output::kPipe, Output::kDiscard});
  ASSERT_TRUE(started) << started.error().message;
  ChildProcess child = std::move(started).value();
  std::string out;
  char buffer[512];
  // Output may arrive in pieces of any size, so it is gathered until the first frame line shows
  // up. If the child ends early, read returns 0 and the assertion ends the loop. The texts checked
  // below have to be printed before that line.
  while (out.find("frame 0") == std::string::npos) {
    const ssize_t n = ::read(child.stdoutFd(), buffer, sizeof buffer);
    ASSERT_GT(n, 0) << out;
    out.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_NE(out.find("console=no"), std::string::npos) << out;
  // The program itself is arg[0], so the file name is the third entry of the list.
  EXPECT_NE(out.find("arg[2]=Ação – Parte 2.mkv"), std::string::npos) << out;

  // (That the job ends the child with the server is shown by the
  // integration test, which kills the server.)
  HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid()));
  // The handle is taken while the child still runs. It keeps the process object alive, so the end
  // can be observed after the kill.
  ASSERT_NE(process, nullptr);

  child.kill();
  // kill only asks for the end; this waits up to ten seconds for it to happen.
  EXPECT_EQ(::WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  ::CloseHandle(process);
  EXPECT_EQ(child.wait(), 137);
}

TEST(WindowsProgramsTest, RunProcessCapturesOutputAndKillsAtTheDeadline) {
  auto done = runProcess({{standinPath(), "0.3"}, Output::kCapture, Output::kDiscard});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->exitCode, 0);
  EXPECT_NE(done->out.find("frame 2"), std::string::npos) << done->out;

  // The deadline is a point in time, not a duration, and lies half a second ahead.
  auto killed = runProcess({{standinPath(), "60"}, Output::kCapture, Output::kDiscard},
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  // Running out of time is not an error of the call: the result is still there, with timedOut set
  // and the same exit code as a killed child.
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->timedOut);
  EXPECT_EQ(killed->exitCode, 137);
}

}  // namespace
}  // namespace tovira::platform
