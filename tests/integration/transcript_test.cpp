// Full transcripts of the real server's replies (status line, headers in
// their order, body) to requests covering every route and its errors,
// compared with the transcripts committed beside this file. A change to any
// reply byte shows up here; a deliberate one is recorded again with
//   TOVIRA_RECORD_TRANSCRIPTS=1 ctest --preset release -R TranscriptTest
// and reviewed in the diff of transcripts/replies.txt.
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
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
using testing::ServerProcess;
using testing::TempDir;

// Every file of the fixture carries this modification time, so validators
// and dates in the replies do not depend on when the test ran.
constexpr std::time_t kFixedMtime = 1704196800;  // 2024-01-02 12:00:00 UTC
// Has to name the same moment as kFixedMtime. neutral() compares Last-Modified with this text, so
// changing only one of the two would turn every fixture date in the transcript into the "made
// during the run" mark. Several requests in exchanges() also repeat this date as text.
constexpr std::string_view kFixedHttpDate = "Tue, 02 Jan 2024 12:00:00 GMT";

struct Exchange {
  // Must be unique: the comparison stores sections by title, and of two equal titles only the
  // later would be compared.
  std::string title;     // the section heading in the transcript
  // Also filled in are "{EROOT}", the root percent-encoded, "{XROOT}", the root in hexadecimal,
  // and "{LENGTH}", the length of the finished body.
  std::string request;   // sent as is; "{ROOT}", "{PORT}" and "{ID:name}" are filled in first
  bool keepBody = true;  // false: the body (and its length) depend on the machine or on FFmpeg
};

// Standard error is captured so that a failure can show what the tool said. The result is returned
// as well, which lets the ASSERT_TRUE in SetUp() stop before the server is started on an
// incomplete fixture.
bool runTool(std::vector<std::string> argv) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  options.stdoutMode = platform::Output::kCapture;
  options.stderrMode = platform::Output::kCapture;
  auto run = platform::runProcess(options, std::chrono::steady_clock::now() + 60s);
  EXPECT_TRUE(run.ok() && run->exitCode == 0) << (run.ok() ? run->err : run.error().message);
  return run.ok() && run->exitCode == 0;
}

// The common options go first, because FFmpeg applies options to the file that follows them and
// the output path is the last of `args`.
bool ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(std::move(argv));
}

// Works byte by byte, so a letter of two UTF-8 bytes becomes two escapes: "ã" gives %C3%A3. A
// slash is escaped too, as %2F, which lets a whole path stand as one query value. The unsigned
// type keeps bytes from 0x80 up within the range isalnum() accepts.
std::string percentEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. Turning "a" into "aa" in "aba" gives "aaba", continues at 2, finds the last
  // "a" at 3 and ends with "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Two lower-case digits per byte with no separator: "/m" becomes "2f6d". The encoding of a joined
// text is therefore the joined encodings of its parts, which exchanges() uses to build subtitle
// names.
std::string hexEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

// The 64-bit FNV-1a hash, which puts a short fingerprint of a binary body in the transcript. Each
// byte is XORed in before the multiplication, and the product wraps modulo 2^64 as the algorithm
// expects. Changing either step would change every recorded hash.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Bytes from 0x80 up pass, so replies with accented UTF-8 text are shown as text. A single control
// byte other than line feed, carriage return or tab, such as a zero in a JPEG, makes the whole
// body count as binary. An empty body is printable.
bool printable(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
  }
  return true;
}

