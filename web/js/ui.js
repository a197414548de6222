// Small DOM helpers shared by every view. Texts always go in as text nodes,
// never as markup: file names and titles come from the user's disk.
import { icon } from './icons.js';
import { posterCandidates, placeholderHue } from './artwork.js';
import { windowOpened, windowClosed } from './history.js';
import { features } from './features.js';
import { plural } from './format.js';

export { plural };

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
  const urls = posterCandidates(item, wide, undefined, { photoThumbs: features.photoThumbs === true });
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

// ---- notices --------------------------------------------------------------

// Notices (toasts and the banner of a server that does not answer) live in
// one layer, #notices. A modal window makes everything outside it inert and
// hides it, so the layer moves into the window on top while one is open.
const openWindows = []; // modal windows, bottom first

export function topWindow() {
  return openWindows[openWindows.length - 1] || null;
}

// Held once found: a window that redraws its content takes the layer out of
// the document until it is placed again.
let noticeLayer = null;

export function placeNotices() {
  noticeLayer = noticeLayer || $('#notices');
  const layer = noticeLayer;
  if (!layer) return null;
  const host = topWindow() || document.body;
  if (layer.parentElement !== host) host.appendChild(layer);
  return layer;
}

// Replaces a window's content, keeping the notice layer in it.
export function fill(dlg, ...children) {
  dlg.replaceChildren(...children.filter(Boolean));
  placeNotices();
}

// A short notice; `detail` adds the server's own text below the
// dashboard's words.
export function toast(message, kind = 'info', ms = 4500, { detail = '' } = {}) {
  const box = placeNotices().querySelector('#toasts');
  const t = h('div.toast', { class: `toast-${kind}`, role: kind === 'error' ? 'alert' : null },
    ic(kind === 'error' ? 'alert' : kind === 'success' ? 'check' : 'info'),
    h('div.toast-text', h('p', message), detail ? h('p.toast-detail.server-message', detail) : null));
  box.appendChild(t);
  requestAnimationFrame(() => t.classList.add('show'));
  setTimeout(() => {
    t.classList.remove('show');
    setTimeout(() => t.remove(), 300);
  }, ms);
  return t;
}

// ---- the server's availability ----------------------------------------------

// Buttons that need the server are disabled while it does not answer, and
// given back when it does; buttons disabled for reasons of their own stay so.
let serverDown = false;

export function needsServer(el) {
  el.dataset.needsServer = '';
  if (serverDown && !el.disabled) {
    el.disabled = true;
    el.dataset.downDisabled = '';
  }
  return el;
}

export function setServerDown(down) {
  serverDown = down;
  document.body.classList.toggle('server-down', down);
  for (const el of $$('[data-needs-server]')) {
    if (down && !el.disabled) {
      el.disabled = true;
      el.dataset.downDisabled = '';
    } else if (!down && 'downDisabled' in el.dataset) {
      el.disabled = false;
      delete el.dataset.downDisabled;
    }
  }
}

export const isServerDown = () => serverDown;

// ---- dialogs ------------------------------------------------------------

// Opens a <dialog> as a modal window. Esc and a click on the backdrop close
// it; `onClose` runs every time it closes. The window is an entry of the
// browser's history (Back closes it; `history` gives its address and how to
// show its content again), and closing gives the focus back to what had it.
export function openDialog(dlg, onClose, history = {}) {
  if (!dlg.dataset.wired) {
    dlg.dataset.wired = '1';
    dlg.addEventListener('click', (e) => {
      // A click on the backdrop lands on the dialog element itself.
      if (e.target === dlg && dlg.dataset.backdropClose !== 'no') closeDialog(dlg);
    });
    dlg.addEventListener('close', () => {
      const cb = dlg._onClose;
      dlg._onClose = null;
      const i = openWindows.indexOf(dlg);
      if (i >= 0) openWindows.splice(i, 1);
      windowClosed(dlg);
      placeNotices();
      document.body.classList.toggle('has-modal', openWindows.length > 0);
      if (cb) cb();
      const back = dlg._opener;
      dlg._opener = null;
      // The browser gives the focus back itself unless the window was
      // redrawn meanwhile; another window opened since keeps it.
      if (!openWindows.length && back && back.isConnected && (document.activeElement === document.body || !document.activeElement)) back.focus({ preventScroll: true });
    });
  }
  dlg._onClose = onClose || null;
  if (!dlg.open) {
    const active = document.activeElement;
    dlg._opener = active && active !== document.body && !dlg.contains(active) ? active : null;
    dlg.showModal();
    openWindows.push(dlg);
  }
  windowOpened(dlg, history);
  placeNotices();
  document.body.classList.add('has-modal');
}

export function closeDialog(dlg) {
  windowClosed(dlg);
  if (dlg.open) dlg.close();
}

// Resolves true when the person confirms.
export function confirmDialog({ title, message, confirmLabel = 'Confirmar', danger = false }) {
  const dlg = $('#confirm');
  return new Promise((resolve) => {
    let answer = false;
    const ok = h('button.btn', { type: 'button', class: danger ? 'btn-danger' : 'btn-primary', onclick: () => { answer = true; closeDialog(dlg); } }, confirmLabel);
    openDialog(dlg, () => resolve(answer));
    fill(dlg,
      h('div.sheet-body',
        h('h2.sheet-title', { id: 'confirm-title' }, title),
        h('p.confirm-text', message),
        h('div.sheet-actions',
          h('button.btn', { type: 'button', onclick: () => closeDialog(dlg) }, 'Cancelar'),
          ok)));
    ok.focus();
  });
}

