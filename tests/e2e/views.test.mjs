// Every page and window on a desktop (1400 × 900) and a phone (390 × 844):
// a screenshot of each in the artifacts folder, and axe-core's check of each
// with no serious or critical finding. Then the features that wait for
// server routes (photo thumbnails, settings; see support/pending.mjs), with
// the dashboard's behaviour on a server without them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { artifact, axeFindings, fetchJson } from './support/harness.mjs';
import { startSuite, openPage, openDetailsOf, closeWindows, desktop, phone, playing } from './support/pages.mjs';
import { pending, needs, without } from './support/pending.mjs';

let suite;

before(async () => {
  suite = await startSuite(['Filmes', 'Series', 'Musicas', 'Fotos']);
});

after(async () => {
  await suite?.stop('views');
});

async function postersLoaded(p) {
  await p.waitForFunction(() => document.querySelectorAll('#library .art.loaded').length >= 6, null, { timeout: 30000 }).catch(() => {});
}

// Looks at the screen as it is: a screenshot named `name`, and axe's
// serious and critical findings added to `found`.
async function look(p, screen, name, found) {
  await p.waitForTimeout(350); // windows fade in
  await p.screenshot({ path: artifact(`${name}-${screen}.png`) });
  for (const line of await axeFindings(p)) found.push(`${name} (${screen}): ${line}`);
}

async function everyPageAndWindow(screenName, screen) {
  const { context, page: p, problems } = await openPage(suite, screen);
  const found = [];
  const nav = async (view) => {
    await p.click(screen === phone ? `.tabbar a[data-view="${view}"]` : `.mainnav a[data-view="${view}"]`);
    await p.waitForSelector(`#view-${view}:not([hidden])`);
  };

  await postersLoaded(p);
  await look(p, screenName, 'page-library', found);
  await nav('transmitir');
  await p.waitForSelector('#devices .empty');
  await look(p, screenName, 'page-devices', found);
  await nav('pastas');
  await p.waitForSelector('#folders .folder-row');
  await look(p, screenName, 'page-folders', found);
  await nav('servidor');
  await p.waitForSelector('#shutdown');
  await look(p, screenName, 'page-server', found);

  // The windows.
  await p.click('#shutdown');
  await p.waitForSelector('#confirm[open]');
  await look(p, screenName, 'window-confirm', found);
  await p.click('#confirm[open] .btn:not(.btn-danger)');
  await nav('pastas');
  await p.click('#folders-add');
  await p.waitForSelector('#folder-browser[open] .browser-entry');
  await look(p, screenName, 'window-folders', found);
  await closeWindows(p);

  await nav('biblioteca');
  await openDetailsOf(p, 'Interstellar');
  await look(p, screenName, 'window-details', found);
  await closeWindows(p);
  await p.click('#library .card-series .card-hit');
  await p.waitForSelector('#details[open] .episode');
  await look(p, screenName, 'window-series', found);
  await closeWindows(p);
  await openDetailsOf(p, 'Garota de Ipanema');
  await look(p, screenName, 'window-details-music', found);
  await p.click('#details[open] [data-action="play-folder"]');
  await p.waitForSelector('#music-bar:not([hidden])');
  await look(p, screenName, 'music-bar', found);
  await p.click('#music-bar [aria-label="Fechar o reprodutor de música"]');

  await openDetailsOf(p, 'Interstellar');
  await p.click('#details[open] [data-action="play"]');
  await playing(p, 0.3);
  await p.keyboard.press('k');
  await p.waitForFunction(() => document.querySelector('#player video').paused);
  await look(p, screenName, 'window-player', found);
  await p.click('#player [aria-label="Legendas"]');
  await look(p, screenName, 'window-player-menu', found);
  await closeWindows(p);

  await p.click('#kind-filter .chip[data-kind="photo"]');
  await p.click('#library .card-photo .card-hit');
  await p.waitForSelector('#photo-viewer[open] .viewer-img.loaded');
  await look(p, screenName, 'window-photo', found);
  await closeWindows(p);
  await context.close();
  assert.deepEqual(found, [], 'axe-core: serious or critical findings');
  assert.deepEqual(problems, []);
}

