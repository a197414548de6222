// Streaming through the real server: the range and conditional rules of
// direct streams with the DLNA headers, a real client reading a stream by
// byte ranges, transcoding with its console line and a viewer who leaves,
// and subtitle files found by the folder scan.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http/client.h"
#include "platform/child_process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ServerProcess;
using testing::TempDir;

constexpr std::string_view kDlnaFeatures =
    "DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// Gives two lower-case digits per byte, so "/a" becomes "2f61". The loop variable is unsigned
// because a byte above 127 in a UTF-8 path could otherwise be negative and index before the table.
std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Children of `parent` whose command is ffmpeg, zombies included.
std::vector<pid_t> ffmpegChildrenOf(pid_t parent) {
  // Since zombies are listed too, an empty result means that ffmpeg has not only ended but has
  // also been reaped by its parent.
  std::vector<pid_t> found;
  for (const testing::ChildProcess& child : testing::childProcesses(parent)) {
    if (child.name == "ffmpeg") found.push_back(child.pid);
  }
  return found;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline counts a condition that came true during the final sleep, and
  // makes a zero timeout still check once.
  return condition();
}

// Gives the tool 60 s and records a failure with its error output when it cannot run or exits with
// another code than 0. The result is returned too, so callers can stop there. Output is handed
// over whenever the tool ran, even if it failed.
bool runTool(std::vector<std::string> argv, std::string* out = nullptr) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  options.stdoutMode = platform::Output::kCapture;
  options.stderrMode = platform::Output::kCapture;
  auto run = platform::runProcess(options, std::chrono::steady_clock::now() + 60s);
  EXPECT_TRUE(run.ok() && run->exitCode == 0) << (run.ok() ? run->err : run.error().message);
  if (out != nullptr && run.ok()) *out = run->out;
  return run.ok() && run->exitCode == 0;
}

// One server for the whole suite, over a library made here: a 10 s video
// with a SubRip file beside it, a 10-byte "photo", and a photo deleted
// after the scan.
class StreamServer : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so what is made here lives in static members.
  // Failure is passed on through ok_, which SetUp checks before each test.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    port_ = testing::freePort();
    // The file has a byte order mark, CRLF line ends and decimal commas, all of which the WebVTT
    // answer must lose. The mark is a separate literal because a hex escape takes in every hex
    // digit after it: "\xBF1" would be read as one escape.
    dir_->write("media/Filme/Filme.pt-BR.srt",
                "\xEF\xBB\xBF"
                "1\r\n00:00:05,000 --> 00:00:08,000\r\nAntes\r\n\r\n2\r\n00:00:09,000 --> 00:00:12,500\r\nDurante\r\n");
    // Each byte is the digit of its own offset, so a range can be read off the body: bytes 7 to 9
    // are "789".
    dir_->write("media/Fotos/dez.jpg", "0123456789");
    // It exists during the scan so that it gets an ID, which stays usable in a request after the
    // file is removed.
    dir_->write("media/Fotos/apagada.jpg", "x");
    // This file lies in a library folder but is no subtitle, while the next one is a subtitle
    // outside the library. Each breaks just one rule of the subtitle endpoint.
    dir_->write("media/Fotos/notas.txt", "privado");
    dir_->write("segredo.srt", "1\n");
    // Makes ten seconds of H.264 video at 10 frames per second with AAC sound. The group size of
    // 10 frames puts a key frame at least once a second.
    ok_ = runTool({"ffmpeg",
                   "-hide_banner",
                   "-loglevel",
                   "error",
                   "-nostdin",
                   "-y",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc=size=160x120:rate=10:duration=10",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=440:sample_rate=48000:duration=10",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-g",
                   "10",
                   "-c:a",
                   "aac",
                   "-ac",
                   "2",
                   dir_->file("media/Filme/Filme.mkv")});
    if (!ok_) return;
    testing::writeConfig(dir_->path(), port_, {dir_->file("media")});
    dir_->write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir_->file("bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Started only after the media, the config and the fake xdg-open are in place, because the
    // library under test comes from the scan at start-up.
    server_ = new ServerProcess(
        dir_->path(), {"PATH=" + dir_->file("bin") + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + dir_->path()});
    ok_ = server_->waitReady();
    if (!ok_) return;

    http::ClientResponse list = call("GET", "/api/media");
    boost::json::value media = boost::json::parse(list.body);
    for (const auto& item : media.at("media").as_array()) {
      const std::string name(item.at("filename").as_string());
      // Both maps are keyed by the bare file name, so the names in this library have to be unique.
      ids_[name] = std::string(item.at("id").as_string());
      // The key may be missing or hold something other than an array, and such items simply get no
      // entry.
      if (const auto* subs = item.as_object().if_contains("subtitles"); subs && subs->is_array()) {
        for (const auto& sub : subs->as_array()) subtitleURLs_[name].emplace_back(sub.at("url").as_string());
      }
    }
    ::unlink(dir_->file("media/Fotos/apagada.jpg").c_str());
  }
  // The server goes first because it works inside the folder. Deleting null does nothing, so this
  // also holds when the set-up stopped before the server was made.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server that
  // is not there. A null server_ means the set-up ended at the media.
  void SetUp() override { ASSERT_TRUE(ok_) << (server_ ? server_->stderrText() : "media not generated"); }

  static http::ClientResponse call(const std::string& method, const std::string& target,
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::ClientRequest req;
    req.method = method;
    req.url = url(target);
    req.headers = std::move(headers);
    req.timeout = 30s;
    auto response = http::fetch(req);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
    return response.ok() ? *response : http::ClientResponse{};
  }
  static std::string url(const std::string& target) { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  // The path and query of a URL the library built with the LAN address.
  static std::string targetOf(const std::string& absolute) {
    const auto host = absolute.find("://");
    const auto path = absolute.find('/', host == std::string::npos ? 0 : host + 3);
    return path == std::string::npos ? "/" : absolute.substr(path);
  }

  static TempDir* dir_;
  static ServerProcess* server_;
  static int port_;
  static bool ok_;
  static std::map<std::string, std::string> ids_;
  static std::map<std::string, std::vector<std::string>> subtitleURLs_;
};

