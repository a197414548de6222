// The video player in the page: custom controls over a <video>, a seek bar
// that works the same for direct play and for transcoded streams, audio
// track and subtitle choice.
import { getItem } from './api.js';
import { state } from './state.js';
import { h, ic, $, openDialog, closeDialog, formatTime, toast } from './ui.js';
import { StreamSource } from './stream.js';
import { episodeCode, episodeTitle, nextEpisode } from './media.js';
import { actions } from './actions.js';

let source = null;
let ui = null;
let idleTimer = 0;
let seeking = false;
// A touch on a player whose controls are hidden only brings them back.
let touchWoke = false;

function build() {
  const dlg = $('#player');
  const video = h('video.player-video', { playsinline: true, preload: 'auto', crossorigin: null });
  const seek = h('input.seek', { type: 'range', min: '0', max: '0', step: '0.1', value: '0', 'aria-label': 'Posição do vídeo' });
  const time = h('span.player-time', { 'aria-live': 'off' }, '0:00 / 0:00');
  const playBtn = h('button.icon-btn.player-play', { type: 'button', 'aria-label': 'Reproduzir', title: 'Reproduzir (espaço)' }, ic('play'));
  const bigPlay = h('button.player-bigplay', { type: 'button', 'aria-label': 'Reproduzir' }, ic('play'));
  const spinner = h('div.spinner', { role: 'status', 'aria-label': 'Carregando' });
  const audioSel = h('select.player-select', { 'aria-label': 'Faixa de áudio', title: 'Faixa de áudio' });
  const subSel = h('select.player-select', { 'aria-label': 'Legendas', title: 'Legendas' });
  const audioWrap = h('label.select-wrap', ic('audio'), audioSel);
  const subWrap = h('label.select-wrap', ic('subtitles'), subSel);
  const volume = h('input.volume', { type: 'range', min: '0', max: '1', step: '0.05', value: '1', 'aria-label': 'Volume' });
  const muteBtn = h('button.icon-btn', { type: 'button', 'aria-label': 'Silenciar', title: 'Silenciar (M)' }, ic('volume'));
  const title = h('h2.player-title', { id: 'player-title' });
  const subtitle = h('p.player-sub');
  const mode = h('button.player-mode', { type: 'button' });
  const message = h('div.player-message', { role: 'alert', hidden: true });
  const next = h('button.btn.btn-primary.player-next', { type: 'button', hidden: true });

  const controls = h('div.player-controls',
    h('div.seek-row', seek),
    h('div.control-row',
      playBtn,
      h('button.icon-btn', { type: 'button', 'aria-label': 'Voltar 10 segundos', title: 'Voltar 10 s (←)', onclick: () => jump(-10) }, ic('back10')),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Avançar 10 segundos', title: 'Avançar 10 s (→)', onclick: () => jump(10) }, ic('fwd10')),
      h('div.volume-wrap', muteBtn, volume),
      time,
      h('span.spacer'),
      audioWrap,
      subWrap,
      h('button.icon-btn', { type: 'button', 'aria-label': 'Transmitir para a TV', title: 'Transmitir para a TV', onclick: castCurrent }, ic('cast')),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Tela cheia', title: 'Tela cheia (F)', onclick: fullscreen }, ic('fullscreen'))));

  const stage = h('div.player-stage',
    video,
    h('div.player-top',
      h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Fechar o reprodutor', title: 'Fechar (Esc)', onclick: () => closeDialog(dlg) }, ic('chevron-left')),
      h('div.player-heading', title, subtitle),
      mode),
    h('div.player-center', spinner, bigPlay),
    message,
    next,
    controls);
  dlg.replaceChildren(stage);

  source = new StreamSource(video);
  ui = { dlg, stage, video, seek, time, playBtn, bigPlay, spinner, audioSel, subSel, audioWrap, subWrap, volume, muteBtn, title, subtitle, mode, message, next };

  mode.addEventListener('click', async () => {
    await source.switchMode(source.mode === 'direct' ? 'transcode' : 'direct');
    showMode();
  });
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
    ui.muteBtn.replaceChildren(ic(video.muted || video.volume === 0 ? 'mute' : 'volume'));
  });

  seek.addEventListener('input', () => {
    seeking = true;
    ui.time.textContent = `${formatTime(Number(seek.value))} / ${formatTime(source.duration)}`;
  });
  seek.addEventListener('change', () => {
    seeking = false;
    source.seek(Number(seek.value));
    updateTime();
  });
  volume.addEventListener('input', () => {
    video.muted = false;
    video.volume = Number(volume.value);
  });
  muteBtn.addEventListener('click', () => { video.muted = !video.muted; });
  audioSel.addEventListener('change', async () => {
    const index = Number(audioSel.value);
    await source.setAudio(index);
    showMode();
  });
  subSel.addEventListener('change', () => source.setSubtitle(subSel.value));

  stage.addEventListener('pointermove', wake);
  stage.addEventListener('pointerdown', (e) => {
    touchWoke = e.pointerType === 'touch' && stage.classList.contains('idle');
    wake();
  });
  dlg.addEventListener('keydown', onKey);
}

