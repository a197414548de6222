// A simple music player docked at the bottom of the page, playing through
// the library's songs in order.
import { getItem } from './api.js';
import { state } from './state.js';
import { h, ic, $, formatTime, artwork } from './ui.js';
import { StreamSource } from './stream.js';
import { actions } from './actions.js';

let ui = null;
let source = null;
let queue = [];
let index = -1;
let seeking = false;

function build() {
  const bar = $('#music-bar');
  const audio = h('audio', { preload: 'auto' });
  const cover = h('div.music-cover');
  const title = h('p.music-title');
  const artist = h('p.music-artist');
  const playBtn = h('button.icon-btn.music-play', { type: 'button', 'aria-label': 'Reproduzir' }, ic('play'));
  const seek = h('input.seek', { type: 'range', min: '0', max: '0', step: '0.1', value: '0', 'aria-label': 'Posição da música' });
  const time = h('span.music-time', '0:00');
  const total = h('span.music-time', '0:00');
  bar.replaceChildren(
    audio,
    h('div.music-now', cover, h('div.music-text', title, artist)),
    h('div.music-center',
      h('div.music-buttons',
        h('button.icon-btn', { type: 'button', 'aria-label': 'Música anterior', title: 'Anterior', onclick: () => step(-1) }, ic('prev')),
        playBtn,
        h('button.icon-btn', { type: 'button', 'aria-label': 'Próxima música', title: 'Próxima', onclick: () => step(1) }, ic('next'))),
      h('div.music-progress', time, seek, total)),
    h('div.music-side',
      h('button.icon-btn', { type: 'button', 'aria-label': 'Transmitir esta música para a TV', title: 'Transmitir para a TV', onclick: () => queue[index] && (audio.pause(), actions.castItem(queue[index])) }, ic('cast')),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Fechar o player de música', title: 'Fechar', onclick: closeMusic }, ic('close'))));
  source = new StreamSource(audio);
  ui = { bar, audio, cover, title, artist, playBtn, seek, time, total };

  playBtn.addEventListener('click', () => (audio.paused ? audio.play().catch(() => {}) : audio.pause()));
  const sync = () => {
    const paused = audio.paused;
    playBtn.replaceChildren(ic(paused ? 'play' : 'pause'));
    playBtn.setAttribute('aria-label', paused ? 'Reproduzir' : 'Pausar');
    bar.classList.toggle('playing', !paused);
  };
  audio.addEventListener('play', sync);
  audio.addEventListener('pause', sync);
  audio.addEventListener('timeupdate', update);
  audio.addEventListener('durationchange', update);
  audio.addEventListener('ended', () => step(1, true));
  audio.addEventListener('error', async () => {
    if (source.item && audio.getAttribute('src') && (await source.fallBack())) audio.play().catch(() => {});
  });
  seek.addEventListener('input', () => { seeking = true; time.textContent = formatTime(Number(seek.value)); });
  seek.addEventListener('change', () => { seeking = false; source.seek(Number(seek.value)); });
}

function update() {
  if (!source.item || seeking) return;
  const d = source.duration;
  const p = source.position;
  ui.seek.max = String(d || 0);
  ui.seek.value = String(Math.min(p, d || p));
  ui.seek.style.setProperty('--fill', d ? `${(Math.min(p, d) / d) * 100}%` : '0%');
  ui.seek.setAttribute('aria-valuetext', `${formatTime(p)} de ${formatTime(d)}`);
  ui.time.textContent = formatTime(p);
  ui.total.textContent = formatTime(d);
}

async function start(item) {
  ui.bar.hidden = false;
  document.body.classList.add('has-music');
  ui.title.textContent = item.title;
  ui.artist.textContent = [item.artist, item.album].filter(Boolean).join(' · ');
  ui.cover.replaceChildren(artwork(item, { eager: true, cls: 'art art-music' }));
  if (source.item) source.stop();
  let full = item;
  try {
    full = await getItem(item.id);
  } catch {
    // The list's copy is enough to play.
  }
  await source.load(full);
  update();
  ui.audio.play().catch(() => {});
}

function step(delta, auto = false) {
  if (!queue.length) return;
  const next = index + delta;
  if (next < 0 || next >= queue.length) {
    if (auto) ui.audio.pause();
    return;
  }
  index = next;
  start(queue[index]);
}

export function playMusic(item) {
  if (!ui) build();
  queue = state.items.filter((i) => i.type === 'music');
  index = queue.findIndex((i) => i.id === item.id);
  if (index < 0) {
    queue = [item];
    index = 0;
  }
  start(item);
}

export function pauseMusic() {
  if (ui) ui.audio.pause();
}

function closeMusic() {
  source.stop();
  ui.bar.hidden = true;
  document.body.classList.remove('has-music');
}
