/*
 * Calls the four streaming handlers directly, with no server: direct files, transcodes, external
 * subtitles and embedded subtitles. A test builds a request with `get`, passes it to a handler
 * with a recorder, and checks the recorded status, headers and body. Fixtures hold a temporary
 * folder and a library made by hand; the embedded subtitle tests also need real media and FFmpeg.
 * Two guard objects change process-wide state, the PATH variable and the descriptor limit, and put
 * it back on destruction, so tests using them must not run beside other threads that depend on
 * either.
 */
#include "api/stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/request.h"
#include "media/scanner.h"
#include "stream_fixture.h"
#include "streaming/streamer.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using streaming::testdata::completeItem;
using streaming::testdata::libraryWith;

// Fills in the fields a parsed request would have, so that they agree: "/stream/x" with "start=90"
// gets the target "/stream/x?start=90". Nothing is percent-decoded; `path` and `rawPath` are the
// same text, so pass only paths without escapes. After the moves, only the request's own fields
// may be read.
http::Request get(std::string path, std::string rawQuery = "", std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawPath = r.path;
  r.rawQuery = std::move(rawQuery);
  r.query = http::Query(r.rawQuery);
  r.target = r.rawQuery.empty() ? r.rawPath : r.rawPath + "?" + r.rawQuery;
  return r;
}

// Encodes a path for the `file` parameter, two lower-case digits per byte: "Filme" becomes
// "46696c6d65". Bytes are taken as unsigned so that non-ASCII ones index the table correctly.
std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The count includes "." and ".." and the descriptor that reads the folder itself. That surplus is
// the same on each call, so only the difference between two counts means something.
int openDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Sets PATH for the life of the object (the tests run on one thread here).
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // The old value is copied into a string before `setenv`, which may invalidate the pointer
    // `getenv` returned.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class DirectStream : public ::testing::Test {
 protected:
  DirectStream() {
    file_ = dir_.write("Filme.mkv", "0123456789");
    auto item = completeItem("a1b2c3d4e5f60718", file_);
    library_ = libraryWith({item});
    streamer_ = std::make_unique<streaming::Streamer>(*library_);
  }

  // Takes the request by value so that a temporary from `get` can be passed on as a named object.
  // Each call has its own recorder, so replies don't mix.
  http::ResponseRecorder serve(http::Request r) {
    http::ResponseRecorder w;
    handleStream(*streamer_, w, r);
    return w;
  }

  testing::TempDir dir_;
  std::string file_;
  // Declared before the streamer, which is built on it, so it is also destroyed after it.
  std::unique_ptr<media::Scanner> library_;
  std::unique_ptr<streaming::Streamer> streamer_;
};

TEST_F(DirectStream, ServesTheFileBySendfileWithDlnaHeadersAndClosesIt) {
  // Taken before the request and compared after it, so a media file left open by the handler would
  // show as a higher count.
  const int before = openDescriptors();
  http::ResponseRecorder w = serve(get("/stream/a1b2c3d4e5f60718"));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "0123456789");
  EXPECT_EQ(w.sendFileCalls(), 1);
  const http::Headers& h = w.sentHeaders();
  EXPECT_EQ(h.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(h.get("Content-Type"), "video/x-matroska");
  EXPECT_EQ(h.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(h.get("Access-Control-Allow-Headers"), "Range, Origin, Content-Type, Accept");
  EXPECT_EQ(h.get("Access-Control-Expose-Headers"), "Content-Length, Content-Range, Accept-Ranges");
  EXPECT_EQ(h.get("Connection"), "keep-alive");
  EXPECT_EQ(h.get("Cache-Control"), "public, max-age=3600");
  EXPECT_EQ(h.get("transferMode.dlna.org"), "Streaming");
  EXPECT_EQ(h.get("contentFeatures.dlna.org"),
            "DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
  EXPECT_EQ(h.get("realTimeInfo.dlna.org"), "DLNA.ORG_TLAG=*");
  EXPECT_EQ(h.get("Content-Length"), "10");
  // The value depends on when the test wrote the file, so only its presence is checked.
  EXPECT_FALSE(h.get("Last-Modified").empty());
  EXPECT_FALSE(h.has("ETag"));
}

TEST_F(DirectStream, ErrorRepliesBeforeTheFileIsOpenCarryNoStreamHeaders) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The ID has to match in full and in case: an added extension, a trailing slash or upper-case
  // letters name no item and give 404. Only an empty ID is a bad request.
  const std::vector<Case> cases = {
      {"/stream/", 400, "ID de stream inválido\n"},
      {"/stream/a1b2c3d4e5f60718.mp4", 404, "Arquivo de mídia não encontrado\n"},
      {"/stream/a1b2c3d4e5f60718/", 404, "Arquivo de mídia não encontrado\n"},
      {"/stream/A1B2C3D4E5F60718", 404, "Arquivo de mídia não encontrado\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::ResponseRecorder w = serve(get(c.path));
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(w.sentHeaders().has("transferMode.dlna.org"));
  }
}

TEST_F(DirectStream, FileDeletedAfterTheScanAnswers500WithTheSystemError) {
  // The library was built while the file existed, so the item is still found and the failure comes
  // from opening the file. That is why the answer is 500 with the system's text, not 404.
  ASSERT_EQ(::unlink(file_.c_str()), 0);
  http::ResponseRecorder w = serve(get("/stream/a1b2c3d4e5f60718"));
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "Erro ao abrir arquivo: No such file or directory\n");
  EXPECT_FALSE(w.sentHeaders().has("Accept-Ranges"));
}

TEST_F(DirectStream, SomethingOtherThanAFileAnswers500) {
  ASSERT_EQ(::unlink(file_.c_str()), 0);
  // A FIFO can be opened, unlike the deleted file above, so the reply carries the message of the
  // later step that looks at what was opened.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);  // opening it must not wait for a writer
  http::ResponseRecorder w = serve(get("/stream/a1b2c3d4e5f60718"));
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "Erro ao obter informações do arquivo\n");
}

