// Whether the server answers. Any request that gets no reply, and a light
// look at the status every few seconds, decide it; while the server does
// not answer, a banner says so above every page and window, the buttons
// that need it are disabled, and the look comes every two seconds until it
// answers again.
import { serverEvents, ping } from './api.js';
import { $, setServerDown } from './ui.js';
import { emit } from './state.js';

const EVERY_MS = 10000;
const WHILE_DOWN_MS = 2000;
let down = false;
let timer = 0;
let watching = true;

export function initConnection() {
  serverEvents.addEventListener('down', () => setDown(true));
  serverEvents.addEventListener('up', () => setDown(false));
  $('#connection-retry').addEventListener('click', check);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) check();
  });
  later();
}

function later() {
  clearTimeout(timer);
  if (!watching) return;
  timer = setTimeout(check, down ? WHILE_DOWN_MS : EVERY_MS);
}

async function check() {
  clearTimeout(timer);
  if (document.hidden && !down) {
    later();
    return;
  }
  const status = await ping();
  if (status) emit('heartbeat', status);
  later();
}

function setDown(value) {
  if (value === down) return;
  down = value;
  $('#connection-banner').hidden = !down;
  setServerDown(down);
  emit('connection', down);
  later();
}

export const serverAnswers = () => !down;

// After the person shut the server down there is nothing to wait for.
export function stopWatching() {
  watching = false;
  clearTimeout(timer);
}
