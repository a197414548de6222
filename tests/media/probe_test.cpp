/*
 * Tests the media probe from both ends: real FFprobe runs on generated files, then hand-written
 * JSON given straight to the parser, with the tag, language and duration helpers tested alone at
 * the end. Both routes use the same host, port and ID, so the matchers below can rebuild the
 * expected IDs and URLs for either. An empty optional means the whole probe or parse failed, while
 * an empty field inside a result means that one value was absent. The parser tests need no media
 * file, so a failure there points to the reading of the document.
 */
#include "media/probe.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_media.h"
#include "media/duration_format.h"
#include "media/language_name.h"

namespace tovira::media {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;

constexpr const char* kHost = "192.168.0.10";
constexpr int kPort = 8080;
constexpr const char* kID = "0123456789abcdef";

std::optional<ProbedResult> probe(const std::string& path) {
  return probeMediaStreamsAndDuration(path, kHost, kPort, kID);
}

// The index is the position among the audio tracks, not the stream's index in the container. It is
// checked twice, in the Index field and in the ID, so audio(1, ...) expects an ID ending in
// "_a_1".
auto audio(std::int64_t index, const std::string& label, const std::string& language, const std::string& codec,
           std::int64_t channels) {
  return AllOf(Field(&models::AudioTrack::ID, std::string(kID) + "_a_" + std::to_string(index)),
               Field(&models::AudioTrack::Index, index), Field(&models::AudioTrack::Label, label),
               Field(&models::AudioTrack::Language, language), Field(&models::AudioTrack::Codec, codec),
               Field(&models::AudioTrack::Channels, channels));
}

// The position also goes into the URL's query, so ID, Index and URL must agree on it. Host and
// port are written out in the URL text: a change to kHost or kPort has to be made here as well.
auto embedded(std::int64_t index, const std::string& label, const std::string& language) {
  return AllOf(Field(&models::SubtitleTrack::ID, std::string(kID) + "_sub_emb_" + std::to_string(index)),
               Field(&models::SubtitleTrack::Index, index), Field(&models::SubtitleTrack::Label, label),
               Field(&models::SubtitleTrack::Language, language),
               Field(&models::SubtitleTrack::URL, "http://192.168.0.10:8080/stream/subtitles/embedded/" +
                                                      std::string(kID) + "?index=" + std::to_string(index)),
               Field(&models::SubtitleTrack::Format, "vtt"), Field(&models::SubtitleTrack::Embedded, true));
}

// --- Real FFprobe on files made by FFmpeg ---

TEST(ProbeRealFileTest, VideoWithTwoAudioTracksAndTwoSubtitles) {
  TOVIRA_MEDIA_FILE(video, video);
  auto result = probe(video);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Duration, 2);
  EXPECT_EQ(result->VideoCodec, "h264");
  // The first track shows both label suffixes, for six channels and for AC3. Stereo AAC adds
  // neither, which leaves the bare language name.
  EXPECT_THAT(result->AudioTracks,
              ElementsAre(audio(0, "Inglês - 5.1 - AC3", "eng", "ac3", 6), audio(1, "Português", "por", "aac", 2)));
  // Positions start again at 0 for subtitles, although the file also has audio tracks numbered 0
  // and 1.
  EXPECT_THAT(result->EmbeddedSubtitles, ElementsAre(embedded(0, "Inglês (Forced) [Embutida]", "eng"),
                                                     embedded(1, "Português [Embutida]", "por")));
}

TEST(ProbeRealFileTest, CoverPictureOfAnMp3CountsAsVideo) {
  TOVIRA_MEDIA_FILE(songWithCover, songWithCover);
  auto result = probe(songWithCover);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Duration, 2);
  // FFprobe lists an embedded cover as a video stream, so a filled VideoCodec does not prove that
  // a file is a film.
  EXPECT_EQ(result->VideoCodec, "mjpeg");
  EXPECT_THAT(result->AudioTracks, ElementsAre(audio(0, "Original - MP3", "und", "mp3", 2)));
  EXPECT_TRUE(result->EmbeddedSubtitles.empty());
}

