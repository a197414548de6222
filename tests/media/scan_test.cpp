/*
 * Runs whole library scans over real temporary folders and compares the items they produce, then
 * tests the naming, type and size helpers alone. A scan test writes its files, builds a Scanner
 * over some folders and goes through scanWith, which captures the console and copies the items
 * into a map by file name. Film data comes from a fetcher used without a key, or from a fake HTTP
 * server whose recorded requests are checked too. The Scanner keeps its folders, key and item
 * table between scans, so the rescan tests change one of these and scan again with the same
 * object.
 */
#include "media/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/file_access.h"
#include "media/scanner.h"
#include "media/subtitles.h"
#include "media/thumbnail_url.h"
#include "metadata/movie_metadata.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace tovira::media {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

constexpr const char* kHost = "192.168.0.10";
constexpr int kPort = 8080;
// Keeps background work from changing items while a test compares them, or from touching the
// temporary folder while it is being removed.
constexpr ScanOptions kNoProbe{.completeInBackground = false};

// Keeps the order of the tracks, which the expectations check along with the texts.
std::vector<std::string> labels(const models::MediaItem& item) {
  std::vector<std::string> out;
  for (const auto& track : item.Subtitles) out.push_back(track.Label);
  return out;
}

// Every item of the library by file name, with its console output.
struct ScanResult {
  // The key is the bare file name, so two items of the same name in different folders share one
  // entry. That is why count is kept apart.
  std::map<std::string, models::MediaItem> byName;
  std::int64_t count = 0;
  std::string console;
};

ScanResult scanWith(Scanner& scanner, const metadata::MetadataFetcher& metadata) {
  ::testing::internal::CaptureStdout();
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns one. It also lets the capture below be closed after a failed scan.
  EXPECT_TRUE(Scan(scanner, metadata, kNoProbe).ok());
  ScanResult out;
  out.console = ::testing::internal::GetCapturedStdout();
  // Copies the record itself, so the result stays as it was when a later scan replaces the table.
  for (const ItemPtr& item : scanner.GetAll()) out.byName[item->Filename] = *item;
  out.count = scanner.Count();
  return out;
}

