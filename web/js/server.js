// Server facts, the QR code of the address phones use, the settings (server
// name and TMDB key, on servers that offer them) and shutdown.
import { getStatus, shutdown, saveSettings, rescan } from './api.js';
import { state, emit, on } from './state.js';
import { h, ic, $, confirmDialog, toast, plural, needsServer } from './ui.js';
import { features, loadSettings, keyChanged } from './features.js';
import { stopWatching } from './connection.js';
import { actions } from './actions.js';
import { qrSvg } from './qr.js';
import { access, loadAccess, notPairedPanel, pairingPanel, refused } from './pairing.js';

export function initServer() {
  on('status', render);
  on('settings', () => render(state.status));
  on('access', () => render(state.status));
}

export async function loadServer() {
  const held = $('#settings-panel');
  if (held) delete held.dataset.held;
  loadSettings();
  loadAccess();
  try {
    const s = await getStatus();
    state.status = s;
    emit('status', s);
  } catch (err) {
    // Shutting down still works when the status cannot be read.
    $('#server').replaceChildren(
      h('section.panel', h('div.empty.empty-error', { role: 'alert' }, ic('alert'), h('p.empty-title', 'Não foi possível ler o estado do servidor'), h('p.empty-text.server-message', err.message))),
      shutdownPanel());
  }
}

function shutdownPanel() {
  return h('section.panel.panel-danger', { 'aria-labelledby': 'shutdown-title' },
    h('h2.panel-title', { id: 'shutdown-title' }, ic('power'), 'Desligar o servidor'),
    h('p.muted', 'Encerra o Tovira Server neste computador. TVs e celulares deixam de acessar a biblioteca até ele ser iniciado de novo.'),
    needsServer(h('button.btn.btn-danger', { type: 'button', id: 'shutdown', onclick: onShutdown }, ic('power'), 'Desligar servidor')));
}

export function mobileUrl(s) {
  return `http://${s.local_ip}:${s.port}/`;
}

// An address that only this computer reaches: it has no network.
export const isLoopback = (ip) => !ip || ip === 'localhost' || ip === '::1' || /^127\./.test(ip);

export { qrSvg };

function qrPanel(s) {
  const url = mobileUrl(s);
  const title = h('h2.panel-title', { id: 'qr-title' }, ic('qr'), 'Abrir no celular');
  if (isLoopback(s.local_ip)) {
    return h('section.panel.panel-qr', { 'aria-labelledby': 'qr-title' },
      title,
      h('div.notice.notice-warn', { 'data-role': 'no-network' },
        ic('alert'),
        h('div',
          h('p.notice-title', 'Este computador não está em uma rede'),
          h('p', `O único endereço do servidor agora é ${s.local_ip}, que só funciona neste computador: celulares e TVs não conseguem abri-lo. Conecte o computador ao Wi-Fi ou a um cabo de rede e reinicie o Tovira Server; o código QR aparece aqui.`))));
  }
  const copy = h('button.btn.btn-ghost', {
    type: 'button',
    onclick: async () => {
      try {
        await navigator.clipboard.writeText(url);
        toast('Endereço copiado.', 'success');
      } catch {
        toast('Não foi possível copiar; selecione o endereço e copie manualmente.', 'info');
      }
    },
  }, ic('copy'), 'Copiar endereço');
  return h('section.panel.panel-qr', { 'aria-labelledby': 'qr-title' },
    title,
    h('div.qr', { html: qrSvg(url) }),
    h('p.mobile-url', h('a', { href: url, 'data-role': 'mobile-url' }, url)),
    copy);
}

// ---- settings ---------------------------------------------------------------