TempDir* StreamServer::dir_ = nullptr;
ServerProcess* StreamServer::server_ = nullptr;
int StreamServer::port_ = 0;
bool StreamServer::ok_ = false;
std::map<std::string, std::string> StreamServer::ids_;
std::map<std::string, std::vector<std::string>> StreamServer::subtitleURLs_;

TEST_F(StreamServer, RangesAndConditionsWithDlnaHeadersOnEveryAnswer) {
  const std::string target = "/stream/" + ids_["dez.jpg"];
  // Taken from a real answer, because the file gets its time when the test runs and the conditions
  // below need exactly that date.
  const std::string lastModified = call("GET", target).headers.get("Last-Modified");
  ASSERT_FALSE(lastModified.empty());
  // Serves two purposes: it differs from the file's date for If-Range, and it is earlier for the
  // two modified-since conditions.
  const std::string otherDate = "Sun, 06 Nov 1994 08:49:37 GMT";

  struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string contentRange;
    // An empty string leaves the header unchecked.
    std::string contentLength;  // "-" when the header must be absent
  };
  // Offsets run from 0 to 9. The suffix of 4 starts at 10 - 4 = 6, and the open range from 7 has 3
  // bytes. The ranges 0-5 and 3-9 ask for 6 + 7 = 13 bytes, more than the file's 10, so the whole
  // file is sent with 200. Offset 20 lies past the end and gives 416 with the size, while a range
  // that cannot be parsed gives 416 without it.
  const std::vector<Case> cases = {
      {"whole file", "GET", {}, 200, "0123456789", "", "10"},
      {"first two bytes", "GET", {{"Range", "bytes=0-1"}}, 206, "01", "bytes 0-1/10", "2"},
      {"suffix", "GET", {{"Range", "bytes=-4"}}, 206, "6789", "bytes 6-9/10", "4"},
      {"open end", "GET", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10", "3"},
      {"past the end", "GET", {{"Range", "bytes=20-"}}, 416, "invalid range: failed to overlap\n", "bytes */10", ""},
      {"unparsable", "GET", {{"Range", "bytes=x-y"}}, 416, "invalid range\n", "", ""},
      {"overlapping ranges larger than the file", "GET", {{"Range", "bytes=0-5,3-9"}}, 200, "0123456789", "", "10"},
      {"If-Range with another date",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", otherDate}},
       200,
       "0123456789",
       "",
       "10"},
      {"If-Range with the same date",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", lastModified}},
       206,
       "01",
       "bytes 0-1/10",
       "2"},
      {"If-Modified-Since equal", "GET", {{"If-Modified-Since", lastModified}}, 304, "", "", "-"},
      {"If-Modified-Since earlier", "GET", {{"If-Modified-Since", otherDate}}, 200, "0123456789", "", "10"},
      {"If-None-Match star", "GET", {{"If-None-Match", "*"}}, 304, "", "", "-"},
      {"If-None-Match star on POST", "POST", {{"If-None-Match", "*"}}, 412, "", "", ""},
      {"If-None-Match tag ignores If-Modified-Since",
       "GET",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", lastModified}},
       200,
       "0123456789",
       "",
       "10"},
      {"If-Match tag", "GET", {{"If-Match", "\"abc\""}}, 412, "", "", ""},
      {"If-Unmodified-Since earlier", "GET", {{"If-Unmodified-Since", otherDate}}, 412, "", "", ""},
      {"HEAD", "HEAD", {}, 200, "", "", "10"},
  };
  // In the conditional cases a star matches any existing file, which gives 304 for GET but 412 for
  // POST. The tag "abc" matches nothing because no ETag is sent: If-None-Match then lets the file
  // through and overrides If-Modified-Since, and If-Match fails with 412.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::ClientResponse r = call(c.method, target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.get("Content-Range"), c.contentRange);
    // A 304 has no body, so it must describe neither a length nor a type.
    if (c.contentLength == "-") {
      EXPECT_FALSE(r.headers.has("Content-Length"));
      EXPECT_FALSE(r.headers.has("Content-Type"));
    } else if (!c.contentLength.empty()) {
      EXPECT_EQ(r.headers.get("Content-Length"), c.contentLength);
    }
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(r.headers.get("Content-Type"), "image/jpeg");
    }
    if (c.status == 416) {
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
    }
    // From here the checks apply to all cases, so the 304, 412 and 416 answers need these headers
    // as much as the successful ones.
    EXPECT_EQ(r.headers.get("Transfermode.dlna.org"), "Streaming");
    EXPECT_EQ(r.headers.get("Contentfeatures.dlna.org"), kDlnaFeatures);
    EXPECT_EQ(r.headers.get("Realtimeinfo.dlna.org"), "DLNA.ORG_TLAG=*");
    EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.headers.get("Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(r.headers.get("Last-Modified"), lastModified);
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, DELETE");
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Headers"), "Range, Origin, Content-Type, Accept");
    EXPECT_FALSE(r.headers.has("ETag"));
  }
}

