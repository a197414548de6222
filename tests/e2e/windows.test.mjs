// Windows and what lives beside them: notices above an open window, the
// focus going into a window and back, the photo viewer at both ends, Back
// on a phone and the addresses of items, and the music player with its
// queue.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { artifact } from './support/harness.mjs';
import { startSuite, openPage, openDetailsOf, closeWindows, waitOnTop, playerState, phone, cardHit } from './support/pages.mjs';

let suite;
let page;
let problems;

before(async () => {
  suite = await startSuite(['Filmes', 'Series', 'Musicas', 'Fotos']);
  ({ page, problems } = await openPage(suite));
});

afterEach(async () => {
  if (page) await closeWindows(page);
});

after(async () => {
  await suite?.stop('windows');
});

const counter = () => page.textContent('#photo-viewer .viewer-counter');
const activeInfo = (p = page) => p.evaluate(() => {
  const a = document.activeElement;
  return { tag: a.tagName, label: a.getAttribute('aria-label') || a.textContent.trim().slice(0, 40), dialog: a.closest('dialog')?.id || '' };
});

test('a notice shows above the window that is open', async () => {
  // A TV recording named .mp4 is really MPEG-TS: the browser gives up and
  // the player says, over itself, that the server converts it.
  await openDetailsOf(page, 'Gravacao da TV');
  await page.click('#details[open] [data-action="play"]');
  const notice = page.locator('.toast', { hasText: 'convertendo em tempo real' });
  await notice.waitFor({ timeout: 30000 });
  assert.equal((await playerState(page)).open, true);
  assert.ok(await waitOnTop(page, '.toast:has-text("convertendo em tempo real")'), 'the notice is not hidden by the player');
  await page.waitForFunction(() => document.querySelector('#player').dataset.mode === 'transcode');
  await page.screenshot({ path: artifact('notice-over-player.png') });
});

test('opening details moves the focus into the window; closing gives it back to the card', async () => {
  const card = cardHit('The Matrix', '#library .shelf[data-kind="movie"]');
  await page.focus(card);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#details[open] .details-title');
  await page.waitForSelector('#details[open] .details-status:empty', { state: 'attached' });
  const inside = await activeInfo();
  assert.equal(inside.dialog, 'details', `the focus is in the window: ${JSON.stringify(inside)}`);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#details', { state: 'hidden' });
  assert.ok(await page.$eval(card, (el) => el === document.activeElement), `the focus is back on the card: ${JSON.stringify(await activeInfo())}`);
});

test('the photo viewer keeps the focus and its keys at the last photo, and goes round', async () => {
  await page.click('#kind-filter .chip[data-kind="photo"]');
  const total = await page.$$eval('#library .card-photo', (els) => els.length);
  assert.ok(total >= 4, `${total} photos`);
  await page.focus('#library .card-photo .card-hit');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#photo-viewer[open] .viewer-img.loaded');
  assert.equal(await counter(), `1 de ${total}`);
  // Pressing the focused "next" button walks to the last photo…
  for (let i = 1; i < total; i++) await page.keyboard.press('Enter');
  assert.equal(await counter(), `${total} de ${total}`);
  // The browser moves the focus off a button disabled meanwhile on its next frame.
  await page.waitForTimeout(300);
  assert.equal((await activeInfo()).dialog, 'photo-viewer', `the focus stays in the viewer at the last photo: ${JSON.stringify(await activeInfo())}`);
  // …where the arrow keys still work,
  await page.keyboard.press('ArrowLeft');
  assert.equal(await counter(), `${total - 1} de ${total}`);
  await page.keyboard.press('ArrowRight');
  // and going on comes round to the first.
  await page.keyboard.press('ArrowRight');
  assert.equal(await counter(), `1 de ${total}`);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await counter(), `${total} de ${total}`);

  // Zoom by keys and buttons.
  await page.keyboard.press('+');
  assert.equal(await page.getAttribute('#photo-viewer', 'data-zoom'), '1.5');
  await page.click('#photo-viewer [aria-label="Aumentar o zoom"]');
  assert.equal(await page.getAttribute('#photo-viewer', 'data-zoom'), '2');
  await page.keyboard.press('0');
  assert.equal(await page.getAttribute('#photo-viewer', 'data-zoom'), '1');
  // The slideshow turns the photos by itself.
  await page.click('#photo-viewer [aria-label="Apresentação de slides"]');
  assert.equal(await page.getAttribute('#photo-viewer [aria-label="Parar a apresentação de slides"]', 'aria-pressed'), 'true');
  await page.waitForFunction((n) => document.querySelector('#photo-viewer .viewer-counter').textContent === `1 de ${n}`, total, { timeout: 8000 });
  await page.screenshot({ path: artifact('photo-viewer.png') });
  await page.keyboard.press('Escape');
  await page.click('#kind-filter .chip[data-kind=""]');
});

