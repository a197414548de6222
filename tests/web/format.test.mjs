// What the dashboard writes about items (web/js/format.js) and how it reads
// folder paths (web/js/paths.js), without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatSize, formatQuality, itemQuality, channelCount, audioTrackLabel, subtitleLabel, knownFacts, isStockImage } from '../../web/js/format.js';
import { normalizePath, isInside, coveringFolder, parentFolder } from '../../web/js/paths.js';

test('sizes read in powers of 1024 with one decimal after a comma', () => {
  const cases = [
    // An exact half goes to the even digit, as on the server: 1280 is 1.25 KB.
    [0, '0 B'], [1023, '1023 B'], [1024, '1,0 KB'], [1280, '1,2 KB'], [1536, '1,5 KB'], [1331, '1,3 KB'], [44953, '43,9 KB'],
    [1048575, '1024,0 KB'], [1048576, '1,0 MB'], [1.5 * 1024 ** 3, '1,5 GB'], [-1, ''], [undefined, ''], ['abc', ''],
  ];
  for (const [bytes, want] of cases) assert.equal(formatSize(bytes), want, `formatSize(${bytes})`);
});

test('quality labels read as people write them, and only videos have one', () => {
  const cases = [['1080P', '1080p'], ['720p', '720p'], ['480P', '480p'], ['4K Ultra HD', '4K Ultra HD'], ['BLURAY', 'Blu-ray'], ['WEBRIP', 'WEBRip'], ['WEB-DL', 'WEB-DL'], ['HDR', 'HDR'], ['', ''], [undefined, '']];
  for (const [label, want] of cases) assert.equal(formatQuality(label), want, label);
  assert.equal(itemQuality({ type: 'movie', resolution: '1080P' }), '1080p');
  assert.equal(itemQuality({ type: 'music', resolution: 'Lossless / High Quality' }), '');
  assert.equal(itemQuality({ type: 'photo', resolution: 'Alta Resolução' }), '');
});

test('channels, audio tracks and subtitles read in one style', () => {
  assert.equal(channelCount(1), '1 canal');
  assert.equal(channelCount(2), '2 canais');
  assert.equal(channelCount(0), '');
  const audio = [
    [{ label: 'Inglês - 5.1 - AC3', codec: 'ac3', channels: 6 }, 'Inglês — 5.1 (AC-3)'],
    [{ label: 'Português', codec: 'aac', channels: 2 }, 'Português — estéreo (AAC)'],
    [{ label: 'Original - MP3', codec: 'mp3', channels: 1 }, 'Original — mono (MP3)'],
    [{ label: 'Commentary - 7.1 - EAC3', codec: 'eac3', channels: 8 }, 'Commentary — 7.1 (E-AC-3)'],
    [{ label: 'Japonês', codec: 'opus', channels: 3 }, 'Japonês — 3 canais (Opus)'],
    [{ label: '', codec: '', channels: 0 }, 'Faixa 2'],
  ];
  for (const [track, want] of audio) assert.equal(audioTrackLabel(track, 1), want, track.label);
  const subs = [
    [{ label: 'Português [Embutida]', embedded: true, format: 'vtt' }, 'Português — embutida'],
    [{ label: 'Inglês (Forced) [Embutida]', embedded: true, format: 'vtt' }, 'Inglês (Forced) — embutida'],
    [{ label: 'Português (Brasil)', format: 'srt' }, 'Português (Brasil) — arquivo SRT'],
    [{ label: 'Filme.srt', language: 'und', format: 'srt' }, 'Filme.srt — arquivo SRT'],
    [{ language: 'pt' }, 'pt'],
    [{}, 'Legenda 1'],
  ];
  for (const [sub, want] of subs) assert.equal(subtitleLabel(sub, 0), want, JSON.stringify(sub));
});

