// The video player in the page: custom controls over a <video>, a seek bar
// that works the same for direct play and for transcoded streams, menus for
// the audio track, the subtitles, the playback mode and the speed, and
// subtitles drawn by the page itself, one line set at a time, above the
// controls.
//
// Keys, wherever the focus is inside the player but in a menu: Space and K
// play or pause, F fullscreen, M mute, ← and → move 10 s (with Shift one
// minute), ↑ and ↓ the volume, Esc closes. In converted mode a run of seek
// keys asks the server for one new stream, after the keys stop.
import { getItem, probeMedia } from './api.js';
import { state } from './state.js';
import { h, ic, $, openDialog, closeDialog, formatTime, toast, fill, menuButton, needsServer } from './ui.js';
import { StreamSource, canPlayDirect } from './stream.js';
import { episodeCode, episodeTitle, nextEpisode } from './media.js';
import { itemQuality, audioTrackLabel, subtitleLabel } from './format.js';
import { localUrl } from './urls.js';
import { actions } from './actions.js';

const SEEK_SETTLE_MS = 600;
const speeds = [0.5, 0.75, 1, 1.25, 1.5, 2];
const captionSizes = [['small', 'Pequena'], ['medium', 'Média'], ['large', 'Grande']];

let source = null;
let ui = null;
let idleTimer = 0;
let dragging = false;
let pendingSeek = null; // where a run of seek keys is heading
let seekTimer = 0;
// A touch on a player whose controls are hidden only brings them back.
let touchWoke = false;
let captionSize = localStorage.getItem('tovira.captionSize') || 'medium';

const speedLabel = (v) => `${String(v).replace('.', ',')}×`;