TEST(ProbeRealFileTest, DataStreamBetweenAudioStreamsDoesNotShiftPositions) {
  TOVIRA_MEDIA_FILE(dataBetweenAudio, dataBetweenAudio);
  auto result = probe(dataBetweenAudio);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->VideoCodec, "");
  // A data stream lies between the two tracks, so the container's own index would number the
  // second one higher than 1.
  EXPECT_THAT(result->AudioTracks,
              ElementsAre(audio(0, "Inglês", "eng", "aac", 1), audio(1, "Português - AC3", "por", "ac3", 1)));
}

TEST(ProbeRealFileTest, FilesFFprobeCannotReadGiveNothing) {
  TOVIRA_MEDIA_FILE(notMedia, notMedia);
  // Unreadable content, a missing file and an empty path all end in the same empty optional, so a
  // caller cannot tell them apart.
  EXPECT_FALSE(probe(notMedia).has_value());
  EXPECT_FALSE(probe(notMedia + ".missing").has_value());
  EXPECT_FALSE(probe("").has_value());
}

TEST(ProbeRealFileTest, MissingFFprobeGivesNothing) {
  TOVIRA_MEDIA_FILE(video, video);
  // With PATH emptied and no install folder holding it, the lookup finds nothing ...
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", "", 1);
  // PATH belongs to the whole process, so it is put back right after this call, before any
  // expectation. The old value was copied into a string because setenv may invalidate the pointer
  // getenv returned.
  const std::string found = tools::locateTool("ffprobe", {});
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(found, "");
  // ... and the probe does nothing without a program, or with one that is gone.
  EXPECT_FALSE(probeWithBinary(found, video, kHost, kPort, kID).has_value());
  EXPECT_FALSE(probeWithBinary("/nonexistent/ffprobe", video, kHost, kPort, kID).has_value());
}

TEST(ProbeArgumentsTest, ExactlyTheEntriesTheLibraryReads) {
  // Each element is one argument, so the space in the file name needs no quoting. The "file:"
  // prefix makes FFprobe open a local file whatever the name looks like, instead of reading a
  // colon in it as a protocol.
  EXPECT_THAT(probeArguments("/usr/bin/ffprobe", "/m/-odd name.mkv"),
              ElementsAre("/usr/bin/ffprobe", "-v", "error", "-show_entries",
                          "format=duration:stream=index,codec_type,codec_name,channels:stream_tags=language,title",
                          "-of", "json", "file:/m/-odd name.mkv"));
}

// --- Reading FFprobe's document ---

std::optional<ProbedResult> parse(const std::string& json) { return parseProbeOutput(json, kHost, kPort, kID); }

// Takes raw JSON text, quotes included, so that a case can pass a string as well as a bare null.
std::string withDuration(const std::string& duration) {
  return R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"mp3","channels":2}],"format":{"duration":)" +
         duration + "}}";
}

TEST(ParseProbeOutputTest, DurationRoundsHalvesUpAndRejectsImplausibleValues) {
  struct Case {
    std::string duration;
    std::int64_t seconds;
  };
  // The whole text must be a number once outer spaces are gone: " 7.2 " counts, "12.5s" does not.
  // The value must also stay below 1036800 seconds, which is 288 hours, so "2e6" is a number but
  // too large. Since "0.4" rounds to 0 as well, a Duration of 0 means unknown or under half a
  // second.
  for (const Case& c : std::vector<Case>{{R"("12.5")", 13},
                                         {R"("12.49")", 12},
                                         {R"("12.500000")", 13},
                                         {R"(" 7.2 ")", 7},
                                         {R"("0.4")", 0},
                                         {R"("0.5")", 1},
                                         {R"("1036799.4")", 1036799},
                                         {R"("1036800")", 0},
                                         {R"("2e6")", 0},
                                         {R"("N/A")", 0},
                                         {R"("")", 0},
                                         {R"("-3")", 0},
                                         {R"("0")", 0},
                                         {R"("nan")", 0},
                                         {R"("inf")", 0},
                                         {R"("12.5s")", 0},
                                         {"null", 0}}) {
    auto result = parse(withDuration(c.duration));
    // Stops the test here, because reading through an empty optional below would be undefined
    // behaviour.
    ASSERT_TRUE(result.has_value()) << c.duration;
    EXPECT_EQ(result->Duration, c.seconds) << c.duration;
    // An unusable duration is no failure: the streams still come back.
    EXPECT_EQ(result->AudioTracks.size(), 1u) << c.duration;
  }
}

