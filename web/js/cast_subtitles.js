// The remote's subtitle choice: none, one of the item's subtitles sent to
// the TV beside the video, or one drawn into the picture ("gravada no
// vídeo", for TVs that show no subtitle file). A change casts the item again
// with that choice.
import { api, getItem } from './api.js';
import { itemById } from './state.js';
import { h, ic, toast } from './ui.js';

const BURN = 'burn:';
// The choice per renderer and item, so the remote shows it when reopened.
const chosen = new Map();

const castWithSubtitle = (mediaId, deviceId, subtitleId, burn) =>
  api('/api/cast', {
    method: 'POST',
    body: subtitleId ? { media_id: mediaId, device_id: deviceId, subtitle_id: subtitleId, burn_subtitles: burn } : { media_id: mediaId, device_id: deviceId },
  });

async function subtitlesOf(id) {
  const known = itemById(id);
  if (known && Array.isArray(known.subtitles)) return known.subtitles;
  try {
    const item = await getItem(id);
    return Array.isArray(item.subtitles) ? item.subtitles : [];
  } catch {
    return [];
  }
}

// The "Legendas" row of the remote for the item `casting` plays; `note`
// shows what happened.
export function subtitleRow(casting, note) {
  const key = `${casting.deviceId}\n${casting.item.id}`;
  const select = h('select.select', { id: 'remote-subtitles', 'aria-label': 'Legendas na TV', disabled: true },
    h('option', { value: '' }, 'Sem legendas'));
  const fillOptions = (subtitles) => {
    if (!subtitles.length) {
      select.replaceChildren(h('option', { value: '' }, 'Nenhuma legenda'));
      return;
    }
    select.replaceChildren(
      h('option', { value: '' }, 'Sem legendas'),
      h('optgroup', { label: 'Enviar para a TV' }, subtitles.map((s) => h('option', { value: s.id }, s.label || s.id))),
      h('optgroup', { label: 'Legendas gravadas no vídeo' }, subtitles.map((s) => h('option', { value: BURN + s.id }, `${s.label || s.id} (gravada no vídeo)`))));
    select.value = chosen.get(key) || '';
    select.disabled = false;
  };
  subtitlesOf(casting.item.id).then(fillOptions);

  select.addEventListener('change', async () => {
    const value = select.value;
    const burn = value.startsWith(BURN);
    const id = burn ? value.slice(BURN.length) : value;
    const before = chosen.get(key) || '';
    select.disabled = true;
    note.textContent = 'Enviando a legenda para a TV…';
    try {
      await castWithSubtitle(casting.item.id, casting.deviceId, id, burn);
      chosen.set(key, value);
      note.textContent = !id ? 'Sem legendas' : burn ? 'Legenda gravada no vídeo' : 'Legenda enviada para a TV';
    } catch (err) {
      select.value = before;
      note.textContent = err.message;
      toast('A TV não aceitou a legenda.', 'error', 7000, { detail: err.message });
    } finally {
      select.disabled = false;
    }
  });
  return h('div.remote-row', h('label.remote-label', { for: 'remote-subtitles' }, ic('subtitles'), 'Legendas'), select);
}
