// Details of one item, the episode list of a series, and the trailer lookup.
// The window is drawn before it opens and the focus goes to its title; each
// content is an entry of the browser's history (#/item/{id}, #/serie/{name}).
import { getItem, getTrailer } from './api.js';
import { state, itemById, on } from './state.js';
import { h, ic, $, openDialog, closeDialog, plural, kindLabel, iconButton, artwork, errorBox, fill, needsServer, arrowNav } from './ui.js';
import { findSeries, seriesKey, episodeCode, episodeTitle, formatRating } from './media.js';
import { knownFacts, formatSize, audioTrackLabel, subtitleLabel, channelCount } from './format.js';
import { parentFolder } from './paths.js';
import { trailerOffered, noTrailerKey } from './features.js';
import { actions } from './actions.js';

const dlg = () => $('#details');
let wired = false;

function wire() {
  if (wired) return;
  wired = true;
  // Trailers come and go with the TMDB key.
  on('settings', () => {
    for (const b of dlg().querySelectorAll('[data-action="trailer"]')) b.hidden = !trailerOffered();
  });
  arrowNav(dlg(), '.episode-hit, .episode-actions button', { main: '.episode-hit' });
}

// Opens the window with `draw` as its content, keeping the focus where it
// was when the content is drawn again (the full item replaces the list's
// copy), else on the title.
function show(key, url, restore, draw) {
  wire();
  const d = dlg();
  const focused = d.contains(document.activeElement) ? document.activeElement.dataset.focus : '';
  const sameContent = d.open && d.dataset.id === key;
  d.dataset.id = key;
  draw();
  openDialog(d, null, { key, url, restore });
  const again = sameContent && focused ? d.querySelector(`[data-focus="${focused}"]`) : null;
  (again || d.querySelector('#details-title')).focus({ preventScroll: true });
}

export async function openDetails(id) {
  const key = `item:${id}`;
  const url = `#/item/${encodeURIComponent(id)}`;
  const restore = () => openDetails(id);
  const known = itemById(id);
  const d = dlg();
  if (known) show(key, url, restore, () => render(known, true));
  else show(key, url, restore, () => fill(d, closeBar(), h('div.sheet-body', h('h2.details-title.loading', { id: 'details-title', tabindex: '-1' }, 'Carregando…'))));
  try {
    const item = await getItem(id);
    // The person may have opened something else meanwhile.
    if (d.open && d.dataset.id === key) show(key, url, restore, () => render(item, false));
  } catch (err) {
    if (!d.open || d.dataset.id !== key) return;
    if (known) {
      const slot = d.querySelector('.details-status');
      if (slot) slot.replaceChildren(h('p.notice.notice-error', { role: 'alert' }, err.message));
    } else {
      show(key, url, restore, () => fill(d, closeBar(), h('div.sheet-body',
        h('h2.details-title', { id: 'details-title', tabindex: '-1' }, 'Item indisponível'),
        errorBox(err.message, () => openDetails(id)))));
    }
  }
}

function closeBar() {
  return h('div.sheet-close', iconButton('close', 'Fechar', { onclick: () => closeDialog(dlg()), class: 'icon-btn-glass', 'data-focus': 'close' }));
}

const songsIn = (folder) => state.items.filter((i) => i.type === 'music' && parentFolder(i.file_path) === folder);
const songsBy = (artist) => state.items.filter((i) => i.type === 'music' && knownFacts(i).artist === artist);

