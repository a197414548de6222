// The music player docked at the bottom of every page. It plays a queue (a
// song among all songs, a folder, an artist, or everything) in order or
// shuffled, repeats the list or one song, and says when the list is over.
// The song that plays is marked in the lists (state.music). On phones the
// volume, shuffle, repeat and cast sit in a small panel above the bar.
import { getItem } from './api.js';
import { state, emit } from './state.js';
import { h, ic, $, formatTime, artwork, toast, needsServer } from './ui.js';
import { StreamSource } from './stream.js';
import { knownFacts } from './format.js';
import { actions } from './actions.js';

let ui = null;
let source = null;
let order = []; // the queue as given
let queue = []; // the queue as played (shuffled or not)
let index = -1;
let label = '';
let shuffle = false;
let repeat = 'off'; // 'off', 'all' or 'one'
let seeking = false;

const repeatLabels = { off: 'Repetir: desligado', all: 'Repetir: toda a lista', one: 'Repetir: esta música' };

export function initMusic() {
  // Nothing to set up before the first song: the bar is built on demand.
}

function build() {
  const bar = $('#music-bar');
  const audio = h('audio', { preload: 'auto' });
  const cover = h('div.music-cover');
  const title = h('p.music-title');
  const artist = h('p.music-artist');
  const playBtn = h('button.icon-btn.music-play', { type: 'button', 'aria-label': 'Reproduzir' }, ic('play'));
  const seek = h('input.seek', { type: 'range', min: '0', max: '0', step: '1', value: '0', 'aria-label': 'Posição da música' });
  const time = h('span.music-time', '0:00');
  const total = h('span.music-time', '0:00');
  const shuffleBtn = h('button.icon-btn.music-toggle', { type: 'button', 'aria-pressed': 'false', 'aria-label': 'Ordem aleatória', title: 'Ordem aleatória', onclick: toggleShuffle }, ic('shuffle'));
  const repeatBtn = h('button.icon-btn.music-toggle', { type: 'button', 'aria-pressed': 'false', 'aria-label': repeatLabels.off, title: repeatLabels.off, onclick: cycleRepeat }, ic('repeat'));
  const muteBtn = h('button.icon-btn', { type: 'button', 'aria-label': 'Silenciar a música', title: 'Silenciar' }, ic('volume'));
  const volume = h('input.volume', { type: 'range', min: '0', max: '1', step: '0.05', value: '1', 'aria-label': 'Volume da música' });
  const optionsId = 'music-options';
  const optionsBtn = h('button.icon-btn.music-options-btn', { type: 'button', 'aria-expanded': 'false', 'aria-controls': optionsId, 'aria-label': 'Volume e mais controles', title: 'Volume e mais controles' }, ic('volume'));
  const closeBtn = h('button.icon-btn.music-close', { type: 'button', 'aria-label': 'Fechar o reprodutor de música', title: 'Fechar', onclick: closeMusic }, ic('close'));
  const castBtn = needsServer(h('button.icon-btn.cast-only', { type: 'button', 'aria-label': 'Transmitir esta música para a TV', title: 'Transmitir para a TV', onclick: () => queue[index] && (audio.pause(), actions.castItem(queue[index])) }, ic('cast')));
  const side = h('div.music-side', { id: optionsId, role: 'group', 'aria-label': 'Controles da música' },
    shuffleBtn, repeatBtn, h('div.volume-wrap', muteBtn, volume), castBtn);
  bar.replaceChildren(
    audio,
    h('div.music-now', cover, h('div.music-text', title, artist)),
    h('div.music-center',
      h('div.music-buttons',
        h('button.icon-btn.music-prev', { type: 'button', 'aria-label': 'Música anterior', title: 'Anterior', onclick: () => step(-1) }, ic('prev')),
        playBtn,
        h('button.icon-btn.music-next', { type: 'button', 'aria-label': 'Próxima música', title: 'Próxima', onclick: () => step(1) }, ic('next'))),
      h('div.music-progress', time, seek, total)),
    side,
    h('div.music-ends', optionsBtn, closeBtn));
  source = new StreamSource(audio);
  ui = { bar, audio, cover, title, artist, playBtn, seek, time, total, shuffleBtn, repeatBtn, muteBtn, volume, optionsBtn, side };

  playBtn.addEventListener('click', () => {
    if (!audio.paused) audio.pause();
    else audio.play().catch(() => {});
  });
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
  audio.addEventListener('volumechange', () => {
    const v = audio.muted ? 0 : audio.volume;
    volume.value = String(v);
    volume.style.setProperty('--fill', `${v * 100}%`);
    volume.setAttribute('aria-valuetext', audio.muted ? 'sem som' : `${Math.round(audio.volume * 100)} %`);
    muteBtn.replaceChildren(ic(v === 0 ? 'mute' : 'volume'));
    muteBtn.setAttribute('aria-label', audio.muted ? 'Ativar o som da música' : 'Silenciar a música');
    localStorage.setItem('tovira.musicVolume', String(audio.volume));
  });
  const saved = localStorage.getItem('tovira.musicVolume');
  if (saved !== null && Number.isFinite(Number(saved))) audio.volume = Math.min(1, Math.max(0, Number(saved)));
  volume.addEventListener('input', () => {
    audio.muted = false;
    audio.volume = Number(volume.value);
  });
  muteBtn.addEventListener('click', () => { audio.muted = !audio.muted; });
  optionsBtn.addEventListener('click', () => setOptions(optionsBtn.getAttribute('aria-expanded') !== 'true'));
  bar.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && bar.classList.contains('options-open')) {
      setOptions(false);
      optionsBtn.focus();
    }
  });
  seek.addEventListener('input', () => { seeking = true; time.textContent = formatTime(Number(seek.value)); });
  seek.addEventListener('change', () => { seeking = false; source.seek(Number(seek.value)); });
}