test('the server\'s stand-ins are left out of what is known; real values stay', () => {
  const homeVideo = {
    type: 'movie', overview: 'Arquivo de vídeo pessoal e biblioteca local do PC: Viagem. Pronto para streaming instantâneo em alta definição para sua Smart TV.',
    director: 'Tovira Server', actors: ['Biblioteca Local'], genres: ['Mídia Local', 'Família / Cinema'], resolution: '720P', video_codec: 'h264', duration_str: '0:15', duration: 15,
  };
  assert.deepEqual(knownFacts(homeVideo), { overview: '', director: '', actors: [], genres: [], artist: '', album: '', quality: '720p', videoCodec: 'H264', duration: '0:15' });
  const film = { type: 'movie', overview: 'Um fazendeiro vira astronauta.', director: 'Christopher Nolan', actors: ['A', 'B'], genres: ['Drama'], resolution: '1080P' };
  const f = knownFacts(film);
  assert.deepEqual([f.overview, f.director, f.actors, f.genres, f.quality], [film.overview, film.director, ['A', 'B'], ['Drama'], '1080p']);
  const song = { type: 'music', overview: 'Música em alta fidelidade: Wave.', artist: 'Artista Local', album: 'Biblioteca Pessoal', resolution: 'Lossless / High Quality', video_codec: 'mjpeg', duration_str: '3:45' };
  assert.deepEqual(knownFacts(song), { overview: '', director: '', actors: [], genres: [], artist: '', album: '', quality: '', videoCodec: '', duration: '' });
  assert.equal(knownFacts({ ...song, artist: 'Queen', duration: 8, duration_str: '0:08' }).artist, 'Queen');
  assert.equal(knownFacts({ ...song, duration: 8, duration_str: '0:08' }).duration, '0:08');
  assert.equal(knownFacts({ type: 'photo', overview: 'Foto pessoal capturada em 15/03/2024.' }).overview, '');
  assert.ok(isStockImage('https://images.unsplash.com/photo-1?w=500'));
  assert.ok(!isStockImage('https://image.tmdb.org/t/p/w500/p.jpg'));
});

test('paths compare in one spelling: slashes, trailing separators and, on Windows, letter case', () => {
  const cases = [
    ['D:\\Filmes\\', 'd:/filmes'], ['D:', 'd:/'], ['D:\\', 'd:/'], ['\\\\nas\\share\\Filmes', '//nas/share/filmes'],
    ['/home/ana/Vídeos/', '/home/ana/Vídeos'], ['/', '/'], ['  /srv/media  ', '/srv/media'], ['', ''],
  ];
  for (const [p, want] of cases) assert.equal(normalizePath(p), want, p);
});

test('a folder is covered by the same folder or one above it, never by a neighbour with a longer name', () => {
  const library = ['D:\\Filmes', '/srv/media/Fotos'];
  const cases = [
    ['D:\\Filmes', 'D:\\Filmes'],
    ['d:/filmes/', 'D:\\Filmes'],
    ['D:\\Filmes\\Acao', 'D:\\Filmes'],
    ['D:\\Filmes Antigos', ''],
    ['D:\\', ''],
    ['/srv/media/Fotos/2023', '/srv/media/Fotos'],
    ['/srv/media/fotos', ''], // POSIX names keep their case
    ['/srv/media', ''],
  ];
  for (const [p, want] of cases) assert.equal(coveringFolder(p, library), want, p);
  assert.ok(isInside('/a/b', '/'));
  assert.ok(isInside('D:\\x', 'D:\\'));
  assert.ok(!isInside('', '/a'));
});

test('the folder of a file keeps the file path\'s own spelling', () => {
  const cases = [
    ['/srv/media/Musicas/Tom Jobim - Wave.mp3', '/srv/media/Musicas'],
    ['D:\\Musicas\\Wave.mp3', 'D:\\Musicas'],
    ['D:\\Wave.mp3', 'D:\\'],
    ['/Wave.mp3', '/'],
    ['Wave.mp3', ''],
  ];
  for (const [p, want] of cases) assert.equal(parentFolder(p), want, p);
});
