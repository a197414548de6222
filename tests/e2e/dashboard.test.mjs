// The dashboard in Chromium against the real server and the sample library.
// Runs inside a network namespace of its own (run-e2e.sh --isolated). The
// library starts with the movie, series and music folders; the photo folder
// is added through the folder dialog. Tests run in order and share one page.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ServerProcess, launchBrowser, sampleMedia, artifact, watchPage, fetchJson } from './support/harness.mjs';
import { choose } from './support/pages.mjs';

let server;
let browser;
let context;
let page;
let problems = [];
let media = '';

const desktop = { width: 1366, height: 860 };

before(async () => {
  media = sampleMedia();
  server = new ServerProcess({ folders: ['Filmes', 'Series', 'Musicas'].map((f) => path.join(media, f)) });
  await server.start();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: desktop });
  page = await context.newPage();
  page.setDefaultTimeout(20000);
  problems = watchPage(page, server.baseUrl);
  await page.goto(server.baseUrl);
});

// Waits a while for posters, so that screenshots show them; the server cuts
// them from the videos on first request.
async function somePostersLoaded(p) {
  await p.waitForFunction(() => document.querySelectorAll('#library .art.loaded').length >= 3, null, { timeout: 30000 }).catch(() => {});
}

// A failed test must not leave a dialog over the next one.
afterEach(async () => {
  if (page && server.exitCode === undefined) await closeDialogs();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  // The server's own account of the run, for when something failed.
  if (server) fs.writeFileSync(artifact('server-dashboard.log'), server.logs());
  server?.cleanup();
});

// Media files below a sample folder, counted the way the library indexes them.
function countMedia(dir) {
  const exts = /\.(mp4|mkv|avi|mov|wmv|m4v|webm|ts|flv|jpe?g|png|webp|gif|bmp|tiff|mp3|flac|wav|aac|m4a|ogg|wma)$/i;
  return fs.readdirSync(dir, { recursive: true }).filter((f) => exts.test(f)).length;
}

// The titles of the grids, without the recently added row that repeats them.
const cardTitles = (scope = '#library .shelf:not([data-kind="recent"])') => page.$$eval(`${scope} .card .card-title`, (els) => els.map((e) => e.textContent));

async function openDetailsOf(title) {
  await page.click(`#library .shelf:not([data-kind="recent"]) .card:has(.card-title:text-is("${title}")) .card-hit`);
  await page.waitForSelector('#details[open] .details-title');
  // The detail request completes tracks and subtitles; wait for it.
  await page.waitForSelector('#details[open] .details-status:empty', { state: 'attached' });
}

async function closeDialogs() {
  for (let i = 0; i < 5 && (await page.$('dialog[open]')); i++) await page.keyboard.press('Escape');
}

// Holds the server's replies to the requests `matches` picks until
// `release()`, which delivers them (to a page that may have given up on
// them meanwhile) and resolves once the page has had time to act on them.
function holdReplies(matches) {
  let requested;
  let open;
  const gate = new Promise((resolve) => { open = resolve; });
  const handled = [];
  return {
    matches,
    requested: new Promise((resolve) => { requested = resolve; }),
    handler: (route) => {
      requested();
      const done = (async () => {
        try {
          const reply = await route.fetch();
          await gate;
          await route.fulfill({ response: reply });
        } catch {
          // the page aborted the request: nothing left to deliver
        }
      })();
      handled.push(done);
      return done;
    },
    async release() {
      open();
      await Promise.all(handled);
      await page.waitForTimeout(500);
    },
  };
}

async function requestedWithin(held, what, ms = 10000) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`not asked in ${ms} ms: ${what}`)), ms); });
  try {
    await Promise.race([held.requested, late]);
  } finally {
    clearTimeout(timer);
  }
}

