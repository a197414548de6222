// Library folders: the list with remove, the add dialog over the server's
// file-system browser, and the rescan.
import { getFolders, addFolder, removeFolder, browse, browseSearch, rescan, getStatus } from './api.js';
import { state, emit } from './state.js';
import { h, ic, $, openDialog, closeDialog, confirmDialog, toast, debounce, plural } from './ui.js';
import { actions } from './actions.js';

export function initFolders() {
  $('#folders-add').addEventListener('click', () => openBrowser());
  $('#folders-rescan').addEventListener('click', runRescan);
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
  try {
    const r = await getFolders();
    if (latest()) renderFolders(r.folders || []);
  } catch (err) {
    if (!latest()) return;
    box.replaceChildren(h('li.empty.empty-error', { role: 'alert' }, ic('alert'), h('p.empty-title', 'Não foi possível ler as pastas'), h('p.empty-text.server-message', err.message)));
  }
}

function renderFolders(folders) {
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
    h('button.btn.btn-ghost.btn-danger-text', { type: 'button', 'aria-label': `Remover a pasta ${f}`, onclick: () => onRemove(f) }, ic('trash'), h('span.btn-label', 'Remover')))));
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
    toast(err.message, 'error', 7000);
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

  const crumbs = h('nav.crumbs', { 'aria-label': 'Caminho' });
  const filter = h('input.input', { type: 'search', placeholder: 'Filtrar, buscar ou colar um caminho…', 'aria-label': 'Filtrar esta pasta pelo nome, buscar em subpastas com Enter, ou colar um caminho', autocomplete: 'off', spellcheck: 'false' });
  const searchBtn = h('button.btn', { type: 'button', title: 'Buscar em todas as subpastas' }, ic('search'), h('span.btn-label', 'Buscar em subpastas'));
  const list = h('ul.browser-list', { role: 'list', 'aria-live': 'polite' });
  const message = h('div.browser-message', { 'aria-live': 'polite' });
  const chosen = h('p.browser-chosen');
  const addBtn = h('button.btn.btn-primary', { type: 'button', disabled: true }, ic('folder-plus'), 'Adicionar esta pasta');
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
    addBtn.disabled = !current.path;
    chosen.replaceChildren(current.path ? h('span', 'Pasta atual: ', h('strong', current.path)) : h('span', 'Escolha uma unidade ou pasta para começar.'));
    renderEntries(current.entries || [], false);
  };

  const go = async (path, keepFilter = false) => {
    const request = begin();
    mode = 'list';
    if (!keepFilter) filter.value = '';
    message.replaceChildren();
    try {
      const reply = await browse(path, keepFilter ? filter.value.trim() : '', request.signal);
      if (request !== pending) return;
      current = reply;
      render();
      if (!keepFilter) list.querySelector('button')?.focus({ preventScroll: true });
    } catch (err) {
      if (request !== pending || err.name === 'AbortError') return;
      message.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
    } finally {
      finish(request);
    }
  };

  const runSearch = async () => {
    const term = filter.value.trim();
    if (!term) {
      message.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, 'Informe um termo de busca'));
      filter.focus();
      return;
    }
    const request = begin();
    mode = 'search';
    message.replaceChildren(h('p.loading.loading-inline', current.path ? `Buscando “${term}” em ${current.path}…` : `Buscando “${term}” em todas as unidades…`));
    try {
      const r = await browseSearch(current.path, term, request.signal);
      if (request !== pending) return;
      message.replaceChildren(h('p.muted', `${plural(r.count, 'resultado', 'resultados')} para “${r.query}”.`, r.count >= 80 ? ' Mostrando os primeiros 80.' : ''));
      renderEntries(r.entries || [], true);
    } catch (err) {
      if (request !== pending || err.name === 'AbortError') return;
      message.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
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
    if (mode === 'list' || !text) go(current.path, true);
  }, 250);
  filter.addEventListener('input', () => filterLater(started));
  filter.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    // A pasted path opens that folder; any other text searches below the
    // current one.
    const text = filter.value.trim();
    if (looksLikePath(text)) go(text);
    else runSearch();
  });
  searchBtn.addEventListener('click', runSearch);
  upBtn.addEventListener('click', () => go(current.is_root ? '' : current.parent));
  addBtn.addEventListener('click', async () => {
    addBtn.disabled = true;
    const latest = beginListRequest();
    try {
      const r = await addFolder(current.path);
      if (latest()) renderFolders(r.folders || []);
      closeDialog(dlg);
      toast(r.message || 'Pasta adicionada.', 'success', 7000);
      const rescanBtn = $('#folders-rescan');
      rescanBtn.classList.add('pulse');
      setTimeout(() => rescanBtn.classList.remove('pulse'), 4000);
      rescanBtn.focus();
    } catch (err) {
      message.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
      addBtn.disabled = false;
    }
  });

  dlg.replaceChildren(h('div.sheet-body.browser',
    h('div.sheet-head',
      h('h2.sheet-title', { id: 'browser-title' }, 'Adicionar pasta à biblioteca'),
      h('button.icon-btn', { type: 'button', 'aria-label': 'Fechar', onclick: () => closeDialog(dlg) }, ic('close'))),
    h('div.browser-bar', upBtn, crumbs),
    h('div.browser-tools', h('span.input-icon', ic('search')), filter, searchBtn),
    message,
    list,
    h('div.browser-foot', chosen, h('div.sheet-actions', h('button.btn', { type: 'button', onclick: () => closeDialog(dlg) }, 'Cancelar'), addBtn))));
  openDialog(dlg, () => { if (pending) pending.abort(); });
  list.replaceChildren(h('li.browser-empty', h('span.loading', 'Carregando…')));
  go(startPath);
}
