// Full-screen photo viewer: previous and next by buttons, arrow keys and
// swipes, going round from the last photo to the first; zoom by buttons,
// + and - keys and a double click, with the zoomed photo dragged around;
// and a slideshow.
import { h, ic, $, openDialog, closeDialog, fill, needsServer } from './ui.js';
import { localUrl } from './urls.js';
import { formatSize } from './format.js';
import { actions } from './actions.js';

const SLIDE_MS = 4000;
const ZOOMS = [1, 1.5, 2, 3, 4];

let ui = null;
let list = [];
let index = 0;
let touchX = null;
let zoom = 0; // index into ZOOMS
let pan = { x: 0, y: 0 };
let slideTimer = 0;
let sliding = false;

function build() {
  const dlg = $('#photo-viewer');
  const img = h('img.viewer-img', { alt: '', draggable: 'false' });
  const title = h('h2.viewer-title', { id: 'viewer-title' });
  const counter = h('span.viewer-counter', { 'aria-live': 'polite' });
  const meta = h('p.viewer-meta');
  const prev = h('button.viewer-nav.viewer-prev', { type: 'button', 'aria-label': 'Foto anterior', title: 'Anterior (←)', onclick: () => go(-1) }, ic('chevron-left'));
  const next = h('button.viewer-nav.viewer-next', { type: 'button', 'aria-label': 'Próxima foto', title: 'Próxima (→)', onclick: () => go(1) }, ic('chevron-right'));
  const zoomOut = h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Diminuir o zoom', title: 'Diminuir o zoom (−)', onclick: () => setZoom(zoom - 1) }, ic('zoom-out'));
  const zoomIn = h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Aumentar o zoom', title: 'Aumentar o zoom (+)', onclick: () => setZoom(zoom + 1) }, ic('zoom-in'));
  const slideBtn = h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-pressed': 'false', 'aria-label': 'Apresentação de slides', title: 'Apresentação de slides', onclick: () => setSliding(!sliding) }, ic('slideshow'));
  const spinner = h('div.spinner', { role: 'status', 'aria-label': 'Carregando' });
  const stage = h('div.viewer-stage', spinner, img);
  fill(dlg,
    h('div.viewer-top',
      h('div.viewer-heading', title, meta),
      counter,
      h('div.viewer-tools', slideBtn, zoomOut, zoomIn,
        needsServer(h('button.icon-btn.icon-btn-glass.cast-only', { type: 'button', 'aria-label': 'Transmitir esta foto para a TV', title: 'Transmitir para a TV', onclick: () => list[index] && actions.castItem(list[index]) }, ic('cast'))),
        h('button.icon-btn.icon-btn-glass', { type: 'button', 'aria-label': 'Fechar o visualizador', title: 'Fechar (Esc)', onclick: () => closeDialog(dlg) }, ic('close')))),
    stage, prev, next);
  img.addEventListener('load', () => { spinner.hidden = true; img.classList.add('loaded'); });
  img.addEventListener('error', () => { spinner.hidden = true; });
  img.addEventListener('dblclick', () => setZoom(zoom ? 0 : 2));
  dlg.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const key = { ArrowLeft: () => go(-1), ArrowRight: () => go(1), '+': () => setZoom(zoom + 1), '=': () => setZoom(zoom + 1), '-': () => setZoom(zoom - 1), 0: () => setZoom(0) }[e.key];
    if (!key) return;
    e.preventDefault();
    key();
  });
  // Dragging a zoomed photo moves it; a swipe on an unzoomed one turns it.
  let drag = null;
  stage.addEventListener('pointerdown', (e) => {
    if (!zoom) return;
    drag = { x: e.clientX - pan.x, y: e.clientY - pan.y };
    stage.setPointerCapture(e.pointerId);
  });
  stage.addEventListener('pointermove', (e) => {
    if (!drag) return;
    pan = { x: e.clientX - drag.x, y: e.clientY - drag.y };
    applyZoom();
  });
  stage.addEventListener('pointerup', () => { drag = null; });
  stage.addEventListener('touchstart', (e) => { touchX = zoom ? null : e.touches[0].clientX; }, { passive: true });
  stage.addEventListener('touchend', (e) => {
    if (touchX === null) return;
    const dx = e.changedTouches[0].clientX - touchX;
    touchX = null;
    if (Math.abs(dx) > 50) go(dx < 0 ? 1 : -1);
  });
  ui = { dlg, img, title, counter, meta, prev, next, zoomIn, zoomOut, slideBtn, spinner, stage };
}

function formatDate(text) {
  const t = Date.parse(text);
  return t ? new Date(t).toLocaleDateString('pt-BR', { day: '2-digit', month: 'long', year: 'numeric' }) : '';
}

function show() {
  const item = list[index];
  setZoom(0);
  ui.img.classList.remove('loaded');
  ui.spinner.hidden = false;
  ui.img.alt = item.title;
  ui.img.src = localUrl(item.stream_url);
  ui.title.textContent = item.title;
  ui.meta.textContent = [formatDate(item.created_at), formatSize(item.file_size)].filter(Boolean).join(' · ');
  ui.counter.textContent = `${index + 1} de ${list.length}`;
  const single = list.length < 2;
  ui.prev.hidden = single;
  ui.next.hidden = single;
  ui.slideBtn.hidden = single;
  ui.dlg.dataset.id = item.id;
  // Warm the neighbours so next/previous feel instant.
  if (!single) for (const n of [list[(index + 1) % list.length], list[(index - 1 + list.length) % list.length]]) new Image().src = localUrl(n.stream_url);
}

// Moves by `delta`, going round at both ends.
function go(delta) {
  if (list.length < 2) return;
  index = (index + delta + list.length) % list.length;
  show();
  if (sliding) restartSlides();
}

function setZoom(level) {
  zoom = Math.max(0, Math.min(ZOOMS.length - 1, level));
  if (!zoom) pan = { x: 0, y: 0 };
  applyZoom();
  // Not disabled: a disabled button would drop the focus to the page.
  ui.zoomOut.setAttribute('aria-disabled', String(zoom === 0));
  ui.zoomIn.setAttribute('aria-disabled', String(zoom === ZOOMS.length - 1));
  ui.dlg.dataset.zoom = String(ZOOMS[zoom]);
  ui.stage.classList.toggle('zoomed', zoom > 0);
}

function applyZoom() {
  ui.img.style.transform = zoom ? `translate(${pan.x}px, ${pan.y}px) scale(${ZOOMS[zoom]})` : '';
}

function restartSlides() {
  clearInterval(slideTimer);
  slideTimer = setInterval(() => go(1), SLIDE_MS);
}

function setSliding(on) {
  sliding = on && list.length > 1;
  ui.slideBtn.setAttribute('aria-pressed', String(sliding));
  ui.slideBtn.setAttribute('aria-label', sliding ? 'Parar a apresentação de slides' : 'Apresentação de slides');
  if (sliding) restartSlides();
  else clearInterval(slideTimer);
}

export function openPhoto(item, photos) {
  if (!ui) build();
  list = photos && photos.length ? photos : [item];
  index = Math.max(0, list.findIndex((p) => p.id === item.id));
  show();
  openDialog(ui.dlg, () => {
    setSliding(false);
    ui.img.removeAttribute('src');
  });
  (ui.next.hidden ? ui.dlg.querySelector('.viewer-tools .icon-btn:last-child') : ui.next).focus();
}
