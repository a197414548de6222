// Details of one item, the episode list of a series, and the trailer lookup.
import { getItem, getTrailer } from './api.js';
import { state, itemById } from './state.js';
import { h, ic, $, openDialog, closeDialog, plural, kindLabel, iconButton, artwork, errorBox } from './ui.js';
import { findSeries, seriesKey, episodeCode, episodeTitle, formatRating } from './media.js';
import { actions } from './actions.js';

const dlg = () => $('#details');

export async function openDetails(id) {
  const known = itemById(id);
  const d = dlg();
  d.dataset.id = id;
  if (known) render(known, true);
  else d.replaceChildren(closeBar(), h('div.sheet-body', h('p.loading', 'Carregando…')));
  openDialog(d);
  try {
    const item = await getItem(id);
    // The person may have opened something else meanwhile.
    if (d.open && d.dataset.id === id) render(item, false);
  } catch (err) {
    if (!d.open || d.dataset.id !== id) return;
    if (known) {
      const slot = d.querySelector('.details-status');
      if (slot) slot.replaceChildren(h('p.notice.notice-error', { role: 'alert' }, err.message));
    } else {
      d.replaceChildren(closeBar(), h('div.sheet-body', errorBox(err.message, () => openDetails(id))));
    }
  }
}

function closeBar() {
  return h('div.sheet-close', iconButton('close', 'Fechar', { onclick: () => closeDialog(dlg()), class: 'icon-btn-glass' }));
}

function primaryAction(item) {
  if (item.type === 'photo') {
    const all = state.items.filter((i) => i.type === 'photo');
    return h('button.btn.btn-primary.btn-lg', { type: 'button', onclick: () => { closeDialog(dlg()); actions.openPhoto(item, all.length ? all : [item]); } }, ic('photo'), 'Ver foto');
  }
  if (item.type === 'music') {
    return h('button.btn.btn-primary.btn-lg', { type: 'button', onclick: () => { closeDialog(dlg()); actions.playMusic(item); } }, ic('play'), 'Ouvir');
  }
  return h('button.btn.btn-primary.btn-lg', { type: 'button', 'data-action': 'play', onclick: () => { closeDialog(dlg()); actions.playItem(item); } }, ic('play'), 'Assistir');
}