// The library and the dashboard folder of the fixture, and the server on them.
class TranscriptTest : public ::testing::Test {
 protected:
  // The steps depend on their order: media and dashboard files first, then the fixed times, then
  // the configuration, and the server last, so that its first scan sees the finished fixture. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    // Shares the stem Filme.Teste.2020 with the movie made below. The CRLF line ends, the accent
    // and the markup give the conversion to WebVTT something to deal with.
    dir_.write("media/Filmes/Filme Teste (2020)/Filme.Teste.2020.pt-BR.srt",
               "1\r\n00:00:01,000 --> 00:00:02,500\r\nOlá <b>mundo</b>\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
               "Fim\r\n");
    dir_.write("media/Filmes/Filme Teste (2020)/Filme.Teste.2020.en.vtt",
               "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n");
    // Used by the request for a file inside the library that is not a subtitle.
    dir_.write("media/Filmes/notas.txt", "não é mídia");
    // A real subtitle, but beside the media folder instead of in it, for the request that reaches
    // outside the library.
    dir_.write("fora.srt", "1\n00:00:01,000 --> 00:00:02,000\nfora\n");
    // Only an input for the movie's embedded track; it is deleted after FFmpeg has read it, so the
    // scan never sees it.
    dir_.write("media/Subtitles.in.mkv.srt", "1\n00:00:00,500 --> 00:00:01,500\nembutida\n");
    // The three maps put picture, sound and subtitle in the file in that order. A key frame comes
    // at least every 10 frames, one second at this rate. The bitexact flags keep FFmpeg from
    // writing its version and random identifiers into the file, whose size and bytes appear in the
    // transcript.
    ASSERT_TRUE(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=160x120:rate=10:duration=3",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000:duration=3",
                        "-i",
                        dir_.file("media/Subtitles.in.mkv.srt"),
                        "-map",
                        "0",
                        "-map",
                        "1",
                        "-map",
                        "2",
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
                        "-c:s",
                        "srt",
                        "-metadata:s:s:0",
                        "language=por",
                        "-metadata:s:a:0",
                        "language=por",
                        "-fflags",
                        "+bitexact",
                        "-flags:v",
                        "+bitexact",
                        "-flags:a",
                        "+bitexact",
                        dir_.file("media/Filmes/Filme Teste (2020)/Filme.Teste.2020.mkv")}));
    ::unlink(dir_.file("media/Subtitles.in.mkv.srt").c_str());
    // FFmpeg does not create folders, so they are made before it writes there. The movie's folder
    // already exists because its subtitles were written first.
    dir_.mkdir("media/Series/Show/Season 1");
    ASSERT_TRUE(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=160x120:rate=10:duration=2",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=220:sample_rate=48000:duration=2",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-c:a",
                        "aac",
                        "-ac",
                        "2",
                        "-fflags",
                        "+bitexact",
                        "-flags:v",
                        "+bitexact",
                        "-flags:a",
                        "+bitexact",
                        dir_.file("media/Series/Show/Season 1/Show.S01E02.mp4")}));
    dir_.mkdir("media/Musicas");
    // The accented name takes non-ASCII text through the listing, the ID lookup and the
    // transcript.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=2", "-c:a", "libmp3lame",
                        "-b:a", "64k", "-fflags", "+bitexact", "-flags:a", "+bitexact",
                        dir_.file("media/Musicas/Artista - Canção.mp3")}));
    dir_.mkdir("media/Fotos");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1", "-frames:v", "1", "-fflags",
                        "+bitexact", "-flags:v", "+bitexact", dir_.file("media/Fotos/praia.jpg")}));
    // Stays out of the configuration: the folder requests add it and remove it again while the
    // server runs.
    dir_.mkdir("media2");

    dir_.write("web/index.html", "<!doctype html><title>Tovira</title><script src=\"js/app.js\"></script>\n");
    dir_.write("web/js/app.js", "console.log('ok');\n");
    dir_.write("web/css/app.css", "body { margin: 0; }\n");
    // Has to come after the last media and dashboard file and before the server starts; a file
    // written later would carry the time of the run.
    fixTimes(dir_.path());

    testing::writeConfig(dir_.path(), port_, {dir_.file("media")});
    dir_.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir_.file("bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Created here and not with the test object, because the process must not start before the
    // fixture is complete. The folder with the fake xdg-open leads PATH, and TZ=UTC keeps the time
    // zone of the machine out of the replies.
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), std::vector<std::string>{"PATH=" + dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                                              "HOME=" + dir_.path(), "TZ=UTC"});
    ASSERT_TRUE(server_->waitReady()) << server_->stderrText();
    // Besides waiting, this call fills `ids_`, which fill() and neutral() need; no exchange may be
    // sent before it succeeds.
    ASSERT_TRUE(waitUntilSettled()) << "the library kept changing";
  }

  // Sets the fixed time on every file and folder below `root`.
  static void fixTimes(const std::string& root) {
    // The first entry is the access time, the second the modification time.
    const timeval times[2] = {{kFixedMtime, 0}, {kFixedMtime, 0}};
    // `-d @N` takes seconds since the epoch, and `-h` changes a symbolic link itself rather than
    // its target. The assertion can be used here because the function returns void.
    ASSERT_EQ(::system(("find '" + root + "' -exec touch -h -d @" + std::to_string(kFixedMtime) + " {} +").c_str()), 0);
    ::utimes(root.c_str(), times);
  }

  // Gives only the body, without looking at the status; a failed transfer gives an empty string,
  // which waitUntilSettled() takes as "not ready yet". Inside the class this name hides the free
  // get() below, which builds request text and sends nothing.
  std::string get(const std::string& target) const {
    http::ClientRequest req;
    req.url = fmt::format("http://127.0.0.1:{}{}", port_, target);
    req.timeout = 20s;
    auto response = http::fetch(req);
    return response.ok() ? response->body : std::string();
  }

  // The background probes and the artwork warm-up change the listing for a
  // while after start-up; the transcript is taken once two listings a
  // second apart are the same and every item has been probed.
  bool waitUntilSettled() {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Starts empty while an accepted listing must not be, so the first round can never succeed and
    // at least two listings are compared.
    std::string previous;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string listing = get("/api/media");
      // The comma belongs to the search: "duration":0, is an item that has no duration yet, while
      // "duration":0.5, does not match.
      if (!listing.empty() && listing == previous && listing.find("\"duration\":0,") == std::string::npos) {
        boost::json::value media = boost::json::parse(listing);
        // The file name is the key, so the names in the fixture have to differ even between
        // folders.
        for (const auto& item : media.at("media").as_array()) {
          ids_[std::string(item.at("filename").as_string())] = std::string(item.at("id").as_string());
        }
        return true;
      }
      previous = std::move(listing);
      std::this_thread::sleep_for(1s);
    }
    return false;
  }

  // Placeholders differ in length from their values, so {LENGTH} is worked out after all the
  // others. A name that is not in `ids_` stays in the text as it was written.
  std::string fill(std::string text) const {
    replaceAll(text, "{ROOT}", dir_.path());
    replaceAll(text, "{EROOT}", percentEncode(dir_.path()));
    replaceAll(text, "{PORT}", std::to_string(port_));
    for (const auto& [name, id] : ids_) replaceAll(text, "{ID:" + name + "}", id);
    replaceAll(text, "{XROOT}", hexEncode(dir_.path()));
    // The body's length once everything in it is filled in.
    if (const std::size_t headEnd = text.find("\r\n\r\n"); headEnd != std::string::npos) {
      // The 4 is the blank line between head and body. With the head ending at 100 and a text of
      // 106 characters, the body has 106 - 100 - 4 = 2, as for "{}". {LENGTH} itself stands in the
      // head, so replacing it does not alter the result.
      replaceAll(text, "{LENGTH}", std::to_string(text.size() - headEnd - 4));
    }
    return text;
  }

  // The reply with what depends on the run made neutral: the folder of the
  // fixture, the port, the media IDs (they hash the folder), the date, the
  // random multipart boundary and the times of files made at run time.
  std::string neutral(std::string reply, bool keepBody) const {
    // A text without the blank line, such as a request cut short for display, is treated as all
    // head and gets an empty body.
    const std::size_t headEnd = reply.find("\r\n\r\n");
    std::string head = reply.substr(0, headEnd == std::string::npos ? reply.size() : headEnd + 4);
    std::string body = headEnd == std::string::npos ? std::string() : reply.substr(headEnd + 4);

    std::istringstream lines(head);
    std::string out;
    std::string line;
    std::string boundary;
    // Header lines are rewritten one at a time and written with a plain line feed; the blank line
    // that ends the head passes through too and separates it from the body.
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("Date: ", 0) == 0) line = "Date: <date>";
      // 15 is the length of "Last-Modified: ". The fixed date stays readable, so a wrong date on a
      // fixture file still shows up as a difference.
      if (line.rfind("Last-Modified: ", 0) == 0 && line.substr(15) != kFixedHttpDate) {
        line = "Last-Modified: <made during the run>";
      }
      // The length has to go together with the body, since it varies with the same causes.
      if (!keepBody && line.rfind("Content-Length: ", 0) == 0) line = "Content-Length: <omitted>";
      // 9 is the length of "boundary=". The value is only remembered here, because the parts of
      // the body repeat it.
      if (std::size_t at = line.find("boundary="); at != std::string::npos) boundary = line.substr(at + 9);
      out += line + "\n";
    }
    // Has to happen before the body is hashed: the boundary is random, and left in a multipart
    // body with binary parts it would give another hash on every run. The byte count printed below
    // is therefore that of the body after this replacement.
    if (!boundary.empty()) {
      replaceAll(out, boundary, "<boundary>");
      replaceAll(body, boundary, "<boundary>");
    }
    if (!keepBody) {
      out += fmt::format("<body omitted>\n");
    } else if (!printable(body)) {
      // Only the size and hash of a binary body are kept. The replacements further down work on
      // `out`, so they do not reach into the hashed bytes.
      out += fmt::format("<{} bytes, fnv1a {:016x}>\n", body.size(), fnv1a(body));
    } else {
      out += body;
      // Makes a missing last line break visible; without the mark, "ok" and "ok" with a line feed
      // would look alike once the next section follows. transcript() removes this mark from
      // requests.
      if (!body.empty() && body.back() != '\n') out += "\n<no final line break>\n";
    }
    // The root can occur in three spellings, matching {ROOT}, {EROOT} and {XROOT} in the requests,
    // and each gets a mark of its own so that a change of spelling is noticed.
    replaceAll(out, dir_.path(), "<root>");
    replaceAll(out, percentEncode(dir_.path()), "<root%>");
    replaceAll(out, hexEncode(dir_.path()), "<root hex>");
    // The root's own name, as a breadcrumb shows it.
    replaceAll(out, "\"" + dir_.path().substr(dir_.path().rfind('/') + 1) + "\"", "\"<root name>\"");
    replaceAll(out, "127.0.0.1:" + std::to_string(port_), "127.0.0.1:<port>");
    // Catches the port behind another host name, as in localhost:{PORT}. The colon is part of the
    // search so that the same digits within a longer number are less likely to be touched.
    replaceAll(out, ":" + std::to_string(port_), ":<port>");
    // Reverses what fill() did: the ID of the photo becomes <id praia.jpg>, so the transcript
    // stays the same although IDs depend on the temporary folder.
    for (const auto& [name, id] : ids_) replaceAll(out, id, "<id " + name + ">");
    return out;
  }

  // Sends the exchanges one after another to the same server, so what one changes is seen by those
  // after it. Each section holds the title, the request and the reply, both passed through
  // neutral().
  std::string transcript(const std::vector<Exchange>& exchanges) const {
    std::string out;
    for (const Exchange& e : exchanges) {
      const std::string request = fill(e.request);
      // Only the text shown is cut; the whole request is sent. Without the cut, the header and
      // body of 1,100,000 characters would fill the recorded file.
      std::string shown = request.size() > 600 ? request.substr(0, 600) + "<...>" : request;
      std::string reply = testing::rawExchange(port_, request, 20s);
      out += "=== " + e.title + "\n";
      std::string requestText = neutral(shown, true);
      // The mark for a missing line break says nothing useful about a request, so the text is cut
      // where it begins. When there is no mark, rfind() gives npos and the whole text is kept.
      out += "--- request\n" + requestText.substr(0, requestText.rfind("<no final")) + "--- reply\n";
      out += neutral(reply, e.keepBody);
      out += "\n";
    }
    return out;
  }

  // Declared before `server_`, so it is destroyed after it: the server object goes while its
  // working folder still exists.
  TempDir dir_;
  // Chosen anew for each test object, which is why requests use {PORT} and neutral() takes the
  // number out again.
  int port_ = testing::freePort();
  std::unique_ptr<ServerProcess> server_;
  std::map<std::string, std::string> ids_;  // file name -> media ID
};