function primaryActions(item) {
  const d = dlg();
  if (item.type === 'photo') {
    const all = state.items.filter((i) => i.type === 'photo');
    return [h('button.btn.btn-primary.btn-lg', { type: 'button', 'data-focus': 'primary', onclick: () => { closeDialog(d); actions.openPhoto(item, all.length ? all : [item]); } }, ic('photo'), 'Ver foto')];
  }
  if (item.type === 'music') {
    const folder = parentFolder(item.file_path);
    const inFolder = folder ? songsIn(folder) : [];
    const artist = knownFacts(item).artist;
    const byArtist = artist ? songsBy(artist) : [];
    const start = (list, label) => { closeDialog(d); actions.playQueue(list, { label, start: item }); };
    return [
      needsServer(h('button.btn.btn-primary.btn-lg', { type: 'button', 'data-action': 'play', 'data-focus': 'primary', onclick: () => { closeDialog(d); actions.playMusic(item); } }, ic('play'), 'Ouvir')),
      inFolder.length > 1 ? needsServer(h('button.btn.btn-glass.btn-lg', { type: 'button', 'data-action': 'play-folder', 'data-focus': 'folder', onclick: () => start(inFolder, `Pasta ${folder.split(/[\\/]/).pop()}`) }, ic('folder'), 'Ouvir a pasta')) : null,
      byArtist.length > 1 ? needsServer(h('button.btn.btn-glass.btn-lg', { type: 'button', 'data-action': 'play-artist', 'data-focus': 'artist', onclick: () => start(byArtist, artist) }, ic('music'), `Ouvir ${artist}`)) : null,
    ];
  }
  return [needsServer(h('button.btn.btn-primary.btn-lg', { type: 'button', 'data-action': 'play', 'data-focus': 'primary', onclick: () => { closeDialog(d); actions.playItem(item); } }, ic('play'), 'Assistir'))];
}

function render(item, partial) {
  const d = dlg();
  const facts = knownFacts(item);
  const isVideo = item.type === 'movie' || item.type === 'series';
  const code = item.type === 'series' ? episodeCode(item) : '';
  const kicker = item.type === 'series'
    ? [item.series_name && String(item.series_name).trim(), code].filter(Boolean).join(' · ')
    : kindLabel[item.type];

  const meta = [];
  if (item.year) meta.push(h('span', String(item.year)));
  if (facts.duration) meta.push(h('span', ic('clock'), facts.duration));
  if (item.rating) meta.push(h('span.rating', { 'aria-label': `Nota ${formatRating(item.rating)} de 10` }, ic('star'), formatRating(item.rating)));
  if (facts.quality) meta.push(h('span.tag.tag-outline', facts.quality));

  const rows = [];
  const fact = (label, value) => { if (value) rows.push(h('dt', label), h('dd', value)); };
  fact('Artista', facts.artist);
  fact('Álbum', facts.album);
  fact('Direção', facts.director);
  fact('Elenco', facts.actors.join(', '));
  fact('Qualidade', facts.quality);
  fact('Duração', facts.duration);
  fact('Tamanho', formatSize(item.file_size));
  fact('Codec de vídeo', facts.videoCodec);
  fact('Tipo de arquivo', item.mime_type);
  fact('Modificado em', formatDate(item.created_at));
  fact('Arquivo', item.filename);

  const audio = item.audio_tracks || [];
  const subs = item.subtitles || [];

  const trailerSlot = h('div.trailer-slot', { 'aria-live': 'polite' });
  const buttons = h('div.details-actions',
    ...primaryActions(item),
    needsServer(h('button.btn.btn-glass.btn-lg.cast-only', { type: 'button', 'data-action': 'cast', 'data-focus': 'cast', onclick: () => actions.castItem(item) }, ic('cast'), 'Transmitir')),
    isVideo ? needsServer(h('button.btn.btn-glass.btn-lg', { type: 'button', 'data-action': 'trailer', 'data-focus': 'trailer', hidden: !trailerOffered(), onclick: (e) => lookupTrailer(item, trailerSlot, e.currentTarget) }, ic('film'), 'Trailer')) : null);

  const seriesLink = item.type === 'series' && item.series_name
    ? h('button.link-btn', { type: 'button', 'data-focus': 'series', onclick: () => openSeries(seriesKey(item)) }, 'Ver todos os episódios de ', String(item.series_name).trim())
    : null;

  fill(d,
    closeBar(),
    h('div.details-hero',
      artwork(item, { wide: true, eager: true, cls: 'details-backdrop' }),
      h('div.details-shade')),
    h('div.details-main',
      h('div.details-poster', artwork(item, { eager: true, cls: `art art-${item.type}` })),
      h('div.details-info',
        kicker ? h('p.details-kicker', kicker) : null,
        h('h2.details-title', { id: 'details-title', tabindex: '-1' }, item.type === 'series' ? episodeTitle(item) : item.title),
        meta.length ? h('p.details-meta', meta) : null,
        facts.genres.length ? h('ul.tags', { 'aria-label': 'Gêneros' }, facts.genres.map((g) => h('li.tag', g))) : null,
        buttons,
        trailerSlot,
        h('div.details-status', partial ? h('p.loading.loading-inline', 'Buscando faixas e legendas…') : null),
        facts.overview ? h('section.details-block', h('h3', 'Sinopse'), h('p.overview', facts.overview)) : null,
        seriesLink,
        rows.length ? h('section.details-block', h('h3', 'Informações'), h('dl.facts', rows)) : null,
        isVideo || item.type === 'music'
          ? h('div.tracks',
            h('section.details-block', h('h3', ic('audio'), 'Faixas de áudio'),
              audio.length
                ? h('ul.track-list', { 'data-list': 'audio' }, audio.map((a, i) => h('li', h('span', audioTrackLabel(a, i)), a.channels ? h('span.muted', channelCount(a.channels)) : null)))
                : h('p.muted', partial ? '…' : 'Nenhuma faixa informada ainda.')),
            isVideo ? h('section.details-block', h('h3', ic('subtitles'), 'Legendas'),
              subs.length
                ? h('ul.track-list', { 'data-list': 'subtitles' }, subs.map((s, i) => h('li', h('span', subtitleLabel(s, i)))))
                : h('p.muted', partial ? '…' : 'Nenhuma legenda encontrada.')) : null)
          : null)));
  d.scrollTop = 0;
}

