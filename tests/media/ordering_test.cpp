/*
 * Pins the order of a media library, from the comparison of two strings up to the sorting of a
 * whole list. Digit runs compare as numbers, and outer blanks and case are ignored. Items group by
 * type, then go by title, or for episodes by series, season, episode and file name. Pairs are
 * checked in both directions, because a sort needs a strict ordering.
 */
#include "media/ordering.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace tovira::media {
namespace {

TEST(NaturalLessTest, Order) {
  struct Case {
    std::string before;
    std::string after;
  };
  // A digit run is compared by value first and by length only on a tie: "a01" precedes "a2" since
  // 1 < 2, but follows "a1" since both are 1. Values saturate at the top of a signed 64-bit
  // integer, 9223372036854775807, so the run ending in 806 is still one below the run of twenty
  // nines.
  for (const Case& c : std::vector<Case>{
           {"Filme 2", "Filme 10"},
           {"Episódio 9", "Episódio 10"},
           {"a1", "a01"},
           {"a01", "a001"},
           {"a01", "a2"},
           {"Z", "É"},           // é is two bytes above any ASCII letter
           {"zebra", "Árvore"},  // lower-casing does not fold accents away
           {"abc", "ABCD"},      // case ignored, then the shorter first
           {"  filme", "Filme 1"},
           {"x9", "x10"},
           {"x 9", "x9"},                                         // a blank is below a digit
           {"x9", "x:"},                                          // and ':' is above one
           {"v99999999999999999999a", "v99999999999999999999b"},  // both runs saturate and compare equal
           {"v9223372036854775806", "v99999999999999999999"},
           {"", "a"},
       }) {
    EXPECT_TRUE(naturalLess(c.before, c.after)) << c.before << " < " << c.after;
    EXPECT_FALSE(naturalLess(c.after, c.before)) << c.after << " !< " << c.before;
  }
}

TEST(NaturalLessTest, EqualUnderTrimAndCaseGivesFalseBothWays) {
  // In the last pair both runs saturate to the same value and have twenty digits each, so neither
  // value nor length can separate them.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"Filme", " filme\t"}, {"ÁGUA", "água"}, {"", "   "}, {"x99999999999999999999", "x99999999999999999998"}}) {
    EXPECT_FALSE(naturalLess(a, b)) << a << " / " << b;
    EXPECT_FALSE(naturalLess(b, a)) << b << " / " << a;
  }
}

// The shared default file name keeps it from deciding between two items that differ in title or
// type.
models::MediaItem item(std::string type, std::string title, std::string filename = "f.mkv") {
  models::MediaItem out;
  out.Type = std::move(type);
  out.Title = std::move(title);
  out.Filename = std::move(filename);
  return out;
}

// Every episode gets the same title, so only series, season, number and file name can set two
// apart.
models::MediaItem episode(std::string series, std::int64_t season, std::int64_t number, std::string filename) {
  models::MediaItem out = item("series", "ignored for episodes", std::move(filename));
  out.SeriesName = std::move(series);
  out.Season = season;
  out.Episode = number;
  return out;
}

TEST(SortMediaItemsTest, PairsInLibraryOrder) {
  struct Case {
    const char* why;
    models::MediaItem before;
    models::MediaItem after;
  };
  // Many pairs have lower keys that point the other way, so a key applied too early shows up:
  // season 1 episode 9 in z.mkv must precede season 2 episode 1 in a.mkv. In the last pair both
  // series numbers saturate, so the names tie and season decides.
  const std::vector<Case> cases = {
      {"natural title order", item("movie", "Filme 2"), item("movie", "Filme 10")},
      {"shorter digit run first", item("movie", "a1"), item("movie", "a01")},
      {"bytes above ASCII", item("movie", "Zorro"), item("movie", "É o Tchan")},
      {"empty title uses the file name", item("movie", "", "B.mkv"), item("movie", "C")},
      {"movie before music", item("movie", "Zzz"), item("music", "Aaa")},
      {"music before photo", item("music", "Zzz"), item("photo", "Aaa")},
      {"photo before series", item("photo", "Zzz"), episode("Aaa", 1, 1, "a.mkv")},
      {"types compare by bytes", item("Movie", "x"), item("movie", "x")},
      {"series names ignore case and blanks, then season", episode(" the office ", 1, 9, "z.mkv"),
       episode("The Office", 2, 1, "a.mkv")},
      {"then episode", episode("Show", 1, 2, "z.mkv"), episode("show", 1, 10, "a.mkv")},
      {"then file name", episode("Show", 1, 2, "Show 1x02 parte 2.mkv"),
       episode("Show", 1, 2, "Show 1x02 parte 10.mkv")},
      {"series names in natural order", episode("Show 9", 5, 5, "a.mkv"), episode("Show 10", 1, 1, "a.mkv")},
      {"series names natural order cannot tell apart form one group", episode("S99999999999999999999", 1, 1, "b.mkv"),
       episode("s99999999999999999998", 2, 1, "a.mkv")},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(mediaItemLess(c.before, c.after)) << c.why;
    EXPECT_FALSE(mediaItemLess(c.after, c.before)) << c.why;
  }
}

TEST(SortMediaItemsTest, SortsAShuffledLibraryIntoTypeGroupsAndSeriesRuns) {
  // Listed in final order with no ties, so just one result is right whatever the shuffle. "foto
  // 3.jpg" stands in for an empty title and precedes "foto 20" as 3 < 20; the three spellings of
  // Alpha form one series.
  std::vector<models::MediaItem> expected = {
      item("movie", "Filme 2"),
      item("movie", "Filme 10"),
      item("movie", "Zorro"),
      item("movie", "Édipo"),
      item("music", "Canção 1"),
      item("music", "Canção 01"),
      item("photo", "", "foto 3.jpg"),
      item("photo", "foto 20"),
      episode("Alpha", 1, 1, "a1.mkv"),
      episode("alpha ", 1, 2, "a2.mkv"),
      episode(" ALPHA", 2, 1, "a3.mkv"),
      episode("Beta", 1, 1, "b1.mkv"),
  };
  std::vector<std::shared_ptr<const models::MediaItem>> items;
  for (const auto& i : expected) items.push_back(std::make_shared<const models::MediaItem>(i));
  // The fixed seed makes a failure repeatable, and the generator moves on between rounds, so they
  // do not replay one shuffle.
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(items.begin(), items.end(), random);
    sortMediaItems(items);
    // Stops the test before the loop below could index past the end of the expected list.
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Title and file name are joined because neither is enough alone: the movies share a file
      // name and the episodes share a title.
      EXPECT_EQ(items[i]->Title + "|" + items[i]->Filename, expected[i].Title + "|" + expected[i].Filename)
          << "position " << i;
    }
  }
}

}  // namespace
}  // namespace tovira::media
