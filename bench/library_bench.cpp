// The library list as the media endpoint produces it: GetAll (snapshot and
// library order) followed by the JSON encoding of every item.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/json_writer.h"
#include "media/scanner.h"
#include "models/media_item_json.h"

namespace {

using tovira::media::ItemList;
using tovira::media::Scanner;
using tovira::models::MediaItem;

// Number of items loaded by library() and also the multiplier in SetItemsProcessed. The
// items-per-second figures are right only while both use this one constant.
constexpr int kItems = 50000;

// Items shaped like a real library: mostly movies and episodes with
// metadata, tracks and subtitles, some music and photos.
std::vector<MediaItem> syntheticLibrary(int count) {
  std::vector<MediaItem> items;
  items.reserve(count);
  const auto created =
      std::chrono::system_clock::time_point(std::chrono::seconds(1710546067)) + std::chrono::nanoseconds(551385200);
  for (int i = 0; i < count; ++i) {
    MediaItem item;
    // The product wraps modulo 2^64. Because the multiplier is odd, different i give different
    // IDs, spread out rather than ascending. Starting from i + 1 keeps the first ID from being
    // sixteen zeros.
    item.ID = fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<unsigned long long>(i + 1));
    // The last decimal digit of i picks the type: 0-3 movie, 4-7 series, 8 music, 9 photo. With
    // 50,000 items that makes 20,000 movies, 20,000 episodes, 5,000 songs and 5,000 photos.
    const int kind = i % 10;
    item.Type = kind < 4 ? "movie" : kind < 8 ? "series" : kind < 9 ? "music" : "photo";
    item.Filename = fmt::format("Título Número {} (2019) 1080p.mkv", i);
    item.FilePath = "/srv/media/Filmes/" + item.Filename;
    item.Title = fmt::format("Título Número {}", i);
    item.Year = 2019;
    // Mixes multi-byte letters with <, > and &, so the encoder is timed on more than plain ASCII.
    item.Overview =
        "Uma história de coragem e amizade em que <heróis> improváveis enfrentam o desconhecido & descobrem que "
        "o verdadeiro tesouro é a jornada.";
    item.PosterURL = fmt::format("http://192.168.0.10:8080/thumbnails/{}.jpg", item.ID);
    item.BackdropURL = fmt::format("http://192.168.0.10:8080/thumbnails/{}_backdrop.jpg", item.ID);
    item.PosterFromFile = true;
    item.Rating = 7.3;
    item.Genres = {"Drama", "Aventura"};
    item.Actors = {"Fulano de Tal", "Beltrana Souza", "Ciclano Lima"};
    item.Director = "Diretora Exemplo";
    item.Duration = 5400 + i % 600;
    item.DurationStr = "1:30:00";
    item.Resolution = "1080p";
    item.VideoCodec = "h264";
    item.FileSize = 1500000000LL + i;
    item.FileSizeStr = "1.4 GB";
    item.MimeType = "video/x-matroska";
    // One second apart, so creation times are distinct and rise with i, each keeping the same
    // fraction of a second.
    item.CreatedAt = created + std::chrono::seconds(i);
    item.StreamURL = fmt::format("http://192.168.0.10:8080/stream/{}", item.ID);
    if (item.Type == "series") {
      // For i = 104 the digit 4 makes a series: show 104 % 97 = 7, season 1 + 4 = 5, episode 1 + 4
      // = 5.
      item.SeriesName = fmt::format("Série {}", i % 97);
      item.Season = 1 + i % 5;
      item.Episode = 1 + i % 20;
    }
    item.AudioTracks = {{item.ID + "_a_0", 0, "Inglês - 5.1 - AC3", "eng", "ac3", 6},
                        {item.ID + "_a_1", 1, "Português", "por", "aac", 2}};
    item.Subtitles = {
        {item.ID + "_sub_1", -1, "Português (Brasil)", "pt-BR",
         fmt::format("http://192.168.0.10:8080/stream/subtitles/{}?file=2f737276", item.ID), "srt", false},
        {item.ID + "_sub_emb_0", 0, "Inglês [Embutida]", "eng",
         fmt::format("http://192.168.0.10:8080/stream/subtitles/embedded/{}?index=0", item.ID), "vtt", true}};
    items.push_back(std::move(item));
  }
  return items;
}

// Builds the scanner on the first call and hands the same one to each benchmark. They call it
// before their timed loop, so generating the items is not measured. The pointer is never deleted,
// so no destructor runs for it at exit.
Scanner& library() {
  static Scanner* scanner = [] {
    auto* s = new Scanner({"/srv/media"}, "", "192.168.0.10", 8080);
    s->replaceItems(syntheticLibrary(kItems));
    return s;
  }();
  return *scanner;
}

// Starts from an empty string on each call, so growing the output buffer is part of the measured
// cost.
std::string encode(const ItemList& items) {
  std::string out;
  tovira::json::Writer w(out);
  tovira::models::appendJson(w, items);
  return out;
}

void BM_GetAllAndEncode(benchmark::State& state) {
  Scanner& scanner = library();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // The list and the string both live inside the loop body, so releasing them is timed as well.
    ItemList items = scanner.GetAll();
    std::string json = encode(items);
    bytes += static_cast<std::int64_t>(json.size());
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_GetAllAndEncode)->Unit(benchmark::kMillisecond);

void BM_GetAll(benchmark::State& state) {
  Scanner& scanner = library();
  for (auto _ : state) {
    ItemList items = scanner.GetAll();
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_GetAll)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  // One snapshot taken before the loop serves all iterations, which leaves GetAll out of this
  // figure.
  const ItemList items = library().GetAll();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::string json = encode(items);
    bytes += static_cast<std::int64_t>(json.size());
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
