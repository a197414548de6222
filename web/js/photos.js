// Full-screen photo viewer with previous/next by buttons, arrow keys and
// swipes.
import { h, ic, $, openDialog, closeDialog } from './ui.js';
import { localUrl } from './urls.js';
import { actions } from './actions.js';

let ui = null;
let list = [];
let index = 0;
let touchX = null;

function build() {
  const dlg = $('#photo-viewer');
  const img = h('img.viewer-img', { alt: '' });
  const title = h('h2.viewer-title', { id: 'viewer-title' });
  const counter = h('span.viewer-counter', { 'aria-live': 'polite' });
  const meta = h('p.viewer-meta');
  const prev = h('button.viewer-nav.viewer-prev', { type: 'button', 'aria-label': 'Foto anterior', title: 'Anterior (←)', onclick: () => go(-1) }, ic('chevron-left'));
  const next = h('button.viewer-nav.viewer-next', { type: 'button', 'aria-label': 'Próxima foto', title: 'Próxima (→)', onclick: () => go(1) }, ic('chevron-right'));
  const spinner = h('div.spinner', { role: 'status', 'aria-label': 'Carregando' });
  const stage = h('div.viewer-stage', spinner, img);
  dlg.replaceChildren(
    h('div.viewer-top',
      h('div.viewer-heading', title, meta),
      counter,
      h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Transmitir esta foto para a TV', title: 'Transmitir para a TV', onclick: () => list[index] && actions.castItem(list[index]) }, ic('cast')),
      h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Fechar o visualizador', title: 'Fechar (Esc)', onclick: () => closeDialog(dlg) }, ic('close'))),
    stage, prev, next);
  img.addEventListener('load', () => { spinner.hidden = true; img.classList.add('loaded'); });
  img.addEventListener('error', () => { spinner.hidden = true; });
  dlg.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft') { e.preventDefault(); go(-1); }
    if (e.key === 'ArrowRight') { e.preventDefault(); go(1); }
  });
  stage.addEventListener('touchstart', (e) => { touchX = e.touches[0].clientX; }, { passive: true });
  stage.addEventListener('touchend', (e) => {
    if (touchX === null) return;
    const dx = e.changedTouches[0].clientX - touchX;
    touchX = null;
    if (Math.abs(dx) > 50) go(dx < 0 ? 1 : -1);
  });
  ui = { dlg, img, title, counter, meta, prev, next, spinner };
}

function show() {
  const item = list[index];
  ui.img.classList.remove('loaded');
  ui.spinner.hidden = false;
  ui.img.alt = item.title;
  ui.img.src = localUrl(item.stream_url);
  ui.title.textContent = item.title;
  ui.meta.textContent = [item.overview, item.file_size_str].filter(Boolean).join(' · ');
  ui.counter.textContent = `${index + 1} de ${list.length}`;
  ui.prev.disabled = index === 0;
  ui.next.disabled = index === list.length - 1;
  ui.dlg.dataset.id = item.id;
  // Warm the neighbours so next/previous feel instant.
  for (const n of [list[index + 1], list[index - 1]]) if (n) new Image().src = localUrl(n.stream_url);
}

function go(delta) {
  const n = index + delta;
  if (n < 0 || n >= list.length) return;
  index = n;
  show();
}

export function openPhoto(item, photos) {
  if (!ui) build();
  list = photos && photos.length ? photos : [item];
  index = Math.max(0, list.findIndex((p) => p.id === item.id));
  show();
  openDialog(ui.dlg, () => { ui.img.removeAttribute('src'); });
  ui.next.disabled ? ui.dlg.querySelector('.icon-btn').focus() : ui.next.focus();
}
