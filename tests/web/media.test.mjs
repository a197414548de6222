// The dashboard's media helpers (web/js/media.js): order, series grouping,
// episode codes and titles, ratings and search, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  naturalCompare, seriesKey, groupSeries, findSeries, nextEpisode,
  episodeCode, episodeTitle, formatRating, searchWords, matchesSearch,
} from '../../web/js/media.js';

const sign = (n) => (n > 0 ? 1 : n < 0 ? -1 : 0);

test('natural order compares digit runs as numbers, ignoring case and outer blanks', () => {
  const cases = [
    ['Episode 2', 'Episode 10', -1],
    ['episode 10', 'Episode 9', 1],
    ['Parte 1', 'parte 1', 0],
    ['  Alpha ', 'alpha', 0],
    ['a', 'a 1', -1], // a prefix comes first
    ['1', '01', -1], // the same number, shorter run first
    ['x2y', 'x2z', -1],
    ['10', 'a', -1], // digits before letters, as bytes
    ['', 'a', -1],
    [undefined, '', 0],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(sign(naturalCompare(a, b)), want, `naturalCompare(${JSON.stringify(a)}, ${JSON.stringify(b)})`);
    assert.equal(sign(naturalCompare(b, a)), sign(-want), `naturalCompare(${JSON.stringify(b)}, ${JSON.stringify(a)})`);
  }
});

const ep = (id, series, season, episode, extra = {}) => ({ id, type: 'series', series_name: series, season, episode, title: `${series} ${id}`, filename: `${id}.mkv`, ...extra });

test('episodes group by series name whatever the case and blanks, then by season in order', () => {
  const items = [
    ep('b2', 'Minha Serie', 2, 1),
    { id: 'm', type: 'movie', title: 'Minha Serie' },
    ep('a3', ' minha serie ', 1, 3),
    ep('a1', 'MINHA SERIE', 1, 1),
    ep('x0', 'Minha Serie', 0, 1), // a season 0 holds the extras
    ep('z1', 'Serie 10', 1, 1),
    ep('y1', 'Serie 9', 1, 1),
  ];
  const groups = groupSeries(items);
  assert.deepEqual(groups.map((g) => g.key), ['minha serie', 'serie 9', 'serie 10']);
  const [minha] = groups;
  assert.equal(minha.name, 'Minha Serie', 'the name as the first episode spells it, trimmed');
  assert.deepEqual(minha.episodes.map((e) => e.id), ['x0', 'a1', 'a3', 'b2']);
  assert.deepEqual(minha.seasons.map((s) => [s.number, s.episodes.map((e) => e.id)]), [[0, ['x0']], [1, ['a1', 'a3']], [2, ['b2']]]);
  assert.equal(seriesKey(items[2]), 'minha serie');
});

test('episodes without numbers keep the natural order of their file names', () => {
  const items = ['Ep 10.mkv', 'Ep 9.mkv', 'ep 1.mkv'].map((f, i) => ep(String(i), 'S', 0, 0, { filename: f }));
  assert.deepEqual(groupSeries(items)[0].episodes.map((e) => e.filename), ['ep 1.mkv', 'Ep 9.mkv', 'Ep 10.mkv']);
});

test('the next episode follows the series order across seasons and ends with the series', () => {
  const items = [ep('s2e1', 'Show', 2, 1), ep('s1e2', 'show ', 1, 2), ep('s1e1', 'Show', 1, 1), ep('other', 'Outra', 1, 1)];
  const cases = [
    ['s1e1', 's1e2'],
    ['s1e2', 's2e1'],
    ['s2e1', null],
    ['other', null],
  ];
  for (const [from, want] of cases) {
    const item = items.find((i) => i.id === from);
    assert.equal(nextEpisode(items, item)?.id ?? null, want, `after ${from}`);
  }
  assert.equal(nextEpisode(items, { id: 'gone', type: 'series', series_name: 'Show' }), null, 'an episode no longer listed');
  assert.equal(nextEpisode(items, { id: 'm', type: 'movie' }), null, 'a movie');
  assert.equal(findSeries(items, 'show').episodes.length, 3);
  assert.equal(findSeries(items, 'nenhuma'), null);
});

test('episode codes pad season and episode to two digits', () => {
  const cases = [
    [{ season: 1, episode: 2 }, 'S01E02'],
    [{ season: 12, episode: 103 }, 'S12E103'],
    [{ season: 2 }, 'S02E00'],
    [{ episode: 5 }, 'S00E05'],
    [{}, ''],
  ];
  for (const [item, want] of cases) assert.equal(episodeCode(item), want, JSON.stringify(item));
});

test('an episode title drops the series name and the code, or comes from the file name', () => {
  const cases = [
    [{ series_name: 'Minha Serie', season: 1, episode: 2, title: 'Minha Serie - S01E02 - O Encontro' }, 'O Encontro'],
    [{ series_name: 'minha serie ', season: 1, episode: 2, title: 'Minha Serie - O Encontro' }, 'O Encontro'],
    [{ series_name: 'Show', season: 1, episode: 1, title: 's01e01 - Pilot' }, 'Pilot'],
    [{ series_name: 'Show', season: 1, episode: 1, title: 'Pilot' }, 'Pilot'],
    [{ series_name: 'Show', season: 1, episode: 1, title: '', filename: '01 - Piloto.mp4' }, 'Piloto'],
    [{ series_name: 'Show', season: 1, episode: 3, title: 'Show - S01E03', filename: 'Show.S01E03.The_Last_One.mkv' }, 'The Last One'],
    [{ series_name: 'Show', season: 1, episode: 4, title: '', filename: '04.mkv' }, 'Episódio 4'],
    [{ series_name: 'Show', title: '', filename: '2019 - 05.mkv' }, 'Episódio'],
  ];
  for (const [item, want] of cases) assert.equal(episodeTitle(item), want, JSON.stringify(item));
});

test('ratings show one decimal with a comma', () => {
  const cases = [[8.6, '8,6'], [7, '7,0'], [8.75, '8,8'], ['9.1', '9,1'], [10, '10,0']];
  for (const [r, want] of cases) assert.equal(formatRating(r), want, `rating ${r}`);
});

test('the search needs every word, ignoring accents and case, in names, year, genres and people', () => {
  const song = { type: 'music', title: 'Águas de Março', artist: 'Tom Jobim', album: 'Elis & Tom', filename: 'aguas.mp3' };
  const movie = { type: 'movie', title: 'Interstellar', year: 2014, genres: ['Ficção Científica'], actors: ['Matthew McConaughey'], director: 'Christopher Nolan', filename: 'Interstellar.mkv' };
  const cases = [
    [song, 'jobím', true],
    [song, 'AGUAS marco', true],
    [song, 'aguas samba', false],
    [movie, 'ficcao 2014', true],
    [movie, 'nolan mcconaughey', true],
    [movie, '2015', false],
    [movie, '   ', true],
  ];
  for (const [item, query, want] of cases) assert.equal(matchesSearch(item, searchWords(query)), want, `${query} in ${item.title}`);
  assert.deepEqual(searchWords('  Águas   DE '), ['aguas', 'de']);
});