function build() {
  const dlg = $('#player');
  const video = h('video.player-video', { playsinline: true, preload: 'auto' });
  const captions = h('div.player-captions', { 'aria-live': 'off', dataset: { size: captionSize } });
  const seek = h('input.seek', { type: 'range', min: '0', max: '0', step: '1', value: '0', 'aria-label': 'Posição do vídeo' });
  const time = h('span.player-time', '0:00 / 0:00');
  const playBtn = h('button.icon-btn.player-play', { type: 'button', 'aria-label': 'Reproduzir', title: 'Reproduzir (espaço ou K)' }, ic('play'));
  const bigPlay = h('button.player-bigplay', { type: 'button', 'aria-label': 'Reproduzir', tabindex: '-1' }, ic('play'));
  const spinner = h('div.spinner', { role: 'status', 'aria-label': 'Carregando' });
  const volume = h('input.volume', { type: 'range', min: '0', max: '1', step: '0.05', value: '1', 'aria-label': 'Volume' });
  const muteBtn = h('button.icon-btn', { type: 'button', 'aria-label': 'Silenciar', title: 'Silenciar (M)' }, ic('volume'));
  const title = h('h2.player-title', { id: 'player-title' });
  const subtitle = h('p.player-sub');
  const message = h('div.player-message', { role: 'alert', hidden: true });
  const next = h('button.btn.btn-primary.player-next', { type: 'button', hidden: true });

  const modeMenu = menuButton({
    label: 'Modo de reprodução', cls: 'player-mode', text: 'Original', title: 'Modo de reprodução',
    items: () => [
      { label: 'Original (arquivo como está)', value: 'direct', checked: source.mode === 'direct', disabled: !source.item || !canPlayDirect(video, source.item) },
      { label: 'Convertido pelo servidor', value: 'transcode', checked: source.mode === 'transcode' },
    ],
    onSelect: (mode) => chooseMode(mode),
  });
  const audioMenu = menuButton({
    label: 'Faixa de áudio', icon: 'audio',
    items: () => (source.item?.audio_tracks || []).map((a, i) => ({ label: audioTrackLabel(a, i), value: a.index ?? i, checked: (a.index ?? i) === source.audio })),
    onSelect: (index) => chooseAudio(Number(index)),
  });
  const subsMenu = menuButton({
    label: 'Legendas', icon: 'subtitles',
    items: () => [{ label: 'Sem legendas', value: '', checked: !source.subtitle },
      ...(source.item?.subtitles || []).map((s, i) => ({ label: subtitleLabel(s, i), value: s.id, checked: s.id === source.subtitle }))],
    onSelect: (id) => chooseSubtitle(id),
  });
  const settingsMenu = menuButton({
    label: 'Velocidade e tamanho da legenda', icon: 'speed',
    items: () => [
      { heading: 'Velocidade' },
      ...speeds.map((v) => ({ label: v === 1 ? 'Normal (1×)' : speedLabel(v), value: `speed:${v}`, checked: video.playbackRate === v })),
      { heading: 'Tamanho da legenda' },
      ...captionSizes.map(([v, label]) => ({ label, value: `size:${v}`, checked: captionSize === v })),
    ],
    onSelect: (value) => {
      const [what, v] = value.split(':');
      if (what === 'speed') video.playbackRate = Number(v);
      else setCaptionSize(v);
    },
  });
  const pipBtn = document.pictureInPictureEnabled
    ? h('button.icon-btn', { type: 'button', 'aria-label': 'Imagem sobre imagem', title: 'Imagem sobre imagem', onclick: togglePip }, ic('pip'))
    : null;

  const controls = h('div.player-controls',
    h('div.seek-row', seek),
    h('div.control-row',
      h('div.control-group',
        playBtn,
        h('button.icon-btn.player-skip', { type: 'button', 'aria-label': 'Voltar 10 segundos', title: 'Voltar 10 s (←)', onclick: () => jump(-10) }, ic('back10')),
        h('button.icon-btn.player-skip', { type: 'button', 'aria-label': 'Avançar 10 segundos', title: 'Avançar 10 s (→)', onclick: () => jump(10) }, ic('fwd10')),
        h('div.volume-wrap', muteBtn, volume),
        time),
      h('div.control-group.control-group-end',
        subsMenu.wrap,
        audioMenu.wrap,
        settingsMenu.wrap,
        pipBtn,
        needsServer(h('button.icon-btn.cast-only', { type: 'button', 'aria-label': 'Transmitir para a TV', title: 'Transmitir para a TV', onclick: castCurrent }, ic('cast'))),
        h('button.icon-btn', { type: 'button', 'aria-label': 'Tela cheia', title: 'Tela cheia (F)', onclick: fullscreen }, ic('fullscreen')))));

  const stage = h('div.player-stage',
    video,
    captions,
    h('div.player-top',
      h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Fechar o reprodutor', title: 'Fechar (Esc)', onclick: () => closeDialog(dlg) }, ic('chevron-left')),
      h('div.player-heading', title, subtitle),
      modeMenu.wrap),
    h('div.player-center', spinner, bigPlay),
    message,
    next,
    controls);
  fill(dlg, stage);

  source = new StreamSource(video, { onCues: showCues });
  ui = { dlg, stage, video, captions, controls, seek, time, playBtn, bigPlay, spinner, volume, muteBtn, title, subtitle, message, next, modeMenu, audioMenu, subsMenu, settingsMenu };

  playBtn.addEventListener('click', togglePlay);
  bigPlay.addEventListener('click', togglePlay);
  video.addEventListener('click', () => {
    if (touchWoke) return;
    togglePlay();
  });
  video.addEventListener('dblclick', fullscreen);
  video.addEventListener('play', updatePlayState);
  video.addEventListener('pause', updatePlayState);
  video.addEventListener('playing', () => { ui.spinner.hidden = true; ui.message.hidden = true; updatePlayState(); });
  video.addEventListener('waiting', () => { ui.spinner.hidden = false; });
  video.addEventListener('canplay', () => { ui.spinner.hidden = true; });
  video.addEventListener('timeupdate', updateTime);
  video.addEventListener('durationchange', updateTime);
  video.addEventListener('ended', onEnded);
  video.addEventListener('error', onError);
  video.addEventListener('volumechange', () => {
    ui.volume.value = video.muted ? '0' : String(video.volume);
    ui.volume.style.setProperty('--fill', `${(video.muted ? 0 : video.volume) * 100}%`);
    ui.volume.setAttribute('aria-valuetext', video.muted ? 'sem som' : `${Math.round(video.volume * 100)} %`);
    ui.muteBtn.replaceChildren(ic(video.muted || video.volume === 0 ? 'mute' : 'volume'));
    ui.muteBtn.setAttribute('aria-label', video.muted ? 'Ativar o som' : 'Silenciar');
    localStorage.setItem('tovira.volume', String(video.volume));
  });
  const saved = Number(localStorage.getItem('tovira.volume'));
  if (localStorage.getItem('tovira.volume') !== null && Number.isFinite(saved)) video.volume = Math.min(1, Math.max(0, saved));

  seek.addEventListener('input', () => {
    dragging = true;
    ui.time.textContent = `${formatTime(Number(seek.value))} / ${formatTime(source.duration)}`;
  });
  seek.addEventListener('change', () => {
    dragging = false;
    seekTo(Number(seek.value));
  });
  volume.addEventListener('input', () => {
    video.muted = false;
    video.volume = Number(volume.value);
  });
  muteBtn.addEventListener('click', () => { video.muted = !video.muted; });

  stage.addEventListener('pointermove', wake);
  stage.addEventListener('pointerdown', (e) => {
    touchWoke = e.pointerType === 'touch' && stage.classList.contains('idle');
    wake();
  });
  dlg.addEventListener('keydown', onKey);
  // Space on a focused button must not also press it when the key is let go.
  dlg.addEventListener('keyup', (e) => {
    if (e.key === ' ' && e.target.tagName === 'BUTTON' && !e.target.closest('.menu')) e.preventDefault();
  });
  new ResizeObserver(placeCaptions).observe(controls);
}