function render(item, partial) {
  const d = dlg();
  d.dataset.id = item.id;
  const isVideo = item.type === 'movie' || item.type === 'series';
  const code = item.type === 'series' ? episodeCode(item) : '';
  const kicker = item.type === 'series'
    ? [item.series_name && String(item.series_name).trim(), code].filter(Boolean).join(' · ')
    : kindLabel[item.type];

  const meta = [];
  if (item.year) meta.push(h('span', String(item.year)));
  if (item.duration_str) meta.push(h('span', ic('clock'), item.duration_str));
  if (item.rating) meta.push(h('span.rating', { 'aria-label': `Nota ${formatRating(item.rating)} de 10` }, ic('star'), formatRating(item.rating)));
  if (item.resolution) meta.push(h('span.tag.tag-outline', item.resolution));

  const facts = [];
  const fact = (label, value) => { if (value) facts.push(h('dt', label), h('dd', value)); };
  if (item.type === 'music') {
    fact('Artista', item.artist);
    fact('Álbum', item.album);
  }
  fact('Direção', item.director);
  fact('Elenco', (item.actors || []).join(', '));
  fact('Qualidade', item.resolution);
  fact('Duração', item.duration_str);
  fact('Tamanho', item.file_size_str);
  fact('Codec de vídeo', item.video_codec ? item.video_codec.toUpperCase() : '');
  fact('Tipo de arquivo', item.mime_type);
  fact('Modificado em', formatDate(item.created_at));
  fact('Arquivo', item.filename);

  const audio = item.audio_tracks || [];
  const subs = item.subtitles || [];

  const trailerSlot = h('div.trailer-slot', { 'aria-live': 'polite' });
  const actions = h('div.details-actions',
    primaryAction(item),
    h('button.btn.btn-glass.btn-lg', { type: 'button', 'data-action': 'cast', onclick: () => actions.castItem(item) }, ic('cast'), 'Transmitir'),
    isVideo ? h('button.btn.btn-glass.btn-lg', { type: 'button', 'data-action': 'trailer', onclick: (e) => lookupTrailer(item, trailerSlot, e.currentTarget) }, ic('film'), 'Trailer') : null);

  const seriesLink = item.type === 'series' && item.series_name
    ? h('button.link-btn', { type: 'button', onclick: () => openSeries(seriesKey(item)) }, 'Ver todos os episódios de ', String(item.series_name).trim())
    : null;

  d.replaceChildren(
    closeBar(),
    h('div.details-hero',
      artwork(item, { wide: true, eager: true, cls: 'details-backdrop' }),
      h('div.details-shade')),
    h('div.details-main',
      h('div.details-poster', artwork(item, { eager: true, cls: `art art-${item.type}` })),
      h('div.details-info',
        kicker ? h('p.details-kicker', kicker) : null,
        h('h2.details-title', { id: 'details-title' }, item.type === 'series' ? episodeTitle(item) : item.title),
        meta.length ? h('p.details-meta', meta) : null,
        item.genres && item.genres.length ? h('ul.tags', { 'aria-label': 'Gêneros' }, item.genres.map((g) => h('li.tag', g))) : null,
        actions,
        trailerSlot,
        h('div.details-status', partial ? h('p.loading.loading-inline', 'Buscando faixas e legendas…') : null),
        item.overview ? h('section.details-block', h('h3', 'Sinopse'), h('p.overview', item.overview)) : null,
        seriesLink,
        facts.length ? h('section.details-block', h('h3', 'Informações'), h('dl.facts', facts)) : null,
        isVideo || item.type === 'music'
          ? h('div.tracks',
            h('section.details-block', h('h3', ic('audio'), 'Faixas de áudio'),
              audio.length
                ? h('ul.track-list', { 'data-list': 'audio' }, audio.map((a) => h('li', h('span', a.label || a.language), a.codec ? h('span.muted', [a.codec.toUpperCase(), a.channels ? `${a.channels} canais` : ''].filter(Boolean).join(' · ')) : null)))
                : h('p.muted', partial ? '…' : 'Nenhuma faixa informada ainda.')),
            isVideo ? h('section.details-block', h('h3', ic('subtitles'), 'Legendas'),
              subs.length
                ? h('ul.track-list', { 'data-list': 'subtitles' }, subs.map((s) => h('li', h('span', s.label || s.language), h('span.muted', [s.format ? s.format.toUpperCase() : '', s.embedded ? 'embutida' : 'arquivo externo'].filter(Boolean).join(' · ')))))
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
    slot.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
  } finally {
    button.disabled = false;
  }
}

// ---- series -------------------------------------------------------------

export function openSeries(key, season) {
  const group = findSeries(state.items, key);
  const d = dlg();
  if (!group) return;
  d.dataset.id = `series:${key}`;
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
    tabs.appendChild(h('button.chip', { type: 'button', dataset: { season: s.number }, 'aria-pressed': 'false', onclick: () => showSeason(s.number) },
      s.number ? `Temporada ${s.number}` : 'Extras', h('span.chip-count', String(s.episodes.length))));
  }

  const genres = first.genres || [];
  d.replaceChildren(
    closeBar(),
    h('div.details-hero',
      artwork(first, { wide: true, eager: true, cls: 'details-backdrop' }),
      h('div.details-shade')),
    h('div.details-main.details-series',
      h('div.details-poster', artwork(first, { eager: true, cls: 'art art-series' })),
      h('div.details-info',
        h('p.details-kicker', 'Série'),
        h('h2.details-title', { id: 'details-title' }, group.name),
        h('p.details-meta',
          h('span', plural(group.seasons.length, 'temporada', 'temporadas')),
          h('span', plural(group.episodes.length, 'episódio', 'episódios')),
          first.year ? h('span', String(first.year)) : null,
          first.rating ? h('span.rating', ic('star'), formatRating(first.rating)) : null),
        genres.length ? h('ul.tags', { 'aria-label': 'Gêneros' }, genres.map((g) => h('li.tag', g))) : null,
        h('div.details-actions',
          h('button.btn.btn-primary.btn-lg', { type: 'button', onclick: () => { closeDialog(d); actions.playItem(first); } }, ic('play'), 'Assistir ', episodeCode(first) || 'episódio 1'),
          h('button.btn.btn-glass.btn-lg', { type: 'button', onclick: () => actions.castItem(first) }, ic('cast'), 'Transmitir')),
        first.overview ? h('section.details-block', h('h3', 'Sinopse'), h('p.overview', first.overview)) : null,
        h('section.details-block',
          h('h3', 'Episódios'),
          group.seasons.length > 1 ? tabs : null,
          list))));
  showSeason(current);
  d.scrollTop = 0;
  openDialog(d);
}

function episodeRow(ep) {
  return h('li.episode', { dataset: { id: ep.id } },
    h('button.episode-hit', { type: 'button', onclick: () => openDetails(ep.id), 'aria-label': `${episodeCode(ep)} ${episodeTitle(ep)}: ver detalhes` },
      artwork(ep, { wide: true, cls: 'episode-art' }),
      h('span.episode-text',
        h('span.episode-code', episodeCode(ep) || `Episódio ${ep.episode || ''}`),
        h('span.episode-title', episodeTitle(ep)),
        h('span.episode-meta', [ep.duration_str, ep.resolution, ep.subtitles && ep.subtitles.length ? 'legendas' : ''].filter(Boolean).join(' · ')))),
    h('div.episode-actions',
      h('button.icon-btn', { type: 'button', 'aria-label': `Reproduzir ${episodeCode(ep)} ${episodeTitle(ep)}`, title: 'Reproduzir', onclick: () => { closeDialog(dlg()); actions.playItem(ep); } }, ic('play')),
      h('button.icon-btn', { type: 'button', 'aria-label': `Transmitir ${episodeCode(ep)} ${episodeTitle(ep)} para a TV`, title: 'Transmitir para a TV', onclick: () => actions.castItem(ep) }, ic('cast'))));
}