TEST_F(DirectStream, UnsatisfiableRangeKeepsTheStreamHeaders) {
  http::Request r = get("/stream/a1b2c3d4e5f60718");
  // The file's last byte is at offset 9, so a range starting at 20 can't be met. The reply gives
  // the real size, and only the content type changes to that of an error text; the headers set for
  // the stream stay.
  r.headers.set("Range", "bytes=20-");
  http::ResponseRecorder w = serve(r);
  EXPECT_EQ(w.status(), 416);
  EXPECT_EQ(w.sentHeaders().get("Content-Range"), "bytes */10");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("transferMode.dlna.org"), "Streaming");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "public, max-age=3600");
}

TEST(TranscodeEndpoint, PathAndLibraryErrors) {
  // The item's file doesn't exist, which doesn't matter here: neither case gets as far as the
  // item.
  auto library = libraryWith({completeItem("a1b2c3d4e5f60718", "/nowhere/Filme.mkv")});
  streaming::Streamer streamer(*library);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/stream/transcode/", 400, "ID de stream inválido\n"},
      {"/stream/transcode/0000000000000000", 404, "Arquivo de mídia não encontrado\n"},
  };
  for (const Case& c : cases) {
    http::ResponseRecorder w;
    http::Request r = get(c.path);
    handleTranscodeStream(streamer, w, r);
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_EQ(w.body(), c.body) << c.path;
  }
}

TEST(TranscodeEndpoint, FfmpegNowhereAnswers500AndKeepsTheStreamHeaders) {
  testing::TempDir emptyBin;
  // Must live until the end of the test, since the program is looked up in PATH when a request
  // starts it. The folder is new and empty.
  const ScopedPath path(emptyBin.path());
  auto library = libraryWith({completeItem("0000000000005400", "/nowhere/Longo.mkv", 5400),
                              completeItem("0000000000000000", "/nowhere/Curto.mkv", 0)});
  // The locator finds nothing, so the bare name is run, and PATH has no ffmpeg.
  streaming::Streamer streamer(*library, [] { return std::string(); });
  EXPECT_EQ(streamer.ffmpegProgram(), "ffmpeg");

  http::ResponseRecorder w;
  http::Request r = get("/stream/transcode/0000000000005400", "start=90&audio=1");
  handleTranscodeStream(streamer, w, r);
  EXPECT_EQ(w.status(), 500);
  // `rfind` with position 0 can only match at the start, so this is a prefix check. The rest of
  // the message is left open except that it must name the program.
  EXPECT_EQ(w.body().rfind("Erro ao iniciar FFmpeg: ", 0), 0u) << w.body();
  EXPECT_NE(w.body().find("ffmpeg"), std::string::npos) << w.body();
  const http::Headers& h = w.sentHeaders();
  EXPECT_EQ(h.get("Content-Type"), "text/plain; charset=utf-8");
  // The full length of the item is announced although the request starts at 90 seconds: 5400, not
  // 5310.
  EXPECT_EQ(h.get("X-Content-Duration"), "5400");
  EXPECT_EQ(h.get("Access-Control-Expose-Headers"), "Content-Length, X-Content-Duration");
  EXPECT_EQ(h.get("Cache-Control"), "no-cache");
  EXPECT_FALSE(h.has("Accept-Ranges"));
  EXPECT_FALSE(h.has("transferMode.dlna.org"));

  // An item whose duration stays unknown announces none.
  http::ResponseRecorder unknown;
  http::Request r2 = get("/stream/transcode/0000000000000000");
  handleTranscodeStream(streamer, unknown, r2);
  EXPECT_EQ(unknown.status(), 500);
  // A duration of 0 stands for unknown, so the header is left out instead of announcing a length
  // of zero.
  EXPECT_FALSE(unknown.sentHeaders().has("X-Content-Duration"));
}

