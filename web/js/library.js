// The library view: per-kind counts, kind filter, search as you type from
// any page, sorting, genre and year filters, the recently added row, and
// poster grids with series grouped by series and season. Arrow keys move
// through the grids; each card is one Tab stop.
import { getMedia, getStatus } from './api.js';
import { state, emit, on } from './state.js';
import { h, ic, $, $$, plural, kindLabel, debounce, artwork, errorBox, arrowNav, needsServer } from './ui.js';
import { groupSeries, formatRating, searchWords, matchesSearch, naturalCompare } from './media.js';
import { knownGenres, knownFacts, itemQuality } from './format.js';
import { probePhotoThumbnails } from './features.js';
import { actions } from './actions.js';

let kind = '';
let query = '';
let sortBy = 'title';
let genre = '';
let year = '';
// Cards are built once per library load and reused by every filter and
// search, so posters already loaded stay on screen.
const cards = new Map();

const sectionTitles = { movie: 'Filmes', series: 'Séries', music: 'Músicas', photo: 'Fotos' };
const kindOrder = ['movie', 'series', 'music', 'photo'];
const RECENT = 12;

export function initLibrary() {
  for (const chip of $$('#kind-filter .chip')) {
    chip.addEventListener('click', () => setKind(chip.dataset.kind));
  }
  const input = $('#search');
  const search = debounce(() => {
    query = input.value;
    // Searching from another page shows the results in the library.
    if (query.trim() && !/^#\/biblioteca/.test(location.hash)) location.hash = '#/biblioteca';
    render();
  }, 120);
  input.addEventListener('input', search);
  $('#search-form').addEventListener('submit', (e) => {
    e.preventDefault();
    if (location.hash !== '#/biblioteca') location.hash = '#/biblioteca';
    input.blur();
  });
  document.addEventListener('keydown', (e) => {
    // "/" jumps to the search box, as on many media sites.
    if (e.key === '/' && !e.ctrlKey && !e.metaKey && !isTyping(e.target) && !document.querySelector('dialog[open]')) {
      e.preventDefault();
      input.focus();
    }
  });
  $('#sort-by').addEventListener('change', (e) => { sortBy = e.target.value; render(); });
  $('#filter-genre').addEventListener('change', (e) => { genre = e.target.value; render(); });
  $('#filter-year').addEventListener('change', (e) => { year = e.target.value; render(); });
  $('#filters-clear').addEventListener('click', () => {
    genre = '';
    year = '';
    $('#filter-genre').value = '';
    $('#filter-year').value = '';
    render();
    $('#filter-genre').focus();
  });
  arrowNav($('#library'), '.card-hit, .card-action', { main: '.card-hit' });
  on('music', markPlaying);
}

function isTyping(el) {
  return el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}

export function setKind(k) {
  kind = k || '';
  for (const chip of $$('#kind-filter .chip')) chip.setAttribute('aria-pressed', String(chip.dataset.kind === kind));
  render();
}

// Loads the status and the list; the grid shows the server's message when
// either fails.
export async function loadLibrary() {
  const box = $('#library');
  box.setAttribute('aria-busy', 'true');
  try {
    const [status, list] = await Promise.all([getStatus(), getMedia()]);
    state.status = status;
    state.items = Array.isArray(list.media) ? list.media : [];
    state.counts = list;
    await probePhotoThumbnails(state.items);
    cards.clear();
    emit('status', status);
    emit('library');
    fillFilters();
    render();
  } catch (err) {
    box.replaceChildren(errorBox(err.message, loadLibrary));
    $('#library-summary').textContent = '';
  } finally {
    box.setAttribute('aria-busy', 'false');
  }
}

// The genres and years of the movies and series, as filter choices.
function fillFilters() {
  const videos = state.items.filter((i) => i.type === 'movie' || i.type === 'series');
  const genres = [...new Set(videos.flatMap(knownGenres))].sort((a, b) => a.localeCompare(b, 'pt-BR'));
  const years = [...new Set(videos.map((i) => i.year).filter(Boolean))].sort((a, b) => b - a);
  const fillSelect = (sel, all, values, current) => {
    sel.replaceChildren(h('option', { value: '' }, all), ...values.map((v) => h('option', { value: String(v) }, String(v))));
    sel.value = values.map(String).includes(current) ? current : '';
    return sel.value;
  };
  genre = fillSelect($('#filter-genre'), 'Todos os gêneros', genres, genre);
  year = fillSelect($('#filter-year'), 'Todos os anos', years, year);
  $('#filter-genre').closest('.tool').hidden = !genres.length;
  $('#filter-year').closest('.tool').hidden = !years.length;
}

// ---- what is shown ------------------------------------------------------------

const addedAt = (item) => Date.parse(item.created_at) || 0;

function passesFilters(item) {
  if (genre && !knownGenres(item).includes(genre)) return false;
  if (year && String(item.year || '') !== year) return false;
  return true;
}

// Sort keys of a card: an item, or a series group.
function sortValue(entry) {
  if (entry.episodes) {
    return {
      title: entry.name,
      year: Math.max(0, ...entry.episodes.map((e) => e.year || 0)),
      added: Math.max(0, ...entry.episodes.map(addedAt)),
      rating: Math.max(0, ...entry.episodes.map((e) => e.rating || 0)),
    };
  }
  return { title: entry.title, year: entry.year || 0, added: addedAt(entry), rating: entry.rating || 0 };
}

function sortEntries(list) {
  const keyed = list.map((entry) => ({ entry, key: sortValue(entry) }));
  const byTitle = (a, b) => naturalCompare(a.key.title, b.key.title);
  const compare = {
    title: byTitle,
    year: (a, b) => b.key.year - a.key.year || byTitle(a, b),
    added: (a, b) => b.key.added - a.key.added || byTitle(a, b),
    rating: (a, b) => b.key.rating - a.key.rating || byTitle(a, b),
  }[sortBy] || byTitle;
  return keyed.sort(compare).map((x) => x.entry);
}

// "4 filmes · 1 série (3 episódios) · 3 músicas · 3 fotos"
function describe(counts) {
  const parts = [];
  if (counts.movie) parts.push(plural(counts.movie, 'filme', 'filmes'));
  if (counts.series) parts.push(`${plural(counts.series, 'série', 'séries')} (${plural(counts.episodes, 'episódio', 'episódios')})`);
  if (counts.music) parts.push(plural(counts.music, 'música', 'músicas'));
  if (counts.photo) parts.push(plural(counts.photo, 'foto', 'fotos'));
  return parts.join(' · ');
}

function countOf(items) {
  const series = groupSeries(items);
  const c = {
    movie: items.filter((i) => i.type === 'movie').length,
    series: series.length,
    episodes: items.filter((i) => i.type === 'series').length,
    music: items.filter((i) => i.type === 'music').length,
    photo: items.filter((i) => i.type === 'photo').length,
  };
  c.total = c.movie + c.series + c.music + c.photo;
  return c;
}

let lastAnnounced = '';

function render() {
  const box = $('#library');
  const words = searchWords(query);
  const filtering = !!(genre || year);
  // What the search and the filters leave, before the kind filter: the
  // chips count these, series as series.
  const matching = state.items.filter((it) => matchesSearch(it, words) && passesFilters(it));
  const counts = countOf(matching);
  for (const el of $$('#kind-filter [data-count]')) {
    const key = el.dataset.count.replace('_count', '');
    el.textContent = String(key === 'total' ? counts.total : counts[key] ?? 0);
  }
  const visible = matching.filter((it) => !kind || it.type === kind);
  $('#filters-clear').hidden = !filtering;
  renderSummary(counts, words, filtering);
  const home = !kind && !words.length && !filtering;
  renderHero(home);

  if (!state.items.length) {
    box.replaceChildren(h('div.empty',
      ic('folder-plus'),
      h('p.empty-title', 'Sua biblioteca está vazia'),
      h('p.empty-text', 'Adicione as pastas onde estão seus filmes, séries, músicas e fotos.'),
      h('a.btn.btn-primary', { href: '#/pastas' }, 'Adicionar pastas')));
    return;
  }
  if (!visible.length) {
    let title = `Nenhum item do tipo ${(sectionTitles[kind] || '').toLowerCase()}`;
    if (words.length) title = `Nada encontrado para “${query.trim()}”`;
    else if (filtering) title = 'Nenhum título com esses filtros';
    box.replaceChildren(h('div.empty',
      ic('search'),
      h('p.empty-title', title),
      h('p.empty-text', words.length || filtering ? 'Tente outro termo ou limpe os filtros.' : 'Adicione uma pasta que tenha esse tipo de arquivo.')));
    return;
  }

  const sections = [];
  if (home) {
    const recent = recentShelf();
    if (recent) sections.push(recent);
  }
  for (const k of kindOrder) {
    if (kind && kind !== k) continue;
    const items = visible.filter((it) => it.type === k);
    if (!items.length) continue;
    sections.push(renderSection(k, items, !kind));
  }
  box.replaceChildren(...sections);
  markPlaying();
}

function renderSummary(counts, words, filtering) {
  const text = describe(counts);
  const summary = $('#library-summary');
  if (words.length) {
    const found = counts.total ? `${plural(counts.total, 'resultado', 'resultados')} para “${query.trim()}”` : `Nenhum resultado para “${query.trim()}”`;
    summary.textContent = counts.total ? `${found}: ${text}` : found;
  } else if (filtering) {
    summary.textContent = counts.total ? `${plural(counts.total, 'título', 'títulos')} com esses filtros: ${text}` : 'Nenhum título com esses filtros';
  } else {
    summary.textContent = text;
  }
  // Screen readers hear how many were found, once per change.
  const say = words.length ? summary.textContent : '';
  if (say !== lastAnnounced) {
    lastAnnounced = say;
    $('#search-status').textContent = say;
  }
}

function recentShelf() {
  const items = state.items.filter((i) => i.type !== 'photo')
    .sort((a, b) => addedAt(b) - addedAt(a) || naturalCompare(a.title, b.title))
    .slice(0, RECENT);
  if (items.length < 2) return null;
  const id = 'section-recent';
  return h('section.shelf.shelf-row', { 'aria-labelledby': id, dataset: { kind: 'recent' } },
    h('div.shelf-head', h('h2.shelf-title', { id }, ic('clock'), 'Adicionados recentemente')),
    h('ul.grid.grid-row', { role: 'list' }, items.map((it) => h('li', cached(`recent:${it.id}`, () => itemCard(it))))));
}

function renderSection(k, items, withMore) {
  let count;
  let list;
  if (k === 'series') {
    const groups = sortEntries(groupSeries(items));
    list = groups.map((g) => cached(`series:${g.key}:${g.episodes.length}`, () => seriesCard(g)));
    count = `${plural(groups.length, 'série', 'séries')} · ${plural(items.length, 'episódio', 'episódios')}`;
  } else {
    const sorted = sortEntries(items);
    // A photo card opens the viewer on the photos shown with it.
    list = sorted.map((it) => (k === 'photo' ? photoCard(it, sorted) : cached(it.id, () => itemCard(it))));
    count = plural(items.length, kindLabel[k].toLowerCase(), k === 'music' ? 'músicas' : sectionTitles[k].toLowerCase());
  }
  const id = `section-${k}`;
  const music = k === 'music'
    ? [needsServer(h('button.btn.btn-small', { type: 'button', 'data-action': 'play-all', title: 'Ouvir todas as músicas', onclick: () => actions.playQueue(sortEntries(items), { label: 'Todas as músicas' }) }, ic('play'), h('span.btn-label', 'Ouvir tudo'))),
      needsServer(h('button.btn.btn-small', { type: 'button', 'data-action': 'shuffle-all', title: 'Ouvir todas as músicas em ordem aleatória', onclick: () => actions.playQueue(sortEntries(items), { label: 'Todas as músicas', shuffle: true }) }, ic('shuffle'), h('span.btn-label', 'Aleatório')))]
    : [];
  return h('section.shelf', { 'aria-labelledby': id, dataset: { kind: k } },
    h('div.shelf-head',
      h('h2.shelf-title', { id }, ic(k === 'movie' ? 'film' : k), sectionTitles[k]),
      h('span.shelf-count', count),
      ...music,
      withMore ? h('button.link-btn', { type: 'button', onclick: () => setKind(k) }, 'Ver só ', sectionTitles[k].toLowerCase()) : null),
    h('ul.grid', { class: `grid-${k}`, role: 'list' }, list.map((c) => h('li', c))));
}

function cached(key, make) {
  if (!cards.has(key)) cards.set(key, make());
  return cards.get(key);
}

// The song that plays is marked wherever its card is.
function markPlaying() {
  const id = state.music && state.music.id;
  for (const card of $$('#library .card[data-type="music"]')) {
    const playing = card.dataset.id === id;
    card.classList.toggle('is-playing', playing);
    const hit = card.querySelector('.card-hit');
    if (playing) hit.setAttribute('aria-current', 'true');
    else hit.removeAttribute('aria-current');
  }
}

// ---- cards --------------------------------------------------------------

function subtitleFor(item) {
  const parts = [];
  if (item.type === 'music') {
    if (item.artist && item.artist !== 'Artista Local') parts.push(item.artist);
    if (item.duration) parts.push(item.duration_str);
  } else {
    if (item.year) parts.push(String(item.year));
    if (item.duration_str) parts.push(item.duration_str);
  }
  return parts.join(' · ');
}

// The actions of a card are reached by the arrow keys from the card, not
// by Tab: each card is one Tab stop.
const cardAction = (cls, label, iconName, onclick) => needsServer(h('button.card-action', { type: 'button', class: cls, tabindex: '-1', 'aria-label': label, title: label, onclick }, ic(iconName)));

function itemCard(item) {
  const open = () => actions.openDetails(item.id);
  const play = () => (item.type === 'music' ? actions.playMusic(item) : actions.playItem(item));
  const quality = itemQuality(item);
  // The badges are read as part of the name, not on their own.
  const label = [`${item.title}${item.year ? ` (${item.year})` : ''}`, kindLabel[item.type].toLowerCase(),
    item.rating ? `nota ${formatRating(item.rating)}` : '', quality].filter(Boolean).join(', ');
  return h('article.card', { dataset: { id: item.id, type: item.type } },
    h('div.card-media',
      h('button.card-hit', { type: 'button', onclick: open, 'aria-label': `${label}: ver detalhes` },
        artwork(item, { cls: `art art-${item.type}` })),
      // Outside the button, whose name already says it all.
      item.type === 'music' ? h('span.badge.badge-playing', { 'aria-hidden': 'true' }, ic('audio'), 'Tocando') : null,
      item.rating ? h('span.badge.badge-rating', { 'aria-hidden': 'true' }, ic('star'), formatRating(item.rating)) : null,
      quality ? h('span.badge.badge-quality', { 'aria-hidden': 'true' }, quality.replace(' Ultra HD', '')) : null,
      h('div.card-actions',
        cardAction('card-play', `${item.type === 'music' ? 'Ouvir' : 'Reproduzir'} ${item.title}`, 'play', play),
        cardAction('card-cast cast-only', `Transmitir ${item.title} para a TV`, 'cast', () => actions.castItem(item)))),
    h('div.card-body',
      h('h3.card-title', { title: item.title }, item.title),
      h('p.card-sub', subtitleFor(item) || '\u00a0')));
}

function seriesCard(group) {
  const first = group.episodes[0];
  const seasons = group.seasons.length;
  const sub = `${plural(seasons, 'temporada', 'temporadas')} · ${plural(group.episodes.length, 'episódio', 'episódios')}`;
  return h('article.card.card-series', { dataset: { series: group.key, type: 'series' } },
    h('div.card-media',
      h('button.card-hit', { type: 'button', onclick: () => actions.openSeries(group.key), 'aria-label': `${group.name}, série com ${sub}: ver episódios` },
        artwork(first, { cls: 'art art-series' })),
      h('span.badge.badge-episodes', { 'aria-hidden': 'true' }, String(group.episodes.length), ' ep.'),
      h('div.card-actions',
        cardAction('card-play', `Reproduzir o primeiro episódio de ${group.name}`, 'play', () => actions.playItem(first)),
        cardAction('card-cast cast-only', `Transmitir ${group.name} para a TV`, 'cast', () => actions.castItem(first)))),
    h('div.card-body',
      h('h3.card-title', { title: group.name }, group.name),
      h('p.card-sub', sub)));
}

function photoCard(item, all) {
  return h('article.card.card-photo', { dataset: { id: item.id, type: 'photo' } },
    h('div.card-media',
      h('button.card-hit', { type: 'button', onclick: () => actions.openPhoto(item, all), 'aria-label': `Foto ${item.title}: abrir` },
        artwork(item, { cls: 'art art-photo' })),
      h('div.card-actions',
        cardAction('card-cast cast-only', `Transmitir ${item.title} para a TV`, 'cast', () => actions.castItem(item)))),
    h('div.card-body',
      h('h3.card-title', { title: item.title }, item.title),
      h('p.card-sub', formatDate(item.created_at) || '\u00a0')));
}

function formatDate(text) {
  const t = Date.parse(text);
  return t ? new Date(t).toLocaleDateString('pt-BR', { day: '2-digit', month: 'short', year: 'numeric' }) : '';
}

// ---- hero ---------------------------------------------------------------

function renderHero(show) {
  const hero = $('#hero');
  const pick = show ? state.items.find((i) => i.type === 'movie' && i.rating) || state.items.find((i) => i.type === 'movie') : null;
  if (!pick) {
    hero.hidden = true;
    hero.replaceChildren();
    return;
  }
  if (hero.dataset.id === pick.id && !hero.hidden) return;
  hero.dataset.id = pick.id;
  const meta = [pick.year, pick.duration_str, itemQuality(pick)].filter(Boolean).join(' · ');
  hero.replaceChildren(
    artwork(pick, { wide: true, eager: true, cls: 'hero-art' }),
    h('div.hero-shade'),
    h('div.hero-body',
      h('p.hero-kicker', 'Em destaque na sua biblioteca'),
      // The page's heading is "Biblioteca", below: this is no heading.
      h('p.hero-title', pick.title),
      h('p.hero-meta',
        pick.rating ? h('span.rating', ic('star'), formatRating(pick.rating)) : null,
        meta ? h('span', meta) : null,
        ...knownGenres(pick).slice(0, 3).map((g) => h('span.tag', g))),
      knownFacts(pick).overview ? h('p.hero-overview', knownFacts(pick).overview) : null,
      h('div.hero-actions',
        needsServer(h('button.btn.btn-primary.btn-lg', { type: 'button', onclick: () => actions.playItem(pick) }, ic('play'), 'Assistir')),
        h('button.btn.btn-glass.btn-lg', { type: 'button', onclick: () => actions.openDetails(pick.id) }, ic('info'), 'Detalhes'),
        needsServer(h('button.btn.btn-glass.btn-lg.btn-icon-only.cast-only', { type: 'button', onclick: () => actions.castItem(pick), 'aria-label': `Transmitir ${pick.title} para a TV`, title: 'Transmitir para a TV' }, ic('cast'))))));
  hero.hidden = false;
}
