// The remote's subtitle choice, through the dashboard, with a real DLNA
// renderer (gmediarender from ../shared/peers/renderer, or
// $TOVIRA_RENDERER_PEER). The server and Chromium run inside the harness's
// "srv" network namespace; the renderer in its own. Needs root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ServerProcess, launchBrowser, sampleMedia, artifact, axeFindings, desktop } from './support/harness.mjs';
import { RendererHarness } from './support/renderer.mjs';

const renderer = new RendererHarness();
let TV = renderer.tv;

let server;
let browser;
let page;

before(async () => {
  if (!(await renderer.up())) return;
  TV = renderer.tv;
  server = new ServerProcess({ folders: [path.join(sampleMedia(), 'Filmes')], netns: 'srv' });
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
  if (server) fs.writeFileSync(artifact('server-cast-subtitles.log'), server.logs());
  server?.cleanup();
  await renderer.down();
});

test('the remote offers the subtitles and sends the chosen one to the TV', async () => {
  if (!renderer.ready) assert.fail(`the renderer harness could not be brought up: ${renderer.error}`);
  await page.click('#devices-scan');
  const card = `#devices .device-card:has(.device-name:text-is("${TV}"))`;
  await page.waitForSelector(card, { timeout: 30000 });
  await page.waitForSelector('#devices-progress', { state: 'hidden' });
  await page.goto(`${server.baseUrl}/#/biblioteca`);
  await page.click('#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("Interstellar")) .card-cast');
  await page.click(`#cast-picker[open] .picker-device:has(.device-name:text-is("${TV}"))`);
  await page.waitForSelector('#remote[open]');

  // None, each subtitle sent to the TV, and each drawn into the picture.
  await page.waitForSelector('#remote-subtitles:not([disabled])');
  const options = await page.$$eval('#remote-subtitles option', (els) => els.map((o) => [o.parentElement.tagName === 'OPTGROUP' ? o.parentElement.label : '', o.textContent, o.value]));
  assert.equal(options[0][1], 'Sem legendas');
  const sent = options.filter(([group]) => group === 'Enviar para a TV');
  const burned = options.filter(([group]) => group === 'Legendas gravadas no vídeo');
  assert.equal(sent.length, 2, JSON.stringify(options));
  assert.equal(burned.length, 2, JSON.stringify(options));
  assert.ok(sent.some(([, label]) => label === 'Português (Brasil)'), JSON.stringify(options));
  assert.deepEqual(await axeFindings(page), [], 'axe-core on the remote with its subtitle choice');
  await page.screenshot({ path: artifact('window-remote-subtitles.png') });

  // Sent beside the video: the renderer keeps the caption in its metadata.
  const ptBR = sent.find(([, label]) => label === 'Português (Brasil)')[2];
  await page.selectOption('#remote-subtitles', ptBR);
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Legenda enviada para a TV');
  const log = renderer.log();
  assert.match(log, new RegExp(`/stream/captions/[0-9a-f]{16}/${ptBR}\\.srt`));
  assert.match(log, /sec:CaptionInfoEx/);

  // Drawn into the picture: the renderer fetches the transcoded stream.
  await page.selectOption('#remote-subtitles', `burn:${ptBR}`);
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Legenda gravada no vídeo');
  assert.match(renderer.log(), new RegExp(`/stream/transcode/[0-9a-f]{16}\\?subtitle=${ptBR}`));

  await page.selectOption('#remote-subtitles', '');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Sem legendas');
  await page.click('#remote [data-action="stop"]');
  assert.equal(await page.$$eval('#toasts .toast-error', (els) => els.length), 0, 'nothing failed');
});
