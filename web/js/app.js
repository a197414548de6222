// Entry point: the one module that knows every view. It hands each view
// what it may ask of the others (actions.js) and switches between them by
// the address's fragment (#/biblioteca, #/transmitir, #/pastas, #/servidor).
// An item's details have an address of their own, #/item/{id} (a series
// #/serie/{name}), shown over the library.
import { hydrateIcons } from './icons.js';
import { $$ } from './ui.js';
import { actions } from './actions.js';
import { initHistory } from './history.js';
import { initConnection } from './connection.js';
import { loadSettings } from './features.js';
import { initLibrary, loadLibrary } from './library.js';
import { initCast, loadDevices, castItem } from './cast.js';
import { initFolders, loadFolders } from './folders.js';
import { initServer, loadServer } from './server.js';
import { loadAccess } from './pairing.js';
import { getStatus } from './api.js';
import { state, emit, on } from './state.js';
import { openDetails, openSeries } from './details.js';
import { playItem } from './player.js';
import { initMusic, playMusic, playQueue, pauseMusic } from './music.js';
import { openPhoto } from './photos.js';

const views = ['biblioteca', 'transmitir', 'pastas', 'servidor'];
const titles = { biblioteca: 'Biblioteca', transmitir: 'Transmitir', pastas: 'Pastas', servidor: 'Servidor' };
const loaders = { biblioteca: loadLibrary, transmitir: loadDevices, pastas: loadFolders, servidor: loadServer };
let currentView = '';

// #/item/{id} and #/serie/{name}: a window over the library.
function deepLink(hash) {
  const m = hash.match(/^#\/(item|serie)\/(.+)$/);
  return m ? { kind: m[1], key: decodeURIComponent(m[2]) } : null;
}

function route(event) {
  const link = deepLink(location.hash);
  // Entries of open windows carry a state; a link typed or opened from
  // elsewhere does not, nor does the page when it starts (a reload finds
  // the state, but not the window). Its entry becomes the library, and the
  // window opens as an entry of its own above it, so Back closes it.
  if (link && (!event || !(history.state && history.state.toviraDepth))) {
    history.replaceState(null, '', '#/biblioteca');
    showView('biblioteca');
    openLink(link);
    return;
  }
  if (link) return;
  const name = location.hash.replace(/^#\/?/, '').split('/')[0];
  showView(views.includes(name) ? name : 'biblioteca');
}

async function openLink(link) {
  if (link.kind === 'item') {
    openDetails(link.key);
    return;
  }
  if (!document.body.dataset.libraryLoaded) await new Promise((resolve) => { const off = on('library', () => { off(); resolve(); }); });
  openSeries(link.key);
}

function showView(view) {
  const changed = view !== currentView;
  currentView = view;
  for (const section of $$('.view')) section.hidden = section.dataset.view !== view;
  for (const link of $$('[data-view]:not(.view)')) {
    if (link.dataset.view === view) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  document.title = `${titles[view]} · Tovira Server`;
  if (changed) {
    // The library loads at start and after a rescan; the others refresh on entry.
    if (view !== 'biblioteca' || !document.body.dataset.ready) loaders[view]();
    window.scrollTo({ top: 0 });
  }
}

function start() {
  Object.assign(actions, { openDetails, openSeries, playItem, playMusic, playQueue, pauseMusic, openPhoto, castItem, loadLibrary });
  hydrateIcons();
  initHistory();
  initConnection();
  initLibrary();
  initCast();
  initFolders();
  initServer();
  initMusic();
  on('library', () => { document.body.dataset.libraryLoaded = '1'; });
  // When the server answers again, the page on screen reads it afresh.
  on('connection', (down) => { if (!down && currentView) loaders[currentView](); });
  window.addEventListener('hashchange', route);
  route();
  if (currentView !== 'biblioteca') loadLibrary();
  if (currentView !== 'transmitir') loadDevices();
  loadSettings();
  // Whether this browser may change the server, and whether the server
  // could read its configuration (said on every page when not).
  loadAccess();
  if (currentView !== 'servidor') {
    getStatus().then((s) => {
      state.status = s;
      emit('status', s);
    }).catch(() => {});
  }
  document.body.dataset.ready = '1';
}

start();
