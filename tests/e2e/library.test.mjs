// The library and the details as a new user reads them: counts, search from
// any page, sorting and filters, the recently added row, what the details
// say (and leave out), the trailer, casting controls, the keyboard in the
// grids, one-tap play on a phone, and the Server page without a network.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { artifact, fetchJson } from './support/harness.mjs';
import { startSuite, openPage, openDetailsOf, closeWindows, phone, cardHit } from './support/pages.mjs';

let suite;
let page;
let problems;
let items = [];

before(async () => {
  suite = await startSuite(['Filmes', 'Series', 'Musicas', 'Fotos']);
  ({ page, problems } = await openPage(suite));
  items = (await fetchJson(suite.server.baseUrl, '/api/media')).json.media;
});

afterEach(async () => {
  if (page) await closeWindows(page);
});

after(async () => {
  await suite?.stop('library');
});

const chip = (kind) => page.textContent(`#kind-filter .chip[data-kind="${kind}"] .chip-count`);
const titlesIn = (kind) => page.$$eval(`#library .shelf[data-kind="${kind}"] .card-title`, (els) => els.map((e) => e.textContent));
const facts = () => page.$$eval('#details[open] .facts dt', (dts) => Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));

test('the chips count series as series, and follow a search typed on any page', async () => {
  assert.equal(await chip('series'), '1', 'three episodes make one series');
  assert.equal(await chip('movie'), '6');
  assert.equal(await chip(''), String(6 + 1 + 5 + 6));
  assert.equal(await page.textContent('#library-summary'), '6 filmes · 1 série (3 episódios) · 5 músicas · 6 fotos');

  // Typing on the Folders page shows the results in the library at once.
  await page.click('.mainnav a[data-view="pastas"]');
  await page.waitForSelector('#view-pastas:not([hidden])');
  await page.type('#search', 'jobim');
  await page.waitForSelector('#view-biblioteca:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#library-summary').textContent.startsWith('3 resultados'));
  assert.deepEqual((await titlesIn('music')).sort(), ['Aguas de Marco', 'Garota de Ipanema', 'Wave']);
  assert.equal(await chip('music'), '3');
  assert.equal(await chip('movie'), '0');
  assert.equal(await chip(''), '3');
  assert.equal(await page.textContent('#library-summary'), '3 resultados para “jobim”: 3 músicas');
  // Screen readers hear it from a status region.
  assert.equal(await page.getAttribute('#search-status', 'role'), 'status');
  assert.equal(await page.textContent('#search-status'), '3 resultados para “jobim”: 3 músicas');
  await page.fill('#search', 'piloto');
  await page.waitForFunction(() => document.querySelector('#search-status').textContent.startsWith('1 resultado para'));
  assert.equal(await chip('series'), '1');
  await page.fill('#search', '');
  await page.waitForFunction(() => document.querySelectorAll('#library .card').length > 10);
});

test('sorting, genre and year filters, and the recently added row', async () => {
  const byYear = items.filter((i) => i.type === 'movie').sort((a, b) => b.year - a.year).map((i) => i.title);
  await page.selectOption('#sort-by', 'year');
  assert.deepEqual(await titlesIn('movie'), byYear);
  await page.selectOption('#sort-by', 'rating');
  assert.deepEqual((await titlesIn('movie')).slice(0, 2), ['The Matrix', 'Interstellar']);
  await page.selectOption('#sort-by', 'added');
  const newest = items.filter((i) => i.type === 'movie').sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at)).map((i) => i.title);
  assert.deepEqual(await titlesIn('movie'), newest);
  await page.selectOption('#sort-by', 'title');
  assert.deepEqual(await titlesIn('movie'), [...byYear].sort((a, b) => a.localeCompare(b)));

  // The home page opens with the newest additions, photos aside.
  const recent = items.filter((i) => i.type !== 'photo').sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at)).slice(0, 12).map((i) => i.title);
  assert.deepEqual(await titlesIn('recent'), recent);
  assert.equal(await page.textContent('#section-recent'), 'Adicionados recentemente');

  // Genres are the real ones only; a filter leaves songs and photos out.
  const genres = await page.$$eval('#filter-genre option', (els) => els.map((e) => e.value).filter(Boolean));
  assert.ok(genres.includes('Ação') && genres.includes('Ficção Científica'), genres.join(', '));
  assert.ok(!genres.includes('Mídia Local'), 'no stand-in genre');
  await page.selectOption('#filter-genre', 'Ação');
  assert.deepEqual(await titlesIn('movie'), ['The Matrix']);
  assert.deepEqual(await titlesIn('music'), []);
  assert.equal(await page.textContent('#library-summary'), '1 título com esses filtros: 1 filme');
  await page.selectOption('#filter-genre', '');
  await page.selectOption('#filter-year', '2014');
  assert.deepEqual(await titlesIn('movie'), ['Interstellar']);
  assert.equal(await chip('series'), '0');
  await page.click('#filters-clear');
  assert.equal(await page.inputValue('#filter-year'), '');
  assert.equal(await chip('series'), '1');
  await page.screenshot({ path: artifact('library-sorted.png') });
});