// Takes every free descriptor number for the life of the object: the soft
// limit is lowered to just above the highest open descriptor and the gaps
// below it are filled, so the next pipe() fails with EMFILE.
class NoFreeDescriptors {
 public:
  // Order matters: the highest number must be known before the limit is lowered, and the gaps can
  // only be filled up once the limit stops new numbers above it.
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Starts at the last standard stream. The entries "." and ".." turn into 0 in `atoi` and can't
    // raise it.
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
      ::closedir(dir);
    }
    rlimit lowered = saved_;
    // The limit is one more than the largest number allowed: with 7 as the highest, the limit is 8
    // and 0 to 7 remain usable. Only the soft limit changes, so an ordinary process may raise it
    // again later.
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    // Each `open` takes the lowest free number, including the one the folder listing has just
    // given back. The loop ends when `open` fails because none is left.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~NoFreeDescriptors() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptors a second time, by when the numbers could belong to
  // other files.
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(TranscodeEndpoint, NoDescriptorForThePipeAnswers500AndKeepsTheStreamHeaders) {
  testing::TempDir dir;
  const std::string video = dir.write("Filme.mkv", "not really a video");
  auto library = libraryWith({completeItem("0000000000005400", video, 5400)});
  // The descriptors run out when FFmpeg is looked up, just before the pipe
  // for its output is opened (and not earlier: the sanitizers need a pipe
  // of their own for some of their checks).
  std::optional<NoFreeDescriptors> exhausted;
  streaming::Streamer streamer(*library, [&] {
    exhausted.emplace();
    // The pipe is opened before the program is started, so this one isn't run; the reply below has
    // the message for the stream, not the one for starting FFmpeg.
    return std::string("/bin/true");
  });

  http::ResponseRecorder w;
  http::Request r = get("/stream/transcode/0000000000005400");
  handleTranscodeStream(streamer, w, r);
  // Gives the descriptors back before the checks and before the folder is cleaned up, since both
  // may need to open files.
  exhausted.reset();
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "Erro ao iniciar stream de transcodificação\n");
  const http::Headers& h = w.sentHeaders();
  EXPECT_EQ(h.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(h.get("X-Content-Duration"), "5400");
  EXPECT_EQ(h.get("Access-Control-Expose-Headers"), "Content-Length, X-Content-Duration");
  EXPECT_EQ(h.get("Cache-Control"), "no-cache");
}

// The library has a folder but no items, so the item ID in the request path matches nothing. The
// replies depend on the `file` parameter and the library folder alone.
class ExternalSubtitle : public ::testing::Test {
 protected:
  ExternalSubtitle() {
    library_ = libraryWith({}, {dir_.mkdir("library")});
    // The text starts with a UTF-8 byte order mark and uses CRLF, both of which conversion has to
    // remove. The mark stands in a literal of its own because a hexadecimal escape takes in every
    // hexadecimal digit after it, and the "1" that follows would become part of it.
    srt_ = dir_.write("library/Filme/Filme.pt-BR.srt",
                      "\xEF\xBB\xBF"
                      "1\r\n00:00:05,000 --> 00:00:08,000\r\nAntes\r\n\r\n"
                      "2\r\n00:00:09,000 --> 00:00:12,500\r\nDurante\r\n");
    vtt_ = dir_.write("library/Filme/Filme.en.vtt", "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nHi\r\n");
  }

