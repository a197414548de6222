// The library view: per-kind counts, kind filter, search, and poster grids
// with series grouped by series and season.
import { getMedia, getStatus } from './api.js';
import { state, emit } from './state.js';
import { h, ic, $, $$, plural, localUrl, kindLabel, debounce } from './ui.js';
import { openDetails, openSeries } from './details.js';
import { playItem } from './player.js';
import { playMusic } from './music.js';
import { openPhoto } from './photos.js';
import { castItem } from './cast.js';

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

export function errorBox(message, retry) {
  return h('div.empty.empty-error', { role: 'alert' },
    ic('alert'),
    h('p.empty-title', 'Não foi possível carregar'),
    h('p.empty-text.server-message', message),
    retry ? h('button.btn', { type: 'button', onclick: retry }, 'Tentar de novo') : null);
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

// Accent- and case-insensitive text for matching.
const fold = (s) => String(s || '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

function matches(item, words) {
  if (!words.length) return true;
  const hay = fold([item.title, item.series_name, item.artist, item.album, item.filename, item.year || '',
    ...(item.genres || []), ...(item.actors || []), item.director].join(' '));
  return words.every((w) => hay.includes(w));
}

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

const seriesKey = (item) => String(item.series_name || '').trim().toLowerCase();

// Episodes grouped by series name (ignoring case and surrounding blanks),
// then by season, each season's episodes in order.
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

export function seriesByKey(key) {
  return groupSeries(state.items).find((g) => g.key === key) || null;
}

function render() {
  const box = $('#library');
  const words = fold(query).split(/\s+/).filter(Boolean);
  const visible = state.items.filter((it) => (!kind || it.type === kind) && matches(it, words));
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

// ---- artwork ------------------------------------------------------------

// Candidate image URLs in order of preference. Posters from TMDB need the
// Internet; movies and episodes can always fall back to the server's own
// thumbnail cut from the video.
export function posterCandidates(item, wide = false) {
  const list = [];
  const main = localUrl(wide ? item.backdrop_url || item.poster_url : item.poster_url || item.backdrop_url);
  if (item.type === 'photo') return [localUrl(item.stream_url)];
  if (main) list.push(main);
  if (item.type === 'movie' || item.type === 'series') {
    const own = `/thumbnails/${encodeURIComponent(item.id)}${wide ? '_backdrop' : ''}.jpg`;
    if (!list.includes(own)) list.push(own);
  }
  return list;
}

// An <img> that walks its candidates on error and finally shows the
// styled placeholder behind it.
export function artwork(item, { wide = false, eager = false, cls = 'art' } = {}) {
  const urls = posterCandidates(item, wide);
  const fallback = h('div.art-fallback', { 'aria-hidden': 'true' },
    ic(item.type === 'movie' ? 'film' : item.type),
    h('span', item.type === 'series' ? item.series_name || item.title : item.title));
  const wrap = h('div', { class: cls }, fallback);
  // Placeholders differ in colour from item to item.
  let hash = 0;
  for (const ch of String(item.id || item.title)) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0;
  wrap.style.setProperty('--hue', String(hash % 360));
  if (!urls.length) return wrap;
  const img = h('img', { alt: '', loading: eager ? 'eager' : 'lazy', decoding: 'async', draggable: 'false' });
  let i = 0;
  img.addEventListener('load', () => wrap.classList.add('loaded'));
  img.addEventListener('error', () => {
    i += 1;
    if (i < urls.length) img.src = urls[i];
    else img.remove();
  });
  img.src = urls[0];
  wrap.appendChild(img);
  return wrap;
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
  const open = () => openDetails(item.id);
  const play = () => (item.type === 'music' ? playMusic(item) : playItem(item));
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
      h('button.card-action.card-cast', { type: 'button', 'aria-label': `Transmitir ${item.title} para a TV`, title: 'Transmitir para a TV', onclick: () => castItem(item) }, ic('cast'))));
}

function seriesCard(group) {
  const first = group.episodes[0];
  const seasons = group.seasons.length;
  const sub = `${plural(seasons, 'temporada', 'temporadas')} · ${plural(group.episodes.length, 'episódio', 'episódios')}`;
  return h('article.card.card-series', { dataset: { series: group.key, type: 'series' } },
    h('button.card-hit', { type: 'button', onclick: () => openSeries(group.key), 'aria-label': `${group.name}, série com ${sub}: ver episódios` },
      artwork(first, { cls: 'art art-series' }),
      h('span.badge.badge-episodes', String(group.episodes.length), ' ep.')),
    h('div.card-body',
      h('h3.card-title', { title: group.name }, group.name),
      h('p.card-sub', sub)),
    h('div.card-actions',
      h('button.card-action.card-play', { type: 'button', 'aria-label': `Reproduzir o primeiro episódio de ${group.name}`, title: 'Reproduzir', onclick: () => playItem(first) }, ic('play')),
      h('button.card-action.card-cast', { type: 'button', 'aria-label': `Transmitir ${group.name} para a TV`, title: 'Transmitir para a TV', onclick: () => castItem(first) }, ic('cast'))));
}

function photoCard(item, all) {
  return h('article.card.card-photo', { dataset: { id: item.id, type: 'photo' } },
    h('button.card-hit', { type: 'button', onclick: () => openPhoto(item, all), 'aria-label': `Foto ${item.title}: abrir` },
      artwork(item, { cls: 'art art-photo' })),
    h('div.card-body',
      h('h3.card-title', { title: item.title }, item.title),
      h('p.card-sub', item.file_size_str || '\u00a0')),
    h('div.card-actions',
      h('button.card-action.card-cast', { type: 'button', 'aria-label': `Transmitir ${item.title} para a TV`, title: 'Transmitir para a TV', onclick: () => castItem(item) }, ic('cast'))));
}

export function formatRating(r) {
  return Number(r).toLocaleString('pt-BR', { maximumFractionDigits: 1, minimumFractionDigits: 1 });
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
        h('button.btn.btn-primary.btn-lg', { type: 'button', onclick: () => playItem(pick) }, ic('play'), 'Assistir'),
        h('button.btn.btn-glass.btn-lg', { type: 'button', onclick: () => openDetails(pick.id) }, ic('info'), 'Detalhes'),
        h('button.btn.btn-glass.btn-lg.btn-icon-only', { type: 'button', onclick: () => castItem(pick), 'aria-label': `Transmitir ${pick.title} para a TV`, title: 'Transmitir para a TV' }, ic('cast')))));
  hero.hidden = false;
}
