// The video player: its keys, the seek keys of a converted stream, the
// subtitles it draws, the playback-mode menu and the track menus, speed and
// subtitle size, and its controls on a phone held either way.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { artifact } from './support/harness.mjs';
import { startSuite, openPage, openDetailsOf, closeWindows, choose, playerState, playing, phone } from './support/pages.mjs';

let suite;
let page;
let problems;

before(async () => {
  suite = await startSuite(['Filmes']);
  ({ page, problems } = await openPage(suite));
});

afterEach(async () => {
  if (page) await closeWindows(page);
});

after(async () => {
  await suite?.stop('player');
});

async function play(title) {
  await openDetailsOf(page, title);
  await page.click('#details[open] [data-action="play"]');
  await page.waitForSelector('#player[open][data-mode]');
}

const position = async () => (await playerState(page)).position;

test('the keys play, pause, mute, seek, change the volume and close, wherever the focus is in the player', async () => {
  await play('Interstellar');
  await playing(page);
  const focused = await page.evaluate(() => ({ inPlayer: document.querySelector('#player').contains(document.activeElement), label: document.activeElement.getAttribute('aria-label') }));
  assert.ok(focused.inPlayer, 'the focus is inside the player');
  assert.notEqual(focused.label, 'Fechar o reprodutor', 'the focus is not on the close button');

  // Space pauses and keeps the player open; K plays again.
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('#player video').paused);
  assert.ok((await playerState(page)).open, 'Space did not close the player');
  await page.keyboard.press('k');
  await page.waitForFunction(() => !document.querySelector('#player video').paused);

  await page.keyboard.press('m');
  assert.equal(await page.$eval('#player video', (v) => v.muted), true, 'M mutes');
  await page.keyboard.press('m');
  const volume = () => page.$eval('#player video', (v) => v.volume);
  const v0 = await volume();
  await page.keyboard.press('ArrowDown');
  assert.ok(Math.abs((await volume()) - (v0 - 0.1)) < 0.01, 'Down lowers the volume');
  await page.keyboard.press('ArrowUp');
  assert.ok(Math.abs((await volume()) - v0) < 0.01, 'Up raises it again');

  // ← and → move 10 s from any control, the seek bar included; Shift one minute.
  const p0 = await position();
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((t) => Number(document.querySelector('#player').dataset.position) >= t, p0 + 9);
  await page.focus('#player .seek');
  const p1 = await position();
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction((t) => Number(document.querySelector('#player').dataset.position) <= t, p1 - 9);
  await page.keyboard.press('Shift+ArrowLeft');
  await page.waitForFunction(() => Number(document.querySelector('#player').dataset.position) < 1.5);

  // Space on a focused button pauses rather than pressing the button.
  await page.focus('#player .player-skip, #player [aria-label="Tela cheia"]');
  const wasPaused = (await playerState(page)).paused;
  await page.keyboard.press(' ');
  await page.waitForFunction((p) => document.querySelector('#player video').paused !== p, wasPaused);
  assert.ok((await playerState(page)).open);

  await page.keyboard.press('Escape');
  await page.waitForSelector('#player', { state: 'hidden' });
});

test('seek keys on a converted stream ask the server once, after the keys stop, and move 10 s each', async () => {
  await play('Interstellar');
  await choose(page, '#player', 'Modo de reprodução', 'Convertido');
  await page.waitForFunction(() => document.querySelector('#player').dataset.mode === 'transcode');
  await playing(page, 1);
  await page.focus('#player .seek');
  const from = await position();
  const asked = [];
  const onRequest = (r) => { if (r.url().includes('/stream/transcode/')) asked.push(new URL(r.url()).searchParams.get('start')); };
  page.on('request', onRequest);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  await page.waitForTimeout(2500);
  page.off('request', onRequest);
  assert.equal(asked.length, 1, `one new stream for three keys: ${asked.join(', ')}`);
  assert.ok(Math.abs(Number(asked[0]) - (from + 10)) < 2, `the stream starts 10 s on: ${asked[0]} from ${from}`);
  await page.waitForFunction((t) => Number(document.querySelector('#player').dataset.position) > t, from + 9);
});

test('one subtitle shows at a time, drawn above the controls, also after a switch and a seek on a converted stream', async () => {
  await play('Interstellar');
  await choose(page, '#player', 'Modo de reprodução', 'Convertido');
  await page.waitForFunction(() => document.querySelector('#player').dataset.mode === 'transcode');
  await playing(page, 0.2);
  await choose(page, '#player', 'Legendas', 'Português');
  await page.waitForTimeout(1200);
  await choose(page, '#player', 'Legendas', 'Inglês');
  await page.$eval('#player .seek', (el) => {
    el.value = '4.5';
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  // The English line of 0:05 to 0:09 shows, alone.
  await page.waitForFunction(() => [...document.querySelectorAll('#player .player-captions .caption-line')].some((l) => l.textContent === 'Love transcends time and space.'), null, { timeout: 20000 });
  await page.mouse.move(700, 450);
  await page.waitForTimeout(400);
  const shown = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('#player .player-captions .caption-line')].filter((l) => l.getClientRects().length);
    const seek = document.querySelector('#player .seek-row').getBoundingClientRect();
    const v = document.querySelector('#player video');
    return {
      lines: lines.map((l) => l.textContent),
      bottom: Math.max(...lines.map((l) => l.getBoundingClientRect().bottom)),
      controlsTop: seek.top,
      drawnByBrowser: [...v.textTracks].filter((t) => t.mode === 'showing').length,
    };
  });
  assert.deepEqual(shown.lines, ['Love transcends time and space.']);
  assert.equal(shown.drawnByBrowser, 0, 'the browser draws no subtitle of its own');
  assert.ok(shown.bottom <= shown.controlsTop, `the line (bottom ${shown.bottom}) sits above the controls (top ${shown.controlsTop})`);
  await page.screenshot({ path: artifact('player-subtitles.png') });
});