  http::ResponseRecorder serve(const std::string& query) {
    http::ResponseRecorder w;
    http::Request r = get("/stream/subtitles/a1b2c3d4e5f60718", query);
    handleSubtitle(*library_, w, r);
    return w;
  }

  testing::TempDir dir_;
  std::unique_ptr<media::Scanner> library_;
  std::string srt_;
  std::string vtt_;
};

TEST_F(ExternalSubtitle, RefusesWhatIsNotALibrarySubtitleFile) {
  const std::string secret = dir_.write("library/Filme/notas.txt", "segredo");
  const std::string outside = dir_.write("fora/Filme.srt", "1\n");
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // "zz" isn't hexadecimal and "abc" has an odd number of digits. The files outside the folder and
  // the text file do exist, so 400 is about place or kind, not absence. The path with ".." begins
  // with the library folder as text but resolves to the file outside it. Only a well-placed
  // subtitle name with no file behind it gives 404.
  const std::vector<Case> cases = {
      {"", 400, "Parâmetro de arquivo ausente\n"},
      {"file=", 400, "Parâmetro de arquivo ausente\n"},
      {"file=zz", 400, "Caminho de legenda inválido\n"},
      {"file=abc", 400, "Caminho de legenda inválido\n"},
      {"file=" + hex(outside), 400, "Caminho de legenda inválido\n"},
      {"file=" + hex(secret), 400, "Caminho de legenda inválido\n"},
      {"file=" + hex(dir_.file("library/Filme/../../fora/Filme.srt")), 400, "Caminho de legenda inválido\n"},
      {"file=" + hex(dir_.file("library/Filme/Sumiu.srt")), 404, "Arquivo de legenda não encontrado\n"},
  };
  for (const Case& c : cases) {
    http::ResponseRecorder w = serve(c.query);
    EXPECT_EQ(w.status(), c.status) << c.query;
    EXPECT_EQ(w.body(), c.body) << c.query;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8") << c.query;
    EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff") << c.query;
    // Refusals carry no caching header, unlike the successful replies, which may be kept for an
    // hour.
    EXPECT_FALSE(w.sentHeaders().has("Cache-Control")) << c.query;
  }
}

TEST_F(ExternalSubtitle, ConvertsSrtAndShiftsWithAStartOffset) {
  http::ResponseRecorder plain = serve("file=" + hex(srt_));
  EXPECT_EQ(plain.status(), 200);
  EXPECT_EQ(plain.body(),
            "WEBVTT\n\n1\n00:00:05.000 --> 00:00:08.000\nAntes\n\n2\n00:00:09.000 --> 00:00:12.500\nDurante\n");
  EXPECT_EQ(plain.sentHeaders().get("Content-Type"), "text/vtt; charset=utf-8");
  EXPECT_EQ(plain.sentHeaders().get("Cache-Control"), "public, max-age=3600");

  // Upper-case hexadecimal digits work as well.
  std::string upper = hex(srt_);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // At a start of 10 seconds the first cue, 5 to 8, has ended and is dropped. The second, 9 to
  // 12.5, would run from -1 to 2.5, so its start is held at 0. It keeps its number 2. A shifted
  // reply isn't cacheable, while the unshifted one is.
  http::ResponseRecorder shifted = serve("file=" + upper + "&start=10");
  EXPECT_EQ(shifted.status(), 200);
  EXPECT_EQ(shifted.body(), "WEBVTT\n\n2\n00:00:00.000 --> 00:00:02.500\nDurante\n");
  EXPECT_EQ(shifted.sentHeaders().get("Cache-Control"), "no-cache");
}

TEST_F(ExternalSubtitle, VttWithHeaderIsServedByteForByteWithoutOffset) {
  // A missing, zero, negative or non-numeric start all count as no offset. The file then goes out
  // unchanged, CRLF included, and stays cacheable.
  for (const std::string start : {"", "&start=0", "&start=-3", "&start=abc"}) {
    SCOPED_TRACE(start);
    http::ResponseRecorder w = serve("file=" + hex(vtt_) + start);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nHi\r\n");
    EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "public, max-age=3600");
  }
}

class EmbeddedSubtitle : public ::testing::Test {
 protected:
  void SetUp() override { TOVIRA_REQUIRE_MEDIA(streaming::testdata::media()); }

