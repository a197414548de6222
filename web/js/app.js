// Entry point: the one module that knows every view. It hands each view
// what it may ask of the others (actions.js) and switches between them by
// the address's fragment (#/biblioteca, #/transmitir, #/pastas, #/servidor).
import { hydrateIcons } from './icons.js';
import { $$ } from './ui.js';
import { actions } from './actions.js';
import { initLibrary, loadLibrary } from './library.js';
import { initCast, loadDevices, castItem } from './cast.js';
import { initFolders, loadFolders } from './folders.js';
import { initServer, loadServer } from './server.js';
import { openDetails, openSeries } from './details.js';
import { playItem } from './player.js';
import { playMusic, pauseMusic } from './music.js';
import { openPhoto } from './photos.js';

const views = ['biblioteca', 'transmitir', 'pastas', 'servidor'];
const titles = { biblioteca: 'Biblioteca', transmitir: 'Transmitir', pastas: 'Pastas', servidor: 'Servidor' };
const loaders = { biblioteca: loadLibrary, transmitir: loadDevices, pastas: loadFolders, servidor: loadServer };
let currentView = '';

function route() {
  const name = location.hash.replace(/^#\/?/, '').split('/')[0];
  const view = views.includes(name) ? name : 'biblioteca';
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
  Object.assign(actions, { openDetails, openSeries, playItem, playMusic, pauseMusic, openPhoto, castItem, loadLibrary });
  hydrateIcons();
  initLibrary();
  initCast();
  initFolders();
  initServer();
  window.addEventListener('hashchange', route);
  route();
  if (currentView !== 'biblioteca') loadLibrary();
  document.body.dataset.ready = '1';
}

start();
