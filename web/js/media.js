// What the dashboard derives from library items: the server's natural
// order, series grouped by name and season, episode codes and titles,
// ratings as shown, and search matching. Plain functions of their
// arguments, with no page and no state, so node tests them as they are.

// naturalLess of the server: digits compare as numbers, then bytes.
export function naturalCompare(a, b) {
  const x = String(a || '').trim().toLowerCase();
  const y = String(b || '').trim().toLowerCase();
  const re = /(\d+)|(\D+)/g;
  const xs = x.match(re) || [];
  const ys = y.match(re) || [];
  for (let i = 0; i < Math.min(xs.length, ys.length); i++) {
    const p = xs[i];
    const q = ys[i];
    const pd = /^\d/.test(p);
    const qd = /^\d/.test(q);
    if (pd && qd) {
      const d = Number(p) - Number(q);
      if (d) return d;
      if (p.length !== q.length) return p.length - q.length;
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
  return xs.length - ys.length;
}

// The series an episode belongs to: its series name, ignoring case and
// surrounding blanks.
export const seriesKey = (item) => String(item.series_name || '').trim().toLowerCase();

// Episodes grouped by series key, then by season, each season's episodes
// in order; the series in natural order of their keys.
export function groupSeries(items) {
  const groups = new Map();
  for (const it of items) {
    if (it.type !== 'series') continue;
    const key = seriesKey(it);
    if (!groups.has(key)) groups.set(key, { key, name: String(it.series_name || it.title).trim(), episodes: [] });
    groups.get(key).episodes.push(it);
  }
  const list = [...groups.values()];
  for (const g of list) {
    g.episodes.sort((a, b) => (a.season || 0) - (b.season || 0) || (a.episode || 0) - (b.episode || 0) || naturalCompare(a.filename, b.filename));
    const seasons = new Map();
    for (const ep of g.episodes) {
      const s = ep.season || 0;
      if (!seasons.has(s)) seasons.set(s, []);
      seasons.get(s).push(ep);
    }
    g.seasons = [...seasons.entries()].map(([number, episodes]) => ({ number, episodes }));
  }
  list.sort((a, b) => naturalCompare(a.key, b.key));
  return list;
}

// The group of one series key among `items`, or null.
export function findSeries(items, key) {
  return groupSeries(items).find((g) => g.key === key) || null;
}

// The episode after `item` in its series, or null at the end.
export function nextEpisode(items, item) {
  if (item.type !== 'series') return null;
  const group = findSeries(items, seriesKey(item));
  if (!group) return null;
  const i = group.episodes.findIndex((e) => e.id === item.id);
  return i >= 0 ? group.episodes[i + 1] || null : null;
}

export function episodeCode(ep) {
  if (!ep.season && !ep.episode) return '';
  const p = (n) => String(n || 0).padStart(2, '0');
  return `S${p(ep.season)}E${p(ep.episode)}`;
}

// "Minha Serie - S01E02 - O Encontro" shows as "O Encontro" in its series.
export function episodeTitle(ep) {
  let t = String(ep.title || '');
  const code = episodeCode(ep);
  const prefix = String(ep.series_name || '').trim();
  if (prefix && t.toLowerCase().startsWith(`${prefix.toLowerCase()} - `)) t = t.slice(prefix.length + 3);
  if (code && t.toUpperCase().startsWith(code)) t = t.slice(code.length).replace(/^\s*-\s*/, '');
  return t.trim() || titleFromFilename(ep.filename) || `Episódio ${ep.episode || ''}`.trim();
}

// "01 - Piloto.mp4" names its episode even when the server found no title
// in it: what follows the leading number, or the SxxEyy code.
function titleFromFilename(name) {
  const stem = String(name || '').replace(/\.[^.]+$/, '');
  const m = stem.match(/^\s*\d{1,3}\s*[-._ ]+\s*(.+)$/) || stem.match(/S\d{1,2}E\d{1,3}[\s._-]*(.+)$/i);
  const text = m ? m[1].replace(/[._]+/g, ' ').trim() : '';
  return /\D/.test(text) ? text : '';
}

// 8.6 shows as "8,6".
export function formatRating(r) {
  return Number(r).toLocaleString('pt-BR', { maximumFractionDigits: 1, minimumFractionDigits: 1 });
}

// Accent- and case-insensitive text for matching.
const fold = (s) => String(s || '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

// The words of a search, folded.
export const searchWords = (query) => fold(query).split(/\s+/).filter(Boolean);

// True when every word appears in the item's title, names, year, genres or
// people.
export function matchesSearch(item, words) {
  if (!words.length) return true;
  const hay = fold([item.title, item.series_name, item.artist, item.album, item.filename, item.year || '',
    ...(item.genres || []), ...(item.actors || []), item.director].join(' '));
  return words.every((w) => hay.includes(w));
}