  // The streamer is a parameter because the error test also needs one that finds no FFmpeg.
  http::ResponseRecorder serve(streaming::Streamer& streamer, const std::string& path, const std::string& query) {
    http::ResponseRecorder w;
    http::Request r = get(path, query);
    handleEmbeddedSubtitle(streamer, w, r);
    return w;
  }
};

TEST_F(EmbeddedSubtitle, ExtractsTheChosenStreamAsWebVtt) {
  auto library = libraryWith({completeItem("c11bc11bc11bc11b", streaming::testdata::media().clip)});
  streaming::Streamer streamer(*library);
  struct Case {
    std::string query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string cacheControl;
  };
  // An index that isn't a number falls back to stream 0, as a missing one does. With `start=5` the
  // cue at 8 seconds moves to 3, so "00:08.0" must be gone along with the first cue.
  const std::vector<Case> cases = {
      // Cue times are compared to the tenth of a second: the AAC tracks'
      // priming delay moves them by a few milliseconds.
      {"", {"WEBVTT", "00:01.0", "First", "00:08.0", "Last"}, {}, "public, max-age=3600"},
      {"index=abc", {"First", "Last"}, {"Terceiro"}, "public, max-age=3600"},
      {"index=1", {"00:03.0", "Terceiro"}, {"First"}, "public, max-age=3600"},
      // FFmpeg's input seek moves the cues back and drops those that ended.
      {"start=5", {"00:03.0", "Last"}, {"First", "00:08.0"}, "no-cache"},
  };
  for (const Case& c : cases) {
    http::ResponseRecorder w = serve(streamer, "/stream/subtitles/embedded/c11bc11bc11bc11b", c.query);
    EXPECT_EQ(w.status(), 200) << c.query;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/vtt; charset=utf-8") << c.query;
    EXPECT_EQ(w.sentHeaders().get("Cache-Control"), c.cacheControl) << c.query;
    // The query and the whole body are printed on failure, since a missing text alone wouldn't
    // show which case or what FFmpeg wrote.
    for (const std::string& text : c.present) EXPECT_NE(w.body().find(text), std::string::npos) << c.query << w.body();
    for (const std::string& text : c.absent) EXPECT_EQ(w.body().find(text), std::string::npos) << c.query << w.body();
  }
}

TEST_F(EmbeddedSubtitle, ErrorsAndFailuresOfFfmpeg) {
  auto library = libraryWith({completeItem("c11bc11bc11bc11b", streaming::testdata::media().clip)});
  streaming::Streamer streamer(*library);
  http::ResponseRecorder noId = serve(streamer, "/stream/subtitles/embedded/", "");
  EXPECT_EQ(noId.status(), 400);
  EXPECT_EQ(noId.body(), "ID inválido\n");
  http::ResponseRecorder unknown = serve(streamer, "/stream/subtitles/embedded/0000000000000000", "");
  EXPECT_EQ(unknown.status(), 404);
  EXPECT_EQ(unknown.body(), "Mídia não encontrada\n");

  // A stream the file does not have: FFmpeg fails, the reply is still 200.
  http::ResponseRecorder missingStream = serve(streamer, "/stream/subtitles/embedded/c11bc11bc11bc11b", "index=7");
  EXPECT_EQ(missingStream.status(), 200);
  EXPECT_EQ(missingStream.body(), "");
  EXPECT_EQ(missingStream.sentHeaders().get("Content-Type"), "text/vtt; charset=utf-8");

  testing::TempDir emptyBin;
  // Placed after the requests above because those need the real FFmpeg from PATH. From here to the
  // end of the test the name can't be found.
  const ScopedPath path(emptyBin.path());
  streaming::Streamer withoutFfmpeg(*library, [] { return std::string(); });
  http::ResponseRecorder noFfmpeg = serve(withoutFfmpeg, "/stream/subtitles/embedded/c11bc11bc11bc11b", "");
  // Unlike a transcode, which answers 500 when FFmpeg can't be started, an embedded subtitle gives
  // an empty WebVTT reply with status 200.
  EXPECT_EQ(noFfmpeg.status(), 200);
  EXPECT_EQ(noFfmpeg.body(), "");
  EXPECT_EQ(noFfmpeg.sentHeaders().get("Content-Type"), "text/vtt; charset=utf-8");
}

}  // namespace
}  // namespace tovira::api