// fmt turns the doubled braces into {PORT}, which fill() replaces later. The target is passed as
// an argument, so a placeholder inside it is not read as a format field. `extra` must hold
// complete header lines, each with its own \r\n.
std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{{PORT}}\r\n{}Connection: close\r\n\r\n", target, extra);
}

// The length is left as {LENGTH} because the body may contain placeholders such as {ROOT}, whose
// real length is known only in fill().
std::string withBody(std::string_view method, std::string_view target, std::string_view body,
                     std::string_view extra = "") {
  return fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{{PORT}}\r\n{}Content-Type: application/json\r\nContent-Length: "
      "{{LENGTH}}\r\nConnection: close\r\n\r\n{}",
      method, target, extra, body);
}

// Builds request texts only; nothing is sent and no server is needed, since whatever depends on
// the run is a placeholder.
std::vector<Exchange> exchanges() {
  // The key after "ID:" must equal the file name in the listing exactly, including the extension
  // and accents.
  const std::string movie = "{ID:Filme.Teste.2020.mkv}";
  const std::string episode = "{ID:Show.S01E02.mp4}";
  const std::string song = "{ID:Artista - Canção.mp3}";
  const std::string photo = "{ID:praia.jpg}";
  // External subtitles are named by the hexadecimal form of their path.
  auto hexPath = [](std::string_view relative) { return "{XROOT}" + hexEncode(relative); };
  // Ends with the parameter name, so a request appends the hexadecimal path and, where needed,
  // "&start=1.5" behind it.
  const std::string subtitles = "/stream/subtitles/" + movie + "?file=";
  // The root part is left to fill(), which works because hexadecimal text can be joined: for a
  // root "/t" and the rest "/m", "2f74" followed by "2f6d" is the encoding of "/t/m".
  const std::string srt = hexPath("/media/Filmes/Filme Teste (2020)/Filme.Teste.2020.pt-BR.srt");
  const std::string vtt = hexPath("/media/Filmes/Filme Teste (2020)/Filme.Teste.2020.en.vtt");
  // The order is part of the test. media2 is added, added again in another spelling and then
  // removed; the settings are read before a save, after it and after the key is removed; the
  // shutdown comes last because nothing can be answered after it. A new entry that changes state
  // can alter the replies recorded for all entries below it. Byte ranges include both ends, so
  // bytes=0-99 asks for 100 bytes and bytes=-10 for the last ten.
  std::vector<Exchange> list = {
      // Library
      {"status", get("/api/status")},
      {"media list", get("/api/media")},
      {"media list by type", get("/api/media?type=movie")},
      {"media list of music", get("/api/media?type=music")},
      {"media list of an unknown type", get("/api/media?type=nada")},
      {"media detail of a movie", get("/api/media/" + movie)},
      {"media detail of an episode", get("/api/media/" + episode)},
      {"media detail of a song", get("/api/media/" + song)},
      {"media detail of a photo", get("/api/media/" + photo)},
      {"media detail without an ID", get("/api/media/")},
      {"media detail of an unknown ID", get("/api/media/0123456789abcdef")},
      {"media detail with a further segment", get("/api/media/" + movie + "/x")},
      {"media without the trailing slash", get("/api/media?x=1")},
      {"rescan by GET", get("/api/rescan")},
      {"HEAD of the status", "HEAD /api/status HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: close\r\n\r\n"},
      // Browser rules
      {"preflight",
       "OPTIONS /api/folders HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: http://127.0.0.1:{PORT}\r\n"
       "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n"},
      {"same origin", get("/api/status", "Origin: http://127.0.0.1:{PORT}\r\n")},
      {"another origin", get("/api/status", "Origin: http://evil.example\r\n")},
      {"another origin on a stream", get("/stream/" + photo, "Origin: http://evil.example\r\n")},
      {"foreign host", "GET /api/status HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n"},
      {"localhost host", "GET /api/status HTTP/1.1\r\nHost: localhost:{PORT}\r\nConnection: close\r\n\r\n"},
      // Direct streams
      {"stream of a photo", get("/stream/" + photo)},
      {"stream head", "HEAD /stream/" + movie + " HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: close\r\n\r\n"},
      {"stream range", get("/stream/" + movie, "Range: bytes=0-99\r\n")},
      {"stream suffix range", get("/stream/" + song, "Range: bytes=-10\r\n")},
      {"stream open range", get("/stream/" + photo, "Range: bytes=100-\r\n")},
      {"stream two ranges", get("/stream/" + photo, "Range: bytes=0-9,20-29\r\n")},
      {"stream range past the end", get("/stream/" + photo, "Range: bytes=99999999-\r\n")},
      {"stream reversed range", get("/stream/" + photo, "Range: bytes=50-40\r\n")},
      {"stream not modified", get("/stream/" + photo, "If-Modified-Since: Tue, 02 Jan 2024 12:00:00 GMT\r\n")},
      {"stream modified since", get("/stream/" + photo, "If-Modified-Since: Mon, 01 Jan 2024 12:00:00 GMT\r\n")},
      {"stream if-range stale",
       get("/stream/" + photo, "Range: bytes=0-9\r\nIf-Range: Mon, 01 Jan 2024 12:00:00 GMT\r\n")},
      {"stream with DLNA questions", get("/stream/" + song,
                                         "getcontentFeatures.dlna.org: 1\r\ntransferMode.dlna.org: Streaming\r\n"
                                         "Range: bytes=0-0\r\n")},
      {"stream without an ID", get("/stream/")},
      {"stream of an unknown ID", get("/stream/0123456789abcdef")},
      {"stream with an extension", get("/stream/" + photo + ".jpg")},
      // Transcoding and subtitles
      {"transcode", get("/stream/transcode/" + movie + "?start=1&audio=0"), false},
      {"transcode without an ID", get("/stream/transcode/")},
      {"transcode of an unknown ID", get("/stream/transcode/0123456789abcdef")},
      {"external SubRip as WebVTT", get(subtitles + srt)},
      {"external SubRip shifted", get(subtitles + srt + "&start=1.5")},
      {"external WebVTT", get(subtitles + vtt)},
      {"subtitle without a file", get("/stream/subtitles/" + movie)},
      {"subtitle with a file that is not hexadecimal", get(subtitles + "zz")},
      {"subtitle outside the library", get(subtitles + hexPath("/fora.srt"))},
      {"subtitle that is no subtitle", get(subtitles + hexPath("/media/Filmes/notas.txt"))},
      {"subtitle that is gone", get(subtitles + hexPath("/media/gone.srt"))},
      {"embedded subtitle", get("/stream/subtitles/embedded/" + movie + "?index=0")},
      {"embedded subtitle past the last one", get("/stream/subtitles/embedded/" + movie + "?index=5")},
      {"embedded subtitle shifted", get("/stream/subtitles/embedded/" + movie + "?index=0&start=0.25")},
      {"embedded subtitle without an ID", get("/stream/subtitles/embedded/")},
      {"embedded subtitle of an unknown ID", get("/stream/subtitles/embedded/0123456789abcdef?index=0")},
      // Thumbnails
      {"poster", get("/thumbnails/" + movie + ".jpg")},
      {"backdrop", get("/thumbnails/" + movie + "_backdrop.jpg")},
      {"poster of an episode", get("/thumbnails/" + episode + ".jpg")},
      {"poster range", get("/thumbnails/" + movie + ".jpg", "Range: bytes=0-3\r\n")},
      {"poster of a photo", get("/thumbnails/" + photo + ".jpg")},
      {"poster of an unknown ID", get("/thumbnails/0123456789abcdef.jpg")},
      {"poster without an ID", get("/thumbnails/")},
      {"poster upper-case extension", get("/thumbnails/" + movie + ".JPG")},
      {"photo thumbnail", get("/thumbnails/photo/" + photo + ".jpg"), false},
      {"photo thumbnail of a movie", get("/thumbnails/photo/" + movie + ".jpg")},
      {"photo thumbnail without an ID", get("/thumbnails/photo/")},
      // Renderers
      {"devices", get("/api/devices")},
      {"cast by GET", get("/api/cast")},
      {"cast of nothing", withBody("POST", "/api/cast", "{}")},
      {"cast with bad JSON", withBody("POST", "/api/cast", "{")},
      {"cast to an unknown device",
       withBody("POST", "/api/cast", "{\"media_id\":\"" + movie + "\",\"device_id\":\"x\"}")},
      {"control by GET", get("/api/control")},
      {"control of an unknown device", withBody("POST", "/api/control", "{\"device_id\":\"x\",\"action\":\"play\"}")},
      {"control with a number for a text", withBody("POST", "/api/control", "{\"device_id\":1}")},
      {"position without a device", get("/api/position")},
      {"position of an unknown device", get("/api/position?device_id=x")},
      {"trailer without a key", get("/api/trailer?title=Filme%20Teste&year=2020&type=movie")},
      // Library folders
      {"folders", get("/api/folders")},
      {"folder added", withBody("POST", "/api/folders", "{\"path\":\"{ROOT}/media2\"}")},
      {"folder added twice", withBody("POST", "/api/folders", "{\"Path\":\" {ROOT}/media2/ \"}")},
      {"file's folder added", withBody("POST", "/api/folders", "{\"path\":\"{ROOT}/media/Filmes/notas.txt\"}")},
      {"missing folder added", withBody("POST", "/api/folders", "{\"path\":\"{ROOT}/nada\"}")},
      {"folder without a path", withBody("POST", "/api/folders", "{\"path\":\"  \"}")},
      {"folder with bad JSON", withBody("POST", "/api/folders", "[1]")},
      {"folder removed", withBody("DELETE", "/api/folders", "{\"path\":\"{ROOT}/media2\"}")},
      {"folder removed again", withBody("DELETE", "/api/folders", "{\"path\":\"{ROOT}/media/Filmes\"}")},
      {"folders by PUT", withBody("PUT", "/api/folders", "{}")},
      // Settings
      {"settings", get("/api/settings")},
      {"settings saved",
       withBody("PUT", "/api/settings", "{\"server_name\":\" Sala de Estar \",\"tmdb_api_key\":\"abcdef0123456789\"}")},
      {"settings after a save", get("/api/settings")},
      {"settings with a name too long",
       withBody("PUT", "/api/settings", "{\"server_name\":\"" + std::string(65, 'a') + "\"}")},
      {"settings with a number for a text", withBody("PUT", "/api/settings", "{\"tmdb_api_key\":1}")},
      {"settings with bad JSON", withBody("PUT", "/api/settings", "{")},
      {"settings by POST", withBody("POST", "/api/settings", "{}")},
      {"settings key removed", withBody("PUT", "/api/settings", "{\"tmdb_api_key\":\"\"}")},
      {"settings after the key was removed", get("/api/settings")},
      {"rescan", withBody("POST", "/api/rescan", "")},
      // File-system browser
      {"browse the computer", get("/api/browse"), false},
      {"browse a folder", get("/api/browse?path={EROOT}%2Fmedia")},
      {"browse a folder filtered", get("/api/browse?path={EROOT}%2Fmedia%2FFilmes&q=FILME")},
      {"browse a file", get("/api/browse?path={EROOT}%2Fmedia%2FFotos%2Fpraia.jpg")},
      {"browse a missing folder", get("/api/browse?path={EROOT}%2Fnada")},
      {"browse by POST", withBody("POST", "/api/browse", "{}")},
      {"search below a folder", get("/api/browse/search?q=teste&path={EROOT}")},
      {"search without a term", get("/api/browse/search?q=%20")},
      {"search below a missing folder", get("/api/browse/search?q=x&path={EROOT}%2Fnada")},
      // Dashboard files
      {"dashboard", get("/")},
      {"dashboard index by name", get("/index.html")},
      {"dashboard file", get("/js/app.js")},
      {"dashboard file range", get("/css/app.css", "Range: bytes=5-\r\n")},
      {"dashboard file not modified", get("/css/app.css", "If-Modified-Since: Tue, 02 Jan 2024 12:00:00 GMT\r\n")},
      {"dashboard folder without its slash", get("/js")},
      {"dashboard folder listing", get("/js/")},
      {"dashboard path to clean", get("/js/../css//app.css")},
      {"dashboard missing file", get("/nada.html")},
      // The protocol itself
      {"malformed request line", "GARBAGE\r\n\r\n"},
      {"HTTP/1.1 without Host", "GET /api/status HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0", "GET /api/status HTTP/1.0\r\n\r\n"},
      {"header too large", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nX-Big: " + std::string(1100000, 'a') +
                               "\r\nConnection: close\r\n\r\n"},
      {"body too large", withBody("POST", "/api/folders", std::string(1100000, ' '))},
      {"chunked body",
       "POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nTransfer-Encoding: chunked\r\n"
       "Connection: close\r\n\r\n5\r\n{\"pat\r\n0\r\n\r\n"},
      {"expect continue", withBody("POST", "/api/cast", "{}", "Expect: 100-continue\r\n")},
      {"absolute-form target",
       "GET http://127.0.0.1:{PORT}/api/status HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
       "Connection: close\r\n\r\n"},
      {"encoded slash in a path", get("/api%2Fstatus")},
      {"path to clean", get("/api/../api/status")},
      // Last: the server stops.
      {"shutdown by GET", get("/api/server/shutdown")},
      {"shutdown", withBody("POST", "/api/server/shutdown", "")},
  };
  return list;
}