function formatDate(text) {
  if (!text) return '';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('pt-BR', { day: '2-digit', month: 'long', year: 'numeric' });
}

// Without a TMDB key the server answers with its own explanation; the
// dashboard says in its words what that means, and offers no trailer again.
const NO_KEY = /^TMDB API Key não configurada/;

async function lookupTrailer(item, slot, button) {
  const isSeries = item.type === 'series';
  const title = isSeries ? String(item.series_name || item.title).trim() : item.title;
  button.disabled = true;
  slot.replaceChildren(h('p.loading.loading-inline', 'Procurando o trailer…'));
  try {
    const r = await getTrailer(title, isSeries ? '' : item.year || '', isSeries ? 'tv' : 'movie');
    const bits = [r.title, r.year, r.runtime ? `${r.runtime} min` : '', r.rating ? `nota ${formatRating(r.rating)}` : ''].filter(Boolean).join(' · ');
    slot.replaceChildren(h('div.notice.notice-ok',
      h('p', bits || title),
      r.trailer_url
        ? h('a.btn.btn-primary', { href: r.trailer_url, target: '_blank', rel: 'noopener noreferrer' }, ic('external'), 'Assistir ao trailer')
        : h('p.muted', 'Nenhum trailer encontrado para este título.')));
  } catch (err) {
    if (NO_KEY.test(err.message)) {
      slot.replaceChildren(h('div.notice.notice-error', { role: 'alert' },
        h('p', 'Os trailers precisam de uma chave do TMDB, e este servidor não tem uma.'),
        h('p.muted.server-message', err.message)));
      button.hidden = true;
      noTrailerKey();
      return;
    }
    slot.replaceChildren(h('div.notice.notice-error', { role: 'alert' }, h('p', 'Não foi possível buscar o trailer.'), h('p.muted.server-message', err.message)));
  } finally {
    button.disabled = false;
  }
}

// ---- series -------------------------------------------------------------

export function openSeries(key, season) {
  const group = findSeries(state.items, key);
  if (!group) return;
  const d = dlg();
  show(`series:${key}`, `#/serie/${encodeURIComponent(key)}`, () => openSeries(key), () => drawSeries(group, season));
}

