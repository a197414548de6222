// Every call to the server goes through here, with relative URLs only: the
// server refuses API requests that come from another origin.

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

const NETWORK_MESSAGE = 'Não foi possível falar com o servidor. Verifique se o Tovira Server está em execução.';

// Whether the server answers: every request tells, and connection.js
// listens. "down" carries no detail; "up" follows any reply at all.
export const serverEvents = new EventTarget();
const report = (type) => serverEvents.dispatchEvent(new Event(type));

// Sends a request and returns the decoded JSON. Failures carry the server's
// own text: the plain-text error replies, or the "error" key of a JSON reply
// whose "success" is false.
export async function api(path, { method = 'GET', body, signal } = {}) {
  const init = { method, signal, headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (err) {
    if (err && err.name === 'AbortError') throw err;
    report('down');
    throw new ApiError(NETWORK_MESSAGE, 0);
  }
  report('up');
  const text = await res.text();
  if (!res.ok) {
    throw new ApiError(text.trim() || `Erro ${res.status} do servidor`, res.status);
  }
  let data;
  try {
    data = text ? JSON.parse(text) : {};
  } catch {
    throw new ApiError('O servidor enviou uma resposta que não pôde ser lida.', res.status);
  }
  if (data && data.success === false && data.error) throw new ApiError(data.error, res.status);
  return data;
}

const q = (params) => {
  const s = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') s.set(k, v);
  const text = s.toString();
  return text ? `?${text}` : '';
};

export const getStatus = () => api('/api/status');
export const getMedia = (type) => api(`/api/media${q({ type })}`);
export const getItem = (id) => api(`/api/media/${encodeURIComponent(id)}`);
export const rescan = () => api('/api/rescan', { method: 'POST' });

export const getDevices = () => api('/api/devices');
export const scanDevices = () => api('/api/devices/scan');
export const cast = (mediaId, deviceId) => api('/api/cast', { method: 'POST', body: { media_id: mediaId, device_id: deviceId } });
export const control = (deviceId, action, value) =>
  api('/api/control', { method: 'POST', body: value === undefined ? { device_id: deviceId, action } : { device_id: deviceId, action, value: String(value) } });

// The position reply reports a renderer failure as success false with an
// error text; the remote wants to keep polling, so that is not thrown.
export async function getPosition(deviceId, signal) {
  const res = await fetch(`/api/position${q({ device_id: deviceId })}`, { signal });
  const text = await res.text();
  if (!res.ok) throw new ApiError(text.trim() || `Erro ${res.status} do servidor`, res.status);
  return JSON.parse(text);
}

export const getTrailer = (title, year, type) => api(`/api/trailer${q({ title, year, type })}`);

export const getFolders = () => api('/api/folders');
export const addFolder = (path) => api('/api/folders', { method: 'POST', body: { path } });
export const removeFolder = (path) => api('/api/folders', { method: 'DELETE', body: { path } });
export const browse = (path, filter, signal) => api(`/api/browse${q({ path, q: filter })}`, { signal });
export const browseSearch = (path, query, signal) => api(`/api/browse/search${q({ path, q: query })}`, { signal });

export const shutdown = () => api('/api/server/shutdown', { method: 'POST' });

// Pairing: who this browser is and the paired devices; a new offer (the PC
// only); forgetting a device; pairing this device with the offer's code.
export const getPairing = () => api('/api/pairing');
export const newPairing = () => api('/api/pairing', { method: 'POST' });
export const revokePairing = (id) => api(`/api/pairing/${encodeURIComponent(id)}`, { method: 'DELETE' });
export const pairWithCode = (code) => api('/api/pair', { method: 'POST', body: { code } });

// The server's own settings, on servers that offer them: null when the
// route does not exist (an older server answers its 404 page).
export async function getSettings() {
  try {
    return await api('/api/settings');
  } catch (err) {
    if (err.status === 404 || err.status === 405) return null;
    throw err;
  }
}
export const saveSettings = (changes) => api('/api/settings', { method: 'PUT', body: changes });

// Asks whether the server answers at all, giving up after `ms`: the status
// when it does, null when it does not.
export async function ping(ms = 4000) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), ms);
  try {
    const res = await fetch('/api/status', { signal: ctrl.signal, cache: 'no-store' });
    const text = await res.text();
    report('up');
    try {
      return JSON.parse(text);
    } catch {
      return {};
    }
  } catch {
    report('down');
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// What a media URL answers, read from its first byte: the status and, for
// an error reply, the server's text; status 0 when nothing answered.
export async function probeMedia(url) {
  try {
    const res = await fetch(url, { headers: { Range: 'bytes=0-0' }, cache: 'no-store' });
    const text = res.ok ? '' : (await res.text()).trim();
    if (res.ok) res.body?.cancel().catch(() => {});
    report('up');
    return { status: res.status, text };
  } catch {
    report('down');
    return { status: 0, text: '' };
  }
}