function settingsPanel(settings) {
  const name = h('input.field', { id: 'settings-name', type: 'text', value: settings.server_name || '', autocomplete: 'off', maxlength: '64', required: true });
  const key = h('input.field', {
    id: 'settings-key', type: 'password', autocomplete: 'new-password', spellcheck: 'false', 'aria-describedby': 'settings-key-hint',
    placeholder: settings.tmdb_key_set ? `Chave salva (${settings.tmdb_key_hint || 'oculta'})` : 'Cole aqui a sua chave',
  });
  const hint = h('p.field-hint', { id: 'settings-key-hint' }, settings.tmdb_key_set
    ? `Uma chave está salva (${settings.tmdb_key_hint || 'oculta'}). Deixe o campo em branco para mantê-la.`
    : 'Sem chave, trailers e informações de filmes da internet ficam indisponíveis. A chave é gratuita no site do TMDB.');
  const status = h('div.form-status', { role: 'status' });
  const save = needsServer(h('button.btn.btn-primary', { type: 'submit' }, ic('check'), 'Salvar'));
  const remove = settings.tmdb_key_set
    ? needsServer(h('button.btn.btn-ghost.btn-danger-text', { type: 'button', 'data-action': 'remove-key', onclick: () => submit({ tmdb_api_key: '' }) }, ic('trash'), 'Remover a chave'))
    : null;

  // A panel that is saving or shows an answer stays as it is when the
  // status or the settings refresh, until the page is opened again: saving
  // disables the button, which takes the focus away from the form.
  const hold = () => { const panel = status.closest('#settings-panel'); if (panel) panel.dataset.held = 'true'; };
  const submit = async (changes) => {
    hold();
    save.disabled = true;
    status.replaceChildren(h('p.loading.loading-inline', 'Salvando…'));
    const keyTouched = 'tmdb_api_key' in changes;
    try {
      const r = await saveSettings(changes);
      key.value = '';
      const fresh = await loadSettings();
      if (keyTouched) keyChanged(fresh);
      // The panel shows the saved state (the key's hint, its removal), with
      // the server's answer below; the focus stays on saving.
      const panel = settingsPanel(fresh || settings);
      panel.dataset.held = 'true';
      $('#settings-panel')?.replaceWith(panel);
      const fresher = panel.querySelector('.form-status');
      fresher.replaceChildren(h('p.notice.notice-ok', { role: 'status' }, r.message || 'Configurações salvas.'));
      panel.querySelector('[type="submit"]').focus();
      if (keyTouched && fresh && fresh.tmdb_key_set) fetchMissing(fresher);
      return;
    } catch (err) {
      status.replaceChildren(h('div.notice.notice-error', { role: 'alert' }, ic('alert'), h('p.server-message', err.message)));
      save.disabled = false;
    }
  };

  const form = h('form.settings-form', {
    onsubmit: (e) => {
      e.preventDefault();
      const changes = {};
      if (name.value.trim() && name.value.trim() !== settings.server_name) changes.server_name = name.value.trim();
      if (key.value.trim()) changes.tmdb_api_key = key.value.trim();
      if (!Object.keys(changes).length) {
        hold();
        status.replaceChildren(h('p.muted', 'Nada mudou.'));
        return;
      }
      submit(changes);
    },
  },
  h('label.field-label', { for: 'settings-name' }, 'Nome do servidor'),
  name,
  h('label.field-label', { for: 'settings-key' }, 'Chave da API do TMDB'),
  key,
  hint,
  h('div.form-actions', save, remove),
  status);
  return h('section.panel', { 'aria-labelledby': 'settings-title', id: 'settings-panel' },
    h('h2.panel-title', { id: 'settings-title' }, ic('settings'), 'Configurações'),
    form);
}