// The whole texts are compared first; they are split into sections only when they differ, to say
// which replies changed.
TEST_F(TranscriptTest, EveryRouteAnswersAsRecorded) {
  const std::string actual = transcript(exchanges());
  // Lies in the source tree, not the build folder, so recording updates the committed file
  // directly.
  const std::string golden = testing::sourceDir() + "/tests/integration/transcripts/replies.txt";
  // Only a value that begins with 1 records. This comes before the file is read, so a first
  // transcript can be recorded where none exists. The test then counts as skipped, because nothing
  // was compared.
  if (const char* record = std::getenv("TOVIRA_RECORD_TRANSCRIPTS"); record != nullptr && *record == '1') {
    // Binary mode keeps every byte as it was received. The stream is a temporary, so the file is
    // written and closed by the end of this statement.
    std::ofstream(golden, std::ios::binary) << actual;
    GTEST_SKIP() << "recorded " << golden;
  }
  const std::string expected = testing::readFile(golden);
  // Without this stop, an absent file would be reported as one failure for every exchange.
  ASSERT_FALSE(expected.empty()) << "no transcript at " << golden;
  if (actual == expected) return;
  // One failure per section that differs, named by its title.
  auto sections = [](const std::string& text) {
    // Sorted by title, so failures are listed alphabetically and not in the order the requests
    // were sent.
    std::map<std::string, std::string> out;
    std::vector<std::string> order;
    std::size_t at = 0;
    while ((at = text.find("=== ", at)) != std::string::npos) {
      std::size_t titleEnd = text.find('\n', at);
      // A heading counts only at the start of a line. The search begins at the line feed that ends
      // the title, so a heading that follows immediately is found as well.
      std::size_t next = text.find("\n=== ", titleEnd);
      // 4 is the length of "=== ". For "=== status" at position 0 the line ends at 10, and 10 - 0
      // - 4 = 6 characters give "status". The text runs up to and including the line feed before
      // the next heading: with titleEnd 10 and next 50 it takes the 40 characters from 11 to 50.
      out[text.substr(at + 4, titleEnd - at - 4)] =
          text.substr(titleEnd + 1, next == std::string::npos ? std::string::npos : next - titleEnd);
      // One past the line feed is where the next "=== " begins. After the last section the
      // position is the end of the text, where find() has nothing left and the loop ends.
      at = next == std::string::npos ? text.size() : next + 1;
    }
    return out;
  };
  const auto want = sections(expected);
  const auto got = sections(actual);
  // This pass covers recorded exchanges that have disappeared or changed; the one after it covers
  // those that are only in the new transcript.
  for (const auto& [title, text] : want) {
    auto it = got.find(title);
    if (it == got.end()) {
      ADD_FAILURE() << "no exchange \"" << title << "\" any more";
    } else {
      // Does not stop at the first difference, so one run names every reply that changed.
      EXPECT_EQ(it->second, text) << "reply to \"" << title << "\" changed";
    }
  }
  for (const auto& [title, text] : got) {
    if (want.count(title) == 0) ADD_FAILURE() << "exchange \"" << title << "\" is not recorded";
  }
  // Reached only when the transcripts differ. The full new text goes to the current working
  // directory, where it can be compared with the recorded one.
  std::ofstream("transcript.actual.txt", std::ios::binary) << actual;
}

}  // namespace
}  // namespace tovira