void setModified(const std::string& path, std::int64_t seconds, long nanoseconds) {
  // The first entry is the access time, the second the modification time. With AT_SYMLINK_NOFOLLOW
  // a link given as the path would be stamped itself, not its target.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

timefmt::TimePoint at(std::int64_t seconds, long nanoseconds) {
  // The cast cuts the time to the precision of TimePoint, so the comparison does not depend on how
  // fine its clock is.
  return timefmt::TimePoint(std::chrono::duration_cast<timefmt::TimePoint::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

// 2023-01-15 12:00:00.25 UTC: the same day in every time zone within 11 hours.
constexpr std::int64_t kPhotoTime = 1673784000;

// A library tree with everything the walk must index, skip or refuse.
struct LibraryTree {
  // Must stay declared before media, whose initializer calls dir.file: members are initialized in
  // the order of their declaration.
  TempDir dir;
  std::string media = dir.file("Media");

  LibraryTree() {
    // The contents are filler and no playable video. Only the length matters, as it gives the "2.0
    // KB" expected later.
    dir.write("Media/Filmes/Interstellar.2014.1080p.BluRay.x264.mkv", std::string(2048, 'v'));
    dir.write("Media/Filmes/Interstellar.2014.1080p.BluRay.x264.pt-BR.srt", "");
    dir.write("Media/Filmes/Filme.MKV", std::string(1280, 'v'));
    dir.write("Media/Filmes/Legendas/Filme.eng.srt", "");
    // No name here ends in an extension the scan takes. The last one contains .mkv, but its final
    // extension is .part.
    for (const char* skipped : {"capa.tif", "livro.m4b", "LEIAME", ".mkv.part"})
      dir.write(std::string("Media/Filmes/") + skipped, "x");
    dir.write("Media/Series/Minha Serie/Temporada 1/01 - Piloto.mp4", "");
    dir.write("Media/Series/Minha Serie/Temporada 1/Subs/01 - Piloto.pt.srt", "");
    dir.write("Media/Musicas/Queen - Bohemian Rhapsody.mp3", std::string(1023, 'a'));
    dir.write("Media/Musicas/Minha_Musica.wma", std::string(1536, 'a'));
    dir.write("Media/Fotos/ferias_2023-01.jpg", "jpeg");
    dir.write("Media/Fotos/scan.bmp", "bmp");
    // Written before the folder's mode is set to 0, because afterwards an ordinary user could no
    // longer create a file in it.
    dir.write("Media/Privado/segredo.mp4", "");
    ::chmod(dir.file("Media/Privado").c_str(), 0);
    // Exactly 1 MB, far more than a link's own size, so the item reached through Atalho.mp3 shows
    // which of the two was measured.
    dir.write("Outra/cancao.mp3", std::string(1048576, 'a'));
    dir.write("Fora/video.mp4", "");
    // A link to a folder is not entered; a link to a file in a library
    // folder is indexed with the file's size and time; a link out of the
    // library folders, and a link to nothing, are left out.
    ::symlink(dir.file("Fora").c_str(), dir.file("Media/Atalho").c_str());
    ::symlink(dir.file("Outra/cancao.mp3").c_str(), dir.file("Media/Musicas/Atalho.mp3").c_str());
    ::symlink(dir.file("Fora/video.mp4").c_str(), dir.file("Media/Musicas/Fora.mp4").c_str());
    ::symlink(dir.file("Fora/sumiu.mp4").c_str(), dir.file("Media/Musicas/quebrado.mp4").c_str());
    // Times are set after all writing, since a later write would move them again.
    setModified(dir.file("Media/Fotos/ferias_2023-01.jpg"), kPhotoTime, 250000000);
    // Stamps the target and not the link, one minute after the photo, so the linked item can only
    // get this time by following the link.
    setModified(dir.file("Outra/cancao.mp3"), kPhotoTime + 60, 0);
  }
};

TEST(ScanTest, IndexesEveryKindOfFileOnceAndSkipsWhatItCannotUse) {
  LibraryTree tree;
  const std::string root = tree.dir.path();
  // The list mixes a folder already inside Media and written with a trailing slash, a missing
  // folder, a file, and a second valid folder. Outra has to be listed: it makes the target of
  // Atalho.mp3 part of the library, while Fora is left out and the link into it is refused.
  auto scanner =
      NewScanner({tree.media, tree.media + "/Filmes/", root + "/Nada", tree.media + "/Fotos/scan.bmp", root + "/Outra"},
                 "", kHost, kPort);
  const metadata::MetadataFetcher metadata;
  ScanResult result;
  {
    // Lives only for the scan. The file in Privado can stay out of the index only while mode 0 is
    // enforced, which it is not for root.
    testing::PermissionsApply permissions;
    result = scanWith(*scanner, metadata);
  }

  // Messages follow the order of the folder list, with the refused link first because it is met
  // while walking Media. The linked folder, the broken link and the closed Privado folder leave no
  // line, so the exact comparison also checks that they are passed over silently.
  EXPECT_EQ(result.console, "[MediaScanner] Link out of the library folders skipped: " + tree.media +
                                "/Musicas/Fora.mp4\n"
                                "[MediaScanner] Inaccessible folder skipped: " +
                                root + "/Nada (stat " + root +
                                "/Nada: No such file or directory)\n"
                                "[MediaScanner] Path is not a directory, skipped: " +
                                tree.media + "/Fotos/scan.bmp\n" +
                                "[MediaScanner] Scan completed. 9 media file(s) indexed.\n");
  // The files reached through both Media and Media/Filmes are one item each.
  std::vector<std::string> names;
  for (const auto& [name, item] : result.byName) names.push_back(name);
  // The map sorts by byte value, capitals before small letters, so this order says nothing about
  // the order of the scan. scan.bmp is present through the walk of Fotos, although it was refused
  // as a folder.
  EXPECT_THAT(names, ElementsAre("01 - Piloto.mp4", "Atalho.mp3", "Filme.MKV",
                                 "Interstellar.2014.1080p.BluRay.x264.mkv", "Minha_Musica.wma",
                                 "Queen - Bohemian Rhapsody.mp3", "cancao.mp3", "ferias_2023-01.jpg", "scan.bmp"));
  // The map would hide a file indexed twice, so only this count shows that overlapping folders add
  // nothing.
  EXPECT_EQ(result.count, 9);

  for (const auto& [name, item] : result.byName) {
    // The ID depends on the path alone, so Atalho.mp3 and its target cancao.mp3 are separate items
    // with separate IDs.
    EXPECT_EQ(item.ID, generateID(item.FilePath)) << name;
    EXPECT_EQ(item.StreamURL, "http://192.168.0.10:8080/stream/" + item.ID) << name;
  }

  const models::MediaItem& interstellar = result.byName["Interstellar.2014.1080p.BluRay.x264.mkv"];
  EXPECT_EQ(interstellar.FilePath, tree.media + "/Filmes/Interstellar.2014.1080p.BluRay.x264.mkv");
  EXPECT_EQ(interstellar.Type, "movie");
  EXPECT_EQ(interstellar.Title, "Interstellar");
  EXPECT_EQ(interstellar.Year, 2014);
  EXPECT_EQ(interstellar.Resolution, "1080P");
  // The key is empty, so this poster comes from the built-in answers. With artwork at hand no
  // frame of the video is needed, and PosterFromFile stays false.
  EXPECT_EQ(interstellar.PosterURL, "https://image.tmdb.org/t/p/w500/gEU2QniE6E77NI6lCU6MxlNBvIx.jpg");
  EXPECT_FALSE(interstellar.PosterFromFile);
  EXPECT_EQ(interstellar.Rating, 8.6);
  EXPECT_EQ(interstellar.Director, "Christopher Nolan");
  EXPECT_EQ(interstellar.MimeType, "video/x-matroska");
  EXPECT_EQ(interstellar.FileSize, 2048);
  EXPECT_EQ(interstellar.FileSizeStr, "2.0 KB");
  // The English track is Legendas/Filme.eng.srt: files in a subtitle folder are offered to the
  // videos beside it even when their names do not match.
  EXPECT_THAT(labels(interstellar), ElementsAre("Português (Brasil)", "Inglês"));
  // The first track ends in 1 here, whereas the embedded tracks of the probe are numbered from 0.
  EXPECT_EQ(interstellar.Subtitles[0].ID, interstellar.ID + "_sub_1");

  // The upper-case extension still makes a video; no artwork, so frames of the video stand in.
  const models::MediaItem& filme = result.byName["Filme.MKV"];
  EXPECT_EQ(filme.Type, "movie");
  EXPECT_EQ(filme.Title, "Filme");
  // The file name carries no resolution, so this is the fallback, in small letters, unlike the
  // "1080P" read from the name above.
  EXPECT_EQ(filme.Resolution, "1080p");
  EXPECT_EQ(filme.PosterURL, "http://192.168.0.10:8080/thumbnails/" + filme.ID + ".jpg");
  EXPECT_EQ(filme.BackdropURL, "http://192.168.0.10:8080/thumbnails/" + filme.ID + "_backdrop.jpg");
  EXPECT_TRUE(filme.PosterFromFile);
  EXPECT_THAT(filme.Genres, ElementsAre("Mídia Local", "Família / Cinema"));
  EXPECT_EQ(filme.MimeType, "video/x-matroska");
  EXPECT_EQ(filme.FileSizeStr, "1.2 KB");
  // The release's pt-BR file is taken for its language code, the Legendas folder whole.
  EXPECT_THAT(labels(filme), ElementsAre("Português (Brasil)", "Inglês"));

  const models::MediaItem& episode = result.byName["01 - Piloto.mp4"];
  EXPECT_EQ(episode.Type, "series");
  // The series comes from the folder above "Temporada 1", the season from that folder and the
  // episode from the leading "01". "Piloto" does not reach the title.
  EXPECT_EQ(episode.Title, "Minha Serie - S01E01");
  EXPECT_EQ(episode.SeriesName, "Minha Serie");
  EXPECT_EQ(episode.Season, 1);
  EXPECT_EQ(episode.Episode, 1);
  // Looked up under the series name.
  EXPECT_THAT(episode.Overview, HasSubstr("biblioteca local do PC: Minha Serie."));
  EXPECT_EQ(episode.MimeType, "video/mp4");
  EXPECT_EQ(episode.FileSizeStr, "0 B");
  EXPECT_THAT(labels(episode), ElementsAre("Português"));

  const models::MediaItem& queen = result.byName["Queen - Bohemian Rhapsody.mp3"];
  EXPECT_EQ(queen.Type, "music");
  EXPECT_EQ(queen.Title, "Bohemian Rhapsody");
  EXPECT_EQ(queen.Artist, "Queen");
  EXPECT_EQ(queen.Album, "Biblioteca Pessoal");
  EXPECT_EQ(queen.Overview, "Música em alta fidelidade: Bohemian Rhapsody.");
  EXPECT_EQ(queen.PosterURL,
            "https://images.unsplash.com/photo-1514525253161-7a46d19cd819?w=500&auto=format&fit=crop&q=80");
  EXPECT_EQ(queen.BackdropURL,
            "https://images.unsplash.com/photo-1470225620780-dba8ba36b745?w=1280&auto=format&fit=crop&q=80");
  EXPECT_EQ(queen.DurationStr, "3:45");
  EXPECT_EQ(queen.Resolution, "Lossless / High Quality");
  EXPECT_EQ(queen.MimeType, "audio/mpeg");
  EXPECT_EQ(queen.FileSizeStr, "1023 B");
  EXPECT_TRUE(queen.Subtitles.empty());

  const models::MediaItem& wma = result.byName["Minha_Musica.wma"];
  EXPECT_EQ(wma.Title, "Minha Musica");
  // Without a " - " in the name there is no artist to split off, so the fallback is used.
  EXPECT_EQ(wma.Artist, "Artista Local");
  EXPECT_EQ(wma.PosterURL,
            "https://images.unsplash.com/photo-1511671782779-c97d3d27a1d4?w=500&auto=format&fit=crop&q=80");
  EXPECT_EQ(wma.MimeType, "audio/mpeg");
  EXPECT_EQ(wma.FileSizeStr, "1.5 KB");

  const models::MediaItem& linked = result.byName["Atalho.mp3"];
  EXPECT_EQ(linked.FilePath, tree.media + "/Musicas/Atalho.mp3");
  // Size and time are those of the target, while FilePath above stays the place of the link.
  EXPECT_EQ(linked.FileSize, 1048576);
  EXPECT_EQ(linked.FileSizeStr, "1.0 MB");
  EXPECT_EQ(linked.CreatedAt, at(kPhotoTime + 60, 0));

  const models::MediaItem& photo = result.byName["ferias_2023-01.jpg"];
  EXPECT_EQ(photo.Type, "photo");
  EXPECT_EQ(photo.Title, "ferias 2023 01");
  // The day comes from the modification time given to the file in LibraryTree. The "2023-01" in
  // the name only reaches the title.
  EXPECT_EQ(photo.Overview, "Foto pessoal capturada em 15/01/2023.");
  EXPECT_EQ(photo.PosterURL, photo.StreamURL);
  EXPECT_EQ(photo.BackdropURL, photo.StreamURL);
  EXPECT_EQ(photo.Resolution, "Alta Resolução");
  EXPECT_EQ(photo.MimeType, "image/jpeg");
  EXPECT_EQ(photo.CreatedAt, at(kPhotoTime, 250000000));
  EXPECT_EQ(result.byName["scan.bmp"].MimeType, "image/jpeg");
}

TEST(ScanTest, SubtitlesThroughLinksOutOfTheLibraryAreNotOffered) {
  TempDir dir;
  dir.write("Media/Filme.mkv", "");
  dir.write("Media/Filme.eng.srt", "");
  dir.write("Media2/Filme.por.srt", "");
  dir.write("Fora/Filme.pt-BR.srt", "");
  dir.write("Fora/Legendas/Filme.spa.srt", "");
  dir.write("Media2/Legendas/Filme.pt.srt", "");
  // Out of the library: a file beside the video and a whole subtitle folder.
  ASSERT_EQ(::symlink(dir.file("Fora/Filme.pt-BR.srt").c_str(), dir.file("Media/Filme.pt-BR.srt").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("Fora/Legendas").c_str(), dir.file("Media/Subs").c_str()), 0);
  // Into another library folder: a file and a folder.
  ASSERT_EQ(::symlink(dir.file("Media2/Filme.por.srt").c_str(), dir.file("Media/Filme.por.srt").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("Media2/Legendas").c_str(), dir.file("Media/Legendas").c_str()), 0);
  // Media and Media2 are both library folders and Fora is not. A link may therefore lead from one
  // library folder to the other, but not into Fora.
  auto scanner = NewScanner({dir.file("Media"), dir.file("Media2")}, "", kHost, kPort);
  const metadata::MetadataFetcher metadata;
  ScanResult result = scanWith(*scanner, metadata);

  const models::MediaItem& filme = result.byName["Filme.mkv"];
  std::vector<std::string> files;
  // "?file=" is six characters long, so what remains is the path in hex. Paths are compared
  // because labels could not tell the .por and .pt files apart if both gave "Português".
  for (const auto& track : filme.Subtitles) files.push_back(track.URL.substr(track.URL.find("?file=") + 6));
  // The paths are those of the links inside Media, not of their targets in Media2. Files beside
  // the video come before those of the subtitle folder.
  EXPECT_THAT(files, ElementsAre(hexPath(dir.file("Media/Filme.eng.srt")), hexPath(dir.file("Media/Filme.por.srt")),
                                 hexPath(dir.file("Media/Legendas/Filme.pt.srt"))));
}

TEST(ScanTest, OneFolderWrittenTwoWaysGivesTwoItemsAndARescanReplacesTheTable) {
  TempDir dir;
  dir.write("Media/Filme.mp4", "");
  // A link named in the folder list is entered, unlike a link to a folder met during a walk.
  ASSERT_EQ(::symlink(dir.file("Media").c_str(), dir.file("Enlace").c_str()), 0);
  auto scanner = NewScanner({dir.file("Media"), dir.file("Enlace")}, "", kHost, kPort);
  const metadata::MetadataFetcher metadata;
  ScanResult first = scanWith(*scanner, metadata);
  // Both items are called Filme.mp4 and share one entry in byName, so only the count shows the
  // two. Their paths differ, and so do their IDs.
  EXPECT_EQ(first.count, 2);
  const ItemPtr kept = scanner->GetAll().front();

  ASSERT_EQ(::unlink(dir.file("Media/Filme.mp4").c_str()), 0);
  dir.write("Media/Outro.mp4", "");
  scanner->SetFolders({dir.file("Media")});
  ScanResult second = scanWith(*scanner, metadata);
  EXPECT_EQ(second.console, "[MediaScanner] Scan completed. 1 media file(s) indexed.\n");
  EXPECT_EQ(second.byName.count("Filme.mp4"), 0u);
  EXPECT_EQ(second.byName["Outro.mp4"].FilePath, dir.file("Media/Outro.mp4"));
  // Whoever held a record of the previous library still reads it whole.
  EXPECT_EQ(kept->Filename, "Filme.mp4");

  // An empty folder list is a valid scan that clears the table, not an error that keeps the old
  // items.
  scanner->SetFolders({});
  ScanResult empty = scanWith(*scanner, metadata);
  EXPECT_EQ(empty.console, "[MediaScanner] Scan completed. 0 media file(s) indexed.\n");
  EXPECT_EQ(empty.count, 0);
}

TEST(ScanTest, LooksAnEpisodeUpUnderItsSeriesNameWithTheYearOfItsFileName) {
  testing::FakeHttpServer tmdb([](const testing::FakeRequest& request) {
    // The search gets one film with an empty backdrop path. Every other request gets the credits,
    // which supply the actor and the director.
    if (request.path == "/3/search/movie") {
      return testing::FakeResponse::json(
          R"({"results":[{"id":7,"overview":"Sinopse","poster_path":"/p.jpg","backdrop_path":"","vote_average":7.5}]})");
    }
    return testing::FakeResponse::json(R"({"cast":[{"name":"Atriz"}],"crew":[{"name":"Diretora","job":"Director"}]})");
  });
  TempDir dir;
  dir.write("Minha Serie/Minha.Serie.S01E02.2011.mkv", "");
  auto scanner = NewScanner({dir.path()}, "chave", kHost, kPort);
  // The first address serves the searches. The second is only put in front of image paths, so no
  // image server has to run.
  const metadata::MetadataFetcher metadata(tmdb.baseURL(), "http://imagens.test");
  ScanResult result = scanWith(*scanner, metadata);

  const models::MediaItem& episode = result.byName["Minha.Serie.S01E02.2011.mkv"];
  EXPECT_EQ(episode.Type, "series");
  EXPECT_EQ(episode.Title, "Minha Serie - S01E02 - 2011");
  EXPECT_EQ(episode.Year, 2011);
  EXPECT_EQ(episode.Overview, "Sinopse");
  EXPECT_EQ(episode.PosterURL, "http://imagens.test/t/p/w500/p.jpg");
  // No backdrop from the lookup: a frame of the episode stands in.
  EXPECT_EQ(episode.BackdropURL, "http://192.168.0.10:8080/thumbnails/" + episode.ID + "_backdrop.jpg");
  // True although the poster came from the lookup: one image taken from the file, here the
  // backdrop, is enough.
  EXPECT_TRUE(episode.PosterFromFile);
  EXPECT_THAT(episode.Actors, ElementsAre("Atriz"));
  EXPECT_EQ(episode.Director, "Diretora");
  ASSERT_GE(tmdb.requestCount(), 1u);
  // The first request has to be the search. It asks for the series name without S01E02, with the
  // space written as a plus, and passes the year as its own parameter.
  EXPECT_EQ(tmdb.requests()[0].rawQuery, "api_key=chave&query=Minha+Serie&language=pt-BR&year=2011");
}

// The dashboard's settings change the key while the server runs: a scan
// without a key fills in the built-in answers, the next one after a key is
// set looks the films up with it.
TEST(ScanTest, AKeySetAfterAScanServesTheNextScan) {
  testing::FakeHttpServer tmdb([](const testing::FakeRequest& request) {
    if (request.path == "/3/search/movie") {
      return testing::FakeResponse::json(R"({"results":[{"id":7,"overview":"Sinopse do TMDB","vote_average":8}]})");
    }
    return testing::FakeResponse::json(R"({"cast":[],"crew":[]})");
  });
  TempDir dir;
  dir.write("Filme.Qualquer.2019.mkv", "");
  auto scanner = NewScanner({dir.path()}, "", kHost, kPort);
  const metadata::MetadataFetcher metadata(tmdb.baseURL(), "http://imagens.test");

  // Only the difference from the server's text is checked, so the wording of the built-in answer
  // can change freely. The request count below proves that the server was not asked.
  EXPECT_NE(scanWith(*scanner, metadata).byName["Filme.Qualquer.2019.mkv"].Overview, "Sinopse do TMDB");
  EXPECT_EQ(tmdb.requestCount(), 0u);

  scanner->SetTMDBApiKey("nova");
  EXPECT_EQ(scanner->tmdbApiKey(), "nova");
  EXPECT_EQ(scanWith(*scanner, metadata).byName["Filme.Qualquer.2019.mkv"].Overview, "Sinopse do TMDB");
  ASSERT_GE(tmdb.requestCount(), 1u);
  // The closing ampersand makes the match cover the whole key, so a longer key that starts with
  // "nova" would fail.
  EXPECT_THAT(tmdb.requests()[0].rawQuery, ::testing::StartsWith("api_key=nova&"));

  scanner->SetTMDBApiKey("");
  // Read before the last scan because the one above has already made requests. An equal count
  // afterwards shows that clearing the key stops the lookups, and the overview check shows that
  // the earlier answer is not reused.
  const std::size_t asked = tmdb.requestCount();
  EXPECT_NE(scanWith(*scanner, metadata).byName["Filme.Qualquer.2019.mkv"].Overview, "Sinopse do TMDB");
  EXPECT_EQ(tmdb.requestCount(), asked);
}

TEST(ScanHelpersTest, IDsTitlesMediaTypesAndSizes) {
  // SHA-1 of "abc" is a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d.
  EXPECT_EQ(generateID("abc"), "a9993e364706816a");
  EXPECT_NE(generateID("/srv/A/Filme.mkv"), generateID("/srv/B/Filme.mkv"));
  EXPECT_EQ(thumbnailURL("10.0.0.2", 9000, "ab12", false), "http://10.0.0.2:9000/thumbnails/ab12.jpg");
  EXPECT_EQ(thumbnailURL("10.0.0.2", 9000, "ab12", true), "http://10.0.0.2:9000/thumbnails/ab12_backdrop.jpg");

  EXPECT_EQ(cleanGenericTitle("ferias_2023-01.jpg"), "ferias 2023 01");
  // Folder and extension go first, leaving " a.b ". The dot then becomes a space and the outer
  // spaces are trimmed.
  EXPECT_EQ(cleanGenericTitle("/srv/Fotos/ a.b .png"), "a b");

  struct Music {
    std::string file, title, artist;
  };
  // The split is made at the first " - ", so "A - B - C" gives artist A and title "B - C". An
  // empty artist part counts as none and takes the fallback.
  for (const Music& m : {Music{"Artista - Titulo.mp3", "Titulo", "Artista"}, Music{"A - B - C.mp3", "B - C", "A"},
                         Music{"Minha_Musica.mp3", "Minha Musica", "Artista Local"},
                         Music{" - Sem Artista.mp3", "Sem Artista", "Artista Local"}}) {
    const MusicInfo info = extractMusicInfo(m.file);
    EXPECT_EQ(info.Title, m.title) << m.file;
    EXPECT_EQ(info.Artist, m.artist) << m.file;
  }

  struct Mime {
    std::string extension, kind, type;
  };
  // An extension without a type of its own takes the default of its kind, so .wma becomes
  // audio/mpeg, .tiff image/jpeg and .flv video/mp4.
  for (const Mime& m :
       {Mime{".ogg", "music", "audio/ogg"}, Mime{".wav", "music", "audio/wav"}, Mime{".m4a", "music", "audio/aac"},
        Mime{".aac", "music", "audio/aac"}, Mime{".flac", "music", "audio/flac"}, Mime{".wma", "music", "audio/mpeg"},
        Mime{".gif", "photo", "image/gif"}, Mime{".png", "photo", "image/png"}, Mime{".webp", "photo", "image/webp"},
        Mime{".tiff", "photo", "image/jpeg"}, Mime{".avi", "movie", "video/x-msvideo"},
        Mime{".mov", "movie", "video/quicktime"}, Mime{".mkv", "movie", "video/x-matroska"},
        Mime{".webm", "movie", "video/webm"}, Mime{".ts", "movie", "video/mp2t"}, Mime{".m4v", "movie", "video/mp4"},
        Mime{".flv", "movie", "video/mp4"}}) {
    EXPECT_EQ(getMimeType(m.extension, m.kind), m.type) << m.extension << " " << m.kind;
  }

  struct Size {
    std::int64_t bytes;
    std::string text;
  };
  // The unit is chosen before rounding, so 1048575 bytes stay in KB and print as 1024.0 KB, not
  // 1.0 MB. 1280 / 1024 is exactly 1.25, a tie that goes to the even digit and prints as 1.2. The
  // LL suffix is needed for 3 << 40, which does not fit in 32 bits.
  for (const Size& s :
       {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1.0 KB"}, Size{1280, "1.2 KB"}, Size{1536, "1.5 KB"},
        Size{1048575, "1024.0 KB"}, Size{1048576, "1.0 MB"}, Size{1536LL << 20, "1.5 GB"}, Size{3LL << 40, "3.0 TB"}}) {
    EXPECT_EQ(formatFileSize(s.bytes), s.text) << s.bytes;
  }
}

}  // namespace
}  // namespace tovira::media
