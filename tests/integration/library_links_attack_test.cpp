// Files through links, asked for from a peer on the LAN (another network
// namespace): a link inside a library folder that leads out of every library
// folder hands out nothing on any route that opens a file, while links into
// another library folder, and names that look like options or protocols to
// FFmpeg, play as any other file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/lan_peer.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "support/tool_wrapper.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::isMp4;
using testing::LanServer;
using testing::NetnsPair;
using ::testing::Not;
using testing::TempDir;
using testing::waitFor;
using testing::WireReply;

constexpr const char* kAttacker = NetnsPair::kLanIP;
constexpr const char* kNormal = NetnsPair::kOtherLanIP;
constexpr const char* kSecret = "senha-do-banco-123";

std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A short video with an embedded subtitle stream saying `line`.
std::string makeVideoWithSubtitle(const TempDir& dir, const std::string& path, const std::string& line) {
  const std::string srt = dir.write("made/" + line + ".srt", "1\n00:00:00,000 --> 00:00:01,500\n" + line + "\n");
  return testing::makeMedia(path, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-i", srt, "-map",
                                   "0:v", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "srt"});
}

void link(const std::string& target, const std::string& at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }

class LibraryLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lan_.error(), "") << "cannot build the namespace LAN";
    // Outside every library folder: a password file, a video, subtitles.
    work_.write("secret/passwords.txt", std::string(kSecret) + "\n");
    ASSERT_EQ(makeVideoWithSubtitle(work_, work_.file("secret/segredo.mkv"), kSecret), "");
    work_.write("secret/legendas/segredo.srt", "1\n00:00:00,000 --> 00:00:01,000\n" + std::string(kSecret) + "\n");
    // Two library folders.
    ASSERT_EQ(makeVideoWithSubtitle(work_, work_.file("media/Filmes/Filme.mkv"), "Filme"), "");
    ASSERT_EQ(makeVideoWithSubtitle(work_, work_.file("media/Outra/Dentro.mkv"), "Dentro"), "");
    link("../../secret/passwords.txt", work_.file("media/Filmes/leak.mp4"));
    link("../../secret/segredo.mkv", work_.file("media/Filmes/Fora.mkv"));
    link("../Outra/Dentro.mkv", work_.file("media/Filmes/Vizinho.mkv"));
    // Inside while the library is scanned; led out of it afterwards.
    link("../Outra/Dentro.mkv", work_.file("media/Filmes/Virou.mkv"));
    link("../../secret/legendas", work_.file("media/Filmes/Subs"));
    work_.write("web/index.html", "<!doctype html><title>Tovira</title>");
    link("../secret/passwords.txt", work_.file("web/vazou.txt"));

    server_ = std::make_unique<LanServer>(
        lan_, work_, std::vector<std::string>{work_.file("media/Filmes"), work_.file("media/Outra")});
    ASSERT_EQ(server_->error(), "");
    ids_ = server_->itemIDs(kAttacker);
  }

  std::string thumbnailFile(const std::string& id, const std::string& suffix) const {
    return work_.file("cache/thumbnails/" + id + suffix);
  }

  NetnsPair lan_;
  TempDir work_;
  std::unique_ptr<LanServer> server_;
  std::map<std::string, std::string> ids_;
};

TEST_F(LibraryLinks, LinksOutOfTheLibraryAreNotListedAndLinksIntoAnotherFolderPlay) {
  EXPECT_EQ(ids_.count("leak.mp4"), 0u);
  EXPECT_EQ(ids_.count("Fora.mkv"), 0u);
  ASSERT_EQ(ids_.count("Vizinho.mkv"), 1u);
  ASSERT_EQ(ids_.count("Filme.mkv"), 1u);

  const WireReply neighbour = server_->get(kAttacker, "/stream/" + ids_["Vizinho.mkv"]);
  EXPECT_EQ(neighbour.status, 200);
  EXPECT_EQ(neighbour.body, testing::readFile(work_.file("media/Outra/Dentro.mkv")));
  const WireReply transcode = server_->get(kAttacker, "/stream/transcode/" + ids_["Vizinho.mkv"], 60s);
  EXPECT_EQ(transcode.status, 200);
  EXPECT_TRUE(isMp4(transcode.body));
  EXPECT_THAT(server_->get(kAttacker, "/stream/subtitles/embedded/" + ids_["Vizinho.mkv"] + "?index=0", 60s).body,
              HasSubstr("Dentro"));

  // Subtitle files in a folder that leads out of the library are not offered.
  const WireReply detail = server_->get(kAttacker, "/api/media/" + ids_["Filme.mkv"]);
  EXPECT_EQ(detail.status, 200);
  EXPECT_THAT(detail.body, Not(HasSubstr(hex("segredo.srt"))));
}