TEST_F(StreamServer, DlnaHeaderNamesGoOutInCanonicalForm) {
  // Compares the reply's raw bytes, because header names are case-insensitive in HTTP and a lookup
  // by name need not show how they were spelled. Connection: close lets the exchange end with the
  // answer.
  const std::string reply = testing::rawExchange(
      port_, "GET /stream/" + ids_["dez.jpg"] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, HasSubstr("\r\nTransfermode.dlna.org: Streaming\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nContentfeatures.dlna.org: DLNA.ORG_OP=11;"));
  EXPECT_THAT(reply, HasSubstr("\r\nRealtimeinfo.dlna.org: DLNA.ORG_TLAG=*\r\n"));
}

TEST_F(StreamServer, DirectStreamErrors) {
  struct Case {
    std::string target;
    int status;
    std::string bodyPrefix;
  };
  // An empty ID is a bad request. An added ".mp4" counts as part of the ID, so nothing is found.
  // The deleted photo is still in the library and fails only on opening, with a reason after the
  // prefix that is not compared.
  const std::vector<Case> cases = {
      {"/stream/", 400, "ID de stream inválido\n"},
      {"/stream/" + ids_["dez.jpg"] + ".mp4", 404, "Arquivo de mídia não encontrado\n"},
      {"/stream/" + ids_["apagada.jpg"], 500, "Erro ao abrir arquivo: "},
  };
  for (const Case& c : cases) {
    http::ClientResponse r = call("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body.rfind(c.bodyPrefix, 0), 0u) << c.target << ": " << r.body;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8") << c.target;
    // Errors on this route come without the DLNA headers, in contrast to the range and condition
    // errors of a file that opens.
    EXPECT_FALSE(r.headers.has("Transfermode.dlna.org")) << c.target;
  }
  // operator[] gives an empty string for an unknown name, and the third target would then be just
  // "/stream/". This makes sure the photo really had an ID.
  EXPECT_FALSE(ids_["apagada.jpg"].empty());
}

TEST_F(StreamServer, FfprobeReadsTheDurationThroughByteRanges) {
  std::string out;
  // The options reduce the output to the bare number, which stod can read directly.
  ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                       "default=noprint_wrappers=1:nokey=1", url("/stream/" + ids_["Filme.mkv"])},
                      &out));
  // An AAC frame holds 1024 samples, about 21 ms at 48 kHz, so the file need not end at exactly 10
  // s.
  EXPECT_NEAR(std::stod(out), 10.0, 0.2) << out;
}