test('the grid shows the sample library with the counts of the status', async () => {
  await page.waitForSelector('#library .card');
  const titles = await cardTitles();
  for (const title of ['Interstellar', 'The Matrix', 'Viagem de Ferias', 'Concerto Bilingue', 'Minha Serie', 'Bohemian Rhapsody', 'Aguas de Marco', 'Cancao do Dia']) {
    assert.ok(titles.includes(title), `${title} is in the grid: ${titles.join(', ')}`);
  }
  // Three episodes make one series card.
  assert.equal(titles.filter((t) => t === 'Minha Serie').length, 1);
  assert.match(await page.textContent('.card-series .card-sub'), /2 temporadas · 3 episódios/);

  const status = (await fetchJson(server.baseUrl, '/api/status')).json;
  const chip = (kind) => page.textContent(`#kind-filter .chip[data-kind="${kind}"] .chip-count`);
  assert.deepEqual([status.movie_count, status.series_count, status.music_count], [6, 3, 5]);
  // The series chip counts series, and "Tudo" the cards.
  assert.equal(await chip(''), String(status.movie_count + 1 + status.music_count));
  assert.equal(await chip('movie'), String(status.movie_count));
  assert.equal(await chip('series'), '1');
  assert.equal(await chip('music'), String(status.music_count));
  assert.equal(await chip('photo'), '0');

  // Lazy images: the posters below the fold wait for the scroll.
  const lazy = await page.$$eval('#library .card img', (imgs) => imgs.every((i) => i.loading === 'lazy'));
  assert.ok(lazy, 'grid images load lazily');
  await somePostersLoaded(page);
  await page.screenshot({ path: artifact('grid.png') });
});

test('the kind filter and the search narrow the grid', async () => {
  const types = () => page.$$eval('#library .card', (els) => [...new Set(els.map((e) => e.dataset.type))]);

  await page.click('#kind-filter .chip[data-kind="movie"]');
  assert.deepEqual(await types(), ['movie']);
  assert.equal((await cardTitles()).length, 6);
  assert.equal(await page.getAttribute('#kind-filter .chip[data-kind="movie"]', 'aria-pressed'), 'true');

  await page.click('#kind-filter .chip[data-kind="music"]');
  assert.deepEqual(await types(), ['music']);
  assert.deepEqual((await cardTitles()).sort(), ['Aguas de Marco', 'Bohemian Rhapsody', 'Cancao do Dia', 'Garota de Ipanema', 'Wave']);

  await page.click('#kind-filter .chip[data-kind="photo"]');
  assert.match(await page.textContent('#library .empty'), /Nenhum item/);

  await page.click('#kind-filter .chip[data-kind=""]');
  // The search runs as the person types; wait for the grid to follow.
  const search = async (text, expected) => {
    await page.fill('#search', text);
    await page.waitForFunction(({ want }) => {
      const got = [...document.querySelectorAll('#library .card .card-title')].map((e) => e.textContent).sort();
      return JSON.stringify(got) === JSON.stringify(want);
    }, { want: [...expected].sort() }, { timeout: 5000 }).catch(async () => {
      assert.deepEqual((await cardTitles()).sort(), [...expected].sort(), `search for ${text}`);
    });
  };
  await search('matrix', ['The Matrix']);
  // Artists and accents: "jobím" finds Tom Jobim's songs.
  await search('jobím', ['Aguas de Marco', 'Garota de Ipanema', 'Wave']);
  await search('piloto', ['Minha Serie']);
  await search('nada-disso', []);
  assert.match(await page.textContent('#library .empty'), /Nada encontrado para “nada-disso”/);
  await page.fill('#search', '');
  await page.waitForFunction(() => document.querySelectorAll('#library .card').length >= 12);
});

