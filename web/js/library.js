// The library view: per-kind counts, kind filter, search, and poster grids
// with series grouped by series and season.
import { getMedia, getStatus } from './api.js';
import { state, emit } from './state.js';
import { h, ic, $, $$, plural, kindLabel, debounce, artwork, errorBox } from './ui.js';
import { groupSeries, formatRating, searchWords, matchesSearch } from './media.js';
import { actions } from './actions.js';

let kind = '';
let query = '';
// Cards are built once per library load and reused by every filter and
// search, so posters already loaded stay on screen.
const cards = new Map();

const sectionTitles = { movie: 'Filmes', series: 'Séries', music: 'Músicas', photo: 'Fotos' };
const kindOrder = ['movie', 'series', 'music', 'photo'];

export function initLibrary() {
  for (const chip of $$('#kind-filter .chip')) {
    chip.addEventListener('click', () => setKind(chip.dataset.kind));
  }
  const input = $('#search');
  const search = debounce(() => {
    query = input.value;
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
      if (location.hash !== '#/biblioteca') location.hash = '#/biblioteca';
      input.focus();
    }
  });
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
    cards.clear();
    emit('status', status);
    emit('library');
    renderCounts(status);
    render();
  } catch (err) {
    box.replaceChildren(errorBox(err.message, loadLibrary));
    $('#library-summary').textContent = '';
  } finally {
    box.setAttribute('aria-busy', 'false');
  }
}

function renderCounts(status) {
  for (const el of $$('#kind-filter [data-count]')) {
    const key = el.dataset.count === 'total_count' ? 'media_count' : el.dataset.count;
    el.textContent = String(status[key] ?? 0);
  }
  const parts = [
    plural(status.movie_count, 'filme', 'filmes'),
    plural(status.series_count, 'episódio', 'episódios'),
    plural(status.music_count, 'música', 'músicas'),
    plural(status.photo_count, 'foto', 'fotos'),
  ];
  $('#library-summary').textContent = `${plural(status.media_count, 'item', 'itens')} · ${parts.join(' · ')}`;
}

function render() {
  const box = $('#library');
  const words = searchWords(query);
  const visible = state.items.filter((it) => (!kind || it.type === kind) && matchesSearch(it, words));
  renderHero(!kind && !words.length);

  if (!state.items.length) {
    box.replaceChildren(h('div.empty',
      ic('folder-plus'),
      h('p.empty-title', 'Sua biblioteca está vazia'),
      h('p.empty-text', 'Adicione as pastas onde estão seus filmes, séries, músicas e fotos.'),
      h('a.btn.btn-primary', { href: '#/pastas' }, 'Adicionar pastas')));
    return;
  }
  if (!visible.length) {
    box.replaceChildren(h('div.empty',
      ic('search'),
      h('p.empty-title', words.length ? `Nada encontrado para “${query.trim()}”` : `Nenhum item do tipo ${sectionTitles[kind].toLowerCase()}`),
      h('p.empty-text', words.length ? 'Tente outro termo ou limpe o filtro.' : 'Adicione uma pasta que tenha esse tipo de arquivo.')));
    return;
  }

  const sections = [];
  for (const k of kindOrder) {
    if (kind && kind !== k) continue;
    const items = visible.filter((it) => it.type === k);
    if (!items.length) continue;
    sections.push(renderSection(k, items, !kind));
  }
  box.replaceChildren(...sections);
}

function renderSection(k, items, withMore) {
  let count;
  let list;
  if (k === 'series') {
    const groups = groupSeries(items);
    list = groups.map((g) => cached(`series:${g.key}:${g.episodes.length}`, () => seriesCard(g)));
    count = `${plural(groups.length, 'série', 'séries')} · ${plural(items.length, 'episódio', 'episódios')}`;
  } else {
    // A photo card opens the viewer on the photos shown with it.
    list = items.map((it) => (k === 'photo' ? photoCard(it, items) : cached(it.id, () => itemCard(it))));
    count = plural(items.length, 'item', 'itens');
  }
  const id = `section-${k}`;
  return h('section.shelf', { 'aria-labelledby': id, dataset: { kind: k } },
    h('div.shelf-head',
      h('h2.shelf-title', { id }, ic(k === 'movie' ? 'film' : k), sectionTitles[k]),
      h('span.shelf-count', count),
      withMore ? h('button.link-btn', { type: 'button', onclick: () => setKind(k) }, 'Ver só ', sectionTitles[k].toLowerCase()) : null),
    h('ul.grid', { class: `grid-${k}`, role: 'list' }, list.map((c) => h('li', c))));
}

function cached(key, make) {
  if (!cards.has(key)) cards.set(key, make());
  return cards.get(key);
}

// ---- cards --------------------------------------------------------------