test('the music player plays a folder as a queue, marks the song, shuffles, repeats and says when the list ends', async () => {
  await openDetailsOf(page, 'Garota de Ipanema');
  await page.click('#details[open] [data-action="play-folder"]');
  const bar = '#music-bar';
  await page.waitForSelector(`${bar}:not([hidden])`);
  await page.waitForFunction(() => !document.querySelector('#music-bar audio').paused);
  assert.match(await page.textContent(`${bar} .music-artist`), /1 de 2 · Pasta Tom Jobim/);
  const marked = () => page.$$eval('#library .card.is-playing .card-title', (els) => [...new Set(els.map((e) => e.textContent))]);
  assert.deepEqual(await marked(), ['Garota de Ipanema']);
  assert.equal(await page.getAttribute(`#library .shelf[data-kind="music"] .card.is-playing .card-hit`, 'aria-current'), 'true');

  await page.click(`${bar} [aria-label="Próxima música"]`);
  await page.waitForFunction(() => document.querySelector('#music-bar .music-title').textContent === 'Wave');
  await page.waitForFunction(() => [...document.querySelectorAll('#library .card.is-playing .card-title')].every((e) => e.textContent === 'Wave'));
  await page.click(`${bar} [aria-label="Próxima música"]`);
  await page.locator('.toast', { hasText: 'Esta é a última música da lista.' }).waitFor();

  // The queue plays on while the person goes to another page.
  await page.click('.mainnav a[data-view="pastas"]');
  await page.waitForTimeout(500);
  assert.equal(await page.$eval(`${bar} audio`, (a) => a.paused), false, 'still playing on another page');
  await page.locator('.toast', { hasText: 'A lista de reprodução terminou.' }).waitFor({ timeout: 15000 });
  assert.equal(await page.$eval(`${bar} audio`, (a) => a.paused), true);
  await page.click('.mainnav a[data-view="biblioteca"]');

  await page.click(`${bar} [aria-label="Ordem aleatória"]`);
  assert.equal(await page.getAttribute(`${bar} [aria-label="Ordem aleatória"]`, 'aria-pressed'), 'true');
  await page.click(`${bar} [aria-label="Repetir: desligado"]`);
  assert.equal(await page.getAttribute(`${bar} [aria-label="Repetir: toda a lista"]`, 'aria-pressed'), 'true');
  const volume = `${bar} input[aria-label="Volume da música"]`;
  await page.$eval(volume, (el) => { el.value = '0.4'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.$eval(`${bar} audio`, (a) => a.volume), 0.4);
  await page.screenshot({ path: artifact('music-bar.png') });
  await page.click(`${bar} [aria-label="Fechar o reprodutor de música"]`);
  await page.waitForSelector(bar, { state: 'hidden' });
  assert.deepEqual(await marked(), []);
});

test('on a phone the music bar has its volume and closes', async () => {
  const { context, page: p, problems: phoneProblems } = await openPage(suite, phone);
  await p.tap(cardHit('Bohemian Rhapsody', '#library .shelf[data-kind="music"]'));
  await p.tap('#details[open] .details-actions button:text-is("Ouvir")');
  const bar = '#music-bar';
  await p.waitForSelector(`${bar}:not([hidden])`);
  await p.waitForFunction(() => !document.querySelector('#music-bar audio').paused);
  const close = `${bar} [aria-label="Fechar o reprodutor de música"]`;
  assert.ok(await p.isVisible(close), 'the close button shows on the phone');
  await p.click(`${bar} [aria-label="Volume e mais controles"]`);
  const volume = `${bar} input[aria-label="Volume da música"]`;
  assert.ok(await p.isVisible(volume), 'a volume control on the phone');
  await p.$eval(volume, (el) => { el.value = '0.5'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await p.$eval(`${bar} audio`, (a) => a.volume), 0.5);
  await p.screenshot({ path: artifact('music-bar-phone.png') });
  // The bar and the tab bar leave most of the screen to the page.
  const covered = await p.evaluate(() => {
    const top = Math.min(...['#music-bar', '.tabbar'].map((s) => document.querySelector(s).getBoundingClientRect().top));
    return (window.innerHeight - top) / window.innerHeight;
  });
  assert.ok(covered < 0.2, `the bottom bars cover ${Math.round(covered * 100)} % of the screen`);
  await p.keyboard.press('Escape');
  await p.click(close);
  await p.waitForSelector(bar, { state: 'hidden' });
  await context.close();
  assert.deepEqual(phoneProblems, []);
});

test('Back on a phone closes the window on top and leaves the page behind as it was; items have addresses', async () => {
  const { context, page: p, problems: phoneProblems } = await openPage(suite, phone);
  const base = suite.server.baseUrl;
  const openWindows = () => p.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id));
  const view = () => p.evaluate(() => document.querySelector('.view:not([hidden])').dataset.view);
  // Some history behind the library first.
  await p.click('.tabbar a[data-view="pastas"]');
  await p.waitForSelector('#view-pastas:not([hidden])');
  await p.click('.tabbar a[data-view="biblioteca"]');
  await p.waitForSelector('#view-biblioteca:not([hidden])');

  await p.click(cardHit('The Matrix', '#library .shelf[data-kind="movie"]'));
  await p.waitForSelector('#details[open] .details-title');
  await p.goBack();
  await p.waitForFunction(() => !document.querySelector('dialog[open]'));
  assert.equal(await view(), 'biblioteca', 'the page behind stayed');
  assert.equal(new URL(p.url()).hash, '#/biblioteca');

  // A series, one of its episodes over it, then Back twice.
  await p.click('#library .card-series .card-hit');
  await p.waitForSelector('#details[open] .episodes');
  await p.click('#details[open] .episode-hit >> nth=1');
  await p.waitForFunction(() => document.querySelector('#details .details-title').textContent === 'O Encontro');
  await p.goBack();
  await p.waitForFunction(() => document.querySelector('#details[open] .details-title')?.textContent === 'Minha Serie');
  await p.goBack();
  await p.waitForFunction(() => !document.querySelector('dialog[open]'));
  assert.equal(await view(), 'biblioteca');

  // The player: Back stops it.
  await p.click(`#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("The Matrix")) .card-play`);
  await p.waitForSelector('#player[open]');
  await p.goBack();
  await p.waitForFunction(() => !document.querySelector('dialog[open]'));
  assert.equal(await p.$eval('#player video', (v) => v.getAttribute('src')), null, 'the stream was dropped');
  assert.equal(await view(), 'biblioteca');

  // An item's address opens its details, also after a reload; Back leaves
  // the library, not the app.
  const id = await p.getAttribute(`#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("Interstellar"))`, 'data-id');
  await p.goto(`${base}/#/item/${id}`);
  await p.waitForSelector('#details[open] .details-title');
  assert.equal(await p.textContent('#details .details-title'), 'Interstellar');
  await p.reload();
  await p.waitForSelector('#details[open] .details-title');
  assert.equal(await p.textContent('#details .details-title'), 'Interstellar');
  assert.match(p.url(), new RegExp(`#/item/${id}$`));
  await p.goBack();
  await p.waitForFunction(() => !document.querySelector('dialog[open]'));
  assert.equal(new URL(p.url()).hash, '#/biblioteca');
  assert.deepEqual(await openWindows(), []);
  await context.close();
  assert.deepEqual(phoneProblems, []);
});

test('the windows reported no errors', () => {
  assert.deepEqual(problems, []);
});
