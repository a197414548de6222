#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/media_item.h"

namespace tovira::media {

class LibraryFence;

// The label shown for a subtitle file and its language code.
struct SubtitleLanguage {
  std::string Label;     // "Português (Brasil)", ..., or the file name itself
  std::string Language;  // "pt-BR", "pt", "en", "es" or "und"
};

// Guesses the language from plain substrings of the lower-cased name, so
// short codes also match inside longer words ("legendas" holds "en").
SubtitleLanguage detectSubtitleLanguage(std::string_view fileName);

// The external subtitle files of a video: files beside it whose names carry
// the video's name or a language word, then every subtitle file of the
// subtitle folders next to it (Subs, Legendas, ...). Numbered from 1 in that
// order; each URL carries the file's path in hexadecimal. Never fails: what
// cannot be listed is not searched.
std::vector<models::SubtitleTrack> findSubtitlesForVideo(const std::string& videoPath, const std::string& serverHost,
                                                         int serverPort, const std::string& mediaID);

// The path's UTF-8 bytes as lowercase hexadecimal, two digits per byte: the
// subtitle URL's "file" parameter.
std::string hexPath(std::string_view path);

// Subtitle discovery for a whole folder walk: each folder is listed once,
// however many videos it holds, and the result for every video is the one
// findSubtitlesForVideo gives. Listings are kept only while the walk can
// still come back to their folder (depth first), so memory follows the depth
// of the tree, not its size. One finder per walk, on one thread.
class SubtitleFinder {
 public:
  // With a `fence`, subtitle files and folders whose links lead out of the
  // library folders are not offered (the subtitle endpoint would refuse them).
  SubtitleFinder(std::string serverHost, int serverPort, const LibraryFence* fence = nullptr);

  // `videoPath` is clean (as the walk makes paths).
  std::vector<models::SubtitleTrack> find(const std::string& videoPath, const std::string& mediaID);

 private:
  // One subtitle file that a video of the folder may take.
  struct Candidate {
    std::string stemLower;  // name less its extension, lower-cased
    bool besideVideo;       // in the video's own folder, where the name must match
    bool languageWord;      // the stem holds "por", "pt", "eng" or "legenda"
    std::string format;     // extension without the dot, lower-cased
    SubtitleLanguage language;
    std::string fileQuery;  // "?file=" and the hexadecimal path
  };
  using Plan = std::vector<Candidate>;

  const Plan& planFor(const std::string& videoFolder);
  Plan buildPlan(const std::string& videoFolder) const;

  // "http://host:port/stream/subtitles/"; the item's ID and the query follow.
  std::string urlPrefix_;
  const LibraryFence* fence_;
  // Video folder -> candidates, for the folders on the walk's current branch.
  std::map<std::string, Plan, std::less<>> plans_;
  // The plan the previous video used (map nodes stay put while kept).
  std::string lastFolder_;
  const Plan* lastPlan_ = nullptr;
};

}  // namespace tovira::media
