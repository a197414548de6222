/*
 * Checks how the item after a given one is found in the library and how a stream URL is traced
 * back to a media ID. Both functions are called directly with plain values: a small sorted library
 * for the first, a table of URLs against one base address for the second.
 */
#include "api/cast_queue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/ordering.h"

namespace tovira::api {
namespace {

// Series, season and episode can be left out for films, music and photos. The file name is what
// follows the last slash of the path.
std::shared_ptr<const models::MediaItem> item(std::string id, std::string type, std::string path,
                                              std::string series = "", int season = 0, int episode = 0) {
  auto m = std::make_shared<models::MediaItem>();
  m->ID = std::move(id);
  m->Type = std::move(type);
  m->FilePath = std::move(path);
  m->Filename = m->FilePath.substr(m->FilePath.rfind('/') + 1);
  m->Title = m->Filename;
  m->SeriesName = std::move(series);
  m->Season = season;
  m->Episode = episode;
  return m;
}

// A library in library order, as the scanner keeps it.
media::ItemList library() {
  media::ItemList items = {
      item("m1", "movie", "/m/Filmes/A.mp4"),
      item("s1", "series", "/m/Series/Dark S01E01.mkv", "Dark", 1, 1),
      item("s2", "series", "/m/Series/Dark S01E02.mkv", "dark ", 1, 2),
      item("s3", "series", "/m/Series/Dark S02E01.mkv", "Dark", 2, 1),
      item("o1", "series", "/m/Series/Ozark S01E01.mkv", "Ozark", 1, 1),
      item("a1", "music", "/m/Musica/Album A/01.mp3"),
      item("b1", "music", "/m/Musica/Album B/01.mp3"),
      item("a2", "music", "/m/Musica/Album A/02.mp3"),
      item("p1", "photo", "/m/Fotos/1.jpg"),
  };
  media::sortMediaItems(items);
  return items;
}

TEST(NextInLibraryTest, FollowsTheSeriesAndTheFolder) {
  const media::ItemList items = library();
  auto byID = [&](const std::string& id) {
    for (const auto& i : items) {
      if (i->ID == id) return i;
    }
    return std::shared_ptr<const models::MediaItem>();
  };
  struct Case {
    const char* from;
    const char* next;  // "" for none
  };
  // Here s2 leads into the next season, s3 ends its series although Ozark is in the library, and
  // a2 does not run on into Album B. The lone film and photo have no successor.
  for (const Case& c : {Case{"s1", "s2"}, Case{"s2", "s3"}, Case{"s3", ""}, Case{"o1", ""}, Case{"a1", "a2"},
                        Case{"a2", ""}, Case{"b1", ""}, Case{"m1", ""}, Case{"p1", ""}}) {
    auto next = nextInLibrary(items, *byID(c.from));
    EXPECT_EQ(next ? next->ID : "", c.next) << "after " << c.from;
  }
}

TEST(MediaIDInStreamURLTest, ReadsOnlyThisServersStreamURLs) {
  const std::string base = "http://10.0.0.5:8080";
  struct Case {
    const char* url;
    const char* id;
  };
  // The port 80800 begins with the base's own text, so comparing prefixes alone would let it
  // through. Upper-case or short IDs give nothing, while an extension or query after the ID is
  // dropped.
  for (const Case& c : {
           Case{"http://10.0.0.5:8080/stream/0123456789abcdef", "0123456789abcdef"},
           Case{"http://10.0.0.5:8080/stream/transcode/0123456789abcdef?start=10", "0123456789abcdef"},
           Case{"http://10.0.0.5:8080/stream/0123456789abcdef.mp4", "0123456789abcdef"},
           Case{"http://10.0.0.5:80800/stream/0123456789abcdef", ""},
           Case{"http://10.0.0.6:8080/stream/0123456789abcdef", ""},
           Case{"http://10.0.0.5:8080/thumbnails/0123456789abcdef", ""},
           Case{"http://10.0.0.5:8080/stream/0123456789ABCDEF", ""},
           Case{"http://10.0.0.5:8080/stream/0123", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(mediaIDInStreamURL(c.url, base), c.id) << c.url;
  }
}

}  // namespace
}  // namespace tovira::api