test('the details of a movie show its metadata and the API error texts', async () => {
  await openDetailsOf('Interstellar');
  const d = '#details[open]';
  assert.equal(await page.textContent(`${d} .details-title`), 'Interstellar');
  assert.deepEqual(await page.$$eval(`${d} .tags .tag`, (els) => els.map((e) => e.textContent)), ['Ficção Científica', 'Drama', 'Aventura']);
  assert.match(await page.textContent(`${d} .details-meta`), /2014/);
  assert.match(await page.textContent(`${d} .details-meta .rating`), /8,6/);
  const facts = await page.$$eval(`${d} .facts dt`, (dts) => Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  assert.ok(facts['Direção'], 'a director');
  assert.equal(facts['Elenco'].split(', ').length, 4, `four actors: ${facts['Elenco']}`);
  assert.equal(facts['Qualidade'], '1080p');
  assert.match(facts['Tamanho'], /^\d+(,\d)? [KM]B$/);
  assert.ok((await page.textContent(`${d} .overview`)).length > 40, 'a synopsis');
  // Both subtitle files beside the movie, and the probed audio track.
  assert.equal(await page.$$eval(`${d} [data-list="subtitles"] li`, (els) => els.length), 2);
  assert.equal(await page.$$eval(`${d} [data-list="audio"] li`, (els) => els.length), 1);
  await page.screenshot({ path: artifact('details.png') });

  // Without a TMDB key the trailer is not offered (the settings say there
  // is none); the API still explains why when asked.
  assert.ok(await page.isHidden(`${d} [data-action="trailer"]`));
  const lookup = await fetchJson(server.baseUrl, '/api/trailer?title=Interstellar&year=2014&type=movie');
  assert.match(lookup.json.error, /^TMDB API Key não configurada\. Adicione sua chave em config\.json no campo 'tmdb_api_key'\./);
  await closeDialogs();
});

test('a series opens grouped by season with its episodes in order', async () => {
  await page.click('#library .card-series .card-hit');
  const d = '#details[open]';
  assert.equal(await page.textContent(`${d} .details-title`), 'Minha Serie');
  const episodes = () => page.$$eval(`${d} .episode .episode-code`, (els) => els.map((e) => e.textContent));
  assert.deepEqual(await episodes(), ['S01E01', 'S01E02']);
  assert.deepEqual(await page.$$eval(`${d} .episode .episode-title`, (els) => els.map((e) => e.textContent)), ['Piloto', 'O Encontro']);
  await page.click(`${d} .season-tabs .chip[data-season="2"]`);
  assert.deepEqual(await episodes(), ['S02E01']);
  await closeDialogs();
});

const video = '#player video';
const playerState = () => page.$eval('#player', (dlg) => {
  const v = dlg.querySelector('video');
  return { mode: dlg.dataset.mode, position: Number(dlg.dataset.position || 0), time: v.currentTime, src: v.getAttribute('src') || '' };
});

test('a movie plays directly in the page, with its subtitles as tracks', async () => {
  await openDetailsOf('Interstellar');
  await page.click('#details[open] [data-action="play"]');
  await page.waitForSelector('#player[open][data-mode]');
  await page.waitForFunction((sel) => document.querySelector(sel).currentTime > 1, video, { timeout: 30000 });
  const s = await playerState();
  assert.equal(s.mode, 'direct');
  assert.match(s.src, /^\/stream\/[0-9a-f]{16}$/);

  // Subtitles: one <track> per subtitle file, offered in the menu.
  const tracks = await page.$$eval(`${video} track`, (els) => els.map((e) => ({ kind: e.kind, label: e.label, src: e.getAttribute('src') })));
  assert.equal(tracks.length, 2);
  for (const tr of tracks) {
    assert.equal(tr.kind, 'subtitles');
    assert.match(tr.src, /^\/stream\/subtitles\/[0-9a-f]{16}\?file=[0-9a-fA-F]+$/);
  }
  await page.click('#player [aria-label="Legendas"]');
  const options = await page.$$eval('#player [role="menu"]:not([hidden]) [role="menuitemradio"]', (els) => els.map((e) => e.textContent));
  assert.deepEqual(options, ['Sem legendas', 'Inglês — arquivo SRT', 'Português (Brasil) — arquivo SRT']);
  await page.keyboard.press('Escape');
  await page.mouse.move(600, 400);
  await page.screenshot({ path: artifact('player.png') });

  // Choosing one loads it, and its cues arrive from the server as WebVTT;
  // the page draws them.
  await choose(page, '#player', 'Legendas', 'Inglês');
  await page.waitForFunction((sel) => {
    const tt = [...document.querySelector(sel).textTracks].find((x) => x.mode === 'hidden');
    return tt && tt.cues && tt.cues.length === 2;
  }, video, { timeout: 15000 });
  await closeDialogs();
  // Closing the player drops the stream.
  assert.equal(await page.$eval(video, (v) => v.getAttribute('src')), null);
});

test('a video plays through live transcoding and seeks by asking for a new start', async () => {
  await openDetailsOf('Concerto Bilingue');
  await page.click('#details[open] [data-action="play"]');
  await page.waitForSelector('#player[open][data-mode]');
  // The second audio track (English 5.1 AC-3) is only reachable through
  // transcoding, whatever the browser decodes itself.
  await page.click('#player [aria-label="Faixa de áudio"]');
  assert.equal(await page.$$eval('#player [role="menu"]:not([hidden]) [role="menuitemradio"]', (els) => els.length), 2);
  await page.keyboard.press('Escape');
  await choose(page, '#player', 'Faixa de áudio', 'Inglês');
  await page.waitForFunction(() => document.querySelector('#player').dataset.mode === 'transcode');
  await page.waitForFunction((sel) => document.querySelector(sel).currentTime > 1, video, { timeout: 30000 });
  let s = await playerState();
  assert.match(s.src, /^\/stream\/transcode\/[0-9a-f]{16}\?(start=[\d.]+&)?audio=1$/);
  // The seek bar spans the whole item, whose length the stream announces.
  assert.equal(await page.$eval('#player .seek', (el) => Number(el.max)), 12);

  await page.$eval('#player .seek', (el) => {
    el.value = '6';
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.waitForFunction((sel) => {
    const v = document.querySelector(sel);
    return v.getAttribute('src').includes('start=6.000') && v.currentTime > 1 && Number(document.querySelector('#player').dataset.position) > 7;
  }, video, { timeout: 30000 });
  s = await playerState();
  assert.match(s.src, /start=6\.000&audio=1$/);
  assert.ok(s.position > 7, `the position counts from the new start: ${s.position}`);
  assert.match(await page.textContent('#player .player-time'), /^0:0[7-9] \/ 0:12$|^0:1[0-2] \/ 0:12$/);
  // The embedded subtitle follows the same start.
  const subs = await page.$$eval(`${video} track`, (els) => els.map((e) => e.getAttribute('src')));
  assert.ok(subs.length >= 1 && subs.every((src) => src.endsWith('start=6.000')), subs.join(' '));
  // The previous film showed its first subtitle; this one has none in that
  // language, so none shows, whatever the browser would turn on by itself.
  assert.deepEqual(await page.$eval(video, (v) => [...v.textTracks].map((tt) => tt.mode)), subs.map(() => 'disabled'));
  await page.mouse.move(600, 400);
  await page.screenshot({ path: artifact('player-transcode.png') });
  await closeDialogs();
});

test('adding a folder through the browser dialog and rescanning makes its items appear', async () => {
  await page.goto(`${server.baseUrl}/#/pastas`);
  await page.waitForSelector('#folders .folder-row');
  assert.equal(await page.$$eval('#folders .folder-row', (els) => els.length), 3);

  await page.click('#folders-add');
  const b = '#folder-browser[open]';
  await page.waitForSelector(`${b} .browser-entry`);
  // A pasted path opens that folder.
  await page.fill(`${b} .browser-tools input`, media);
  await page.press(`${b} .browser-tools input`, 'Enter');
  await page.waitForSelector(`${b} .browser-entry[data-path$="Fotos"]`);
  assert.equal(await page.$$eval(`${b} .browser-entry[data-type="dir"]`, (els) => els.length), 4);
  // The filter narrows the listing by name.
  await page.fill(`${b} .browser-tools input`, 'fot');
  await page.waitForFunction((sel) => document.querySelectorAll(`${sel} .browser-entry`).length === 1, b);
  await page.click(`${b} .browser-entry[data-path$="Fotos"]`);
  const photos = countMedia(path.join(media, 'Fotos'));
  await page.waitForFunction(({ sel, n }) => document.querySelectorAll(`${sel} .browser-entry[data-type="file"]`).length === n, { sel: b, n: photos });
  assert.equal(await page.textContent(`${b} .crumb:last-child [aria-current]`), 'Fotos');
  // The breadcrumbs lead back up.
  await page.click(`${b} .crumb:nth-last-child(2) .crumb-btn`);
  await page.waitForSelector(`${b} .browser-entry[data-path$="Filmes"]`);
  // Enter searches below the current folder; a file found opens its folder.
  // A pause in the typing first filters the current folder: that listing's
  // reply is held here until the found file's folder is shown, as a loaded
  // machine may deliver it, and must not replace what was asked for since.
  const held = holdReplies((url) => url.pathname === '/api/browse' && url.searchParams.get('q') === 'praia');
  await page.route(held.matches, held.handler);
  await page.fill(`${b} .browser-tools input`, 'praia');
  await requestedWithin(held, 'the pause in the typing filtered the folder');
  await page.press(`${b} .browser-tools input`, 'Enter');
  await page.waitForSelector(`${b} .browser-entry[data-path$="praia.png"]`);
  assert.match(await page.textContent(`${b} .browser-message`), /^1 resultado para “praia”\./);
  await page.click(`${b} .browser-entry[data-path$="praia.png"]`);
  const fotosShown = ({ sel, n }) => document.querySelectorAll(`${sel} .browser-entry[data-type="file"]`).length === n
    && document.querySelector(`${sel} .crumb:last-child [aria-current]`)?.textContent === 'Fotos';
  await page.waitForFunction(fotosShown, { sel: b, n: photos });
  await held.release();
  await page.unroute(held.matches);
  assert.ok(await page.evaluate(fotosShown, { sel: b, n: photos }), 'the late listing left the found file\'s folder on screen');
  await page.screenshot({ path: artifact('folder-dialog.png') });
  await page.click(`${b} .browser-foot .btn-primary`);
  await page.waitForSelector('#folder-browser', { state: 'hidden' });
  await page.waitForFunction(() => document.querySelectorAll('#folders .folder-row').length === 4);
  assert.match(await page.textContent('#toasts'), /Pasta adicionada\. Clique em Atualizar biblioteca para catalogar os arquivos\./);

  await page.click('#folders-rescan');
  await page.waitForSelector('#rescan-result.notice-ok', { timeout: 60000 });
  const result = await page.textContent('#rescan-result');
  assert.match(result, /Pastas reescaneadas com sucesso/);
  assert.match(result, new RegExp(`${14 + photos} itens catalogados: 6 filmes, 3 episódios, 5 músicas, ${photos} fotos\\.`));

  await page.click('#rescan-result a');
  await page.waitForFunction((n) => document.querySelector('#kind-filter .chip[data-kind="photo"] .chip-count').textContent === String(n), photos);
  await page.click('#kind-filter .chip[data-kind="photo"]');
  const photoTitles = await cardTitles();
  assert.equal(photoTitles.length, photos);
  assert.ok(photoTitles.includes('ferias 2023 01') && photoTitles.includes('praia'), photoTitles.join(', '));
  // The photo viewer walks through them.
  await page.click('#library .card-photo .card-hit >> nth=0');
  await page.waitForSelector('#photo-viewer[open] .viewer-img.loaded');
  assert.equal(await page.textContent('#photo-viewer .viewer-counter'), `1 de ${photos}`);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('#photo-viewer .viewer-counter'), `2 de ${photos}`);
  await page.waitForSelector('#photo-viewer[open] .viewer-img.loaded');
  await closeDialogs();
  await page.click('#kind-filter .chip[data-kind=""]');

  // Removing asks first, then leaves the other folders. The listing that
  // the return to this view asks for answers only after the removal, as a
  // loaded machine may deliver it, and must not bring the folder back.
  const listing = holdReplies((url) => url.pathname === '/api/folders');
  await page.route(listing.matches, (route) => (route.request().method() === 'GET' ? listing.handler(route) : route.fallback()));
  await page.goto(`${server.baseUrl}/#/pastas`);
  await requestedWithin(listing, 'the folders view asked for the folder list');
  await page.click('#folders .folder-row[data-path$="Fotos"] button');
  await page.click('#confirm[open] .btn-danger');
  const threeLeft = () => document.querySelectorAll('#folders .folder-row').length === 3 && !document.querySelector('#folders .folder-row[data-path$="Fotos"]');
  await page.waitForFunction(threeLeft);
  await listing.release();
  await page.unroute(listing.matches);
  assert.ok(await page.evaluate(threeLeft), 'the late listing left the removed folder out');
  // The removed folder's items stay listed until the next rescan, but their
  // files are no longer served (they lie in no library folder): rescan.
  await page.click('#folders-rescan');
  await page.waitForFunction(() => (document.querySelector('#rescan-result.notice-ok')?.textContent || '')
    .includes('14 itens catalogados'), null, { timeout: 60000 });
  await page.goto(`${server.baseUrl}/#/biblioteca`);
});

test('the dashboard fits a phone screen with touch-sized controls', async () => {
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  const p = await phone.newPage();
  const phoneProblems = watchPage(p, server.baseUrl);
  await p.goto(server.baseUrl);
  await p.waitForSelector('#library .card');
  assert.ok(await p.isVisible('.tabbar'), 'bottom navigation on phones');
  assert.ok(!(await p.isVisible('.mainnav')));
  assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'no sideways scrolling');
  const small = await p.$$eval('.card-play, .card-cast, .chip, .tabbar a, #search', (els) => els
    .map((e) => e.getBoundingClientRect())
    .filter((r) => r.width > 0 && (r.width < 44 || r.height < 44)).length);
  assert.equal(small, 0, 'touch targets are at least 44 px');
  await somePostersLoaded(p);
  await p.screenshot({ path: artifact('grid-phone.png') });
  await phone.close();
  assert.deepEqual(phoneProblems, []);
});

test('the keyboard reaches search and closes dialogs', async () => {
  await page.locator('body').focus();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.press('Escape');
  await page.focus('#library .card-hit');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#details[open]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#details', { state: 'hidden' });
});

test('the pages reported no errors', () => {
  assert.deepEqual(problems, []);
});

test('the server view shows the mobile address as a QR code and shuts the server down', async () => {
  await page.goto(`${server.baseUrl}/#/servidor`);
  await page.waitForSelector('#shutdown');
  const status = (await fetchJson(server.baseUrl, '/api/status')).json;
  const url = `http://${status.local_ip}:${status.port}/`;
  // Inside a namespace with loopback alone, no phone could open the address.
  if (!/^127\./.test(status.local_ip)) {
    assert.equal(await page.textContent('[data-role="mobile-url"]'), url);
    assert.equal(await page.getAttribute('.qr svg', 'aria-label'), `Código QR para ${url}`);
  }
  assert.match(await page.textContent('#server .facts'), /1\.0\.0-MVP/);
  await page.screenshot({ path: artifact('server.png') });
  await page.click('#shutdown');
  await page.waitForSelector('#confirm[open]');
  await page.click('#confirm[open] .btn-danger');
  await page.waitForSelector('#offline', { state: 'visible' });
  assert.match(await page.textContent('#offline'), /Servidor finalizando com sucesso/);
  assert.equal(await server.waitExit(10000), 0, 'the server stopped by itself with status 0');
});
