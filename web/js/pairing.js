// Who may change the server: the computer it runs on and the devices paired
// with it. The PC makes a one-time pairing offer (a QR code that opens
// /pair?token=… and a six-digit code to type); other devices see why the
// management pages are closed to them and how to pair.
import { getPairing, newPairing, revokePairing, pairWithCode } from './api.js';
import { emit } from './state.js';
import { h, ic, confirmDialog, toast, needsServer } from './ui.js';
import { qrSvg } from './qr.js';

// The server's own words for a device that is not paired, used when a
// refusal carries no text.
export const NOT_PAIRED = 'Este aparelho não está autorizado. Abra Servidor no computador e leia o código QR para parear.';

export const access = {
  known: false, // false until the server answered once
  mayManage: true, // the PC itself or a paired device (or a server without pairing)
  fromPC: false,
  thisDevice: '', // the ID of this paired device, '' on the PC
  devices: [], // [{ id, name, paired_at }]
  supported: true, // false on a server without the pairing routes
  message: '', // the server's refusal
};

// Asks the server who this browser is; emits 'access' when it answered.
export async function loadAccess() {
  try {
    const r = await getPairing();
    Object.assign(access, {
      known: true, mayManage: true, supported: true, message: '',
      fromPC: !!r.from_pc, thisDevice: r.this_device || '', devices: r.devices || [],
    });
  } catch (err) {
    if (err.status === 403) {
      Object.assign(access, { known: true, mayManage: false, fromPC: false, thisDevice: '', devices: [], message: err.message || NOT_PAIRED });
    } else if (err.status === 404 || err.status === 405) {
      // A server from before pairing: every device manages it.
      Object.assign(access, { known: true, mayManage: true, supported: false, devices: [] });
    } else {
      return access; // no answer: nothing known changes
    }
  }
  emit('access', access);
  return access;
}

// A management request was refused: this browser is not (or no longer) paired.
export function refused(err) {
  if (!err || err.status !== 403) return false;
  Object.assign(access, { known: true, mayManage: false, fromPC: false, thisDevice: '', devices: [], message: err.message || NOT_PAIRED });
  emit('access', access);
  return true;
}

// Groups the code's digits in threes for reading aloud: "123 456".
export const spacedCode = (code) => String(code || '').replace(/^(\d{3})(\d{3})$/, '$1 $2');

// What a person types as the code, digits only ("123 456" -> "123456").
export const typedCode = (text) => String(text || '').replace(/[\s.-]/g, '');

// "12:05" for the minutes and seconds an offer has left.
export function timeLeft(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// ---- an unpaired device -------------------------------------------------------

// The server's refusal with the steps to pair, and a field for the code.
let panels = 0;
export function notPairedPanel(message = access.message || NOT_PAIRED) {
  // The Folders and Server pages each hold one: ids of their own.
  const n = ++panels;
  const input = h('input.field.pair-code-input', {
    id: `pair-code-${n}`, name: 'code', type: 'text', inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: '7',
    pattern: '[0-9 ]*', required: true, 'aria-describedby': `pair-code-hint-${n}`, spellcheck: 'false',
  });
  const status = h('div.form-status', { role: 'status' });
  const submit = needsServer(h('button.btn.btn-primary', { type: 'submit' }, ic('check'), 'Parear'));
  const form = h('form.pair-form', {
    onsubmit: async (e) => {
      e.preventDefault();
      const code = typedCode(input.value);
      if (!/^\d{6}$/.test(code)) {
        status.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, 'Digite os 6 dígitos do código mostrado em Servidor no computador.'));
        input.focus();
        return;
      }
      submit.disabled = true;
      status.replaceChildren(h('p.loading.loading-inline', 'Pareando…'));
      try {
        await pairWithCode(code);
        toast('Aparelho pareado. Agora ele pode gerenciar o servidor.', 'success');
        await loadAccess();
      } catch (err) {
        status.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
        submit.disabled = false;
        input.select();
      }
    },
  },
  h('label.field-label', { for: `pair-code-${n}` }, 'Código de pareamento'),
  h('div.pair-code-row', input, submit),
  h('p.field-hint', { id: `pair-code-hint-${n}` }, 'O código tem 6 dígitos e vale por 10 minutos.'),
  status);
  return h('section.panel.panel-locked', { 'aria-labelledby': `not-paired-title-${n}`, 'data-role': 'not-paired' },
    h('h2.panel-title', { id: `not-paired-title-${n}` }, ic('alert'), 'Aparelho não pareado'),
    h('p.server-message.not-paired-message', message),
    h('ol.pair-steps',
      h('li', 'No computador onde o Tovira Server está rodando, abra o painel e vá em ', h('strong', 'Servidor'), '.'),
      h('li', 'Clique em ', h('strong', 'Parear um aparelho'), ': aparecem um código QR e um código de 6 dígitos.'),
      h('li', 'Leia o código QR com a câmera deste aparelho, ou digite o código de 6 dígitos abaixo.')),
    h('p.muted', 'Sem parear, este aparelho continua vendo a biblioteca, assistindo e transmitindo para a TV; só não muda as pastas nem desliga o servidor.'),
    form);
}

// ---- the PC and paired devices ------------------------------------------------

let offerTimer = 0;
// The offer on screen, kept while it is valid so that a refresh of the page
// shows it again: { url, code, until }.
let shown = null;

