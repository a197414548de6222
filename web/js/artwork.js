// Where a library item's pictures come from. Plain functions of the item,
// with no page, so node tests them as they are; ui.js builds the image.
import { localUrl } from './urls.js';
import { isStockImage } from './format.js';

// The server's own picture of a video, cut from it on first request.
export const thumbnailUrl = (id, wide = false) => `/thumbnails/${encodeURIComponent(id)}${wide ? '_backdrop' : ''}.jpg`;

// A photo made small for grids, where the server offers it.
export const photoThumbnailUrl = (id) => `/thumbnails/photo/${encodeURIComponent(id)}.jpg`;

// Candidate image URLs in order of preference. Posters from TMDB need the
// Internet; movies and episodes can always fall back to the server's own
// thumbnail cut from the video. Songs get no stock picture in place of a
// cover. A photo shows itself, made small when `photoThumbs` says the
// server makes thumbnails of photos.
export function posterCandidates(item, wide = false, page = undefined, { photoThumbs = false } = {}) {
  if (item.type === 'photo') {
    const own = localUrl(item.stream_url, page);
    return photoThumbs ? [photoThumbnailUrl(item.id), own] : [own];
  }
  const list = [];
  const main = localUrl(wide ? item.backdrop_url || item.poster_url : item.poster_url || item.backdrop_url, page);
  if (main && !isStockImage(main)) list.push(main);
  if (item.type === 'movie' || item.type === 'series') {
    const own = thumbnailUrl(item.id, wide);
    if (!list.includes(own)) list.push(own);
  }
  return list;
}

// Placeholders differ in colour from item to item: a hue from 0 to 359
// that depends only on the item's id (or title).
export function placeholderHue(item) {
  let hash = 0;
  for (const ch of String(item.id || item.title)) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0;
  return hash % 360;
}