function subtitleFor(item) {
  const parts = [];
  if (item.type === 'music') {
    if (item.artist) parts.push(item.artist);
    if (item.duration_str) parts.push(item.duration_str);
  } else {
    if (item.year) parts.push(String(item.year));
    if (item.duration_str) parts.push(item.duration_str);
  }
  return parts.join(' · ');
}

function itemCard(item) {
  const open = () => actions.openDetails(item.id);
  const play = () => (item.type === 'music' ? actions.playMusic(item) : actions.playItem(item));
  const label = `${item.title}${item.year ? ` (${item.year})` : ''}, ${kindLabel[item.type].toLowerCase()}`;
  return h('article.card', { dataset: { id: item.id, type: item.type } },
    h('button.card-hit', { type: 'button', onclick: open, 'aria-label': `${label}: ver detalhes` },
      artwork(item, { cls: `art art-${item.type}` }),
      item.rating ? h('span.badge.badge-rating', ic('star'), formatRating(item.rating)) : null,
      item.type !== 'music' && item.resolution ? h('span.badge.badge-quality', shortQuality(item.resolution)) : null),
    h('div.card-body',
      h('h3.card-title', { title: item.title }, item.title),
      h('p.card-sub', subtitleFor(item) || '\u00a0')),
    h('div.card-actions',
      h('button.card-action.card-play', { type: 'button', 'aria-label': `Reproduzir ${item.title}`, title: 'Reproduzir', onclick: play }, ic('play')),
      h('button.card-action.card-cast', { type: 'button', 'aria-label': `Transmitir ${item.title} para a TV`, title: 'Transmitir para a TV', onclick: () => actions.castItem(item) }, ic('cast'))));
}

function seriesCard(group) {
  const first = group.episodes[0];
  const seasons = group.seasons.length;
  const sub = `${plural(seasons, 'temporada', 'temporadas')} · ${plural(group.episodes.length, 'episódio', 'episódios')}`;
  return h('article.card.card-series', { dataset: { series: group.key, type: 'series' } },
    h('button.card-hit', { type: 'button', onclick: () => actions.openSeries(group.key), 'aria-label': `${group.name}, série com ${sub}: ver episódios` },
      artwork(first, { cls: 'art art-series' }),
      h('span.badge.badge-episodes', String(group.episodes.length), ' ep.')),
    h('div.card-body',
      h('h3.card-title', { title: group.name }, group.name),
      h('p.card-sub', sub)),
    h('div.card-actions',
      h('button.card-action.card-play', { type: 'button', 'aria-label': `Reproduzir o primeiro episódio de ${group.name}`, title: 'Reproduzir', onclick: () => actions.playItem(first) }, ic('play')),
      h('button.card-action.card-cast', { type: 'button', 'aria-label': `Transmitir ${group.name} para a TV`, title: 'Transmitir para a TV', onclick: () => actions.castItem(first) }, ic('cast'))));
}

function photoCard(item, all) {
  return h('article.card.card-photo', { dataset: { id: item.id, type: 'photo' } },
    h('button.card-hit', { type: 'button', onclick: () => actions.openPhoto(item, all), 'aria-label': `Foto ${item.title}: abrir` },
      artwork(item, { cls: 'art art-photo' })),
    h('div.card-body',
      h('h3.card-title', { title: item.title }, item.title),
      h('p.card-sub', item.file_size_str || '\u00a0')),
    h('div.card-actions',
      h('button.card-action.card-cast', { type: 'button', 'aria-label': `Transmitir ${item.title} para a TV`, title: 'Transmitir para a TV', onclick: () => actions.castItem(item) }, ic('cast'))));
}

function shortQuality(q) {
  return q.length > 10 ? q.replace(' Ultra HD', '') : q;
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
  const meta = [pick.year, pick.duration_str, pick.resolution].filter(Boolean).join(' · ');
  hero.replaceChildren(
    artwork(pick, { wide: true, eager: true, cls: 'hero-art' }),
    h('div.hero-shade'),
    h('div.hero-body',
      h('p.hero-kicker', 'Em destaque na sua biblioteca'),
      h('h2.hero-title', pick.title),
      h('p.hero-meta',
        pick.rating ? h('span.rating', ic('star'), formatRating(pick.rating)) : null,
        meta ? h('span', meta) : null,
        ...(pick.genres || []).slice(0, 3).map((g) => h('span.tag', g))),
      pick.overview ? h('p.hero-overview', pick.overview) : null,
      h('div.hero-actions',
        h('button.btn.btn-primary.btn-lg', { type: 'button', onclick: () => actions.playItem(pick) }, ic('play'), 'Assistir'),
        h('button.btn.btn-glass.btn-lg', { type: 'button', onclick: () => actions.openDetails(pick.id) }, ic('info'), 'Detalhes'),
        h('button.btn.btn-glass.btn-lg.btn-icon-only', { type: 'button', onclick: () => actions.castItem(pick), 'aria-label': `Transmitir ${pick.title} para a TV`, title: 'Transmitir para a TV' }, ic('cast')))));
  hero.hidden = false;
}
