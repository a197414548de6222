// The artwork warm-up over 20 generated videos (FFprobe and FFmpeg per image,
// one item after another, as the server runs it after a scan), next to the
// same FFmpeg commands run directly with nothing around them, two at a time
// (the most the extraction slots allow) and one at a time (the warm-up's own
// pace, so the difference to it is the probing and the bookkeeping). Every
// run starts from an empty cache folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "media/scanner.h"
#include "models/media_item.h"
#include "thumbnails/generator.h"
#include "thumbnails/warmup.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovira::thumbnails::Generator;

constexpr int kVideos = 20;
constexpr double kVideoSeconds = 12;

struct Corpus {
  std::string root;
  std::vector<std::string> videos;
  std::string ffmpeg = tovira::tools::lookBinary("ffmpeg");
  std::string ffprobe = tovira::tools::lookBinary("ffprobe");
  std::string failure;

  Corpus() {
    std::string templ = (fs::temp_directory_path() / "tovira-thumbnail-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr || ffmpeg.empty() || ffprobe.empty()) {
      failure = "no temporary folder, FFmpeg or FFprobe";
      return;
    }
    root = templ;
    // Small videos shaped like a phone recording: a moving test pattern, a
    // keyframe every 2 s, sound.
    for (int i = 0; i < kVideos; ++i) {
      const std::string path = fmt::format("{}/video-{:02}.mp4", root, i);
      auto run = tovira::tools::runTool(
          {ffmpeg,      "-hide_banner",
           "-loglevel", "error",
           "-nostdin",  "-y",
           "-f",        "lavfi",
           "-i",        fmt::format("testsrc2=size=640x360:rate=25:duration={}", kVideoSeconds),
           "-f",        "lavfi",
           "-i",        fmt::format("sine=frequency={}:duration={}", 300 + 20 * i, kVideoSeconds),
           "-c:v",      "libx264",
           "-preset",   "veryfast",
           "-g",        "50",
           "-pix_fmt",  "yuv420p",
           "-c:a",      "aac",
           "-shortest", path},
          120s);
      if (!run || run->exitCode != 0) {
        failure = "could not make " + path;
        return;
      }
      videos.push_back(path);
    }
  }
  ~Corpus() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  std::string freshCache(int run) const {
    const std::string dir = fmt::format("{}/cache-{}", root, run);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return dir;
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

std::string id(int i) { return fmt::format("{:016x}", 0xabcdef0000000000ULL + static_cast<unsigned long long>(i)); }

void BM_WarmLocalArtwork(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
  tovira::media::Scanner scanner({}, "", "127.0.0.1", 8080);
  std::vector<tovira::models::MediaItem> items;
  for (int i = 0; i < kVideos; ++i) {
    tovira::models::MediaItem item;
    item.ID = id(i);
    item.Type = i % 2 == 0 ? "movie" : "series";
    item.Filename = fs::path(c.videos[i]).filename();
    item.Title = item.Filename;
    item.FilePath = c.videos[i];
    item.PosterURL = "http://127.0.0.1:8080/thumbnails/" + item.ID + ".jpg";
    item.BackdropURL = "http://127.0.0.1:8080/thumbnails/" + item.ID + "_backdrop.jpg";
    items.push_back(std::move(item));
  }
  scanner.replaceItems(std::move(items));
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Generator generator(c.freshCache(run++), c.ffmpeg, c.ffprobe);
    state.ResumeTiming();
    tovira::thumbnails::WarmLocalArtwork(scanner, generator);
  }
  state.counters["images"] = 2 * kVideos;
}

// What the warm-up asks of FFmpeg, without the probe, the locks or the
// checks, on state.range(0) threads at once.
void BM_DirectFFmpeg(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = c.freshCache(1000 + run++);
    fs::create_directories(dir);
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kVideos; ++i) {
      for (std::string_view kind : {tovira::thumbnails::kPoster, tovira::thumbnails::kBackdrop}) {
        const auto& info = tovira::thumbnails::kindInfo(kind);
        commands.push_back({c.ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-ss",
                            tovira::thumbnails::formatSeek(tovira::thumbnails::seekPoint(kind, kVideoSeconds)), "-i",
                            c.videos[i], "-frames:v", "1", "-an", "-vf", std::string(info.videoFilter), "-q:v", "4",
                            dir + "/" + id(i) + std::string(info.fileSuffix)});
      }
    }
    state.ResumeTiming();
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i = next++; i < commands.size(); i = next++) {
        (void)tovira::tools::runTool(commands[i], 45s, tovira::platform::Output::kDiscard);
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < state.range(0); ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
  }
  state.counters["images"] = 2 * kVideos;
}

BENCHMARK(BM_WarmLocalArtwork)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DirectFFmpeg)
    ->ArgName("processes")
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