function setOptions(open) {
  ui.optionsBtn.setAttribute('aria-expanded', String(open));
  ui.bar.classList.toggle('options-open', open);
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
  describeNow();
  ui.cover.replaceChildren(artwork(item, { eager: true, cls: 'art art-music' }));
  ui.bar.dataset.id = item.id;
  state.music = { id: item.id };
  emit('music');
  if (source.item) source.stop();
  let full = item;
  try {
    full = await getItem(item.id);
  } catch {
    // The list's copy is enough to play.
  }
  if (queue[index] !== item) return;
  await source.load(full);
  update();
  ui.audio.play().catch(() => {});
}

// "Tom Jobim · 2 de 5 · Pasta Tom Jobim" below the title.
function describeNow() {
  const item = queue[index];
  if (!item) return;
  const facts = knownFacts(item);
  const where = queue.length > 1 ? `${index + 1} de ${queue.length}${label ? ` · ${label}` : ''}` : '';
  ui.artist.textContent = [facts.artist, facts.album, where].filter(Boolean).join(' · ');
}

// The next (or previous) song. At the end of the list it starts again when
// the whole list repeats; otherwise it says the list is over.
function step(delta, auto = false) {
  if (!queue.length) return;
  if (auto && repeat === 'one') {
    source.seek(0);
    ui.audio.play().catch(() => {});
    return;
  }
  let next = index + delta;
  if (next >= queue.length || next < 0) {
    if (repeat === 'all') {
      next = (next + queue.length) % queue.length;
    } else {
      if (auto) {
        ui.audio.pause();
        source.seek(0);
        toast('A lista de reprodução terminou.', 'info');
      } else {
        toast(delta > 0 ? 'Esta é a última música da lista.' : 'Esta é a primeira música da lista.', 'info');
      }
      return;
    }
  }
  index = next;
  start(queue[index]);
}

function shuffled(list, first) {
  const rest = list.filter((i) => i !== first);
  for (let i = rest.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [rest[i], rest[j]] = [rest[j], rest[i]];
  }
  return first ? [first, ...rest] : rest;
}

function toggleShuffle() {
  shuffle = !shuffle;
  ui.shuffleBtn.setAttribute('aria-pressed', String(shuffle));
  const current = queue[index];
  queue = shuffle ? shuffled(order, current) : [...order];
  index = Math.max(0, queue.indexOf(current));
  toast(shuffle ? 'Ordem aleatória ligada.' : 'Ordem aleatória desligada.', 'info', 2500);
  describeNow();
}

function cycleRepeat() {
  repeat = { off: 'all', all: 'one', one: 'off' }[repeat];
  ui.repeatBtn.setAttribute('aria-pressed', String(repeat !== 'off'));
  ui.repeatBtn.setAttribute('aria-label', repeatLabels[repeat]);
  ui.repeatBtn.title = repeatLabels[repeat];
  ui.repeatBtn.replaceChildren(ic(repeat === 'one' ? 'repeat-one' : 'repeat'));
  toast(`${repeatLabels[repeat]}.`, 'info', 2500);
}

// Plays `list` from `start` (or its first song), shuffled when asked.
export function playQueue(list, { label: name = '', start: first = null, shuffle: mix = false } = {}) {
  if (!list.length) return;
  if (!ui) build();
  order = [...list];
  label = name;
  if (mix) {
    shuffle = true;
    ui.shuffleBtn.setAttribute('aria-pressed', 'true');
  }
  const chosen = first && order.find((i) => i.id === first.id);
  const from = chosen || (shuffle ? order[Math.floor(Math.random() * order.length)] : order[0]);
  queue = shuffle ? shuffled(order, from) : [...order];
  index = queue.indexOf(from);
  start(from);
}

// A song among all the songs of the library.
export function playMusic(item) {
  const songs = state.items.filter((i) => i.type === 'music');
  const same = songs.find((i) => i.id === item.id);
  if (same) playQueue(songs, { label: 'Todas as músicas', start: same });
  else playQueue([item]);
}

export function pauseMusic() {
  if (ui) ui.audio.pause();
}

function closeMusic() {
  source.stop();
  ui.bar.hidden = true;
  setOptions(false);
  document.body.classList.remove('has-music');
  state.music = null;
  emit('music');
}
