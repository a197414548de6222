// Who may change the server, seen in the dashboard: the server runs in one
// network namespace and a phone's browser in another, joined by a veth
// link, so the phone reaches the server at a LAN address that is not the
// server's own. The phone sees why the management pages are closed and how
// to pair; the PC (the browser beside the server) shows the QR code and the
// six-digit code; the phone pairs by the code, another by the QR code's
// address, and a revoked one is closed out again. Then a config.json that
// does not parse, said on every page and explained on the Server page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ServerProcess, launchBrowser, sampleMedia, watchPage, artifact, axeFindings, desktop, phone } from './support/harness.mjs';

const tag = `${process.pid}`;
const srv = `tovira-e2e-${tag}-srv`;
const lan = `tovira-e2e-${tag}-lan`;
const serverIP = '10.233.0.1';
const phoneIP = '10.233.0.2';
const NOT_PAIRED = 'Este aparelho não está autorizado. Abra Servidor no computador e leia o código QR para parear.';

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] });

// IPv4 only: the IPv6 addresses a link takes when it comes up settle a
// second or so later, and Chromium takes that change of address for a new
// network and fails the page's requests under way (ERR_NETWORK_CHANGED).
function makeLan() {
  for (const ns of [srv, lan]) {
    ip('netns', 'add', ns);
    ip('netns', 'exec', ns, 'sysctl', '-q', '-w', 'net.ipv6.conf.all.disable_ipv6=1', 'net.ipv6.conf.default.disable_ipv6=1');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
  }
  ip('-n', srv, 'link', 'add', 'veth0', 'type', 'veth', 'peer', 'name', 'veth0', 'netns', lan);
  ip('-n', srv, 'addr', 'add', `${serverIP}/24`, 'dev', 'veth0');
  ip('-n', lan, 'addr', 'add', `${phoneIP}/24`, 'dev', 'veth0');
  for (const ns of [srv, lan]) ip('-n', ns, 'link', 'set', 'veth0', 'up');
}

function dropLan() {
  for (const ns of [srv, lan]) {
    try {
      ip('netns', 'del', ns);
    } catch {
      // already gone
    }
  }
}

let server;
let pcBrowser;
let phoneBrowser;
const opened = [];

before(async () => {
  dropLan();
  makeLan();
  server = new ServerProcess({ folders: [path.join(sampleMedia(), 'Filmes')], netns: srv });
  await server.start();
  pcBrowser = await launchBrowser({ netns: srv });
  phoneBrowser = await launchBrowser({ netns: lan });
});

after(async () => {
  for (const c of opened) await c.close().catch(() => {});
  await pcBrowser?.close();
  await phoneBrowser?.close();
  if (server) {
    await server.stop();
    fs.writeFileSync(artifact('server-pairing.log'), server.logs());
    server.cleanup();
  }
  dropLan();
});

const pcUrl = () => `http://127.0.0.1:${server.port}`;
const lanUrl = () => `http://${serverIP}:${server.port}`;

// A page in `browser` at `base` + `hash`, with what it reports as broken.
// Refusals of the management routes are expected on a device that is not paired.
async function open(browser, base, hash, screen = desktop) {
  const context = await browser.newContext(screen);
  opened.push(context);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const problems = watchPage(page, base);
  problems.allow(/status of 403/);
  await page.goto(`${base}/${hash}`);
  try {
    await page.waitForSelector('#library .card, #library .empty', { state: 'attached' });
  } catch (err) {
    // Seen once under heavy load: the page's requests and the library as it
    // stood say where the time went.
    const library = await page.evaluate(() => document.querySelector('#library')?.outerHTML.slice(0, 2000)).catch((e) => `${e}`);
    fs.writeFileSync(artifact(`pairing-slow-load-${Date.now()}.txt`), `${base}/${hash}\n${problems.journal()}\n\n${library}\n`);
    throw err;
  }
  return { context, page, problems };
}

