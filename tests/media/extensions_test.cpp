/*
 * Pins which extensions count as video, photo, music or subtitles, and how strictly each lookup
 * matches. File names are matched whatever their case, while the lookups that take a bare
 * extension want it in lower case with its dot.
 */
#include "media/extensions.h"

#include <string>

#include <gtest/gtest.h>

namespace tovira::media {
namespace {

TEST(MediaExtensionsTest, MediaNamesByExtensionIgnoringCase) {
  for (const char* name : {"a.mp4", "a.MKV", "b.avi",  "c.mov", "d.wmv", "e.flv", "f.webm", "g.m4v",
                           "h.ts",  "i.jpg", "j.JPEG", "k.png", "l.gif", "m.bmp", "n.webp", "o.tiff",
                           "p.mp3", "q.wav", "r.flac", "s.aac", "t.ogg", "u.wma", "v.M4A",  "x.y.mkv"}) {
    EXPECT_TRUE(isMediaFilename(name)) << name;
  }
  // Only a final, dotted extension counts: "a.mkv.part" ends in .part, and in ".mkv.d/x" the dots
  // belong to the folder.
  for (const char* name : {"a.txt", "mkv", "a.mkv.part", "a.tif", ".mkv.d/x", "a.srt", ""}) {
    EXPECT_FALSE(isMediaFilename(name)) << name;
  }
}

TEST(MediaExtensionsTest, EachExtensionHasOneKind) {
  struct Case {
    const char* extension;
    MediaKind kind;
  };
  const Case cases[] = {
      {".mkv", MediaKind::kVideo},  {".ts", MediaKind::kVideo},  {".tiff", MediaKind::kPhoto},
      {".jpeg", MediaKind::kPhoto}, {".m4a", MediaKind::kMusic}, {".wma", MediaKind::kMusic},
      {".MKV", MediaKind::kNone},   {".srt", MediaKind::kNone},  {"", MediaKind::kNone},
      {"mkv", MediaKind::kNone},    {".tif", MediaKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaKindOf(c.extension), c.kind) << c.extension;
  // The names accepted in the first test hold 23 distinct extensions, .mkv twice, so an extension
  // added to a list fails here until the tests learn it.
  const std::size_t total = videoExtensions().size() + photoExtensions().size() + musicExtensions().size();
  EXPECT_EQ(total, 23u);
}

TEST(MediaExtensionsTest, SubtitleExtensions) {
  for (const char* extension : {".srt", ".vtt", ".ass", ".ssa"})
    EXPECT_TRUE(isSubtitleExtension(extension)) << extension;
  for (const char* extension : {".SRT", ".sub", "srt", "", ".txt"})
    EXPECT_FALSE(isSubtitleExtension(extension)) << extension;
}

}  // namespace
}  // namespace tovira::media
