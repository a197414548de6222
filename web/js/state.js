// The dashboard's shared state with a tiny change notification.
const listeners = new Map();

export const state = {
  status: null, // last /api/status reply
  items: [], // every library item, in the server's order
  counts: null, // the per-kind counts of the last list reply
  devices: [], // renderers of the last list or scan
  deviceId: localStorage.getItem('tovira.device') || '', // the chosen renderer
  casting: readCasting(), // { deviceId, deviceName, item } while a cast is running
  music: null, // { id } of the song in the music player
};

// The running cast survives a reload of the page, so its remote stays at hand.
function readCasting() {
  try {
    return JSON.parse(sessionStorage.getItem('tovira.casting') || 'null');
  } catch {
    return null;
  }
}

export function setCasting(casting) {
  state.casting = casting;
  if (casting) sessionStorage.setItem('tovira.casting', JSON.stringify(casting));
  else sessionStorage.removeItem('tovira.casting');
  emit('casting');
  emit('devices');
}

export function on(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event).delete(fn);
}

export function emit(event, payload) {
  for (const fn of listeners.get(event) || []) fn(payload);
}

export function setDevice(id) {
  state.deviceId = id || '';
  if (id) localStorage.setItem('tovira.device', id);
  else localStorage.removeItem('tovira.device');
  emit('device');
}

export function itemById(id) {
  return state.items.find((i) => i.id === id) || null;
}