function drawSeries(group, season) {
  const d = dlg();
  const first = group.episodes[0];
  let current = season ?? group.seasons[0].number;

  const list = h('ol.episodes', { 'aria-label': 'Episódios' });
  const tabs = h('div.chips.season-tabs', { role: 'group', 'aria-label': 'Temporadas' });

  const showSeason = (n) => {
    current = n;
    for (const b of tabs.children) b.setAttribute('aria-pressed', String(Number(b.dataset.season) === n));
    const s = group.seasons.find((x) => x.number === n) || group.seasons[0];
    list.replaceChildren(...s.episodes.map(episodeRow));
  };
  for (const s of group.seasons) {
    tabs.appendChild(h('button.chip', { type: 'button', dataset: { season: s.number, focus: `season-${s.number}` }, 'aria-pressed': 'false', onclick: () => showSeason(s.number) },
      s.number ? `Temporada ${s.number}` : 'Extras', h('span.chip-count', String(s.episodes.length))));
  }

  const facts = knownFacts(first);
  fill(d,
    closeBar(),
    h('div.details-hero',
      artwork(first, { wide: true, eager: true, cls: 'details-backdrop' }),
      h('div.details-shade')),
    h('div.details-main.details-series',
      h('div.details-poster', artwork(first, { eager: true, cls: 'art art-series' })),
      h('div.details-info',
        h('p.details-kicker', 'Série'),
        h('h2.details-title', { id: 'details-title', tabindex: '-1' }, group.name),
        h('p.details-meta',
          h('span', plural(group.seasons.length, 'temporada', 'temporadas')),
          h('span', plural(group.episodes.length, 'episódio', 'episódios')),
          first.year ? h('span', String(first.year)) : null,
          first.rating ? h('span.rating', ic('star'), formatRating(first.rating)) : null),
        facts.genres.length ? h('ul.tags', { 'aria-label': 'Gêneros' }, facts.genres.map((g) => h('li.tag', g))) : null,
        h('div.details-actions',
          needsServer(h('button.btn.btn-primary.btn-lg', { type: 'button', 'data-action': 'play', 'data-focus': 'primary', onclick: () => { closeDialog(d); actions.playItem(first); } }, ic('play'), 'Assistir ', episodeCode(first) || 'episódio 1')),
          needsServer(h('button.btn.btn-glass.btn-lg.cast-only', { type: 'button', 'data-focus': 'cast', onclick: () => actions.castItem(first) }, ic('cast'), 'Transmitir'))),
        facts.overview ? h('section.details-block', h('h3', 'Sinopse'), h('p.overview', facts.overview)) : null,
        h('section.details-block',
          h('h3', 'Episódios'),
          group.seasons.length > 1 ? tabs : null,
          list))));
  showSeason(current);
  d.scrollTop = 0;
}

function episodeRow(ep) {
  const name = `${episodeCode(ep)} ${episodeTitle(ep)}`.trim();
  return h('li.episode', { dataset: { id: ep.id } },
    h('button.episode-hit', { type: 'button', onclick: () => openDetails(ep.id), title: 'Ver os detalhes do episódio' },
      artwork(ep, { wide: true, cls: 'episode-art' }),
      h('span.episode-text',
        h('span.episode-code', episodeCode(ep) || `Episódio ${ep.episode || ''}`),
        h('span.episode-title', episodeTitle(ep)),
        h('span.episode-meta', [ep.duration_str, knownFacts(ep).quality, ep.subtitles && ep.subtitles.length ? 'legendas' : ''].filter(Boolean).join(' · ')))),
    h('div.episode-actions',
      needsServer(h('button.icon-btn.episode-play', { type: 'button', tabindex: '-1', 'aria-label': `Reproduzir ${name}`, title: 'Reproduzir', onclick: () => { closeDialog(dlg()); actions.playItem(ep); } }, ic('play'))),
      needsServer(h('button.icon-btn.cast-only', { type: 'button', tabindex: '-1', 'aria-label': `Transmitir ${name} para a TV`, title: 'Transmitir para a TV', onclick: () => actions.castItem(ep) }, ic('cast')))));
}
