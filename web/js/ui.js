// Small DOM helpers shared by every view. Texts always go in as text nodes,
// never as markup: file names and titles come from the user's disk.
import { icon } from './icons.js';
import { posterCandidates, placeholderHue } from './artwork.js';

// h('button.btn.btn-primary', {type: 'button', onclick}, 'Texto', child…)
export function h(tag, attrs, ...children) {
  const [name, ...classes] = tag.split('.');
  const el = document.createElement(name || 'div');
  if (classes.length) el.className = classes.join(' ');
  if (attrs && (typeof attrs !== 'object' || attrs instanceof Node || Array.isArray(attrs))) {
    children.unshift(attrs);
    attrs = null;
  }
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'class') el.className += (el.className ? ' ' : '') + v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k === 'style' && typeof v === 'object') Object.assign(el.style, v);
    else if (k === 'html') el.innerHTML = v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, String(v));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (c instanceof Node) el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  }
}

// An inline icon as an element.
export function ic(name, label) {
  const span = document.createElement('span');
  span.className = 'icon-wrap';
  span.innerHTML = icon(name, label);
  return span.firstElementChild;
}

// A button that shows an icon and keeps a text label for assistive technology.
export function iconButton(name, label, attrs = {}) {
  return h('button.icon-btn', { type: 'button', 'aria-label': label, title: label, ...attrs }, ic(name));
}

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];

// ---- artwork and errors ----------------------------------------------------

// An <img> that walks its candidates on error and finally shows the
// styled placeholder behind it.
export function artwork(item, { wide = false, eager = false, cls = 'art' } = {}) {
  const urls = posterCandidates(item, wide);
  const fallback = h('div.art-fallback', { 'aria-hidden': 'true' },
    ic(item.type === 'movie' ? 'film' : item.type),
    h('span', item.type === 'series' ? item.series_name || item.title : item.title));
  const wrap = h('div', { class: cls }, fallback);
  wrap.style.setProperty('--hue', String(placeholderHue(item)));
  if (!urls.length) return wrap;
  const img = h('img', { alt: '', loading: eager ? 'eager' : 'lazy', decoding: 'async', draggable: 'false' });
  let i = 0;
  img.addEventListener('load', () => wrap.classList.add('loaded'));
  img.addEventListener('error', () => {
    i += 1;
    if (i < urls.length) img.src = urls[i];
    else img.remove();
  });
  img.src = urls[0];
  wrap.appendChild(img);
  return wrap;
}

// The server's message where a list or an item could not be loaded, with a
// retry button when `retry` is given.
export function errorBox(message, retry) {
  return h('div.empty.empty-error', { role: 'alert' },
    ic('alert'),
    h('p.empty-title', 'Não foi possível carregar'),
    h('p.empty-text.server-message', message),
    retry ? h('button.btn', { type: 'button', onclick: retry }, 'Tentar de novo') : null);
}

// ---- toasts -------------------------------------------------------------

export function toast(message, kind = 'info', ms = 4500) {
  const box = $('#toasts');
  const t = h('div.toast', { class: `toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    ic(kind === 'error' ? 'alert' : kind === 'success' ? 'check' : 'info'), h('span', message));
  box.appendChild(t);
  requestAnimationFrame(() => t.classList.add('show'));
  setTimeout(() => {
    t.classList.remove('show');
    setTimeout(() => t.remove(), 300);
  }, ms);
}

// ---- dialogs ------------------------------------------------------------

// Opens a <dialog> as a modal; closing by Esc or by the backdrop is handled
// once per dialog. `onClose` runs every time it closes.
export function openDialog(dlg, onClose) {
  if (!dlg.dataset.wired) {
    dlg.dataset.wired = '1';
    dlg.addEventListener('click', (e) => {
      // A click on the backdrop lands on the dialog element itself.
      if (e.target === dlg && dlg.dataset.backdropClose !== 'no') closeDialog(dlg);
    });
    dlg.addEventListener('close', () => {
      const cb = dlg._onClose;
      dlg._onClose = null;
      document.body.classList.toggle('has-modal', !!document.querySelector('dialog[open]'));
      if (cb) cb();
    });
  }
  dlg._onClose = onClose || null;
  if (!dlg.open) dlg.showModal();
  document.body.classList.add('has-modal');
}

export function closeDialog(dlg) {
  if (dlg.open) dlg.close();
}

// Resolves true when the person confirms.
export function confirmDialog({ title, message, confirmLabel = 'Confirmar', danger = false }) {
  const dlg = $('#confirm');
  return new Promise((resolve) => {
    let answer = false;
    const ok = h('button.btn', { type: 'button', class: danger ? 'btn-danger' : 'btn-primary', onclick: () => { answer = true; closeDialog(dlg); } }, confirmLabel);
    dlg.replaceChildren(
      h('div.sheet-body',
        h('h2.sheet-title', { id: 'confirm-title' }, title),
        h('p.confirm-text', message),
        h('div.sheet-actions',
          h('button.btn', { type: 'button', onclick: () => closeDialog(dlg) }, 'Cancelar'),
          ok)));
    openDialog(dlg, () => resolve(answer));
    ok.focus();
  });
}

// ---- formatting -----------------------------------------------------------

export function formatTime(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) seconds = 0;
  const s = Math.floor(seconds % 60);
  const m = Math.floor(seconds / 60) % 60;
  const hh = Math.floor(seconds / 3600);
  const pad = (n) => String(n).padStart(2, '0');
  return hh > 0 ? `${hh}:${pad(m)}:${pad(s)}` : `${m}:${pad(s)}`;
}

// "1:02:03", "02:03" or "95" into seconds; NaN when unreadable.
export function parseClock(text) {
  if (typeof text !== 'string' || !text.trim()) return NaN;
  const parts = text.trim().split(':').map(Number);
  if (parts.some((n) => !Number.isFinite(n))) return NaN;
  return parts.reduce((acc, n) => acc * 60 + n, 0);
}

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

export const kindLabel = { movie: 'Filme', series: 'Série', music: 'Música', photo: 'Foto' };

// Debounce for inputs that query the server.
export function debounce(fn, ms) {
  let t;
  return (...args) => {
    clearTimeout(t);
    t = setTimeout(() => fn(...args), ms);
  };
}

// Simple accessible progress that advances over an expected duration and
// waits at 95 % until `done()`.
export function timedProgress(container, expectedMs) {
  const bar = container.querySelector('.progress');
  const fill = bar.querySelector('span');
  container.hidden = false;
  const t0 = performance.now();
  let raf = 0;
  const step = () => {
    const p = Math.min(95, ((performance.now() - t0) / expectedMs) * 100);
    fill.style.width = `${p}%`;
    bar.setAttribute('aria-valuenow', String(Math.round(p)));
    raf = requestAnimationFrame(step);
  };
  step();
  return {
    done() {
      cancelAnimationFrame(raf);
      fill.style.width = '100%';
      bar.setAttribute('aria-valuenow', '100');
      setTimeout(() => { container.hidden = true; fill.style.width = '0%'; }, 400);
    },
  };
}
