// Casting through the dashboard to a real DLNA renderer (gmediarender from
// ../shared/peers/renderer, or $TOVIRA_RENDERER_PEER). The server and
// Chromium run inside the harness's "srv" network namespace; the renderer in
// its own. Needs root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ServerProcess, launchBrowser, sampleMedia, artifact, axeFindings, desktop, phone } from './support/harness.mjs';
import { waitOnTop } from './support/pages.mjs';
import { RendererHarness } from './support/renderer.mjs';

const renderer = new RendererHarness();
let TV = renderer.tv;

let server;
let browser;
let page;

before(async () => {
  if (!(await renderer.up())) return;
  TV = renderer.tv;
  server = new ServerProcess({ folders: [path.join(sampleMedia(), 'Filmes'), path.join(sampleMedia(), 'Series')], netns: 'srv' });
  await server.start();
  browser = await launchBrowser({ netns: 'srv' });
  const context = await browser.newContext(desktop);
  page = await context.newPage();
  page.setDefaultTimeout(20000);
  await page.goto(`${server.baseUrl}/#/transmitir`);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  // The server's own account of the run, for when something failed.
  if (server) fs.writeFileSync(artifact('server-cast.log'), server.logs());
  server?.cleanup();
  await renderer.down();
});

const remotePosition = () => page.$eval('#remote', (d) => Number(d.dataset.position || 0));

async function waitPosition(check, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  let last = 0;
  while (Date.now() < deadline) {
    last = await remotePosition();
    if (check(last)) return last;
    await page.waitForTimeout(250);
  }
  throw new Error(`${what}: the remote still shows ${last} s`);
}

