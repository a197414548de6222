/*
 * Exercises how a path typed by a user becomes a library folder: outer blanks go, separators are
 * unified and a file gives way to its parent. The first test runs Windows rules over a map that
 * stands for the disk, through a stat callback; the second uses the default rules and real files
 * in a temporary folder. Both compare whole error messages, so rewording one breaks them.
 */
#include "library/folders.h"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tovira::library {
namespace {

using platform::WindowsPaths;
using testing::TempDir;

TEST(ResolveLibraryFolderTest, WindowsFormsOfDrivesSlashesAndFiles) {
  // True marks a folder and false a file; a path not listed fails to stat. Keys match exactly, so
  // spelling and the final backslash count.
  const std::map<std::string, bool> files = {{R"(D:\)", true},
                                             {R"(C:\Filmes\Acao\)", true},
                                             {R"(C:\Filmes\Acao)", true},
                                             {R"(C:\Filmes\Acao\filme.mkv)", false},
                                             {R"(C:\solto.mkv)", false}};
  platform::StatFolderFn stat = [&files](const std::string& path) -> Result<bool> {
    auto it = files.find(path);
    if (it == files.end()) return makeError("CreateFile {}: The system cannot find the file specified.", path);
    return it->second;
  };
  struct Case {
    std::string input;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"D:", R"(D:\)"},
      {" C:/Filmes/Acao/ ", R"(C:\Filmes\Acao)"},
      {R"(C:\Filmes\Acao\filme.mkv)", R"(C:\Filmes\Acao)"},
  };
  for (const Case& c : cases) {
    Result<std::string> folder = resolveLibraryFolder<WindowsPaths>(c.input, stat);
    ASSERT_TRUE(folder.ok()) << c.input;
    EXPECT_EQ(*folder, c.folder) << c.input;
  }
  // The expected message shows E:\nada, so slashes are converted before stat is called.
  Result<std::string> missing = resolveLibraryFolder<WindowsPaths>("E:/nada", stat);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            R"(pasta inacessível: CreateFile E:\nada: The system cannot find the file specified.)");
  // The parent of C:\solto.mkv is C:\, which this made-up disk lacks.
  Result<std::string> orphan = resolveLibraryFolder<WindowsPaths>(R"(C:\solto.mkv)", stat);
  ASSERT_FALSE(orphan.ok());
  // A parent that fails to stat yields this message, without the stat error text.
  EXPECT_EQ(orphan.error().message, "o caminho não é uma pasta");
}

TEST(ResolveLibraryFolderTest, HostFormsArePosixPaths) {
  TempDir dir;
  dir.write("Filmes/Acao/filme.mkv", "x");
  EXPECT_EQ(*resolveLibraryFolder(" " + dir.file("Filmes/Acao/") + "\t"), dir.file("Filmes/Acao"));
  EXPECT_EQ(*resolveLibraryFolder(dir.file("Filmes/./Acao/filme.mkv")), dir.file("Filmes/Acao"));
  ::symlink(dir.file("Filmes").c_str(), dir.file("atalho").c_str());
  // A link to a folder keeps its own path and is not replaced by its target.
  EXPECT_EQ(*resolveLibraryFolder(dir.file("atalho")), dir.file("atalho"));
  Result<std::string> missing = resolveLibraryFolder(dir.file("nada"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "pasta inacessível: stat " + dir.file("nada") + ": no such file or directory");
}

}  // namespace
}  // namespace tovira::library
