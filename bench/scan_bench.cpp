// The folder scan of a generated library of 100,000 media files (no TMDB
// key, no probing), side by side with find walking the same tree with a
// status call per entry; then the resident memory of the real server with
// that library loaded.
//
//   scan_bench [TREE] [SERVER]
// TREE defaults to $TMPDIR/tovira-scan-bench (generated once, reused);
// SERVER defaults to the tovira-server of the same build.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "media/scan.h"
#include "media/scanner.h"
#include "metadata/movie_metadata.h"
#include "platform/paths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tovira::platform::PosixPaths;

constexpr int kRuns = 3;

void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void makeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// 40,000 songs, 30,000 photos, 20,000 episodes and 10,000 movies, with
// subtitles beside some movies and in Subs folders of some seasons (every
// file of a Subs folder belongs to every episode of the season).
struct TreeCounts {
  int media = 0;
  int subtitles = 0;
};

TreeCounts generateTree(const std::string& root) {
  TreeCounts counts;
  for (int artist = 0; artist < 400; ++artist) {
    for (int album = 0; album < 5; ++album) {
      const std::string folder = fmt::format("{}/Musicas/Artista {:03}/Album {}", root, artist, album);
      makeDirs(folder);
      for (int track = 0; track < 20; ++track, ++counts.media) {
        touch(fmt::format("{}/Artista {:03} - Faixa {:02} do Album {}.mp3", folder, artist, track, album));
      }
    }
  }
  for (int trip = 0; trip < 300; ++trip) {
    const std::string folder = fmt::format("{}/Fotos/Viagem {:03}", root, trip);
    makeDirs(folder);
    for (int photo = 0; photo < 100; ++photo, ++counts.media) {
      touch(fmt::format("{}/IMG_2023_{:03}_{:04}.jpg", folder, trip, photo));
    }
  }
  for (int show = 0; show < 100; ++show) {
    for (int season = 1; season <= 5; ++season) {
      const std::string folder = fmt::format("{}/Series/Serie {:03}/Temporada {}", root, show, season);
      makeDirs(folder);
      const bool subs = show < 10;
      if (subs) makeDirs(folder + "/Subs");
      for (int episode = 1; episode <= 40; ++episode, ++counts.media) {
        const std::string name = fmt::format("Serie.{:03}.S{:02}E{:02}.720p.WEB-DL", show, season, episode);
        touch(fmt::format("{}/{}.mkv", folder, name));
        if (subs) {
          touch(fmt::format("{}/Subs/{}.pt-BR.srt", folder, name));
          ++counts.subtitles;
        }
      }
    }
  }
  for (int shelf = 0; shelf < 100; ++shelf) {
    const std::string folder = fmt::format("{}/Filmes/Estante {:03}", root, shelf);
    makeDirs(folder);
    for (int movie = 0; movie < 100; ++movie, ++counts.media) {
      const std::string name = fmt::format("Filme.Numero.{:03}.{:02}.{}.1080p.BluRay.x264", shelf, movie, 1950 + movie);
      touch(fmt::format("{}/{}.mp4", folder, name));
      if (shelf < 20) {
        // Named after its movie only: a language code would make it every
        // movie's subtitle in this folder.
        touch(fmt::format("{}/{}.srt", folder, name));
        ++counts.subtitles;
      }
    }
  }
  touch(root + "/.complete");
  return counts;
}

