#include "streaming/streamer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "http/content.h"
#include "http/copy_to_client.h"
#include "http/reply.h"
#include "media/library_fence.h"
#include "platform/child_process.h"
#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "streaming/captions.h"
#include "streaming/query_numbers.h"
#include "streaming/quote.h"
#include "streaming/subtitles.h"
#include "tools/file_input.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::streaming {

namespace {

constexpr std::string_view kAllowHeaders = "Range, Origin, Content-Type, Accept";
constexpr std::string_view kMediaNotFound = "Arquivo de mídia não encontrado";

void setDirectStreamHeaders(http::Headers& h, const std::string& mimeType) {
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Type", mimeType);
  h.set("Access-Control-Allow-Origin", "*");
  h.set("Access-Control-Allow-Headers", kAllowHeaders);
  h.set("Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
  h.set("Connection", "keep-alive");
  h.set("Cache-Control", "public, max-age=3600");
  h.set("transferMode.dlna.org", "Streaming");
  h.set("contentFeatures.dlna.org", "DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
  h.set("realTimeInfo.dlna.org", "DLNA.ORG_TLAG=*");
}

void setTranscodeHeaders(http::Headers& h) {
  h.set("Content-Type", "video/mp4");
  h.set("Access-Control-Allow-Origin", "*");
  h.set("Access-Control-Allow-Headers", kAllowHeaders);
  h.set("Access-Control-Expose-Headers", "Content-Length, X-Content-Duration");
  h.set("Cache-Control", "no-cache");
}

std::vector<std::string> withProgram(std::string program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(std::move(program));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A HEAD request gets the status and headers of the GET. Its FFmpeg only
// had to show that it starts: nobody reads the body, and letting it run
// would hold the connection for the whole length of the item.
bool answeredHead(platform::ChildProcess& child, http::ResponseWriter& w, const http::Request& r) {
  if (r.method != "HEAD") return false;
  child.kill();
  child.wait();
  w.writeHeader(200);
  return true;
}

// Sends what the child writes until it ends, the client leaves or stalls, or
// the stop comes; a child still running then is killed, so nobody waits on a
// full pipe. Always reaps it.
void sendChildOutput(platform::ChildProcess& child, http::ResponseWriter& w, const http::Request& r,
                     const http::CopyOptions& options) {
  const http::CopyEnd end = http::copyToClient(child.stdoutFd(), w, r, options);
  if (end != http::CopyEnd::kSourceEnded) child.kill();
  child.wait();
}

// What FFmpeg reads for an item (see LibraryFence::toolInput).
std::optional<std::string> toolInput(const media::Scanner& scanner, const std::string& filePath) {
  return media::LibraryFence(scanner.Folders()).toolInput(filePath);
}

}  // namespace

FFmpegLocator defaultFFmpegLocator() {
  return [] { return tools::lookBinary("ffmpeg"); };
}

Streamer::Streamer(media::Scanner& scanner, FFmpegLocator locateFFmpeg, const TranscodeLimits& limits)
    : scanner_(scanner),
      locateFFmpeg_(locateFFmpeg ? std::move(locateFFmpeg) : defaultFFmpegLocator()),
      transcodes_(limits) {}

std::string Streamer::ffmpegProgram() const {
  std::string path = locateFFmpeg_();
  return path.empty() ? std::string("ffmpeg") : path;
}

void Streamer::ServeStream(http::ResponseWriter& w, const http::Request& r, const std::string& id) {
  const media::ItemPtr item = scanner_.GetByID(id);
  if (!item) {
    http::writeError(w, std::string(kMediaNotFound), 404);
    return;
  }
  // O_NONBLOCK only keeps a FIFO from blocking the open; it changes nothing
  // for a regular file, and anything else is refused below.
  const platform::UniqueFd file(::open(item->FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    const int err = errno;
    http::writeError(w, "Erro ao abrir arquivo: " + platform::errorText(err, platform::ErrorCase::kAsWritten), 500);
    return;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    http::writeError(w, "Erro ao obter informações do arquivo", 500);
    return;
  }
  // The file that was opened is judged, wherever its path leads now.
  if (!media::LibraryFence(scanner_.Folders()).holdsOpenFile(file.get(), item->FilePath)) {
    http::writeError(w, std::string(kMediaNotFound), 404);
    return;
  }
  setDirectStreamHeaders(w.header(), item->MimeType);
  const timefmt::TimePoint modtime{std::chrono::seconds(st.st_mtim.tv_sec)};
  http::serveContent(w, r, platform::HostPaths::base(item->FilePath), modtime,
                     http::ContentFile{file.get(), static_cast<std::int64_t>(st.st_size)});
}

void Streamer::ServeTranscodeStream(http::ResponseWriter& w, http::Request& r, const std::string& id) {
  media::ItemPtr item = scanner_.GetByID(id);
  if (!item) {
    http::writeError(w, std::string(kMediaNotFound), 404);
    return;
  }
  const std::optional<std::string> input = toolInput(scanner_, item->FilePath);
  if (!input) {
    http::writeError(w, std::string(kMediaNotFound), 404);
    return;
  }
  std::string videoFilter;
  if (const std::string subtitleID = r.query.get("subtitle"); !subtitleID.empty()) {
    const models::SubtitleTrack* track = findSubtitle(*item, subtitleID);
    const std::optional<SubtitleSource> source =
        track ? subtitleSource(*item, *track, scanner_.Folders()) : std::nullopt;
    if (!source) {
      http::writeError(w, "Legenda não encontrada para esta mídia", 404);
      return;
    }
    videoFilter = burnSubtitleFilter(*source, transcodeStartText(r.query.get("start")));
  }
  // A HEAD only shows that FFmpeg starts and holds nothing: it takes no place.
  const bool head = r.method == "HEAD";
  const std::optional<TranscodeSlots::Lease> lease =
      head ? std::nullopt : transcodes_.Acquire(clientAddress(r.remoteAddr));
  if (!head && !lease) {
    w.header().set("Retry-After", std::to_string(kBusyRetryAfter.count()));
    http::writeError(w, "Servidor ocupado, tente novamente", 503);
    return;
  }
  item = scanner_.EnsureDuration(item);
  if (item->Duration > 0) w.header().set("X-Content-Duration", std::to_string(item->Duration));

  const std::vector<std::string> args =
      transcodeArgs(*input, item->VideoCodec, r.query.get("start"), r.query.get("audio"), videoFilter);
  const std::string program = ffmpegProgram();
  log::console("[Streamer] codec={} cmd: {} {}\n", quotedText(item->VideoCodec), program, argumentListText(args));
  setTranscodeHeaders(w.header());

  // The pipe first: running out of descriptors is told apart from an FFmpeg
  // that cannot be started.
  auto pipe = platform::OutputPipe::open();
  if (!pipe) {
    http::writeError(w, "Erro ao iniciar stream de transcodificação", 500);
    return;
  }
  auto started = tools::startTool(withProgram(program, args), std::move(*pipe), platform::Output::kInherit);
  if (!started) {
    http::writeError(w, "Erro ao iniciar FFmpeg: " + started.error().message, 500);
    return;
  }
  platform::ChildProcess child = std::move(started).value();
  if (answeredHead(child, w, r)) return;
  sendChildOutput(
      child, w, r,
      {.flushEachWrite = true, .stallTimeout = transcodes_.limits().stallTimeout, .stop = lease->stopToken()});
}

void Streamer::ServeEmbeddedSubtitle(http::ResponseWriter& w, http::Request& r, const std::string& id) {
  const media::ItemPtr item = scanner_.GetByID(id);
  const std::optional<std::string> input = item ? toolInput(scanner_, item->FilePath) : std::nullopt;
  if (!input) {
    http::writeError(w, "Mídia não encontrada", 404);
    return;
  }
  const double offset = subtitleStartOffset(r.query.get("start"));
  const std::string program = ffmpegProgram();
  setSubtitleHeaders(w.header(), offset);
  const std::vector<std::string> args = embeddedSubtitleArgs(*input, r.query.get("index"), offset);

  // A missing FFmpeg, a missing stream or a damaged file all end in whatever
  // FFmpeg wrote, possibly nothing, under status 200.
  auto started = tools::startTool(withProgram(program, args), platform::Output::kPipe, platform::Output::kDiscard);
  if (!started) {
    w.writeHeader(200);
    return;
  }
  platform::ChildProcess child = std::move(started).value();
  if (answeredHead(child, w, r)) return;
  // A client that stops reading would otherwise hold this FFmpeg for good.
  sendChildOutput(child, w, r, {.flushEachWrite = false, .stallTimeout = transcodes_.limits().stallTimeout});
}

std::vector<std::string> transcodeVideoArgs(std::string_view codec) {
  const std::string name = text::toLower(codec);
  const bool h264 = name == "h264" || name == "avc";
  return {"-c:v", "libx264", "-preset", h264 ? "veryfast" : "fast", "-tune", "zerolatency", "-crf", h264 ? "20" : "22",
          "-profile:v", "high", "-level", "4.1", "-pix_fmt", "yuv420p",
          // A keyframe every second: each fragment ends on a keyframe, so without this the first one waits for
          // libx264's 250-frame interval (about 9 s of black at every start and seek).
          "-force_key_frames", "expr:gte(t,n_forced*1)"};
}

std::string transcodeStartText(std::string_view start) {
  const std::optional<double> seconds = parseDecimal(start);
  if (!seconds || *seconds < 0) return {};
  std::string text = threeDecimals(*seconds);
  return text == "0" || text == "0.000" ? std::string() : text;
}

std::vector<std::string> transcodeArgs(std::string_view filePath, std::string_view videoCodec, std::string_view start,
                                       std::string_view audio, std::string_view videoFilter) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "warning"};
  if (const std::string seek = transcodeStartText(start); !seek.empty()) {
    args.insert(args.end(), {"-ss", seek, "-accurate_seek"});
  }
  const std::string audioChoice = isDecimalInteger(audio) ? std::string(audio) : std::string("0");
  args.insert(args.end(), {"-i", tools::fileInput(filePath), "-map", "0:V:0?", "-map", "0:a:" + audioChoice + "?"});
  if (!videoFilter.empty()) args.insert(args.end(), {"-vf", std::string(videoFilter)});
  const std::vector<std::string> video = transcodeVideoArgs(videoCodec);
  args.insert(args.end(), video.begin(), video.end());
  args.insert(args.end(),
              {"-c:a", "aac", "-b:a", "256k", "-ac", "2", "-af", "aresample=async=1:first_pts=0", "-avoid_negative_ts",
               "make_zero", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "pipe:1"});
  return args;
}

std::string argumentListText(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  out += ']';
  return out;
}

}  // namespace tovira::streaming
