// The remote's subtitle choice, through the dashboard, with a real DLNA
// renderer (gmediarender from ../shared/peers/renderer, or
// $TOVIRA_RENDERER_PEER). The server and Chromium run inside the harness's
// "srv" network namespace; the renderer in its own. Needs root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { ServerProcess, launchBrowser, sampleMedia, artifact, sourceDir, axeFindings, desktop } from './support/harness.mjs';

const run = promisify(execFile);
const harness = process.env.TOVIRA_RENDERER_PEER || path.resolve(sourceDir, '..', 'shared', 'peers', 'renderer');
const stateDir = process.env.RH_STATE_DIR || '/run/renderer-harness';
let TV = 'Sala de Estar';
let ownHarness = false; // brought up here, so taken down here

let server;
let browser;
let page;
let harnessUp = false;
let harnessError = '';

// The first renderer of a harness that is already up, so that a running
// set of renderers is used as it is rather than restarted.
function runningRenderer() {
  let text = '';
  try {
    text = fs.readFileSync(path.join(stateDir, 'renderers.env'), 'utf8');
  } catch {
    return '';
  }
  const value = (key) => {
    const m = text.match(new RegExp(`^${key}=(.*)$`, 'm'));
    return m ? m[1].replace(/^'(.*)'$/, '$1') : '';
  };
  const pid = value('RENDERER_1_PID');
  let stat = '';
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return '';
  }
  // A zombie still answers kill -0; its state letter gives it away.
  return / [RSD] /.test(stat.slice(stat.lastIndexOf(')') + 1, stat.lastIndexOf(')') + 4)) ? value('RENDERER_1_NAME') : '';
}

// Brings up the namespaces and one renderer; installs the renderer's Debian
// packages when they are missing (up.sh exits 2 then).
async function harnessUpOnce() {
  const up = path.join(harness, 'up.sh');
  if (!fs.existsSync(up)) throw new Error(`renderer harness not found at ${harness}`);
  if (process.getuid && process.getuid() !== 0) throw new Error('the renderer harness needs root (network namespaces)');
  const running = runningRenderer();
  if (running) {
    TV = running;
    return;
  }
  ownHarness = true;
  const start = () => run(up, ['--timeout', '30', TV], { timeout: 120000 });
  try {
    await start();
  } catch (err) {
    if (err.code !== 2) throw new Error(`up.sh failed (${err.code}): ${err.stderr || err.message}`);
    console.log('# installing the renderer harness packages (up.sh --install-only)');
    await run(up, ['--install-only'], { timeout: 900000 });
    await start();
  }
}

before(async () => {
  try {
    await harnessUpOnce();
    harnessUp = true;
  } catch (err) {
    harnessError = err.message;
    return;
  }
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
  if (server) fs.writeFileSync(artifact('server-cast.log'), server.logs());
  server?.cleanup();
  if (ownHarness) await run(path.join(harness, 'down.sh'), [], { timeout: 60000 }).catch((err) => console.log(`# down.sh: ${err.stderr || err.message}`));
});

test('the remote offers the subtitles and sends the chosen one to the TV', async () => {
  if (!harnessUp) assert.fail(`the renderer harness could not be brought up: ${harnessError}`);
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
  const log = fs.readFileSync(path.join(stateDir, 'tv1.log'), 'utf8');
  assert.match(log, new RegExp(`/stream/captions/[0-9a-f]{16}/${ptBR}\\.srt`));
  assert.match(log, /sec:CaptionInfoEx/);

  // Drawn into the picture: the renderer fetches the transcoded stream.
  await page.selectOption('#remote-subtitles', `burn:${ptBR}`);
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Legenda gravada no vídeo');
  assert.match(fs.readFileSync(path.join(stateDir, 'tv1.log'), 'utf8'), new RegExp(`/stream/transcode/[0-9a-f]{16}\\?subtitle=${ptBR}`));

  await page.selectOption('#remote-subtitles', '');
  await page.waitForFunction(() => document.querySelector('#remote .remote-note').textContent === 'Sem legendas');
  await page.click('#remote [data-action="stop"]');
  assert.equal(await page.$$eval('#toasts .toast-error', (els) => els.length), 0, 'nothing failed');
});