test('every page and window on a desktop: screenshots, and no serious or critical axe finding', () => everyPageAndWindow('desktop', desktop));

test('every page and window on a phone: screenshots, and no serious or critical axe finding', () => everyPageAndWindow('phone', phone));

// ---- features waiting for server routes ------------------------------------------

test('a route the dashboard waits for is still missing on this server', async () => {
  const photo = (await fetchJson(suite.server.baseUrl, '/api/media?type=photo')).json.media[0];
  const thumb = await fetch(`${suite.server.baseUrl}/thumbnails/photo/${photo.id}.jpg`);
  const settings = await fetch(`${suite.server.baseUrl}/api/settings`);
  const answers = { photoThumbnails: thumb.ok, settings: settings.ok };
  for (const [key, { route, waiting }] of Object.entries(pending)) {
    if (waiting) assert.ok(!answers[key], `the server answers ${route} now: set pending.${key}.waiting to false in tests/e2e/support/pending.mjs`);
  }
});

test('without photo thumbnails, grids show the photos themselves', without('photoThumbnails'), async () => {
  const { context, page: p, problems } = await openPage(suite);
  await p.click('#kind-filter .chip[data-kind="photo"]');
  await p.waitForFunction(() => [...document.querySelectorAll('#library .card-photo .art')].every((a) => a.classList.contains('loaded')), null, { timeout: 20000 });
  const srcs = await p.$$eval('#library .card-photo img', (els) => els.map((e) => e.getAttribute('src')));
  assert.ok(srcs.length >= 4 && srcs.every((s) => /^\/stream\/[0-9a-f]{16}$/.test(s)), srcs.join(' '));
  await context.close();
  assert.deepEqual(problems, []);
});

test('photo grids load the server\'s small thumbnails, the viewer the photo itself', needs('photoThumbnails'), async () => {
  const { context, page: p, problems } = await openPage(suite);
  await p.click('#kind-filter .chip[data-kind="photo"]');
  await p.waitForFunction(() => [...document.querySelectorAll('#library .card-photo .art')].every((a) => a.classList.contains('loaded')), null, { timeout: 30000 });
  const imgs = await p.$$eval('#library .card-photo img', (els) => els.map((e) => ({ src: e.getAttribute('src'), w: e.naturalWidth, title: e.closest('.card').querySelector('.card-title').textContent })));
  for (const img of imgs) {
    assert.match(img.src, /^\/thumbnails\/photo\/[0-9a-f]{16}\.jpg$/, img.title);
    // 400 px wide, or the original's width when it is narrower.
    assert.equal(img.w, img.title === 'Retrato Pequeno' ? 300 : 400, `${img.title} is ${img.w} px wide`);
  }
  const reply = await fetch(`${suite.server.baseUrl}${imgs[0].src}`);
  assert.equal(reply.headers.get('content-type'), 'image/jpeg');
  const music = (await fetchJson(suite.server.baseUrl, '/api/media?type=music')).json.media[0];
  const refused = await fetch(`${suite.server.baseUrl}/thumbnails/photo/${music.id}.jpg`);
  assert.equal(refused.status, 404);
  assert.equal((await refused.text()).trim(), 'Mídia não encontrada');
  await p.click('#library .card-photo .card-hit');
  await p.waitForSelector('#photo-viewer[open] .viewer-img.loaded');
  assert.match(await p.getAttribute('#photo-viewer .viewer-img', 'src'), /^\/stream\/[0-9a-f]{16}$/);
  await context.close();
  assert.deepEqual(problems, []);
});