TEST_F(LibraryLinks, EveryRouteThatOpensAFileRefusesOneLedOutOfTheLibrary) {
  ASSERT_EQ(ids_.count("Virou.mkv"), 1u);
  const std::string id = ids_["Virou.mkv"];
  // The warm-up made its images from the file inside; they go, so that a
  // request has to cut a new frame.
  ASSERT_TRUE(waitFor([&] { return testing::fileExists(thumbnailFile(id, "_backdrop.jpg")); }, 60s));
  ASSERT_EQ(::unlink(work_.file("media/Filmes/Virou.mkv").c_str()), 0);
  link("../../secret/segredo.mkv", work_.file("media/Filmes/Virou.mkv"));
  ::unlink(thumbnailFile(id, ".jpg").c_str());
  ::unlink(thumbnailFile(id, "_backdrop.jpg").c_str());
  const std::string subtitle = work_.file("media/Filmes/Subs/segredo.srt");

  struct Case {
    std::string route;
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"direct stream", "/stream/" + id, 404, "Arquivo de mídia não encontrado\n"},
      {"transcode input", "/stream/transcode/" + id, 404, "Arquivo de mídia não encontrado\n"},
      {"embedded subtitles", "/stream/subtitles/embedded/" + id + "?index=0", 404, "Mídia não encontrada\n"},
      {"thumbnail source", "/thumbnails/" + id + ".jpg", 404, "Mídia não encontrada\n"},
      {"subtitle file", "/stream/subtitles/" + id + "?file=" + hex(subtitle), 400, "Caminho de legenda inválido\n"},
      {"dashboard file", "/vazou.txt", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const WireReply reply = server_->get(kAttacker, c.target, 60s);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_THAT(reply.body, Not(HasSubstr(kSecret)));
    // A video or an image is not worth printing whole.
    EXPECT_EQ(reply.body.size() < 200 ? reply.body : std::to_string(reply.body.size()) + " bytes", c.body);
  }
  EXPECT_FALSE(testing::fileExists(thumbnailFile(id, ".jpg")));

  // Files that stay inside are served as before, to this client and others.
  for (const std::string& ip : {std::string(kAttacker), std::string(kNormal)}) {
    EXPECT_EQ(server_->get(ip, "/stream/" + ids_["Filme.mkv"]).status, 200);
    EXPECT_EQ(server_->get(ip, "/").status, 200);
  }
}

// Names that FFprobe would read as an option, and FFmpeg as a protocol: a
// library folder configured relative to the working folder, "-Filmes:HD",
// holding "-clip:1.mkv".
TEST(ToolInputNames, NamesLikeOptionsOrProtocolsPlayOnEveryRoute) {
  NetnsPair lan;
  ASSERT_EQ(lan.error(), "");
  TempDir work;
  const std::string folder = "-Filmes:HD";
  ASSERT_EQ(makeVideoWithSubtitle(work, work.file(folder + "/-clip:1.mkv"), "Legenda"), "");
  const testing::ToolWrapper ffprobe("ffprobe");
  LanServer server(lan, work, {folder}, ffprobe.binDir());
  ASSERT_EQ(server.error(), "");
  const std::string id = server.itemIDs(kAttacker)["-clip:1.mkv"];
  ASSERT_FALSE(id.empty());

  const WireReply detail = server.get(kAttacker, "/api/media/" + id, 60s);
  EXPECT_EQ(detail.status, 200);
  EXPECT_THAT(detail.body, HasSubstr("\"duration\":3"));
  EXPECT_THAT(detail.body, HasSubstr("\"video_codec\":\"h264\""));
  const WireReply transcode = server.get(kAttacker, "/stream/transcode/" + id, 60s);
  EXPECT_EQ(transcode.status, 200);
  EXPECT_TRUE(isMp4(transcode.body));
  EXPECT_THAT(server.get(kAttacker, "/stream/subtitles/embedded/" + id + "?index=0", 60s).body, HasSubstr("Legenda"));
  const WireReply thumbnail = server.get(kAttacker, "/thumbnails/" + id + ".jpg", 60s);
  EXPECT_EQ(thumbnail.status, 200);
  EXPECT_THAT(server.process().stdoutText(), Not(HasSubstr("Failed to extract frame")));
  for (const testing::ToolCall& call : ffprobe.calls()) {
    EXPECT_THAT(call.args, ::testing::Contains(::testing::StartsWith("file:"))) << "an input given without file:";
  }
}

}  // namespace
}  // namespace tovira