test('the details show what is known about the file, in one style, and leave the stand-ins out', async () => {
  await openDetailsOf(page, 'Viagem de Ferias');
  let f = await facts();
  assert.equal(f['Direção'], undefined, 'no made-up director');
  assert.equal(f['Elenco'], undefined, 'no made-up cast');
  assert.equal(await page.$('#details[open] .overview'), null, 'no stock synopsis');
  assert.equal(await page.$('#details[open] .tags'), null, 'no stand-in genres');
  assert.equal(f['Qualidade'], '720p');
  assert.match(f['Tamanho'], /^\d+(,\d)? [KM]B$/, 'a decimal comma');
  await closeWindows(page);

  await openDetailsOf(page, 'Bohemian Rhapsody');
  f = await facts();
  assert.equal(f['Artista'], 'Queen');
  assert.equal(f['Álbum'], undefined, 'no made-up album');
  assert.equal(f['Codec de vídeo'], undefined, 'the cover picture is no video');
  assert.equal(f['Qualidade'], undefined, 'no "Lossless / High Quality"');
  const text = await page.textContent('#details[open]');
  assert.doesNotMatch(text, /Lossless|High Quality|Biblioteca Pessoal|Música em alta fidelidade/);
  assert.deepEqual(await page.$$eval('#details[open] [data-list="audio"] li', (els) => els.map((e) => e.textContent)), ['Original — mono (MP3)1 canal']);
  await closeWindows(page);

  await openDetailsOf(page, 'Interstellar');
  f = await facts();
  assert.ok(f['Direção'] && f['Elenco'], 'a film the server knows keeps its director and cast');
  assert.equal(f['Qualidade'], '1080p');
  assert.match(await page.textContent('#details[open] .details-meta .rating'), /^8,6$/);
  assert.deepEqual(await page.$$eval('#details[open] [data-list="subtitles"] li', (els) => els.map((e) => e.textContent)),
    ['Inglês — arquivo SRT', 'Português (Brasil) — arquivo SRT']);
  await closeWindows(page);

  await openDetailsOf(page, 'Concerto Bilingue');
  assert.deepEqual(await page.$$eval('#details[open] [data-list="audio"] li > span:first-child', (els) => els.map((e) => e.textContent)),
    ['Português — estéreo (AAC)', 'Inglês — 5.1 (AC-3)']);
  assert.deepEqual(await page.$$eval('#details[open] [data-list="subtitles"] li', (els) => els.map((e) => e.textContent)), ['Português — embutida']);
  assert.match(await page.textContent('#details[open] [data-list="audio"]'), /6 canais/);
  await page.screenshot({ path: artifact('details-tracks.png') });
});

test('the trailer is offered only while a TMDB key may be set', async () => {
  const settings = await fetchJson(suite.server.baseUrl, '/api/settings');
  await openDetailsOf(page, 'Interstellar');
  const trailer = '#details[open] [data-action="trailer"]';
  if (settings.status === 200) {
    // The settings say whether a key is set.
    assert.equal(await page.isVisible(trailer), settings.json.tmdb_key_set);
    return;
  }
  // Without them, the first answer without a key says so, and the offer goes.
  await page.click(trailer);
  const notice = await page.textContent('#details[open] .trailer-slot .notice-error');
  assert.match(notice, /^Os trailers precisam de uma chave do TMDB, e este servidor não tem uma\.TMDB API Key não configurada\./);
  assert.ok(await page.isHidden(trailer));
  await closeWindows(page);
  await openDetailsOf(page, 'The Matrix');
  assert.ok(await page.isHidden(trailer), 'no trailer offered for the next film either');
});

test('casting controls show only once a TV is known, and episode pictures carry no icon over them', async () => {
  assert.deepEqual((await fetchJson(suite.server.baseUrl, '/api/devices')).json.devices, []);
  const castShown = () => page.$$eval('.cast-only, .card-cast, [aria-label*="para a TV"]', (els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.getAttribute('aria-label')));
  assert.deepEqual(await castShown(), [], 'no cast button in the library');
  await openDetailsOf(page, 'Interstellar');
  assert.deepEqual(await castShown(), [], 'none in the details');
  await closeWindows(page);
  await page.click('#library .card-series .card-hit');
  await page.waitForSelector('#details[open] .episode');
  assert.deepEqual(await castShown(), [], 'none on the episodes');
  await page.waitForFunction(() => [...document.querySelectorAll('#details .episode-art')].every((a) => a.classList.contains('loaded')), null, { timeout: 30000 });
  const icons = await page.$$eval('#details .episode-art .art-fallback', (els) => els.filter((e) => getComputedStyle(e).visibility !== 'hidden').length);
  assert.equal(icons, 0, 'the loaded thumbnails show alone');
  await page.screenshot({ path: artifact('details-series.png') });
});

