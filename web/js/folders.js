// Library folders: the list with remove, the add dialog over the server's
// file-system browser, and the rescan.
import { getFolders, addFolder, removeFolder, browse, browseSearch, rescan, getStatus } from './api.js';
import { state, emit, on } from './state.js';
import { h, ic, $, openDialog, closeDialog, confirmDialog, toast, debounce, plural, fill, arrowNav, needsServer } from './ui.js';
import { coveringFolder, parentFolder, normalizePath } from './paths.js';
import { actions } from './actions.js';
import { access, loadAccess, notPairedPanel, refused } from './pairing.js';

// The library's folders as last read, to tell in the add dialog whether a
// folder is already covered.
let knownFolders = [];

export function initFolders() {
  needsServer($('#folders-add'));
  needsServer($('#folders-rescan'));
  $('#folders-add').addEventListener('click', () => openBrowser());
  $('#folders-rescan').addEventListener('click', runRescan);
  arrowNav($('#folders'), '.folder-row button');
  on('access', showAccess);
}

// A device that may not manage the server sees why and how to pair in
// place of the folder list and its buttons.
function showAccess() {
  const locked = access.known && !access.mayManage;
  const wasLocked = !$('#folders-locked').hidden;
  $('#folders-add').hidden = locked;
  $('#folders-rescan').hidden = locked;
  $('#folders').hidden = locked;
  const box = $('#folders-locked');
  box.hidden = !locked;
  if (locked) {
    const keep = box.firstElementChild;
    if (!(keep && keep.contains(document.activeElement))) box.replaceChildren(notPairedPanel());
  } else {
    box.replaceChildren();
    if (wasLocked && !$('#view-pastas').hidden) loadFolders();
  }
}

// Listings, additions and removals all answer with the folder list. The
// list shows the reply of the request begun last: a listing that answers
// late must not bring back a folder removed meanwhile.
let listRequests = 0;
function beginListRequest() {
  const mine = ++listRequests;
  return () => mine === listRequests;
}

export async function loadFolders() {
  const box = $('#folders');
  const latest = beginListRequest();
  loadAccess();
  try {
    const r = await getFolders();
    if (latest()) renderFolders(r.folders || []);
  } catch (err) {
    if (!latest()) return;
    if (refused(err)) return;
    box.replaceChildren(h('li.empty.empty-error', { role: 'alert' }, ic('alert'), h('p.empty-title', 'Não foi possível ler as pastas'), h('p.empty-text.server-message', err.message)));
  }
}

function renderFolders(folders) {
  knownFolders = folders;
  const box = $('#folders');
  if (!folders.length) {
    box.replaceChildren(h('li.empty',
      ic('folder-plus'),
      h('p.empty-title', 'Nenhuma pasta na biblioteca'),
      h('p.empty-text', 'Adicione as pastas onde estão seus vídeos, músicas e fotos.'),
      h('button.btn.btn-primary', { type: 'button', onclick: () => openBrowser() }, ic('folder-plus'), 'Adicionar pasta')));
    return;
  }
  box.replaceChildren(...folders.map((f) => h('li.folder-row', { dataset: { path: f } },
    h('span.folder-icon', ic('folder')),
    h('span.folder-path', { title: f }, f),
    needsServer(h('button.btn.btn-ghost.btn-danger-text', { type: 'button', 'aria-label': `Remover a pasta ${f}`, onclick: () => onRemove(f) }, ic('trash'), h('span.btn-label', 'Remover'))))));
}

async function onRemove(path) {
  const ok = await confirmDialog({
    title: 'Remover pasta da biblioteca?',
    message: `“${path}” deixará de ser catalogada na próxima atualização. Os arquivos não são apagados do computador.`,
    confirmLabel: 'Remover',
    danger: true,
  });
  if (!ok) return;
  const latest = beginListRequest();
  try {
    const r = await removeFolder(path);
    if (latest()) renderFolders(r.folders || []);
    toast('Pasta removida. Clique em Atualizar biblioteca para aplicar.', 'success');
  } catch (err) {
    if (refused(err)) return;
    toast('Não foi possível remover a pasta.', 'error', 7000, { detail: err.message });
  }
}

