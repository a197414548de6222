// The dashboard's shared state with a tiny change notification.
const listeners = new Map();

export const state = {
  status: null, // last /api/status reply
  items: [], // every library item, in the server's order
  counts: null, // the per-kind counts of the last list reply
  devices: [], // renderers of the last list or scan
  deviceId: localStorage.getItem('tovira.device') || '', // the chosen renderer
  casting: null, // { deviceId, deviceName, item } while a cast is running
};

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