TEST_F(StreamServer, TranscodeLogsItsCommandAndEndsWhenTheViewerLeaves) {
  // The two parameters come back in the logged command: start=5 as "-ss 5.000" and audio=0 as
  // "-map 0:a:0?".
  const std::string target = "/stream/transcode/" + ids_["Filme.mkv"] + "?start=5&audio=0";
  // A plain socket is used so that the viewer can leave in mid-stream by closing it, after reading
  // only the first bytes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that would
  // end the test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
  EXPECT_THAT(std::string(buffer, 15), HasSubstr("HTTP/1.1 200"));
  // Must come before the close. Without having seen a running ffmpeg, finding none afterwards
  // would prove nothing.
  EXPECT_FALSE(ffmpegChildrenOf(server_->pid()).empty());
  ::close(fd);
  EXPECT_TRUE(eventually([] { return ffmpegChildrenOf(server_->pid()).empty(); }));

  // This searches the test's own PATH. The server's PATH only has the bin folder in front, which
  // holds nothing but xdg-open, so both find the same ffmpeg.
  const std::string ffmpeg = platform::findOnPath("ffmpeg");
  const std::string file = dir_->file("media/Filme/Filme.mkv");
  // The whole command is compared, so a change to any option or to their order shows up here. The
  // "file:" prefix makes FFmpeg take the name as a file even if it contains a colon.
  EXPECT_THAT(server_->stdoutText(),
              HasSubstr("[Streamer] codec=\"h264\" cmd: " + ffmpeg + " [-hide_banner -loglevel warning -ss 5.000 " +
                        "-accurate_seek -i file:" + file +
                        " -map 0:V:0? -map 0:a:0? -c:v libx264 -preset veryfast -tune zerolatency -crf 20 "
                        "-profile:v high -level 4.1 -pix_fmt yuv420p -force_key_frames expr:gte(t,n_forced*1) -c:a aac "
                        "-b:a 256k -ac 2 -af "
                        "aresample=async=1:first_pts=0 -avoid_negative_ts make_zero -movflags "
                        "frag_keyframe+empty_moov+default_base_moof -f mp4 pipe:1]\n"));
}

TEST_F(StreamServer, SubtitleFoundByTheScanIsServedAsWebVtt) {
  // Fatal on a mismatch, because the first element is read next.
  ASSERT_EQ(subtitleURLs_["Filme.mkv"].size(), 1u);
  const std::string target = targetOf(subtitleURLs_["Filme.mkv"][0]);
  http::ClientResponse plain = call("GET", target);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.get("Content-Type"), "text/vtt; charset=utf-8");
  EXPECT_EQ(plain.headers.get("Cache-Control"), "public, max-age=3600");
  EXPECT_EQ(plain.body,
            "WEBVTT\n\n1\n00:00:05.000 --> 00:00:08.000\nAntes\n\n2\n00:00:09.000 --> 00:00:12.500\nDurante\n");

  // Joined with "&" because the URL already has a query. Cue 1 ends at 8 s, before the new start,
  // and is dropped. Cue 2 runs from 9 to 12.5 s: less 10 that is -1, raised to 0, and 2.5. It
  // keeps its number 2.
  http::ClientResponse shifted = call("GET", target + "&start=10");
  EXPECT_EQ(shifted.status, 200);
  EXPECT_EQ(shifted.headers.get("Cache-Control"), "no-cache");
  EXPECT_EQ(shifted.body, "WEBVTT\n\n2\n00:00:00.000 --> 00:00:02.500\nDurante\n");
}

TEST_F(StreamServer, SubtitleEndpointServesOnlySubtitleFilesOfLibraryFolders) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The last path obeys both rules, folder and extension, but does not exist. It alone gets 404,
  // so the other answers do not reveal whether a refused file exists.
  const std::vector<Case> cases = {
      {dir_->file("segredo.srt"), 400, "Caminho de legenda inválido\n"},
      {dir_->file("media/Fotos/notas.txt"), 400, "Caminho de legenda inválido\n"},
      {dir_->file("media/Fotos/dez.jpg"), 400, "Caminho de legenda inválido\n"},
      {dir_->file("config.json"), 400, "Caminho de legenda inválido\n"},
      {dir_->file("media/Filme/Outro.srt"), 404, "Arquivo de legenda não encontrado\n"},
  };
  for (const Case& c : cases) {
    // The path travels hex-encoded, so slashes and other special characters need no URL escaping.
    http::ClientResponse r = call("GET", "/stream/subtitles/x?file=" + hex(c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), "*") << c.path;
  }
  http::ClientResponse missing = call("GET", "/stream/subtitles/x");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "Parâmetro de arquivo ausente\n");
}

}  // namespace
}  // namespace tovira