// Starts a program with stdout (and stderr) sent to `output`; returns its id.
pid_t spawn(const std::vector<std::string>& args, const std::string& output, const std::string& workDir = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Wall time and processor time (user + system) of one run. The processor
// time is the fairer figure on a machine that other work keeps busy.
struct Timing {
  double wall = 1e9;
  double cpu = 1e9;
  void keepBest(const Timing& t) {
    wall = std::min(wall, t.wall);
    cpu = std::min(cpu, t.cpu);
  }
};

double threadCPU() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Timing timeFind(const std::string& root) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn({"/usr/bin/find", root, "-printf", "%s %T@\\n"}, "/dev/null");
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) < 0) return {};
  return {seconds(Clock::now() - start), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "VmRSS:  123456 kB" of a process, in MiB.
double residentMiB(pid_t pid) {
  std::istringstream status(readText(fmt::format("/proc/{}/status", pid)));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return -1;
}

// Starts the server on the tree in a scratch folder, waits for its banner and
// reads its resident memory.
void measureServer(const std::string& server, const std::string& tree) {
  if (::access(server.c_str(), X_OK) != 0) {
    fmt::print("server: {} not found, resident memory not measured\n", server);
    return;
  }
  char scratchTemplate[] = "/tmp/tovira-scan-bench-server-XXXXXX";
  const std::string work = ::mkdtemp(scratchTemplate);
  std::ofstream(work + "/config.json") << fmt::format(
      "{{\"server_port\": 18931, \"media_folders\": [\"{}\"], \"tmdb_api_key\": \"\"}}\n", tree);
  // No browser: the desktop launcher finds a do-nothing xdg-open first.
  makeDirs(work + "/bin");
  std::ofstream(work + "/bin/xdg-open") << "#!/bin/sh\nexit 0\n";
  ::chmod((work + "/bin/xdg-open").c_str(), 0755);
  const std::string path = work + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);

  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn({server}, work + "/stdout.txt", work);
  if (pid < 0) return;
  bool ready = false;
  for (int i = 0; i < 6000 && !ready; ++i) {
    ready = readText(work + "/stdout.txt").find("Server Running & Ready!") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double startup = seconds(Clock::now() - start);
  // Let the allocator settle after the swap freed the walk's scratch memory.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (ready) {
    fmt::print("server: ready after {:.2f} s with the library loaded; resident memory {:.1f} MiB\n", startup,
               residentMiB(pid));
  } else {
    fmt::print("server: not ready after {:.0f} s; see {}/stdout.txt\n", startup, work);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string tree = argc > 1 ? argv[1] : std::string(tmp && *tmp ? tmp : "/tmp") + "/tovira-scan-bench";
  const std::string server =
      argc > 2 ? argv[2]
               : PosixPaths::join({PosixPaths::parent(PosixPaths::parent(tovira::platform::executablePath())), "src",
                                   "app", "tovira-server"});

  if (::access((tree + "/.complete").c_str(), F_OK) != 0) {
    const Clock::time_point start = Clock::now();
    const TreeCounts counts = generateTree(tree);
    fmt::print("generated {} media files and {} subtitle files in {} ({:.1f} s)\n", counts.media, counts.subtitles,
               tree, seconds(Clock::now() - start));
  }

  // Warm the file-system caches for both contenders.
  timeFind(tree);
  Timing find;
  for (int i = 0; i < kRuns; ++i) find.keepBest(timeFind(tree));

  auto scanner = tovira::media::NewScanner({tree}, "", "192.168.0.10", 8080);
  const tovira::metadata::MetadataFetcher metadata;
  Timing scan;
  for (int i = 0; i < kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCPU();
    (void)tovira::media::Scan(*scanner, metadata, {.completeInBackground = false});
    scan.keepBest({seconds(Clock::now() - start), threadCPU() - cpuStart});
  }

  fmt::print("items: {}   (best of {} runs; processor time is user + system)\n", scanner->Count(), kRuns);
  fmt::print("              wall      processor\n");
  fmt::print("find + stat:  {:.3f} s   {:.3f} s\n", find.wall, find.cpu);
  fmt::print("Scan:         {:.3f} s   {:.3f} s\n", scan.wall, scan.cpu);
  fmt::print("ratio:        {:.2f}x     {:.2f}x   (aim: at most 2x find)\n", scan.wall / find.wall,
             scan.cpu / find.cpu);

  // The store's share of a scan (ordering and indexing the new table, freeing
  // the previous one), measured on a copy of the same items.
  Timing swap;
  for (int i = 0; i < kRuns; ++i) {
    std::vector<tovira::models::MediaItem> copy;
    for (const auto& item : scanner->GetAll()) copy.push_back(*item);
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCPU();
    scanner->replaceItems(std::move(copy));
    swap.keepBest({seconds(Clock::now() - start), threadCPU() - cpuStart});
  }
  fmt::print("of which the store's replaceItems: {:.3f} s   {:.3f} s\n", swap.wall, swap.cpu);
  measureServer(server, tree);
  return 0;
}