function stopOfferTimer() {
  clearInterval(offerTimer);
  offerTimer = 0;
}

// The offer on screen: its QR code, its code as text and the time it has
// left. While it shows, the list of devices is read every few seconds: a
// device that pairs with it appears and the offer, used up, goes.
function offerView(box) {
  stopOfferTimer();
  const offer = shown;
  const left = h('span', { 'data-role': 'pair-left' }, timeLeft((offer.until - Date.now()) / 1000));
  const view = h('div.pair-offer', { 'data-role': 'pair-offer' },
    h('div.qr', { 'data-role': 'pair-qr', 'data-url': offer.url, html: qrSvg(offer.url, 'Código QR de pareamento') }),
    h('p.muted', 'Leia com a câmera do celular, na mesma rede Wi-Fi. Num notebook, abra o painel, vá em Servidor e digite:'),
    h('p.pair-code', { 'data-role': 'pair-code' }, spacedCode(offer.code)),
    h('p.muted', 'Vale por ', left, ', para um aparelho.'));
  let ticks = 0;
  offerTimer = setInterval(async () => {
    const s = (offer.until - Date.now()) / 1000;
    if (!view.isConnected || shown !== offer) {
      if (!view.isConnected) stopOfferTimer();
      return;
    }
    if (s <= 0) {
      stopOfferTimer();
      shown = null;
      box.replaceChildren(h('p.notice.notice-warn', { role: 'status' }, ic('clock'), h('div', h('p', 'O código expirou. Gere outro para parear um aparelho.'))));
      return;
    }
    left.textContent = timeLeft(s);
    if (++ticks % 3) return;
    const before = access.devices.length;
    try {
      const r = await getPairing();
      if ((r.devices || []).length > before && shown === offer) {
        shown = null;
        stopOfferTimer();
        const added = r.devices[r.devices.length - 1];
        toast(`Aparelho pareado: ${added.name}.`, 'success');
        await loadAccess();
      }
    } catch {
      // The next tick asks again.
    }
  }, 1000);
  return view;
}

function deviceRow(d) {
  const when = new Date(d.paired_at);
  const date = Number.isNaN(when.getTime()) ? d.paired_at : when.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
  const self = d.id === access.thisDevice;
  return h('li.paired-device', { dataset: { id: d.id } },
    h('div',
      h('p.paired-name', d.name, self ? h('span.badge', ' (este aparelho)') : null),
      h('p.muted', `Pareado em ${date}`)),
    needsServer(h('button.btn.btn-ghost.btn-danger-text', {
      type: 'button', 'aria-label': `Remover o aparelho ${d.name}`, onclick: () => onRevoke(d, self),
    }, ic('trash'), h('span.btn-label', 'Remover'))));
}

async function onRevoke(d, self) {
  const ok = await confirmDialog({
    title: 'Remover este pareamento?',
    message: self
      ? 'Este aparelho deixará de poder mudar as pastas e desligar o servidor até ser pareado de novo.'
      : `“${d.name}” deixará de poder mudar as pastas e desligar o servidor até ser pareado de novo.`,
    confirmLabel: 'Remover',
    danger: true,
  });
  if (!ok) return;
  try {
    await revokePairing(d.id);
    toast('Pareamento removido.', 'success');
  } catch (err) {
    if (!refused(err)) toast('Não foi possível remover o pareamento.', 'error', 7000, { detail: err.message });
  }
  await loadAccess();
}

// The paired devices, and on the PC the button that makes a pairing offer.
export function pairingPanel() {
  const offerBox = h('div.pair-offer-box', { 'aria-live': 'polite' });
  const make = access.fromPC
    ? needsServer(h('button.btn.btn-primary', {
      type: 'button', id: 'pair-new',
      onclick: async () => {
        make.disabled = true;
        try {
          const offer = await newPairing();
          shown = { url: offer.url, code: offer.code, until: Date.now() + offer.expires_in * 1000 };
          offerBox.replaceChildren(offerView(offerBox));
          make.lastChild.textContent = 'Gerar outro código';
        } catch (err) {
          offerBox.replaceChildren(h('p.notice.notice-error.server-message', { role: 'alert' }, err.message));
        }
        make.disabled = false;
      },
    }, ic('qr'), h('span', 'Parear um aparelho')))
    : null;
  if (shown && shown.until > Date.now()) {
    offerBox.replaceChildren(offerView(offerBox));
    if (make) make.lastChild.textContent = 'Gerar outro código';
  } else {
    shown = null;
  }
  const list = access.devices.length
    ? h('ul.paired-list', { 'data-role': 'paired-devices' }, access.devices.map(deviceRow))
    : h('p.muted', { 'data-role': 'paired-devices' }, 'Nenhum aparelho pareado.');
  return h('section.panel', { 'aria-labelledby': 'pairing-title', id: 'pairing-panel' },
    h('h2.panel-title', { id: 'pairing-title' }, ic('link'), 'Aparelhos pareados'),
    h('p.muted', 'Qualquer aparelho da rede vê a biblioteca, assiste e transmite. Mudar as pastas e desligar o servidor só pelo computador e pelos aparelhos pareados com ele.'),
    make ? h('div.form-actions', make) : null,
    offerBox,
    list);
}