// ---- keys ---------------------------------------------------------------------

function onKey(e) {
  // Any key shows the controls, so tabbing never lands on hidden ones.
  wake();
  const t = e.target;
  if (t.closest('.menu') || e.ctrlKey || e.metaKey || e.altKey) return;
  if (t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type !== 'range')) return;
  const onVolume = t === ui.volume;
  switch (e.key) {
    case ' ':
    case 'k':
    case 'K':
      e.preventDefault();
      togglePlay();
      break;
    case 'f':
    case 'F':
      e.preventDefault();
      fullscreen();
      break;
    case 'm':
    case 'M':
      e.preventDefault();
      ui.video.muted = !ui.video.muted;
      break;
    case 'ArrowLeft':
    case 'ArrowRight':
      if (onVolume) return;
      e.preventDefault();
      jump((e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 60 : 10));
      break;
    case 'ArrowUp':
    case 'ArrowDown':
      if (onVolume) return;
      e.preventDefault();
      ui.video.muted = false;
      ui.video.volume = Math.round(Math.min(1, Math.max(0, ui.video.volume + (e.key === 'ArrowUp' ? 0.1 : -0.1))) * 100) / 100;
      break;
    case 'Home':
    case 'End':
      if (t !== ui.seek) return;
      e.preventDefault();
      seekTo(e.key === 'Home' ? 0 : source.duration);
      break;
    default:
      break;
  }
}

function wake() {
  if (!ui) return;
  ui.stage.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    const inMenu = [ui.modeMenu, ui.audioMenu, ui.subsMenu, ui.settingsMenu].some((m) => m.isOpen());
    if (!ui.video.paused && !inMenu) ui.stage.classList.add('idle');
  }, 3000);
}

function togglePlay() {
  const v = ui.video;
  if (v.paused || v.ended) v.play().catch(() => {});
  else v.pause();
}

// Moves by `delta` seconds. Direct play seeks at once; a converted stream
// waits until the keys stop and then asks for one new stream.
function jump(delta) {
  const from = pendingSeek ?? source.position;
  const d = source.duration || Infinity;
  const target = Math.max(0, Math.min(from + delta, d));
  if (source.mode === 'direct') {
    seekTo(target);
    return;
  }
  pendingSeek = target;
  clearTimeout(seekTimer);
  updateTime();
  seekTimer = setTimeout(() => {
    const to = pendingSeek;
    pendingSeek = null;
    seekTo(to);
  }, SEEK_SETTLE_MS);
}

function seekTo(t) {
  clearTimeout(seekTimer);
  pendingSeek = null;
  source.seek(t);
  updateTime();
}

function fullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else ui.stage.requestFullscreen?.().catch(() => {});
}

