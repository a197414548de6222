// What the dashboard says when things go wrong: a file deleted after the
// scan, and a server that stops answering (a banner on every page, actions
// that need it disabled) and comes back.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifact, sampleMedia } from './support/harness.mjs';
import { startSuite, openPage, openDetailsOf, closeWindows, waitOnTop, playing, cardHit } from './support/pages.mjs';

let suite;
let page;
let problems;
let scratch;
let doomed;

before(async () => {
  // A film of its own, to delete once the library holds it.
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-e2e-errors-'));
  doomed = path.join(scratch, 'Apagar.Depois.2020.mp4');
  fs.copyFileSync(path.join(sampleMedia(), 'Filmes', 'The.Matrix.1999.720p.mp4'), doomed);
  suite = await startSuite(['Filmes', scratch]);
  ({ page, problems } = await openPage(suite));
  await page.waitForSelector(cardHit('Apagar Depois'));
});

afterEach(async () => {
  if (page) await closeWindows(page);
});

after(async () => {
  await suite?.stop('errors');
  fs.rmSync(scratch, { recursive: true, force: true });
});

const message = () => page.textContent('#player .player-message');

test('a file deleted since the scan is said to be missing, not blamed on FFmpeg', async () => {
  problems.allow(/status of 500/);
  fs.rmSync(doomed);
  await openDetailsOf(page, 'Apagar Depois');
  await page.click('#details[open] [data-action="play"]');
  await page.waitForSelector('#player .player-message:not([hidden])', { timeout: 30000 });
  const text = await message();
  assert.match(text, /^O arquivo não foi encontrado — ele foi movido ou apagado\?/);
  assert.doesNotMatch(text, /FFmpeg/);
  assert.equal(await page.getAttribute('#player', 'data-mode'), 'direct', 'no detour through the conversion');
  await page.screenshot({ path: artifact('player-missing-file.png') });
});

test('a server that stops answering gets a banner on every page until it answers again', async () => {
  problems.allow(/ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET/);
  await suite.server.stop();
  // Playing now says what happened.
  await page.click(`#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("The Matrix")) .card-play`);
  await page.waitForSelector('#player .player-message:not([hidden])', { timeout: 15000 });
  assert.match(await message(), /^O servidor não está respondendo/);
  assert.doesNotMatch(await message(), /FFmpeg/);
  await page.waitForSelector('#connection-banner:not([hidden])');
  assert.ok(await waitOnTop(page, '#connection-banner'), 'the banner shows above the player');
  await closeWindows(page);

  // Every page shows it, and actions that need the server wait.
  for (const view of ['biblioteca', 'transmitir', 'pastas', 'servidor']) {
    await page.click(`.mainnav a[data-view="${view}"]`);
    await page.waitForSelector(`#view-${view}:not([hidden])`);
    assert.ok(await page.isVisible('#connection-banner'), `banner on ${view}`);
    assert.ok(await waitOnTop(page, '#connection-banner'));
  }
  assert.match(await page.textContent('#connection-banner'), /O servidor não está respondendo\./);
  await page.screenshot({ path: artifact('server-down.png') });
  await page.click('.mainnav a[data-view="pastas"]');
  assert.ok(await page.isDisabled('#folders-add'), 'adding a folder waits for the server');
  assert.ok(await page.isDisabled('#folders-rescan'));
  await page.click('.mainnav a[data-view="biblioteca"]');
  assert.ok(await page.isDisabled('#library .card-play'), 'play waits for the server');

  // Back again: the banner leaves by itself and the actions return.
  await suite.server.start({ samePort: true });
  await page.waitForSelector('#connection-banner', { state: 'hidden', timeout: 15000 });
  assert.ok(await page.isEnabled('#library .card-play'));
  await page.click(`#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("The Matrix")) .card-play`);
  await playing(page);
  await closeWindows(page);
  await page.click('.mainnav a[data-view="pastas"]');
  assert.ok(await page.isEnabled('#folders-add'));
});

test('the error pages reported nothing unexpected', () => {
  assert.deepEqual(problems, []);
});