async function runRescan() {
  const btn = $('#folders-rescan');
  const progress = $('#rescan-progress');
  const result = $('#rescan-result');
  btn.disabled = true;
  btn.setAttribute('aria-busy', 'true');
  progress.hidden = false;
  result.hidden = true;
  try {
    const r = await rescan();
    const status = await getStatus().catch(() => null);
    result.className = 'notice notice-ok';
    result.replaceChildren(ic('check'),
      h('div',
        h('p.notice-title', r.message || 'Biblioteca atualizada'),
        h('p', `${plural(r.count, 'item catalogado', 'itens catalogados')}${status ? `: ${plural(status.movie_count, 'filme', 'filmes')}, ${plural(status.series_count, 'episódio', 'episódios')}, ${plural(status.music_count, 'música', 'músicas')}, ${plural(status.photo_count, 'foto', 'fotos')}.` : '.'}`),
        h('a.link-btn', { href: '#/biblioteca' }, 'Ver a biblioteca')));
    result.hidden = false;
    if (status) {
      state.status = status;
      emit('status', status);
    }
    actions.loadLibrary();
  } catch (err) {
    if (refused(err)) return;
    result.className = 'notice notice-error';
    result.replaceChildren(ic('alert'), h('p.server-message', err.message));
    result.hidden = false;
  } finally {
    progress.hidden = true;
    btn.disabled = false;
    btn.removeAttribute('aria-busy');
  }
}

// ---- the folder browser ---------------------------------------------------

const typeIcon = (e) => {
  if (e.type === 'drive') return { network: 'network', removable: 'usb', cdrom: 'disc' }[e.kind] || 'drive';
  if (e.type === 'shortcut') return e.kind === 'quick' ? 'folder' : 'link';
  if (e.type === 'file') return 'file';
  return 'folder';
};

// Paths such as /home/ana/Vídeos, D:\Filmes, D: or \\nas\share.
export const looksLikePath = (text) => /^(\/|[a-zA-Z]:([\\/]|$)|\\\\)/.test(text);

