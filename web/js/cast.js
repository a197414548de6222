// Renderers: the list, the ~6 s network search, casting an item, and the
// remote for the renderer that plays it.
import { getDevices, scanDevices, cast, control, getPosition } from './api.js';
import { state, emit, on, setDevice, setCasting, itemById } from './state.js';
import { h, ic, $, openDialog, closeDialog, toast, formatTime, parseClock, timedProgress, plural, debounce, artwork, fill, needsServer } from './ui.js';
import { tvKnown } from './features.js';
import { subtitleRow } from './cast_subtitles.js';
import { repeatingPoll } from './poll.js';

const SCAN_MS = 6500;
let loaded = false;
let scanning = null; // the running scan's promise, shared by every caller

export function initCast() {
  needsServer($('#devices-scan'));
  $('#devices-scan').addEventListener('click', () => runScan());
  $('#cast-indicator').addEventListener('click', openRemote);
  on('devices', renderDevices);
  on('device', renderDevices);
  on('casting', renderIndicator);
  // Casting controls show only once a TV is known.
  const markTv = () => document.body.classList.toggle('has-tv', tvKnown());
  on('devices', markTv);
  on('casting', markTv);
  markTv();
  // The server keeps looking for TVs by itself: a new count in its status
  // brings the list up to date.
  on('heartbeat', (s) => {
    if (loaded && !scanning && typeof s.device_count === 'number' && s.device_count !== state.devices.length) loadDevices();
  });
  renderIndicator();
}

export async function loadDevices() {
  try {
    const r = await getDevices();
    state.devices = r.devices || [];
    loaded = true;
    emit('devices');
  } catch (err) {
    renderDevicesError(err.message);
  }
}

// One scan at a time: the button, the picker and the view share it.
export function runScan() {
  if (scanning) return scanning;
  const button = $('#devices-scan');
  button.disabled = true;
  const progress = timedProgress($('#devices-progress'), SCAN_MS);
  const pickerProgress = $('#cast-picker .scan-progress');
  const pp = pickerProgress ? timedProgress(pickerProgress, SCAN_MS) : null;
  scanning = scanDevices()
    .then((r) => {
      state.devices = r.devices || [];
      loaded = true;
      emit('devices');
      toast(state.devices.length ? `${plural(state.devices.length, 'dispositivo encontrado', 'dispositivos encontrados')}.` : 'Nenhum dispositivo encontrado na rede.', state.devices.length ? 'success' : 'info');
    })
    .catch((err) => {
      toast('A busca por TVs não funcionou.', 'error', 7000, { detail: err.message });
      renderDevicesError(err.message);
    })
    .finally(() => {
      progress.done();
      if (pp) pp.done();
      button.disabled = false;
      scanning = null;
    });
  return scanning;
}

function deviceMeta(d) {
  return [d.device_type, [d.manufacturer, d.model_name].filter(Boolean).join(' '), d.ip].filter(Boolean).join(' · ');
}

function renderDevicesError(message) {
  $('#devices').replaceChildren(h('div.empty.empty-error', { role: 'alert' }, ic('alert'), h('p.empty-title', 'Não foi possível listar os dispositivos'), h('p.empty-text.server-message', message)));
}

function renderDevices() {
  const box = $('#devices');
  if (!loaded) return;
  if (!state.devices.length) {
    box.replaceChildren(h('div.empty',
      ic('tv'),
      h('p.empty-title', 'Nenhuma TV encontrada ainda'),
      h('p.empty-text', 'Ligue a Smart TV (ou outro aparelho DLNA) na mesma rede do computador e clique em Procurar dispositivos.')));
    return;
  }
  box.replaceChildren(h('ul.device-grid', { role: 'list' }, state.devices.map((d) => {
    const chosen = d.id === state.deviceId;
    const playing = state.casting && state.casting.deviceId === d.id;
    return h('li.device-card', { class: chosen ? 'chosen' : '', dataset: { id: d.id } },
      h('div.device-icon', ic('tv')),
      h('div.device-text',
        h('h3.device-name', d.friendly_name),
        h('p.device-meta', deviceMeta(d)),
        playing ? h('p.device-playing', ic('cast-on'), 'Transmitindo: ', state.casting.item.title) : null),
      h('div.device-actions',
        playing ? h('button.btn.btn-primary', { type: 'button', onclick: openRemote }, 'Controle remoto') : null,
        h('button.btn', { type: 'button', 'aria-pressed': String(chosen), onclick: () => setDevice(chosen ? '' : d.id) }, chosen ? ic('check') : null, chosen ? 'Selecionado' : 'Usar este')));
  })));
}

