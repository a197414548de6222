// Server facts, the QR code of the address phones use, and shutdown.
import { getStatus, shutdown } from './api.js';
import { state, emit, on } from './state.js';
import { h, ic, $, confirmDialog, toast, plural } from './ui.js';
import qrcode from '../vendor/qrcode-generator/qrcode.mjs';

export function initServer() {
  on('status', render);
}

export async function loadServer() {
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
    h('button.btn.btn-danger', { type: 'button', id: 'shutdown', onclick: onShutdown }, ic('power'), 'Desligar servidor'));
}

export function mobileUrl(s) {
  return `http://${s.local_ip}:${s.port}/`;
}

// The QR code as an inline SVG; dark modules on a white quiet zone, so
// phone cameras read it on the dark page.
export function qrSvg(text) {
  const qr = qrcode(0, 'M');
  qr.addData(text);
  qr.make();
  const n = qr.getModuleCount();
  const margin = 4;
  const size = n + margin * 2;
  let d = '';
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (qr.isDark(r, c)) d += `M${c + margin} ${r + margin}h1v1h-1z`;
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges" role="img" aria-label="Código QR para ${text}"><rect width="${size}" height="${size}" fill="#fff"/><path d="${d}" fill="#0b0d12"/></svg>`;
}

function render(s) {
  const box = $('#server');
  if (!s) return;
  const url = mobileUrl(s);
  const qr = h('div.qr', { html: qrSvg(url) });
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
  const facts = (rows) => h('dl.facts', rows.flatMap(([k, v]) => [h('dt', k), h('dd', v)]));
  box.replaceChildren(
    h('section.panel.panel-qr', { 'aria-labelledby': 'qr-title' },
      h('h2.panel-title', { id: 'qr-title' }, ic('qr'), 'Abrir no celular'),
      qr,
      h('p.mobile-url', h('a', { href: url, 'data-role': 'mobile-url' }, url)),
      copy),
    h('section.panel', { 'aria-labelledby': 'server-facts-title' },
      h('h2.panel-title', { id: 'server-facts-title' }, ic('server'), s.name || 'Tovira Server'),
      facts([
        ['Endereço na rede', s.local_ip],
        ['Porta', String(s.port)],
        ['Versão', s.version],
        ['Dispositivos encontrados', String(s.device_count)],
        ['Itens na biblioteca', `${s.media_count} (${plural(s.movie_count, 'filme', 'filmes')}, ${plural(s.series_count, 'episódio', 'episódios')}, ${plural(s.music_count, 'música', 'músicas')}, ${plural(s.photo_count, 'foto', 'fotos')})`],
        ['Pastas', plural((s.folders || []).length, 'pasta', 'pastas')],
      ])),
    shutdownPanel());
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
    const box = $('#offline');
    box.querySelector('p').textContent = `${r.message || 'Servidor finalizando…'} Inicie-o novamente no computador para voltar a usar o painel.`;
    box.hidden = false;
    document.body.classList.add('is-offline');
  } catch (err) {
    toast(err.message, 'error', 7000);
  }
}