async function togglePip() {
  try {
    if (document.pictureInPictureElement) await document.exitPictureInPicture();
    else await ui.video.requestPictureInPicture();
  } catch {
    toast('Este navegador não abriu a imagem sobre imagem.', 'info');
  }
}

// ---- state shown ----------------------------------------------------------------

function updatePlayState() {
  const paused = ui.video.paused;
  ui.playBtn.replaceChildren(ic(paused ? 'play' : 'pause'));
  ui.playBtn.setAttribute('aria-label', paused ? 'Reproduzir' : 'Pausar');
  ui.playBtn.title = paused ? 'Reproduzir (espaço ou K)' : 'Pausar (espaço ou K)';
  ui.bigPlay.hidden = !paused || !ui.message.hidden;
  ui.stage.classList.toggle('paused', paused);
  if (paused) ui.stage.classList.remove('idle');
  else wake();
}

function updateTime() {
  if (!source.item) return;
  const d = source.duration;
  const p = pendingSeek ?? source.position;
  ui.dlg.dataset.position = source.position.toFixed(2);
  if (dragging) return;
  ui.seek.max = String(d || 0);
  ui.seek.value = String(Math.min(p, d || p));
  ui.seek.disabled = !d;
  ui.seek.style.setProperty('--fill', d ? `${(Math.min(p, d) / d) * 100}%` : '0%');
  ui.seek.setAttribute('aria-valuetext', `${formatTime(p)} de ${formatTime(d)}`);
  ui.time.textContent = `${formatTime(p)} / ${formatTime(d)}`;
}

function showMode() {
  const direct = source.mode === 'direct';
  ui.dlg.dataset.mode = source.mode;
  const b = ui.modeMenu.button;
  b.querySelector('.menu-button-text').textContent = direct ? 'Original' : 'Convertido';
  b.setAttribute('aria-label', `Modo de reprodução: ${direct ? 'original' : 'convertido pelo servidor'}`);
  b.title = direct ? 'Reproduzindo o arquivo original. Clique para escolher o modo.' : 'Convertido em tempo real pelo servidor. Clique para escolher o modo.';
  b.className = `player-mode ${direct ? 'mode-direct' : 'mode-transcode'}`;
}

// ---- choices ----------------------------------------------------------------------

async function chooseMode(mode) {
  if (mode === 'direct' && source.audio !== 0) {
    source.keepConverted = false;
    await source.setAudio(0);
    toast('Reproduzindo o original, com a primeira faixa de áudio.', 'info');
  } else {
    await source.switchMode(mode);
  }
  showMode();
  updateTime();
}

async function chooseAudio(index) {
  await source.setAudio(index);
  showMode();
  updateTime();
}

function chooseSubtitle(id) {
  source.setSubtitle(id);
}

function setCaptionSize(size) {
  captionSize = size;
  localStorage.setItem('tovira.captionSize', size);
  ui.captions.dataset.size = size;
}

// The cues of the chosen subtitle at this moment, drawn over the video.
function showCues(cues) {
  const box = ui.captions;
  box.replaceChildren(...cues.map((cue) => {
    const line = h('span.caption-line');
    line.appendChild(cue.getCueAsHTML());
    return h('div.caption', line);
  }));
  box.hidden = !cues.length;
}

// Subtitles sit above the controls while those show.
function placeCaptions() {
  ui.stage.style.setProperty('--controls-h', `${ui.controls.offsetHeight}px`);
}

// ---- trouble ------------------------------------------------------------------------

function showProblem(title, advice = '', detail = '') {
  ui.spinner.hidden = true;
  ui.bigPlay.hidden = true;
  ui.message.hidden = false;
  ui.message.replaceChildren(...[ic('alert'), h('p.player-message-title', title), advice ? h('p.muted', advice) : null, detail ? h('p.muted.server-message', detail) : null].filter(Boolean));
}

const MISSING = 'O arquivo não foi encontrado — ele foi movido ou apagado?';
const MISSING_ADVICE = 'Em Pastas, clique em Atualizar biblioteca para que ela mostre o que há nas pastas agora.';
const NO_SERVER = 'O servidor não está respondendo';
const NO_SERVER_ADVICE = 'Verifique se o Tovira Server está aberto no computador e tente de novo.';