// ---- casting --------------------------------------------------------------

// Asks where to cast `item`, then casts it and opens the remote.
export async function castItem(item) {
  const dlg = $('#cast-picker');
  const list = h('ul.picker-list', { role: 'list', 'aria-live': 'polite' });
  const status = h('div.picker-status', { 'aria-live': 'polite' });
  const scanBtn = needsServer(h('button.btn', { type: 'button', onclick: () => runScan().then(refill) }, ic('radar'), 'Procurar dispositivos'));

  const refill = () => {
    if (!state.devices.length) {
      list.replaceChildren(h('li.picker-empty', ic('tv'), h('span', 'Nenhuma TV na lista. Clique em Procurar dispositivos (leva cerca de 6 segundos).')));
      return;
    }
    const sorted = [...state.devices].sort((a, b) => (b.id === state.deviceId) - (a.id === state.deviceId));
    list.replaceChildren(...sorted.map((d) => h('li',
      h('button.picker-device', { type: 'button', dataset: { id: d.id }, onclick: (e) => doCast(item, d, e.currentTarget, status) },
        h('span.device-icon', ic('tv')),
        h('span.picker-text', h('span.device-name', d.friendly_name), h('span.device-meta', deviceMeta(d))),
        d.id === state.deviceId ? h('span.tag', 'Selecionado') : null,
        ic('cast')))));
  };

  openDialog(dlg);
  fill(dlg, h('div.sheet-body',
    h('div.sheet-head',
      h('h2.sheet-title', { id: 'cast-picker-title' }, 'Transmitir para a TV'),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Fechar', onclick: () => closeDialog(dlg) }, ic('close'))),
    h('p.picker-item', ic(item.type === 'movie' ? 'film' : item.type), h('span', item.title)),
    list,
    h('div.scan-progress', { hidden: true },
      h('div.progress', { role: 'progressbar', 'aria-label': 'Procurando dispositivos', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' }, h('span')),
      h('p.progress-text', 'Procurando Smart TVs na rede…')),
    status,
    h('div.sheet-actions', scanBtn)));
  list.replaceChildren(h('li.picker-empty', h('span.loading', 'Carregando dispositivos…')));
  if (!loaded) await loadDevices();
  refill();
  if (scanning) {
    // A scan started elsewhere: show its progress here too.
    timedProgress(dlg.querySelector('.scan-progress'), SCAN_MS);
    scanning.then(refill);
  }
  const first = list.querySelector('button');
  if (first) first.focus();
}

async function doCast(item, device, button, status) {
  const dlg = $('#cast-picker');
  for (const b of dlg.querySelectorAll('.picker-device')) b.disabled = true;
  status.replaceChildren(h('p.loading.loading-inline', `Enviando para ${device.friendly_name}…`));
  try {
    const r = await cast(item.id, device.id);
    setDevice(device.id);
    const { id, title, type, poster_url: posterUrl, backdrop_url: backdropUrl, stream_url: streamUrl, series_name: seriesName } = item;
    setCasting({ deviceId: device.id, deviceName: device.friendly_name, item: { id, title, type, poster_url: posterUrl, backdrop_url: backdropUrl, stream_url: streamUrl, series_name: seriesName } });
    toast(r.message || `Transmitindo para ${device.friendly_name}`, 'success');
    closeDialog(dlg);
    openRemote();
  } catch (err) {
    status.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
    for (const b of dlg.querySelectorAll('.picker-device')) b.disabled = false;
    button.focus();
  }
}

function renderIndicator() {
  const btn = $('#cast-indicator');
  btn.hidden = !state.casting;
  if (state.casting) {
    btn.querySelector('.cast-indicator-name').textContent = state.casting.deviceName;
    btn.setAttribute('aria-label', `Controle remoto de ${state.casting.deviceName}`);
  }
}

// ---- remote ---------------------------------------------------------------

// The TV's transport states as the remote words them.
const TV_STATES = {
  PLAYING: 'Tocando na TV',
  PAUSED_PLAYBACK: 'Pausado na TV',
  STOPPED: 'Parado na TV',
  TRANSITIONING: 'Carregando na TV…',
  NO_MEDIA_PRESENT: 'Nada tocando na TV',
};

// The remote's poll of the TV; a remote opened again replaces it.
let remotePoll = null;

export function openRemote() {
  const c = state.casting;
  if (!c) return;
  const dlg = $('#remote');
  const current = h('span.remote-time', { 'data-role': 'current' }, '0:00');
  const total = h('span.remote-time', { 'data-role': 'duration' }, '0:00');
  const seek = h('input.seek', { type: 'range', min: '0', max: '0', step: '1', value: '0', 'aria-label': 'Posição na TV' });
  const note = h('p.remote-note', { 'aria-live': 'polite' });
  const volume = h('input.volume-range', { type: 'range', min: '0', max: '100', step: '1', value: '50', 'aria-label': 'Volume da TV' });
  const volumeOut = h('output.remote-volume', '50');
  const speed = h('select.select', { 'aria-label': 'Velocidade de reprodução' },
    ['0.5', '1', '1.5', '2'].map((v) => h('option', { value: v, selected: v === '1' }, `${v.replace('.', ',')}×`)));
  let dragging = false;
  // What the TV plays now: the cast item, or what it went on to by itself.
  let shownId = c.item.id;
  const nowTitle = h('p.remote-title', c.item.title);
  const nowState = h('p.muted.remote-state', 'Tocando na TV');
  const nowArt = h('div.remote-art', artwork(c.item, { eager: true, cls: `art art-${c.item.type}` }));
  const upNext = h('p.remote-next', { hidden: true });
  const autoplay = h('input.remote-switch', { type: 'checkbox', role: 'switch', checked: true, id: 'remote-autoplay' });

  const send = async (action, value, label) => {
    try {
      await control(c.deviceId, action, value);
      if (label) note.textContent = label;
      if (action !== 'volume' && action !== 'speed') tvPoll.now();
    } catch (err) {
      toast('A TV não atendeu ao comando.', 'error', 7000, { detail: err.message });
      note.textContent = err.message;
    }
  };

  seek.addEventListener('input', () => { dragging = true; current.textContent = formatTime(Number(seek.value)); });
  seek.addEventListener('change', () => {
    dragging = false;
    send('seek', String(Math.round(Number(seek.value))), `Pulando para ${formatTime(Number(seek.value))}`);
  });
  const sendVolume = debounce(() => send('volume', volume.value, `Volume ${volume.value}`), 250);
  volume.addEventListener('input', () => { volumeOut.textContent = volume.value; sendVolume(); });
  speed.addEventListener('change', () => send('speed', speed.value, `Velocidade ${speed.value.replace('.', ',')}×`));
  autoplay.addEventListener('change', () => {
    if (!autoplay.checked) upNext.hidden = true;
    send('autoplay', autoplay.checked ? 'on' : 'off', autoplay.checked ? 'Próximo item automático ligado' : 'Próximo item automático desligado');
  });

  fill(dlg, h('div.sheet-body',
    h('div.sheet-head',
      h('div',
        h('p.remote-kicker', ic('cast-on'), 'Controle remoto'),
        h('h2.sheet-title', { id: 'remote-title' }, c.deviceName)),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Fechar o controle remoto', onclick: () => closeDialog(dlg) }, ic('close'))),
    h('div.remote-now',
      nowArt,
      h('div', nowTitle, nowState, upNext)),
    h('div.remote-seek', seek, h('div.remote-times', current, total)),
    h('div.remote-buttons', { role: 'group', 'aria-label': 'Reprodução' },
      h('button.remote-btn', { type: 'button', 'data-action': 'play', onclick: () => send('play', undefined, 'Reproduzindo') }, ic('play'), h('span', 'Reproduzir')),
      h('button.remote-btn', { type: 'button', 'data-action': 'pause', onclick: () => send('pause', undefined, 'Pausado') }, ic('pause'), h('span', 'Pausar')),
      h('button.remote-btn', { type: 'button', 'data-action': 'stop', onclick: () => send('stop', undefined, 'Parado') }, ic('stop'), h('span', 'Parar'))),
    h('div.remote-row',
      h('label.remote-label', ic('volume'), 'Volume'), volume, volumeOut),
    h('div.remote-row',
      h('label.remote-label', ic('speed'), 'Velocidade'), speed),
    h('div.remote-row',
      h('label.remote-label', { for: 'remote-autoplay' }, ic('play'), 'Próximo automático'), autoplay),
    c.item.type === 'music' || c.item.type === 'photo' ? null : subtitleRow(c, note),
    note,
    h('div.sheet-actions',
      h('button.btn', { type: 'button', onclick: () => { setCasting(null); closeDialog(dlg); } }, 'Esquecer esta transmissão'))));

  // The item, state and next item the server sees on the TV.
  const followTv = (p) => {
    if (p.media_id && p.media_id !== shownId) {
      const item = itemById(p.media_id);
      if (item) {
        shownId = item.id;
        nowTitle.textContent = item.title;
        nowArt.replaceChildren(artwork(item, { eager: true, cls: `art art-${item.type}` }));
        const { id, title, type, poster_url: posterUrl, backdrop_url: backdropUrl, stream_url: streamUrl, series_name: seriesName } = item;
        setCasting({ ...c, item: { id, title, type, poster_url: posterUrl, backdrop_url: backdropUrl, stream_url: streamUrl, series_name: seriesName } });
      }
    }
    dlg.dataset.mediaId = p.media_id || '';
    if (p.state) {
      dlg.dataset.state = p.state;
      nowState.textContent = TV_STATES[p.state] || 'Na TV';
    }
    if (typeof p.autoplay === 'boolean' && document.activeElement !== autoplay) autoplay.checked = p.autoplay;
    const next = p.next && p.next.title ? p.next.title : '';
    upNext.hidden = !next;
    upNext.textContent = next ? `A seguir: ${next}` : '';
  };

  const showPosition = (p) => {
    const cur = parseClock(p.current_time);
    const dur = parseClock(p.duration);
    dlg.dataset.position = Number.isFinite(cur) ? String(cur) : '';
    if (!dragging) {
      if (Number.isFinite(dur) && dur > 0) seek.max = String(dur);
      if (Number.isFinite(cur)) seek.value = String(cur);
      const d = Number(seek.max);
      seek.style.setProperty('--fill', d ? `${(Number(seek.value) / d) * 100}%` : '0%');
      current.textContent = Number.isFinite(cur) ? formatTime(cur) : p.current_time;
      total.textContent = Number.isFinite(dur) && dur > 0 ? formatTime(dur) : '—';
      seek.setAttribute('aria-valuetext', `${current.textContent} de ${total.textContent}`);
    }
    followTv(p);
    if (p.success === false && p.error) note.textContent = p.error;
  };
  if (remotePoll) remotePoll.stop();
  const tvPoll = repeatingPoll((signal) => getPosition(c.deviceId, signal), showPosition, {
    onError: (err) => { note.textContent = err.message; },
  });
  remotePoll = tvPoll;

  openDialog(dlg, () => tvPoll.stop());
  tvPoll.now();
  dlg.querySelector('[data-action="pause"]').focus();
}