// A new key fills in what the library lacks: the next scan looks every
// title up again with it.
async function fetchMissing(status) {
  status.appendChild(h('p.loading.loading-inline', { 'data-role': 'fetching' }, 'Buscando na internet as informações que faltam…'));
  try {
    const r = await rescan();
    status.querySelector('[data-role="fetching"]')?.replaceWith(h('p.muted', `Biblioteca atualizada: ${plural(r.count, 'item', 'itens')}.`));
    actions.loadLibrary();
  } catch (err) {
    status.querySelector('[data-role="fetching"]')?.replaceWith(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
  }
}

// ---- the view ---------------------------------------------------------------

// A config.json that does not parse: the server runs on the defaults, and
// says so on every page until it starts with a readable file.
export function configErrorPanel(s) {
  if (!s || !s.config_error) return null;
  return h('section.panel.panel-danger.panel-wide', { 'aria-labelledby': 'config-error-title', 'data-role': 'config-error' },
    h('h2.panel-title', { id: 'config-error-title' }, ic('alert'), 'O arquivo de configuração não pôde ser lido'),
    h('p.server-message', s.config_error),
    h('p.muted', 'O servidor está usando as configurações padrão. Antes de qualquer gravação, o arquivo com erro é guardado ao lado, com o nome config.json.bad- seguido da data, e nada do que ele tem se perde. Corrija o arquivo e reinicie o Tovira Server para voltar às suas configurações.'));
}

function showConfigBanner(s) {
  const banner = $('#config-error');
  if (!banner) return;
  banner.hidden = !(s && s.config_error);
  if (!banner.hidden) banner.querySelector('[data-role="config-error-text"]').textContent = s.config_error;
}

// What this browser may do on the page: the pairing panel and shutdown for
// the PC and paired devices, the steps to pair for any other device.
function managementPanels(box, settingsTyping) {
  if (!access.known) return [];
  if (!access.mayManage) {
    // The code field keeps what is typed in it while the status refreshes.
    const keep = box.querySelector('[data-role="not-paired"]');
    return [keep && keep.contains(document.activeElement) ? keep : notPairedPanel()];
  }
  const keepSettings = box.querySelector('#settings-panel');
  return [
    settingsTyping || keepSettings?.dataset.held ? keepSettings : features.settings ? settingsPanel(features.settings) : null,
    access.supported ? pairingPanel() : null,
    shutdownPanel()];
}

function render(s) {
  const box = $('#server');
  showConfigBanner(s);
  if (!s) return;
  // The settings form keeps what is typed in it while the status refreshes.
  const keep = box.querySelector('#settings-panel');
  const typing = keep && keep.contains(document.activeElement);
  const facts = (rows) => h('dl.facts', rows.flatMap(([k, v]) => [h('dt', k), h('dd', v)]));
  // A kept panel is taken out and put back, which takes the focus from the
  // field being typed in: it goes back there, or the next refresh would
  // no longer see the typing and drop what was typed.
  const focused = document.activeElement;
  box.replaceChildren(...[
    configErrorPanel(s),
    qrPanel(s),
    h('section.panel', { 'aria-labelledby': 'server-facts-title' },
      h('h2.panel-title', { id: 'server-facts-title' }, ic('server'), (features.settings && features.settings.server_name) || s.name || 'Tovira Server'),
      facts([
        ['Endereço na rede', s.local_ip],
        ['Porta', String(s.port)],
        ['Versão', s.version],
        ['Dispositivos encontrados', String(s.device_count)],
        ['Itens na biblioteca', `${s.media_count} (${plural(s.movie_count, 'filme', 'filmes')}, ${plural(s.series_count, 'episódio', 'episódios')}, ${plural(s.music_count, 'música', 'músicas')}, ${plural(s.photo_count, 'foto', 'fotos')})`],
        ['Pastas', plural((s.folders || []).length, 'pasta', 'pastas')],
      ])),
    ...managementPanels(box, typing)].filter(Boolean));
  if (focused && focused !== document.activeElement && box.contains(focused)) focused.focus({ preventScroll: true });
}

async function onShutdown() {
  const ok = await confirmDialog({
    title: 'Desligar o Tovira Server?',
    message: 'As transmissões em andamento serão interrompidas e o painel deixará de responder até o servidor ser iniciado novamente no computador.',
    confirmLabel: 'Desligar',
    danger: true,
  });
  if (!ok) return;
  try {
    const r = await shutdown();
    stopWatching();
    const box = $('#offline');
    box.querySelector('p').textContent = `${r.message || 'Servidor finalizando…'} Inicie-o novamente no computador para voltar a usar o painel.`;
    box.hidden = false;
    document.body.classList.add('is-offline');
  } catch (err) {
    if (refused(err)) return;
    toast('O servidor não desligou.', 'error', 7000, { detail: err.message });
  }
}