const lockedFolders = '#folders-locked:not([hidden]) [data-role="not-paired"]';
const lockedServer = '#server [data-role="not-paired"]';

test('a device that is not paired sees the refusal and the steps to pair instead of the management pages', async () => {
  for (const [name, screen] of [['desktop', desktop], ['phone', phone]]) {
    const { page, problems } = await open(phoneBrowser, lanUrl(), '#/pastas', screen);
    await page.waitForSelector(lockedFolders);
    assert.equal((await page.textContent(`${lockedFolders} .not-paired-message`)).trim(), NOT_PAIRED);
    assert.equal(await page.$$eval(`${lockedFolders} .pair-steps li`, (els) => els.length), 3);
    assert.equal(await page.isVisible('#folders-add'), false, 'no adding of folders');
    assert.equal(await page.isVisible('#folders-rescan'), false, 'no rescan');
    assert.equal(await page.$$eval('#folders .folder-row', (els) => els.length), 0, 'the folder list is not shown');
    await page.screenshot({ path: artifact(`pairing-locked-folders-${name}.png`) });
    assert.deepEqual(await axeFindings(page), []);

    await page.goto(`${lanUrl()}/#/servidor`);
    await page.waitForSelector(lockedServer);
    assert.equal(await page.$('#shutdown'), null, 'no shutdown button');
    assert.equal(await page.$('#pair-new'), null, 'only the PC makes pairing codes');
    assert.ok(await page.isVisible('#server .facts'), 'the server facts are still shown');
    await page.screenshot({ path: artifact(`pairing-locked-server-${name}.png`) });
    assert.deepEqual(await axeFindings(page), []);

    // The library still plays for it.
    await page.goto(`${lanUrl()}/#/biblioteca`);
    await page.waitForSelector('#library .card');
    assert.deepEqual(problems, []);
  }
});

