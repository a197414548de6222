// What the dashboard writes about an item: sizes and numbers in Brazilian
// Portuguese, quality labels in one case, track labels in one style, and
// which of the server's values are stand-ins rather than facts about the
// file. Plain functions of their arguments, so node tests them as they are.

const number = (n, digits) => Number(n).toLocaleString('pt-BR', { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// One decimal, an exact half going to the even digit, as the server
// writes sizes ("1280 bytes" is 1,2 KB there and here).
function oneDecimal(value) {
  const scaled = value * 10;
  const low = Math.floor(scaled);
  const rest = scaled - low;
  const tenths = rest > 0.5 || (rest === 0.5 && low % 2 === 1) ? low + 1 : low;
  return number(tenths / 10, 1);
}

// 44953 bytes read "43,9 KB": powers of 1024, one decimal with a comma.
export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${Math.floor(n)} B`;
  const units = 'KMGTPE';
  let unit = 0;
  let value = n / 1024;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${oneDecimal(value)} ${units[unit]}B`;
}

// Quality labels come from file names in capitals ("1080P", "BLURAY"); the
// dashboard writes them as people do ("1080p", "Blu-ray").
const qualityNames = { BLURAY: 'Blu-ray', WEBRIP: 'WEBRip', 'WEB-DL': 'WEB-DL', HDTV: 'HDTV', HDR: 'HDR' };
export function formatQuality(label) {
  const text = String(label || '').trim();
  if (!text) return '';
  const m = text.match(/^(\d{3,4})p$/i);
  if (m) return `${m[1]}p`;
  return qualityNames[text.toUpperCase()] || text;
}

// The quality of a video; songs and photos carry a fixed stand-in.
export function itemQuality(item) {
  return item.type === 'movie' || item.type === 'series' ? formatQuality(item.resolution) : '';
}

export function channelCount(n) {
  return n ? plural(n, 'canal', 'canais') : '';
}

const layouts = { 1: 'mono', 2: 'estéreo', 6: '5.1', 8: '7.1' };
const codecNames = {
  aac: 'AAC', ac3: 'AC-3', eac3: 'E-AC-3', dts: 'DTS', truehd: 'TrueHD', mp3: 'MP3', mp2: 'MP2', flac: 'FLAC',
  opus: 'Opus', vorbis: 'Vorbis', alac: 'ALAC', wmav2: 'WMA', pcm_s16le: 'PCM', pcm_s24le: 'PCM', pcm_f32le: 'PCM',
};
export const codecName = (codec) => codecNames[String(codec || '').toLowerCase()] || String(codec || '').toUpperCase();

// "Inglês — 5.1 (AC-3)": the language (or the stream's own title) that the
// server put first in its label, then the channel layout and the codec.
export function audioTrackLabel(track, position = 0) {
  const name = String(track.label || '').split(' - ')[0].trim() || `Faixa ${position + 1}`;
  const layout = layouts[track.channels] || channelCount(track.channels);
  const codec = track.codec ? `(${codecName(track.codec)})` : '';
  const detail = [layout, codec].filter(Boolean).join(' ');
  return detail ? `${name} — ${detail}` : name;
}

// "Português — embutida", "Português (Brasil) — arquivo SRT".
export function subtitleLabel(sub, position = 0) {
  const name = String(sub.label || sub.language || '').replace(/\s*\[Embutida\]\s*$/i, '').trim() || `Legenda ${position + 1}`;
  if (sub.embedded) return `${name} — embutida`;
  return sub.format ? `${name} — arquivo ${String(sub.format).toUpperCase()}` : name;
}

// ---- stand-ins ------------------------------------------------------------

// Texts and values the server fills in when it knows nothing about a file.
const fillerGenres = new Set(['Mídia Local', 'Família / Cinema']);
const fillerOverview = [/^Arquivo de vídeo pessoal e biblioteca local do PC: /, /^Música em alta fidelidade: /, /^Foto pessoal capturada em /];
const stockImageHost = 'images.unsplash.com';

export const isStockImage = (url) => String(url || '').includes(stockImageHost);

// What is actually known about an item, with the stand-ins left out: no
// synopsis, cast or director made up for home videos, no album or artist
// made up for songs, no quality label on songs and photos, and no video
// codec for a song (that is its cover picture).
export function knownFacts(item) {
  const isVideo = item.type === 'movie' || item.type === 'series';
  const actors = (item.actors || []).filter((a) => a && a !== 'Biblioteca Local');
  return {
    overview: item.overview && !fillerOverview.some((re) => re.test(item.overview)) ? item.overview : '',
    director: item.director && item.director !== 'Tovira Server' ? item.director : '',
    actors,
    genres: (item.genres || []).filter((g) => g && !fillerGenres.has(g)),
    artist: item.artist && item.artist !== 'Artista Local' ? item.artist : '',
    album: item.album && item.album !== 'Biblioteca Pessoal' ? item.album : '',
    quality: itemQuality(item),
    videoCodec: isVideo && item.video_codec ? item.video_codec.toUpperCase() : '',
    // A song's "3:45" stands in until the file has been probed.
    duration: item.type === 'music' && !item.duration ? '' : item.duration_str || '',
  };
}

export const knownGenres = (item) => knownFacts(item).genres;