test('the mode is a menu; the first audio track goes back to the original file', async () => {
  await play('Dois Idiomas');
  await playing(page, 0.5);
  assert.equal((await playerState(page)).mode, 'direct');
  const mode = '#player .player-mode';
  assert.equal(await page.getAttribute(mode, 'aria-haspopup'), 'menu');
  await page.click(mode);
  const items = await page.$$eval('#player .player-top [role="menu"] [role="menuitemradio"]', (els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')]));
  assert.deepEqual(items.map(([t]) => t.split(' ')[0]), ['Original', 'Convertido']);
  assert.equal(items[0][1], 'true');
  await page.keyboard.press('Escape');
  assert.ok((await playerState(page)).open, 'Esc closes the menu, not the player');

  // The second audio track needs the conversion; the first brings back the original.
  await choose(page, '#player', 'Faixa de áudio', 'Inglês');
  await page.waitForFunction(() => document.querySelector('#player').dataset.mode === 'transcode');
  assert.match((await playerState(page)).src, /audio=1$/);
  assert.match(await page.textContent(mode), /Convertido/);
  await choose(page, '#player', 'Faixa de áudio', 'Português');
  await page.waitForFunction(() => document.querySelector('#player').dataset.mode === 'direct');
  assert.match((await playerState(page)).src, /^\/stream\/[0-9a-f]{16}$/);
  // Labels in one style.
  await page.click('#player [aria-label="Faixa de áudio"]');
  assert.deepEqual(await page.$$eval('#player [role="menu"]:not([hidden]) [role="menuitemradio"]', (els) => els.map((e) => e.textContent)), ['Português — estéreo (AAC)', 'Inglês — estéreo (AAC)']);
  await page.keyboard.press('Escape');
});

test('speed and subtitle size come from the settings menu', async () => {
  await play('Interstellar');
  await playing(page, 0.2);
  await choose(page, '#player', 'Velocidade', '1,5×');
  assert.equal(await page.$eval('#player video', (v) => v.playbackRate), 1.5);
  await choose(page, '#player', 'Velocidade', 'Grande');
  assert.equal(await page.getAttribute('#player .player-captions', 'data-size'), 'large');
  const pip = await page.evaluate(() => document.pictureInPictureEnabled);
  assert.equal(await page.$('#player [aria-label="Imagem sobre imagem"]') !== null, pip, 'picture-in-picture is offered where the browser has it');
  await page.mouse.move(700, 450);
  await page.click('#player [aria-label^="Velocidade"]');
  await page.screenshot({ path: artifact('player-menu.png') });
  await page.keyboard.press('Escape');
  // Back to normal for the tests that follow.
  await choose(page, '#player', 'Velocidade', 'Normal');
  await choose(page, '#player', 'Velocidade', 'Média');
});

test('on a phone the controls fit in portrait and stand in one row in landscape', async () => {
  const { context, page: p, problems: phoneProblems } = await openPage(suite, phone);
  await p.click('#library .shelf[data-kind="movie"] .card:has(.card-title:text-is("Interstellar")) .card-play');
  await p.waitForSelector('#player[open][data-mode]');
  await p.waitForTimeout(500);
  const layout = () => p.evaluate(() => {
    const shown = [...document.querySelectorAll('#player .control-row button, #player .player-time, #player .player-top button')]
      .filter((el) => el.getClientRects().length && !el.closest('[hidden]'));
    const rects = shown.map((el) => ({ name: el.getAttribute('aria-label') || el.textContent, r: el.getBoundingClientRect() }));
    const outside = rects.filter(({ r }) => r.left < 0 || r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5).map((x) => x.name);
    const overlaps = [];
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        const a = rects[i].r;
        const b = rects[j].r;
        if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) overlaps.push(`${rects[i].name} / ${rects[j].name}`);
      }
    }
    const rowTops = [...new Set([...document.querySelectorAll('#player .control-row button, #player .player-time')].filter((el) => el.getClientRects().length).map((el) => Math.round(el.getBoundingClientRect().top + el.getBoundingClientRect().height / 2)))];
    return { outside, overlaps, rowTops, count: shown.length };
  });
  const portrait = await layout();
  assert.deepEqual(portrait.outside, [], 'nothing is cut off in portrait');
  assert.deepEqual(portrait.overlaps, []);
  assert.ok(portrait.count >= 6, `${portrait.count} controls`);
  await p.screenshot({ path: artifact('player-phone.png') });
  await p.setViewportSize({ width: 844, height: 390 });
  await p.waitForTimeout(400);
  const landscape = await layout();
  assert.deepEqual(landscape.outside, []);
  assert.deepEqual(landscape.overlaps, []);
  assert.equal(landscape.rowTops.length, 1, `one row of controls in landscape: ${landscape.rowTops.join(', ')}`);
  await p.screenshot({ path: artifact('player-phone-landscape.png') });
  await context.close();
  assert.deepEqual(phoneProblems, []);
});

test('the player reported no errors', () => {
  assert.deepEqual(problems, []);
});