test('each card is one Tab stop; arrow keys move through the grid and reach a card\'s actions', async () => {
  const movies = '#library .shelf[data-kind="movie"]';
  const first = `${movies} .card-hit >> nth=0`;
  await page.locator(first).focus();
  const active = () => page.evaluate(() => {
    const a = document.activeElement;
    return { cls: a.className, card: a.closest('.card')?.querySelector('.card-title')?.textContent };
  });
  const firstTitle = (await active()).card;
  const order = await page.$$eval(`${movies} .card-title`, (els) => els.map((e) => e.textContent));
  await page.keyboard.press('Tab');
  assert.deepEqual(await active(), { cls: 'card-hit', card: order[1] }, 'Tab goes to the next card');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await active()).card, firstTitle);
  await page.keyboard.press('ArrowRight');
  assert.match((await active()).cls, /card-play/, 'the right arrow reaches the card\'s play button');
  assert.equal((await active()).card, firstTitle);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await active(), { cls: 'card-hit', card: order[1] });
  // Down goes to the card below, in the next row or the next shelf.
  const top = await page.evaluate(() => document.activeElement.getBoundingClientRect().top);
  await page.keyboard.press('ArrowDown');
  assert.ok(await page.evaluate((t) => document.activeElement.getBoundingClientRect().top > t && document.activeElement.classList.contains('card-hit'), top));
  await page.keyboard.press('ArrowUp');
  assert.ok(await page.evaluate((t) => Math.abs(document.activeElement.getBoundingClientRect().top - t) < 2 && document.activeElement.classList.contains('card-hit'), top), 'up comes back to the row above');
});

test('each page has one h1, before any h2', async () => {
  for (const view of ['biblioteca', 'transmitir', 'pastas', 'servidor']) {
    await page.click(`.mainnav a[data-view="${view}"]`);
    await page.waitForSelector(`#view-${view}:not([hidden])`);
    const headings = await page.$$eval('body > header, main h1, main h2', (els) => els.filter((e) => e.getClientRects().length && /^H[12]$/.test(e.tagName)).map((e) => e.tagName));
    assert.equal(headings[0], 'H1', `${view}: ${headings.join(' ')}`);
    assert.equal(headings.filter((x) => x === 'H1').length, 1, view);
  }
  await page.click('.mainnav a[data-view="biblioteca"]');
});

test('the Server page says why phones cannot reach an address of this computer alone', async () => {
  const status = (await fetchJson(suite.server.baseUrl, '/api/status')).json;
  await page.click('.mainnav a[data-view="servidor"]');
  await page.waitForSelector('#shutdown');
  if (/^127\./.test(status.local_ip)) {
    assert.match(await page.textContent('[data-role="no-network"]'), /Este computador não está em uma rede.*celulares e TVs não conseguem abri-lo/);
    assert.equal(await page.$('.qr svg'), null, 'no QR code for an address phones cannot open');
  } else {
    assert.equal(await page.textContent('[data-role="mobile-url"]'), `http://${status.local_ip}:${status.port}/`);
  }
  await page.screenshot({ path: artifact('server-no-network.png') });
  await page.click('.mainnav a[data-view="biblioteca"]');
});

test('on a phone, posters and episodes play with one tap', async () => {
  const { context, page: p, problems: phoneProblems } = await openPage(suite, phone);
  const play = `#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("The Matrix")) .card-play`;
  assert.ok(await p.isVisible(play), 'a play button on the poster');
  await p.tap(play);
  await p.waitForSelector('#player[open][data-mode]');
  await p.keyboard.press('Escape');
  await p.waitForSelector('#player', { state: 'hidden' });
  await p.tap('#library .card-series .card-hit');
  await p.waitForSelector('#details[open] .episode');
  const episodePlay = '#details[open] .episode >> nth=0 >> .episode-play';
  assert.ok(await p.locator(episodePlay).isVisible(), 'a play button on each episode');
  await p.locator(episodePlay).tap();
  await p.waitForSelector('#player[open][data-mode]');
  assert.match(await p.textContent('#player .player-title'), /Piloto/);
  await p.keyboard.press('Escape');
  await context.close();
  assert.deepEqual(phoneProblems, []);
});

test('the library reported no errors', () => {
  assert.deepEqual(problems, []);
});