// ---- menus ------------------------------------------------------------------

// A button that opens a menu of choices (role menu, items menuitemradio).
// `items()` gives [{ label, value, checked, disabled }] when the menu opens;
// the arrow keys, Home and End move through it, Enter or Space chooses,
// and Esc or Tab closes it with the focus back on the button.
export function menuButton({ label, icon: iconName = '', text = '', cls = '', items, onSelect, title = '' }) {
  const id = `menu-${Math.random().toString(36).slice(2, 9)}`;
  const button = h('button', {
    type: 'button', class: cls || 'icon-btn', 'aria-haspopup': 'menu', 'aria-expanded': 'false', 'aria-controls': id,
    'aria-label': text ? null : label, title: title || label,
  }, iconName ? ic(iconName) : null, text ? h('span.menu-button-text', text) : null);
  const menu = h('div.menu', { id, role: 'menu', 'aria-label': label, hidden: true, tabindex: '-1' });
  const wrap = h('span.menu-wrap', button, menu);

  const close = (focusButton = true) => {
    if (menu.hidden) return;
    menu.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', outside, true);
    if (focusButton) button.focus();
  };
  const outside = (e) => { if (!wrap.contains(e.target)) close(false); };
  const entries = () => [...menu.querySelectorAll('[role^="menuitem"]:not([disabled])')];
  const open = () => {
    // A heading starts a group of its own ("Velocidade", "Legendas").
    const parts = [];
    let group = null;
    for (const it of items()) {
      if (it.heading) {
        group = h('div.menu-group', { role: 'group', 'aria-label': it.heading }, h('p.menu-heading', { 'aria-hidden': 'true' }, it.heading));
        parts.push(group);
        continue;
      }
      const item = h('button.menu-item', {
        type: 'button', role: 'menuitemradio', 'aria-checked': String(!!it.checked), tabindex: '-1', disabled: !!it.disabled,
        dataset: { value: String(it.value) },
        onclick: () => { close(); onSelect(it.value); },
      }, h('span.menu-check', { 'aria-hidden': 'true' }, ic('check')), h('span', it.label));
      (group || { appendChild: (x) => parts.push(x) }).appendChild(item);
    }
    menu.replaceChildren(...parts);
    menu.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    // Open upwards when there is no room below (the player's controls).
    const r = button.getBoundingClientRect();
    menu.classList.toggle('menu-up', r.bottom + menu.offsetHeight + 8 > window.innerHeight && r.top > window.innerHeight - r.bottom);
    menu.classList.toggle('menu-left', r.left + menu.offsetWidth > window.innerWidth - 8);
    document.addEventListener('pointerdown', outside, true);
    const all = entries();
    (all.find((b) => b.getAttribute('aria-checked') === 'true') || all[0])?.focus();
  };
  button.addEventListener('click', () => (menu.hidden ? open() : close()));
  button.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      open();
    }
  });
  menu.addEventListener('keydown', (e) => {
    const all = entries();
    const i = all.indexOf(document.activeElement);
    const move = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: all.length - 1 }[e.key];
    e.stopPropagation();
    if (move !== undefined) {
      e.preventDefault();
      all[(move + all.length) % all.length]?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Tab') {
      close(false);
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      document.activeElement?.click();
    }
  });
  return { wrap, button, menu, close, isOpen: () => !menu.hidden };
}

// ---- keyboard movement ------------------------------------------------------

const navKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);
const shown = (el) => el.getClientRects().length > 0 && !el.disabled;

// Arrow keys move the focus among the elements of `selector` inside
// `container`. In a list, up and down (and left and right) go to the
// previous and next one. In a grid (`main` names the element that stands
// for a cell), left and right walk every element in order, and up and down
// go to the cell above or below.
export function arrowNav(container, selector, { main = '' } = {}) {
  container.addEventListener('keydown', (e) => {
    if (!navKeys.has(e.key) || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const items = [...container.querySelectorAll(selector)].filter(shown);
    const i = items.indexOf(document.activeElement);
    if (i < 0) return;
    let next = null;
    const vertical = e.key === 'ArrowUp' || e.key === 'ArrowDown';
    if (e.key === 'Home') next = items[0];
    else if (e.key === 'End') next = items[items.length - 1];
    else if (!main || !vertical) next = items[i + (e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? -1 : 1)];
    else next = cellBeside(items.filter((el) => el.matches(main)), document.activeElement, main, e.key === 'ArrowDown');
    if (!next) return;
    e.preventDefault();
    next.focus();
    next.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  });
}

// The cell in the next row down (or up) nearest to the current one's
// horizontal centre.
function cellBeside(cells, current, main, down) {
  const cell = current.matches(main) ? current : current.closest('li, article')?.querySelector(main);
  if (!cell) return null;
  const r = cell.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const rows = cells.map((c) => ({ c, r: c.getBoundingClientRect() }))
    .filter(({ r: q }) => (down ? q.top > r.top + r.height / 2 : q.top < r.top - r.height / 2));
  if (!rows.length) return null;
  const rowTop = down ? Math.min(...rows.map((x) => x.r.top)) : Math.max(...rows.map((x) => x.r.top));
  const row = rows.filter((x) => Math.abs(x.r.top - rowTop) < 4);
  row.sort((a, b) => Math.abs(a.r.left + a.r.width / 2 - cx) - Math.abs(b.r.left + b.r.width / 2 - cx));
  return row[0].c;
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