// The element gave up. The file's own address tells why: no answer (the
// server is away), a missing file, or a file the browser cannot decode,
// which the server then converts.
async function onError() {
  if (!source.item || !ui.video.getAttribute('src')) return;
  const item = source.item;
  const probe = await probeMedia(localUrl(item.stream_url));
  if (source.item !== item) return;
  if (probe.status === 0) {
    showProblem(NO_SERVER, NO_SERVER_ADVICE);
    return;
  }
  if (probe.status === 404 || /^Erro ao abrir arquivo/.test(probe.text)) {
    showProblem(MISSING, MISSING_ADVICE, probe.text);
    return;
  }
  if (probe.status >= 400) {
    showProblem('O servidor não conseguiu enviar este vídeo.', '', probe.text);
    return;
  }
  if (source.mode === 'direct' && (await source.fallBack())) {
    showMode();
    toast('Este navegador não reproduz o arquivo original; convertendo em tempo real.', 'info');
    ui.video.play().catch(() => {});
    return;
  }
  showProblem('Não foi possível converter este vídeo.', 'O arquivo está no computador, mas o servidor não conseguiu convertê-lo: verifique se o FFmpeg está instalado e se o arquivo não está corrompido.');
}

function onEnded() {
  updatePlayState();
  const next = source.item && nextEpisode(state.items, source.item);
  if (!next) return;
  ui.next.hidden = false;
  ui.next.replaceChildren(ic('next'), `Próximo: ${episodeCode(next)} ${episodeTitle(next)}`);
  ui.next.onclick = () => playItem(next);
  ui.next.focus();
}

function castCurrent() {
  if (!source.item) return;
  ui.video.pause();
  actions.castItem(source.item);
}

function fillMenus(item) {
  ui.audioMenu.wrap.hidden = (item.audio_tracks || []).length < 2;
  ui.subsMenu.wrap.hidden = (item.subtitles || []).length === 0;
}

// Opens the player on an item; `start` in seconds.
export async function playItem(item, { start = 0 } = {}) {
  if (!ui) build();
  actions.pauseMusic();
  const dlg = ui.dlg;
  if (source.item) source.stop();
  clearTimeout(seekTimer);
  pendingSeek = null;
  ui.next.hidden = true;
  ui.message.hidden = true;
  ui.spinner.hidden = false;
  ui.bigPlay.hidden = true;
  ui.captions.hidden = true;
  ui.title.textContent = item.type === 'series' ? episodeTitle(item) : item.title;
  ui.subtitle.textContent = item.type === 'series' ? [String(item.series_name || '').trim(), episodeCode(item)].filter(Boolean).join(' · ') : [item.year, itemQuality(item)].filter(Boolean).join(' · ');
  ui.audioMenu.wrap.hidden = true;
  ui.subsMenu.wrap.hidden = true;
  openDialog(dlg, () => {
    clearTimeout(idleTimer);
    clearTimeout(seekTimer);
    pendingSeek = null;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    if (document.pictureInPictureElement) document.exitPictureInPicture().catch(() => {});
    source.stop();
    delete dlg.dataset.mode;
  });
  // The focus starts on play, so Space plays and pauses at once.
  ui.playBtn.focus({ preventScroll: true });
  wake();

  let full = item;
  try {
    full = await getItem(item.id);
  } catch (err) {
    if (!dlg.open) return;
    if (err.status === 0) {
      showProblem(NO_SERVER, NO_SERVER_ADVICE);
      return;
    }
    if (err.status === 404) {
      showProblem(MISSING, MISSING_ADVICE, err.message);
      return;
    }
    // The list's copy still plays; only tracks may be missing.
    toast('Não foi possível ler as faixas e legendas deste vídeo.', 'error', 4500, { detail: err.message });
  }
  if (!dlg.open) return;
  source.pickSubtitle(full);
  await source.load(full, { start });
  if (!dlg.open) return;
  fillMenus(full);
  showMode();
  updateTime();
  ui.video.play().catch(() => { ui.spinner.hidden = true; updatePlayState(); });
}

export function closePlayer() {
  if (ui) closeDialog(ui.dlg);
}
