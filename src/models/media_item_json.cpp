/*
 * Serialises library records depth first onto one shared writer: the item overload writes its own
 * fields, then calls the track overloads inside two nested arrays, and the list overloads call the
 * item overload for each element. Each overload opens and closes its own object or array, so a
 * caller can place it wherever the writer expects a value. The records are only read, and toJson
 * supplies the string that the writer fills.
 */
#include "models/media_item_json.h"

namespace tovira::models {

// A track with an empty Codec and 0 Channels comes out with just id, index, label and language.
void appendJson(json::Writer& w, const AudioTrack& track) {
  w.beginObject();
  w.field("id", track.ID);
  w.field("index", track.Index);  // position 0 is a real position and is written
  w.field("label", track.Label);
  w.field("language", track.Language);
  w.fieldOmitEmpty("codec", track.Codec);
  w.fieldOmitEmpty("channels", track.Channels);
  w.endObject();
}

void appendJson(json::Writer& w, const SubtitleTrack& track) {
  w.beginObject();
  w.field("id", track.ID);
  // External files carry -1 and so always show it; the first embedded stream
  // (position 0) has no "index" key, which the dashboard reads as 0.
  w.fieldOmitEmpty("index", track.Index);
  w.field("label", track.Label);
  w.field("language", track.Language);
  w.field("url", track.URL);
  w.field("format", track.Format);
  // An external file with Index -1 and Embedded false gives "index":-1 and no "embedded"; the
  // first embedded stream gives "embedded":true and no "index".
  w.fieldOmitEmpty("embedded", track.Embedded);
  w.endObject();
}

void appendJson(json::Writer& w, const MediaItem& item) {
  w.beginObject();
  w.field("id", item.ID);
  w.field("type", item.Type);
  w.field("filename", item.Filename);
  w.field("file_path", item.FilePath);
  w.field("title", item.Title);
  w.fieldOmitEmpty("original_title", item.OriginalTitle);
  w.fieldOmitEmpty("year", item.Year);
  w.fieldOmitEmpty("overview", item.Overview);
  w.fieldOmitEmpty("poster_url", item.PosterURL);
  w.fieldOmitEmpty("backdrop_url", item.BackdropURL);
  w.fieldOmitEmpty("poster_from_file", item.PosterFromFile);
  w.fieldOmitEmpty("rating", item.Rating);
  w.fieldOmitEmpty("genres", item.Genres);
  w.fieldOmitEmpty("actors", item.Actors);
  w.fieldOmitEmpty("director", item.Director);
  w.fieldOmitEmpty("artist", item.Artist);
  w.fieldOmitEmpty("album", item.Album);
  w.fieldOmitEmpty("duration", item.Duration);
  w.fieldOmitEmpty("duration_str", item.DurationStr);
  w.fieldOmitEmpty("resolution", item.Resolution);
  w.fieldOmitEmpty("video_codec", item.VideoCodec);
  // From here to stream_url the keys are written even when the value is 0 or empty.
  w.field("file_size", item.FileSize);
  w.field("file_size_str", item.FileSizeStr);
  w.field("mime_type", item.MimeType);
  w.field("created_at", timefmt::rfc3339Local(item.CreatedAt));
  w.field("stream_url", item.StreamURL);
  w.fieldOmitEmpty("season", item.Season);
  w.fieldOmitEmpty("episode", item.Episode);
  w.fieldOmitEmpty("series_name", item.SeriesName);
  // The key goes out only when a value is sure to follow, since an empty list leaves out both.
  if (!item.AudioTracks.empty()) {
    w.key("audio_tracks").beginArray();
    for (const AudioTrack& track : item.AudioTracks) appendJson(w, track);
    w.endArray();
  }
  if (!item.Subtitles.empty()) {
    w.key("subtitles").beginArray();
    for (const SubtitleTrack& track : item.Subtitles) appendJson(w, track);
    w.endArray();
  }
  w.endObject();
}

void appendJson(json::Writer& w, const std::vector<MediaItem>& items) {
  w.beginArray();
  for (const MediaItem& item : items) appendJson(w, item);
  w.endArray();
}

// Same output as the overload above, for shared records; the pointers must not be null.
void appendJson(json::Writer& w, const std::vector<std::shared_ptr<const MediaItem>>& items) {
  w.beginArray();
  for (const auto& item : items) appendJson(w, *item);
  w.endArray();
}

std::string toJson(const MediaItem& item) {
  std::string out;
  json::Writer w(out);
  appendJson(w, item);
  return out;
}

}  // namespace tovira::models