test('the PC shows the QR code and the code; a phone pairs by the code, another by the QR code, and a revoked one is shut out', async () => {
  const pc = await open(pcBrowser, pcUrl(), '#/servidor');
  await pc.page.waitForSelector('#pairing-panel');
  assert.equal(await pc.page.$(lockedServer), null, 'the PC itself manages');
  await pc.page.click('#pair-new');
  await pc.page.waitForSelector('[data-role="pair-code"]');
  const code = (await pc.page.textContent('[data-role="pair-code"]')).replace(/\s/g, '');
  assert.match(code, /^\d{6}$/);
  const qrUrl = await pc.page.getAttribute('[data-role="pair-qr"]', 'data-url');
  assert.match(qrUrl, new RegExp(`^http://${serverIP.replace(/\./g, '\\.')}:${server.port}/pair\\?token=[0-9a-f]{64}$`));
  assert.ok(await pc.page.$('[data-role="pair-qr"] svg path'), 'the QR code is drawn');
  await pc.page.screenshot({ path: artifact('pairing-offer-pc.png') });
  assert.deepEqual(await axeFindings(pc.page), []);

  // A wrong code first: refused with the server's words, still locked.
  const ph = await open(phoneBrowser, lanUrl(), '#/servidor', phone);
  await ph.page.waitForSelector(lockedServer);
  const wrong = code === '000000' ? '000001' : '000000';
  await ph.page.fill(`${lockedServer} input[name="code"]`, wrong);
  await ph.page.click(`${lockedServer} button[type="submit"]`);
  await ph.page.waitForSelector(`${lockedServer} .form-status .notice-error`);
  assert.match(await ph.page.textContent(`${lockedServer} .form-status`), /Código incorreto ou expirado/);

  // The right one, typed with a space as the PC shows it.
  await ph.page.fill(`${lockedServer} input[name="code"]`, `${code.slice(0, 3)} ${code.slice(3)}`);
  await ph.page.click(`${lockedServer} button[type="submit"]`);
  await ph.page.waitForSelector('#shutdown');
  assert.equal(await ph.page.$(lockedServer), null);
  await ph.page.goto(`${lanUrl()}/#/pastas`);
  await ph.page.waitForSelector('#folders .folder-row');
  assert.ok(await ph.page.isVisible('#folders-add'));

  // The PC sees the device arrive and the used offer go.
  await pc.page.waitForSelector('[data-role="paired-devices"] .paired-device', { timeout: 15000 });
  assert.equal(await pc.page.$('[data-role="pair-offer"]'), null);
  assert.match(await pc.page.textContent('[data-role="paired-devices"]'), /Chrome/);

  // Another device opens the QR code's address.
  await pc.page.click('#pair-new');
  await pc.page.waitForSelector('[data-role="pair-code"]');
  const secondUrl = await pc.page.getAttribute('[data-role="pair-qr"]', 'data-url');
  const other = await open(phoneBrowser, lanUrl(), '#/pastas');
  await other.page.waitForSelector(lockedFolders);
  await other.page.goto(secondUrl);
  await other.page.waitForSelector('#library .card');
  assert.equal(new URL(other.page.url()).pathname, '/', 'the pairing address leads to the dashboard');
  await other.page.goto(`${lanUrl()}/#/pastas`);
  await other.page.waitForSelector('#folders .folder-row');
  await pc.page.waitForFunction(() => document.querySelectorAll('[data-role="paired-devices"] .paired-device').length === 2, null, { timeout: 15000 });

  // The PC revokes the first phone: its next visit is shut out again.
  await pc.page.click('[data-role="paired-devices"] .paired-device:first-child button');
  await pc.page.click('#confirm[open] .btn-danger');
  await pc.page.waitForFunction(() => document.querySelectorAll('[data-role="paired-devices"] .paired-device').length === 1);
  await ph.page.reload();
  await ph.page.waitForSelector(lockedFolders);
  await other.page.reload();
  await other.page.waitForSelector('#folders .folder-row');

  // The QR code's address, used once, pairs nobody else.
  const third = await phoneBrowser.newContext(desktop);
  opened.push(third);
  const reuse = await third.newPage();
  const reply = await reuse.goto(secondUrl);
  assert.equal(reply.status(), 403);
  assert.match(await reuse.textContent('body'), /Código QR inválido ou expirado/);

  for (const p of [pc, ph, other]) assert.deepEqual(p.problems, []);
});

// A config.json that does not parse makes the server start on its defaults
// (port 8080); it must not be lost, and the person must be told.
class BrokenConfigServer extends ServerProcess {
  writeConfig() {
    this.port = 8080;
    fs.writeFileSync(path.join(this.workDir, 'config.json'), '{ "server_port": 8080, "media_folders": [ "/filmes", }\n');
  }
}

test('a config.json that does not parse is said on every page and explained on the Server page', async () => {
  await server.stop();
  const broken = new BrokenConfigServer({ folders: [], netns: srv });
  try {
    await broken.start();
    const { page, problems } = await open(pcBrowser, `http://127.0.0.1:${broken.port}`, '#/biblioteca');
    await page.waitForSelector('#config-error:not([hidden])');
    assert.match(await page.textContent('#config-error [data-role="config-error-text"]'), /config\.json: invalid JSON/);
    await page.click('#config-error a[href="#/servidor"]');
    await page.waitForSelector('#server [data-role="config-error"]');
    assert.match(await page.textContent('#server [data-role="config-error"]'), /config\.json\.bad-/);
    await page.screenshot({ path: artifact('config-error-server.png') });
    const status = await page.evaluate(async () => (await fetch('/api/status')).json());
    assert.match(status.config_error, /config\.json/);
    assert.deepEqual(problems, []);
  } finally {
    await broken.stop();
    fs.writeFileSync(artifact('server-config-error.log'), broken.logs());
    broken.cleanup();
  }
});
