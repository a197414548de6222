/*
 * Builds small directory trees on disk and checks which entries searchMedia returns from them, in
 * what order, and which folders it refuses to enter. Each test fills its own TempDir, runs one or
 * more searches and compares the names found. ElementsAre checks position as well as content, so
 * the order of the walk is part of what is tested. The files hold a single "x", because their
 * names and places are what decide the outcome.
 */
#include "browse/search.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::browse {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

std::vector<std::string> names(const std::vector<BrowseEntry>& entries) {
  std::vector<std::string> out;
  for (const BrowseEntry& e : entries) out.push_back(e.Name);
  return out;
}

TEST(SearchMediaTest, VisitsDepthFirstInByteOrderAndStopsAtTheLimit) {
  TempDir dir;
  dir.write("raiz/b/filme1.mkv", "x");
  dir.write("raiz/a/Filme2.mp4", "x");
  dir.write("raiz/B/filme3.avi", "x");
  dir.write("raiz/filme4.txt", "x");
  dir.mkdir("raiz/filmes antigos");
  const std::string root = dir.file("raiz");
  // Byte order puts the folder "B" (0x42) before "a" (0x61) and "b" (0x62), so filme3.avi comes
  // first and the folder "filmes antigos" last. The upper-case query still matches the lower-case
  // names, while filme4.txt matches by name and is left out.
  std::vector<BrowseEntry> all = searchMedia({root}, "FILME", 80, 8s);
  EXPECT_THAT(names(all), ElementsAre("filme3.avi", "Filme2.mp4", "filme1.mkv", "filmes antigos"));
  EXPECT_EQ(all[0].Path, root + "/B/filme3.avi");
  EXPECT_EQ(all[0].Type, "file");
  EXPECT_TRUE(all[0].IsMedia);
  EXPECT_EQ(all[3].Type, "dir");
  EXPECT_FALSE(all[3].IsMedia);

  EXPECT_THAT(names(searchMedia({root}, "filme", 2, 8s)), ElementsAre("filme3.avi", "Filme2.mp4"));
  // Several roots share one limit.
  EXPECT_EQ(searchMedia({root, root}, "filme", 6, 8s).size(), 6u);
  // A spent budget makes no visit at all.
  EXPECT_THAT(searchMedia({root}, "filme", 80, 0ms), IsEmpty());
}

TEST(SearchMediaTest, NeverEntersSkippedFencedOrLinkedFolders) {
  TempDir dir;
  const std::string root = dir.mkdir("raiz");
  // "proc" is also passed to the search below as a fenced path; the other five must be kept out
  // without that help.
  for (const char* skipped : {"node_modules", "AppData", "Windows", ".cache", "$Recycle.Bin", "proc"}) {
    dir.write(std::string("raiz/") + skipped + "/video.mkv", "x");
  }
  // This folder lies outside the root, so its video.mkv could turn up only if the search entered
  // through video-link.
  dir.write("fora/video.mkv", "x");
  ::symlink(dir.file("fora").c_str(), dir.file("raiz/video-link").c_str());
  ::symlink(dir.file("fora/video.mkv").c_str(), dir.file("raiz/video-arquivo.mkv").c_str());
  std::vector<BrowseEntry> found = searchMedia({root}, "video", 80, 8s, {dir.file("raiz/proc")});
  // The link to a file is reported like a file; the link to a folder is
  // neither reported as a folder nor entered.
  EXPECT_THAT(names(found), ElementsAre("video-arquivo.mkv"));

  // A root named like a skipped folder is not entered either.
  dir.write("Windows/video.mkv", "x");
  EXPECT_THAT(searchMedia({dir.file("Windows")}, "video", 80, 8s), IsEmpty());
}

TEST(SearchMediaTest, FoldersNamedLikeTheRootAreEnteredButNotReported) {
  TempDir dir;
  dir.write("Filmes/Filmes/Filmes Antigos/velho.mkv", "x");
  dir.write("Filmes/Filmes/novo filmes.mkv", "x");
  // The inner "Filmes" equals the root's name and is missing from the result, yet its two children
  // are there, so it was entered. "Filmes Antigos" only contains the query and is reported as
  // usual.
  EXPECT_THAT(names(searchMedia({dir.file("Filmes")}, "filmes", 80, 8s)),
              ElementsAre("Filmes Antigos", "novo filmes.mkv"));
}

}  // namespace
}  // namespace tovira::browse