function wake() {
  ui.stage.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    const active = document.activeElement;
    if (!ui.video.paused && !(active && active.tagName === 'SELECT')) ui.stage.classList.add('idle');
  }, 3000);
}

function onKey(e) {
  // Any key shows the controls, so tabbing never lands on hidden ones.
  wake();
  if (e.target.tagName === 'SELECT') return;
  const inRange = e.target.tagName === 'INPUT';
  switch (e.key) {
    case ' ':
    case 'k':
      if (e.target.tagName === 'BUTTON' && e.key === ' ') return;
      e.preventDefault();
      togglePlay();
      break;
    case 'ArrowLeft':
      if (inRange) return;
      e.preventDefault();
      jump(-10);
      break;
    case 'ArrowRight':
      if (inRange) return;
      e.preventDefault();
      jump(10);
      break;
    case 'f':
      fullscreen();
      break;
    case 'm':
      ui.video.muted = !ui.video.muted;
      break;
    default:
      break;
  }
}

function togglePlay() {
  const v = ui.video;
  if (v.paused || v.ended) v.play().catch(() => {});
  else v.pause();
}

function jump(delta) {
  source.seek(source.position + delta);
  updateTime();
}

function fullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else ui.stage.requestFullscreen?.().catch(() => {});
}

function updatePlayState() {
  const paused = ui.video.paused;
  ui.playBtn.replaceChildren(ic(paused ? 'play' : 'pause'));
  ui.playBtn.setAttribute('aria-label', paused ? 'Reproduzir' : 'Pausar');
  ui.bigPlay.hidden = !paused;
  ui.stage.classList.toggle('paused', paused);
  if (paused) ui.stage.classList.remove('idle');
  else wake();
}

function updateTime() {
  if (!source.item) return;
  const d = source.duration;
  const p = source.position;
  ui.dlg.dataset.position = p.toFixed(2);
  if (seeking) return;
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
  const canDirect = source.canGoDirect();
  ui.mode.textContent = direct ? 'Original' : 'Convertido';
  ui.mode.title = direct
    ? 'Reproduzindo o arquivo original. Clique para converter no servidor.'
    : canDirect ? 'Convertido em tempo real pelo servidor. Clique para reproduzir o original.' : 'Convertido em tempo real pelo servidor.';
  ui.mode.setAttribute('aria-label', `Modo de reprodução: ${ui.mode.textContent}. ${direct || canDirect ? 'Alternar modo' : ''}`.trim());
  ui.mode.disabled = !direct && !canDirect;
  ui.mode.className = `player-mode ${direct ? 'mode-direct' : 'mode-transcode'}`;
}

async function onError() {
  if (!source.item || !ui.video.getAttribute('src')) return;
  if (source.mode === 'direct' && (await source.fallBack())) {
    showMode();
    toast('Este navegador não reproduz o arquivo original; convertendo em tempo real.', 'info');
    ui.video.play().catch(() => {});
    return;
  }
  ui.spinner.hidden = true;
  ui.message.hidden = false;
  ui.message.replaceChildren(ic('alert'), h('p', 'Não foi possível reproduzir este vídeo.'), h('p.muted', 'Verifique se o FFmpeg está instalado no servidor e se o arquivo não está corrompido.'));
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

function fillSelects(item) {
  const audio = item.audio_tracks || [];
  ui.audioSel.replaceChildren(...audio.map((a, i) => h('option', { value: String(a.index ?? i) }, a.label || a.language || `Faixa ${i + 1}`)));
  ui.audioSel.value = String(source.audio);
  ui.audioWrap.hidden = audio.length < 2;
  const subs = item.subtitles || [];
  ui.subSel.replaceChildren(h('option', { value: '' }, 'Sem legendas'), ...subs.map((s) => h('option', { value: s.id }, s.label || s.language)));
  ui.subSel.value = source.subtitle;
  ui.subWrap.hidden = subs.length === 0;
}

// Opens the player on an item; `start` in seconds.
export async function playItem(item, { start = 0 } = {}) {
  if (!ui) build();
  actions.pauseMusic();
  const dlg = ui.dlg;
  if (source.item) source.stop();
  ui.next.hidden = true;
  ui.message.hidden = true;
  ui.spinner.hidden = false;
  ui.bigPlay.hidden = true;
  ui.title.textContent = item.type === 'series' ? episodeTitle(item) : item.title;
  ui.subtitle.textContent = item.type === 'series' ? [String(item.series_name || '').trim(), episodeCode(item)].filter(Boolean).join(' · ') : [item.year, item.resolution].filter(Boolean).join(' · ');
  openDialog(dlg, () => {
    clearTimeout(idleTimer);
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    source.stop();
    delete dlg.dataset.mode;
  });
  ui.video.focus({ preventScroll: true });

  let full = item;
  try {
    full = await getItem(item.id);
  } catch (err) {
    // The list's copy still plays; only tracks may be missing.
    toast(err.message, 'error');
  }
  if (!dlg.open) return;
  source.pickSubtitle(full);
  await source.load(full, { start });
  if (!dlg.open) return;
  fillSelects(full);
  showMode();
  updateTime();
  ui.video.play().catch(() => { ui.spinner.hidden = true; updatePlayState(); });
}

export function closePlayer() {
  if (ui) closeDialog(ui.dlg);
}