test('without settings, the Server page offers none and the rest works', without('settings'), async () => {
  const { context, page: p, problems } = await openPage(suite, desktop, '#/servidor');
  await p.waitForSelector('#shutdown');
  assert.equal(await p.$('#settings-panel'), null);
  await context.close();
  assert.deepEqual(problems, []);
});

test('the settings save the server name and the TMDB key, which is never shown back', needs('settings'), async () => {
  const base = suite.server.baseUrl;
  const { context, page: p, problems } = await openPage(suite, desktop, '#/servidor');
  await p.waitForSelector('#settings-panel');
  const initial = (await fetchJson(base, '/api/settings')).json;
  assert.equal(await p.inputValue('#settings-name'), initial.server_name);
  assert.equal(await p.getAttribute('#settings-key', 'type'), 'password');
  assert.equal(await p.inputValue('#settings-key'), '');
  assert.equal(await p.textContent('label[for="settings-key"]'), 'Chave da API do TMDB');

  // The name.
  await p.fill('#settings-name', 'Sala de Estar');
  await p.click('#settings-panel [type="submit"]');
  await p.waitForSelector('#settings-panel .notice-ok');
  assert.equal((await fetchJson(base, '/api/settings')).json.server_name, 'Sala de Estar');

  // The key: saved, hinted at, never shown, and a rescan fetches what is missing.
  const key = 'abcdef0123456789abcdef0123456789';
  const rescanned = p.waitForRequest((r) => r.url().endsWith('/api/rescan') && r.method() === 'POST', { timeout: 20000 });
  await p.fill('#settings-key', key);
  await p.click('#settings-panel [type="submit"]');
  await rescanned;
  const saved = (await fetchJson(base, '/api/settings')).json;
  assert.equal(saved.tmdb_key_set, true);
  assert.ok(saved.tmdb_key_hint.endsWith(key.slice(-4)), saved.tmdb_key_hint);
  assert.ok(!JSON.stringify(saved).includes(key), 'the API never gives the key back');
  assert.equal(await p.inputValue('#settings-key'), '');
  assert.ok(!(await p.content()).includes(key), 'the page never shows the key');
  await p.screenshot({ path: artifact('page-settings-desktop.png') });
  for (const line of await axeFindings(p)) assert.fail(line);

  // With a key the trailer is offered; without, it is not.
  await p.click('.mainnav a[data-view="biblioteca"]');
  await openDetailsOf(p, 'Interstellar');
  assert.ok(await p.isVisible('#details[open] [data-action="trailer"]'));
  await closeWindows(p);
  await p.click('.mainnav a[data-view="servidor"]');
  await p.click('#settings-panel [data-action="remove-key"]');
  await p.waitForFunction(() => !document.querySelector('#settings-panel [data-action="remove-key"]'));
  assert.equal((await fetchJson(base, '/api/settings')).json.tmdb_key_set, false);
  await p.click('.mainnav a[data-view="biblioteca"]');
  await openDetailsOf(p, 'Interstellar');
  assert.ok(await p.isHidden('#details[open] [data-action="trailer"]'));
  await closeWindows(p);

  // A device the server does not trust yet hears why, also when the page's
  // own reload of the settings answers after the refusal.
  const refusal = 'Este aparelho não está autorizado. Abra Servidor no computador e leia o código QR para parear.';
  await p.route('**/api/settings', async (route) => {
    if (route.request().method() === 'PUT') {
      await route.fulfill({ status: 403, contentType: 'text/plain; charset=utf-8', body: `${refusal}\n` });
    } else {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.fallback();
    }
  });
  problems.allow(/status of 403/);
  await p.click('.mainnav a[data-view="servidor"]');
  await p.fill('#settings-name', 'Outro nome');
  await p.click('#settings-panel [type="submit"]');
  await p.waitForSelector('#settings-panel .notice-error');
  await p.waitForTimeout(2000);
  assert.equal(await p.textContent('#settings-panel .notice-error .server-message', { timeout: 1000 }), refusal);
  await context.close();
  assert.deepEqual(problems, []);
});