// One value of the wrong type rejects the whole document, even if the rest is fine. The types
// follow FFprobe's own output: the duration is a string, so the number 12.5 fails, and channels is
// a number, so "2" fails.
TEST(ParseProbeOutputTest, DocumentsOfAnotherShapeGiveNothing) {
  for (const std::string& json : std::vector<std::string>{
           "",
           "not json",
           "[]",
           R"("text")",
           R"({"streams":{}})",
           R"({"streams":[1]})",
           R"({"streams":[{"codec_type":7}]})",
           R"({"streams":[{"codec_type":"audio","channels":"2"}]})",
           R"({"streams":[{"codec_type":"audio","tags":{"language":3}}]})",
           R"({"streams":[{"codec_type":"audio","tags":[]}]})",
           R"({"format":{"duration":12.5}})",
           R"({"format":"12.5"})",
           R"({"streams":[]} trailing)",
       }) {
    EXPECT_FALSE(parse(json).has_value()) << json;
  }
}

TEST(ParseProbeOutputTest, KeysMatchIgnoringCaseAndUnknownKeysAreIgnored) {
  // The second video stream has the codec a cover picture shows up with, so artwork listed after
  // the film does not replace the film's codec.
  auto result = parse(R"({"programs":[],"STREAMS":[{"Codec_Type":"video","CODEC_NAME":"hevc","side_data_list":[{}]},)"
                      R"({"codec_type":"video","codec_name":"mjpeg"}],"Format":{"Duration":"61.0","size":"10"}})");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->VideoCodec, "hevc");  // later video streams are ignored
  EXPECT_EQ(result->Duration, 61);
}

// Absent streams and format are accepted, unlike ones of the wrong type: {} gives a result,
// {"streams":{}} does not.
TEST(ParseProbeOutputTest, EmptyDocumentIsAResultWithNothingInIt) {
  auto result = parse("{}");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Duration, 0);
  EXPECT_EQ(result->VideoCodec, "");
  EXPECT_TRUE(result->AudioTracks.empty());
  EXPECT_TRUE(result->EmbeddedSubtitles.empty());
}

TEST(ParseProbeOutputTest, AudioLabels) {
  struct Case {
    std::string stream;
    std::string label;
    std::string language;
  };
  // A label is the language name, then 5.1 for six channels or 7.1 for eight, then the codec in
  // capitals unless it is AAC or empty. A title replaces the language name, except when it only
  // repeats the language code, as "ENG" does for eng. Blank tags count as absent, which gives
  // "Original" and und.
  for (const Case& c : std::vector<Case>{
           {R"("codec_name":"ac3","channels":6,"tags":{"language":"eng"})", "Inglês - 5.1 - AC3", "eng"},
           {R"("codec_name":"aac","channels":2,"tags":{"language":"por"})", "Português", "por"},
           {R"("codec_name":"mp3","channels":2)", "Original - MP3", "und"},
           {R"("codec_name":"eac3","channels":8,"tags":{"language":"jpn"})", "Japonês - 7.1 - EAC3", "jpn"},
           {R"("codec_name":"AAC","channels":1,"tags":{"language":"spa"})", "Espanhol", "spa"},
           {R"("codec_name":"","channels":6,"tags":{"language":"fre"})", "Francês - 5.1", "fre"},
           {R"("codec_name":"aac","tags":{"language":"eng","title":"English"})", "English", "eng"},
           {R"("codec_name":"aac","tags":{"language":"eng","title":"ENG"})", "Inglês", "eng"},
           {R"("codec_name":"aac","tags":{"language":"eng","title":"Comentários"})", "Comentários", "eng"},
           {R"("codec_name":"aac","tags":{"language":"portuguese"})", "PORTUGUESE", "portuguese"},
           {R"("codec_name":"aac","tags":{"LANGUAGE":" eng ","title":"  "})", "Inglês", "eng"},
           {R"("codec_name":"aac","tags":{"language":"  "})", "Original", "und"},
           {R"("codec_name":"aac","tags":null)", "Original", "und"},
       }) {
    auto result = parse(R"({"streams":[{"codec_type":"audio",)" + c.stream + "}]}");
    ASSERT_TRUE(result.has_value()) << c.stream;
    ASSERT_EQ(result->AudioTracks.size(), 1u) << c.stream;
    EXPECT_EQ(result->AudioTracks[0].Label, c.label) << c.stream;
    EXPECT_EQ(result->AudioTracks[0].Language, c.language) << c.stream;
  }
}