export function openBrowser(startPath = '') {
  const dlg = $('#folder-browser');
  let current = { path: startPath, crumbs: [], entries: [], is_root: true, parent: '' };
  // The listing or search whose reply the dialog waits for. A newer one
  // aborts it: a late reply must never replace what the person asked for
  // since (typing pauses, then Enter, then a click on a result).
  let pending = null;
  let started = 0; // listings and searches begun so far
  let mode = 'list'; // or 'search'
  let results = []; // the entries of the last search
  let picked = null; // the search result that "Adicionar" adds

  const crumbs = h('nav.crumbs', { 'aria-label': 'Caminho' });
  const pathError = h('div.path-error', { id: 'browser-path-error', role: 'alert', hidden: true });
  const filter = h('input.input', {
    type: 'search', placeholder: 'Filtrar, buscar ou colar um caminho…', autocomplete: 'off', spellcheck: 'false',
    'aria-label': 'Filtrar esta pasta pelo nome, buscar em subpastas com Enter, ou colar um caminho',
  });
  const searchBtn = h('button.btn', { type: 'button', title: 'Buscar em todas as subpastas' }, ic('search'), h('span.btn-label', 'Buscar em subpastas'));
  const list = h('ul.browser-list', { role: 'list', 'aria-live': 'polite', 'aria-label': 'Pastas e arquivos' });
  const message = h('div.browser-message', { 'aria-live': 'polite' });
  const chosen = h('p.browser-chosen', { 'aria-live': 'polite' });
  const addBtn = needsServer(h('button.btn.btn-primary', { type: 'button', disabled: true }, ic('folder-plus'), 'Adicionar esta pasta'));
  const upBtn = h('button.icon-btn', { type: 'button', 'aria-label': 'Pasta acima', title: 'Pasta acima' }, ic('arrow-up'));

  const setBusy = (busy) => list.setAttribute('aria-busy', String(busy));
  const begin = () => {
    started += 1;
    if (pending) pending.abort();
    pending = new AbortController();
    setBusy(true);
    return pending;
  };
  const finish = (request) => {
    if (request !== pending) return;
    pending = null;
    setBusy(false);
  };

  // A path that could not be opened: the error stays beside it, with the
  // path still in the box, until the text changes or another folder opens.
  const showPathError = (text, detail) => {
    pathError.replaceChildren(ic('alert'), h('div', h('p', text), detail ? h('p.muted.server-message', detail) : null));
    pathError.hidden = false;
    filter.setAttribute('aria-invalid', 'true');
    filter.setAttribute('aria-describedby', pathError.id);
  };
  const clearPathError = () => {
    pathError.hidden = true;
    filter.removeAttribute('aria-invalid');
    filter.removeAttribute('aria-describedby');
  };

  // The folder that "Adicionar" would add: the highlighted search result
  // (a file stands for its folder), else the folder shown.
  const target = () => {
    if (mode === 'search' && picked) return picked.type === 'file' ? parentFolder(picked.path) : picked.path;
    return current.path;
  };
  const updateFoot = () => {
    const path = target();
    const covering = path ? coveringFolder(path, knownFolders) : '';
    addBtn.disabled = !path || !!covering || ('downDisabled' in addBtn.dataset);
    if (!path) {
      chosen.replaceChildren(h('span', 'Escolha uma unidade ou pasta para começar.'));
    } else if (covering) {
      chosen.replaceChildren(h('span.covered', { 'data-role': 'covered' }, ic('check'),
        normalizePath(covering) === normalizePath(path) ? 'Esta pasta já está na biblioteca: ' : `Já está na biblioteca, dentro de ${covering}: `,
        h('strong', path)));
    } else {
      chosen.replaceChildren(h('span', mode === 'search' && picked ? 'Será adicionada: ' : 'Pasta atual: ', h('strong', { 'data-role': 'target' }, path)));
    }
  };

  const highlight = (entry) => {
    picked = entry;
    for (const b of list.querySelectorAll('.browser-entry')) {
      const on = entry && b.dataset.path === entry.path;
      b.classList.toggle('is-picked', on);
      if (on) b.setAttribute('aria-current', 'true');
      else b.removeAttribute('aria-current');
    }
    updateFoot();
  };

  const renderEntries = (entries, searching) => {
    if (!entries.length) {
      list.replaceChildren(h('li.browser-empty', searching ? 'Nada encontrado.' : filter.value.trim() ? 'Nenhum item com esse nome.' : 'Nenhuma subpasta ou arquivo de mídia aqui.'));
      return;
    }
    list.replaceChildren(...entries.map((e) => {
      const navigable = e.type !== 'file';
      return h('li', h('button.browser-entry', {
        type: 'button', class: `entry-${e.type}`, dataset: { path: e.path, type: e.type },
        onclick: () => go(e.path),
        onfocus: searching ? () => highlight(e) : null,
        title: navigable ? `Abrir ${e.path}` : `Abrir a pasta de ${e.name}`,
      },
      h('span.entry-icon', ic(typeIcon(e))),
      h('span.entry-text', h('span.entry-name', e.name), searching || e.type === 'drive' || e.type === 'shortcut' ? h('span.entry-path', e.path) : null),
      e.is_media ? h('span.tag', 'mídia') : null,
      navigable ? ic('chevron-right') : null));
    }));
  };

  const render = () => {
    crumbs.replaceChildren(...(current.crumbs || []).map((c, i, all) => {
      const last = i === all.length - 1;
      return h('span.crumb',
        last ? h('span', { 'aria-current': 'location' }, c.name) : h('button.crumb-btn', { type: 'button', onclick: () => go(c.path) }, i === 0 ? ic('home') : null, c.name),
        last ? null : h('span.crumb-sep', { 'aria-hidden': 'true' }, '›'));
    }));
    upBtn.disabled = current.is_root && !current.path;
    updateFoot();
    renderEntries(current.entries || [], false);
  };

  // Opens a folder. A path typed or pasted stays in the box when it fails.
  const go = async (path, { keepFilter = false, typed = false } = {}) => {
    const request = begin();
    message.replaceChildren();
    if (!typed) clearPathError();
    try {
      const reply = await browse(path, keepFilter ? filter.value.trim() : '', request.signal);
      if (request !== pending) return;
      mode = 'list';
      picked = null;
      if (!keepFilter) filter.value = '';
      clearPathError();
      current = reply;
      render();
      if (!keepFilter) list.querySelector('button')?.focus({ preventScroll: true });
    } catch (err) {
      if (request !== pending || err.name === 'AbortError') return;
      if (typed) {
        showPathError(err.status ? 'Esta pasta não existe ou não pode ser aberta. Confira o caminho.' : 'O servidor não respondeu.', err.message);
        filter.focus();
      } else {
        message.replaceChildren(h('div.notice.notice-error', { role: 'alert' }, ic('alert'), h('div', h('p', 'Não foi possível abrir esta pasta.'), h('p.muted.server-message', err.message))));
      }
    } finally {
      finish(request);
    }
  };

  const runSearch = async () => {
    const term = filter.value.trim();
    if (!term) {
      message.replaceChildren(h('p.notice.notice-error', { role: 'alert' }, 'Escreva o nome que quer buscar e clique em Buscar em subpastas.'));
      filter.focus();
      return;
    }
    const request = begin();
    mode = 'search';
    picked = null;
    clearPathError();
    message.replaceChildren(h('p.loading.loading-inline', current.path ? `Buscando “${term}” em ${current.path}…` : `Buscando “${term}” em todas as unidades…`));
    try {
      const r = await browseSearch(current.path, term, request.signal);
      if (request !== pending) return;
      results = r.entries || [];
      message.replaceChildren(h('p.muted', `${plural(r.count, 'resultado', 'resultados')} para “${r.query}”.`, r.count >= 80 ? ' Mostrando os primeiros 80.' : '',
        r.count ? ' Use as setas para escolher o que adicionar.' : ''));
      renderEntries(results, true);
      highlight(results[0] || null);
    } catch (err) {
      if (request !== pending || err.name === 'AbortError') return;
      mode = 'list';
      message.replaceChildren(h('div.notice.notice-error', { role: 'alert' }, ic('alert'), h('div', h('p', 'A busca não funcionou.'), h('p.muted.server-message', err.message))));
      updateFoot();
    } finally {
      finish(request);
    }
  };

  // Typing filters the current folder after a pause, unless a listing or a
  // search (Enter, a click) began since: that one is what was asked for.
  const filterLater = debounce((typedAt) => {
    if (typedAt !== started) return;
    const text = filter.value.trim();
    if (looksLikePath(text)) return;
    if (mode === 'list' || !text) go(current.path, { keepFilter: true });
  }, 250);
  filter.addEventListener('input', () => {
    clearPathError();
    filterLater(started);
  });
  filter.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      // From the box down into the list.
      const first = list.querySelector('.browser-entry');
      if (first) {
        e.preventDefault();
        first.focus();
      }
      return;
    }
    if (e.key !== 'Enter') return;
    e.preventDefault();
    // A pasted path opens that folder; any other text searches below the
    // current one.
    const text = filter.value.trim();
    if (looksLikePath(text)) go(text, { typed: true });
    else runSearch();
  });
  searchBtn.addEventListener('click', runSearch);
  upBtn.addEventListener('click', () => go(current.is_root ? '' : current.parent));
  addBtn.addEventListener('click', async () => {
    const path = target();
    addBtn.disabled = true;
    const latest = beginListRequest();
    try {
      const r = await addFolder(path);
      if (latest()) renderFolders(r.folders || []);
      if (!r.added) {
        // Already there after all (another window added it meanwhile).
        message.replaceChildren(h('p.notice', { role: 'status' }, r.message || 'Esta pasta já está na biblioteca.'));
        updateFoot();
        return;
      }
      closeDialog(dlg);
      toast('Pasta adicionada. Clique em Atualizar biblioteca para catalogar os arquivos.', 'success', 7000, { detail: r.added });
      const rescanBtn = $('#folders-rescan');
      rescanBtn.classList.add('pulse');
      setTimeout(() => rescanBtn.classList.remove('pulse'), 4000);
      rescanBtn.focus();
    } catch (err) {
      message.replaceChildren(h('div.notice.notice-error', { role: 'alert' }, ic('alert'), h('div', h('p', 'Não foi possível adicionar a pasta.'), h('p.muted.server-message', err.message))));
      addBtn.disabled = false;
    }
  });
  arrowNav(list, '.browser-entry');

  openDialog(dlg, () => { if (pending) pending.abort(); });
  fill(dlg, h('div.sheet-body.browser',
    h('div.sheet-head',
      h('h2.sheet-title', { id: 'browser-title' }, 'Adicionar pasta à biblioteca'),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Fechar', onclick: () => closeDialog(dlg) }, ic('close'))),
    h('div.browser-bar', upBtn, crumbs),
    h('div.browser-tools', h('span.input-icon', ic('search')), filter, searchBtn),
    pathError,
    message,
    list,
    h('div.browser-foot', chosen, h('div.sheet-actions', h('button.btn', { type: 'button', onclick: () => closeDialog(dlg) }, 'Cancelar'), addBtn))));
  list.replaceChildren(h('li.browser-empty', h('span.loading', 'Carregando…')));
  // The folders already in the library, for "already covered".
  getFolders().then((r) => { knownFolders = r.folders || []; updateFoot(); }).catch(() => {});
  go(startPath);
}