test('casting from the dashboard plays on the renderer and the remote follows it', async () => {
  // The harness needs root and its packages; without them this test fails
  // and says why.
  if (!renderer.ready) assert.fail(`the renderer harness could not be brought up: ${renderer.error}`);

  // A fresh search, with its progress shown while it runs.
  await page.click('#devices-scan');
  assert.ok(await page.isVisible('#devices-progress'), 'the search shows its progress');
  const card = `#devices .device-card:has(.device-name:text-is("${TV}"))`;
  await page.waitForSelector(card, { timeout: 30000 });
  await page.waitForSelector('#devices-progress', { state: 'hidden' });
  await page.click(`${card} button[aria-pressed]`);
  assert.equal(await page.getAttribute(`${card} button[aria-pressed]`, 'aria-pressed'), 'true');
  await page.screenshot({ path: artifact('devices.png') });

  // The cast button of a library item, shown now that a TV is known, then
  // the renderer in the picker. A search from the picker tells its result
  // above the window.
  await page.goto(`${server.baseUrl}/#/biblioteca`);
  await page.click('#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("Interstellar")) .card-cast');
  await page.waitForSelector(`#cast-picker[open] .picker-device:has(.device-name:text-is("${TV}"))`);
  // The notice of the search on the devices page has gone first.
  await page.waitForSelector('.toast', { state: 'detached', timeout: 15000 });
  await page.click('#cast-picker[open] .sheet-actions .btn');
  await page.locator('.toast', { hasText: 'dispositivo encontrado' }).waitFor({ timeout: 30000 });
  assert.ok(await waitOnTop(page, '.toast:has-text("dispositivo encontrado")'), 'the search result shows above the cast window');
  await page.screenshot({ path: artifact('window-cast-desktop.png') });
  assert.deepEqual(await axeFindings(page), [], 'axe-core on the cast window');
  await page.click(`#cast-picker[open] .picker-device:has(.device-name:text-is("${TV}"))`);
  await page.waitForSelector('#remote[open]');
  assert.match(await page.textContent('#toasts'), new RegExp(`Transmitindo 'Interstellar' para ${TV}`));
  assert.ok(await page.isVisible('#cast-indicator'));

  // The renderer plays in real time: the polled position advances.
  const first = await waitPosition((p) => p >= 2, 'playback never started');
  const later = await waitPosition((p) => p >= first + 2, 'the position did not advance');
  assert.ok(later > first);
  assert.match(await page.textContent('#remote [data-role="duration"]'), /^0:20$/);
  await page.screenshot({ path: artifact('window-remote-desktop.png') });
  assert.deepEqual(await axeFindings(page), [], 'axe-core on the remote');

  // Pause holds the position; play goes on from there.
  await page.click('#remote [data-action="pause"]');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Pausado');
  await page.waitForTimeout(1500);
  const held = await remotePosition();
  await page.waitForTimeout(2000);
  assert.equal(await remotePosition(), held, 'paused');
  await page.click('#remote [data-action="play"]');
  await waitPosition((p) => p > held, 'play did not resume');

  // Seek by the bar, volume and speed reach the renderer without errors.
  await page.$eval('#remote .seek', (el) => {
    el.value = '12';
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await waitPosition((p) => p >= 12, 'the seek did not land');
  await page.$eval('#remote .volume-range', (el) => {
    el.value = '30';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Volume 30');
  await page.selectOption('#remote select', '1.5');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Velocidade 1,5×');
  await page.click('#remote [data-action="stop"]');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Parado');
  assert.equal(await page.$$eval('#toasts .toast-error', (els) => els.length), 0, 'no control failed');
});

test('the remote follows the TV to the next episode, says what comes next and switches autoplay', async () => {
  if (!renderer.ready) assert.fail(`the renderer harness could not be brought up: ${renderer.error}`);
  // The episodes in the server's order: what plays after what.
  const episodes = await page.evaluate(async () => {
    const r = await fetch('/api/media?type=series');
    return (await r.json()).media.map((m) => ({ id: m.id, title: m.title }));
  });
  assert.ok(episodes.length >= 3, `three episodes in the sample series: ${JSON.stringify(episodes)}`);
  await page.goto(`${server.baseUrl}/#/biblioteca`);
  await page.click('#library .shelf[data-kind="series"] .card-series .card-cast');
  await page.click(`#cast-picker[open] .picker-device:has(.device-name:text-is("${TV}"))`);
  await page.waitForSelector('#remote[open]');
  assert.equal(await page.textContent('#remote .remote-title'), episodes[0].title);
  // What comes next, and the switch, on.
  await page.waitForFunction((t) => document.querySelector('#remote .remote-next')?.textContent === `A seguir: ${t}`, episodes[1].title, { timeout: 15000 });
  assert.equal(await page.getAttribute('#remote .remote-switch', 'role'), 'switch');
  assert.ok(await page.isChecked('#remote .remote-switch'), 'autoplay is on');
  await page.waitForFunction(() => document.querySelector('#remote').dataset.state === 'PLAYING');
  assert.equal(await page.textContent('#remote .remote-state'), 'Tocando na TV');
  await page.screenshot({ path: artifact('window-remote-next.png') });
  assert.deepEqual(await axeFindings(page), [], 'axe-core on the remote with what comes next');

  // The first episode ends; the TV goes on to the second, and the remote with it.
  await page.waitForFunction((id) => document.querySelector('#remote').dataset.mediaId === id, episodes[1].id, { timeout: 30000 });
  await page.waitForFunction((t) => document.querySelector('#remote .remote-title').textContent === t, episodes[1].title);
  await page.waitForFunction((t) => document.querySelector('#remote .remote-next')?.textContent === `A seguir: ${t}`, episodes[2].title, { timeout: 15000 });
  assert.match(await page.textContent('#cast-indicator'), new RegExp(TV.replace(/[()]/g, '\\$&')));

  // Off: nothing comes next any more.
  await page.click('#remote .remote-switch');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Próximo item automático desligado');
  assert.equal(await page.isChecked('#remote .remote-switch'), false);
  await page.waitForTimeout(2500);
  assert.ok(await page.isHidden('#remote .remote-next'), 'no next item once autoplay is off');
  assert.equal(await page.isChecked('#remote .remote-switch'), false, 'the server keeps it off');
  await page.click('#remote [data-action="stop"]');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Parado');
  assert.equal(await page.$$eval('#toasts .toast-error', (els) => els.length), 0, 'no control failed');
  await page.click('#remote .sheet-actions .btn');
});

test('on a phone the cast window and the remote fit, and pass axe-core', async () => {
  if (!renderer.ready) assert.fail(`the renderer harness could not be brought up: ${renderer.error}`);
  const context = await browser.newContext(phone);
  const p = await context.newPage();
  p.setDefaultTimeout(20000);
  await p.goto(`${server.baseUrl}/#/transmitir`);
  await p.click('#devices-scan');
  await p.waitForSelector(`#devices .device-card:has(.device-name:text-is("${TV}"))`, { timeout: 30000 });
  await p.click('.tabbar a[data-view="biblioteca"]');
  await p.click('#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("The Matrix")) .card-cast');
  await p.waitForSelector(`#cast-picker[open] .picker-device:has(.device-name:text-is("${TV}"))`);
  await p.waitForTimeout(400);
  await p.screenshot({ path: artifact('window-cast-phone.png') });
  assert.deepEqual(await axeFindings(p), [], 'axe-core on the cast window');
  await p.click(`#cast-picker[open] .picker-device:has(.device-name:text-is("${TV}"))`);
  await p.waitForSelector('#remote[open]');
  await p.waitForTimeout(400);
  await p.screenshot({ path: artifact('window-remote-phone.png') });
  assert.deepEqual(await axeFindings(p), [], 'axe-core on the remote');
  await p.click('#remote [data-action="stop"]');
  await p.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Parado');
  await context.close();
});