TEST(ParseProbeOutputTest, SubtitleLabelsAndPositionsCountOnlyTheirKind) {
  // Keys match in any case but the value of codec_type does not: the stream typed "Subtitle" is
  // dropped. The SDH stream, fifth in the document, therefore gets position 1.
  auto result = parse(R"({"streams":[)"
                      R"({"codec_type":"subtitle","codec_name":"subrip","tags":{"language":"eng","title":"Forced"}},)"
                      R"({"codec_type":"attachment","codec_name":"ttf"},)"
                      R"({"codec_type":"audio","codec_name":"aac","channels":2},)"
                      R"({"codec_type":"Subtitle","codec_name":"ass"},)"
                      R"({"codec_type":"subtitle","codec_name":"ass","tags":{"title":"SDH"}},)"
                      R"({"codec_type":"subtitle","codec_name":"ass","tags":{"language":"por","title":"POR"}}]})");
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->EmbeddedSubtitles,
              ElementsAre(embedded(0, "Inglês (Forced) [Embutida]", "eng"),
                          embedded(1, "Original (SDH) [Embutida]", "und"), embedded(2, "Português [Embutida]", "por")));
  EXPECT_THAT(result->AudioTracks, ElementsAre(audio(0, "Original", "und", "aac", 2)));
}

TEST(GetTagValueTest, MatchesKeysIgnoringCaseAndSkipsBlankValues) {
  // Two keys differ only in case. The blank one is passed over instead of ending the search, and
  // the value found is trimmed.
  const StreamTags tags = {{"TITLE", "   "}, {"Title", " Director's cut "}, {"language", "eng"}};
  EXPECT_EQ(getTagValue(&tags, "title", ""), "Director's cut");
  EXPECT_EQ(getTagValue(&tags, "LANGUAGE", "und"), "eng");
  EXPECT_EQ(getTagValue(&tags, "handler_name", "none"), "none");
  EXPECT_EQ(getTagValue(nullptr, "language", "und"), "und");
  const StreamTags empty;
  EXPECT_EQ(getTagValue(&empty, "language", "und"), "und");
}

TEST(FormatLanguageNameTest, KnownTagsAndTheRest) {
  struct Case {
    const char* tag;
    const char* name;
  };
  // Unknown tags come back trimmed and in capitals, so "portuguese" is not translated although
  // "english" is. "ação" needs capitals made per UTF-8 character, as a byte-wise toupper in the C
  // locale would leave its accented letters alone.
  for (const Case& c :
       {Case{"", "Original"}, Case{"und", "Original"}, Case{" UND ", "Original"}, Case{"pt-BR", "Português"},
        Case{"pob", "Português"}, Case{"Brazilian", "Português"}, Case{" ENG ", "Inglês"}, Case{"english", "Inglês"},
        Case{"ESPAÑOL", "Espanhol"}, Case{"fre", "Francês"}, Case{"ger", "Alemão"}, Case{"ita", "Italiano"},
        Case{"ja", "Japonês"}, Case{"kor", "Coreano"}, Case{"chi", "Chinês"}, Case{"rus", "Russo"},
        Case{"portuguese", "PORTUGUESE"}, Case{" nld ", "NLD"}, Case{"ação", "AÇÃO"}}) {
    EXPECT_EQ(formatLanguageName(c.tag), c.name) << c.tag;
  }
}

TEST(FormatDurationSecsTest, MinutesBelowAnHourHoursFromThere) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // 7325 is 2 * 3600 + 2 * 60 + 5, giving 2:02:05. Minutes are padded to two digits only when an
  // hour stands before them, so 61 gives 1:01.
  for (const Case& c :
       {Case{0, "0:00"}, Case{-5, "0:00"}, Case{9, "0:09"}, Case{61, "1:01"}, Case{225, "3:45"}, Case{3599, "59:59"},
        Case{3600, "1:00:00"}, Case{7325, "2:02:05"}, Case{1036799, "287:59:59"}}) {
    EXPECT_EQ(formatDurationSecs(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace tovira::media
