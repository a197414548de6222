// What the dashboard's test files share: a server on the sample library with
// Chromium, pages on the two screens, and the few gestures every file makes.
import path from 'node:path';
import { ServerProcess, launchBrowser, sampleMedia, watchPage, desktop, phone, artifact } from './harness.mjs';

export { desktop, phone };

// A server on the sample folders `folders` (names below the sample library,
// or absolute paths) and a browser.
export async function startSuite(folders = ['Filmes', 'Series', 'Musicas']) {
  const media = sampleMedia();
  const server = new ServerProcess({ folders: folders.map((f) => (path.isAbsolute(f) ? f : path.join(media, f))) });
  await server.start();
  const browser = await launchBrowser();
  return {
    media,
    server,
    browser,
    async stop(name) {
      await browser.close();
      await server.stop();
      const fs = await import('node:fs');
      fs.writeFileSync(artifact(`server-${name}.log`), server.logs());
      server.cleanup();
    },
  };
}

// A page of the dashboard on `screen` (desktop or phone), with what it
// reports as broken collected in `problems`.
export async function openPage(suite, screen = desktop, hash = '') {
  const context = await suite.browser.newContext(screen);
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const problems = watchPage(page, suite.server.baseUrl);
  await page.goto(`${suite.server.baseUrl}/${hash}`);
  await page.waitForSelector('#library .card, #library .empty', { state: 'attached' });
  return { context, page, problems };
}

export const cardHit = (title, scope = "#library") => `${scope} .card:has(.card-title:text-is("${title}")) .card-hit`;

export async function openDetailsOf(page, title) {
  await page.click(`#library .shelf:not([data-kind="recent"]) .card:has(.card-title:text-is("${title}")) .card-hit`);
  await page.waitForSelector('#details[open] .details-title');
  // The detail request completes tracks and subtitles; wait for it.
  await page.waitForSelector('#details[open] .details-status:empty', { state: 'attached' });
}

export async function closeWindows(page) {
  for (let i = 0; i < 6 && (await page.$('dialog[open]')); i++) {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(50);
  }
}

// Picks `choice` in the control labelled `label` inside `scope`: a menu
// button and its item, or (on older dashboards) a <select>.
export async function choose(page, scope, label, choice) {
  const control = page.locator(`${scope} [aria-label^="${label}"]`).first();
  if ((await control.evaluate((el) => el.tagName)) === 'SELECT') {
    const value = await control.evaluate((el, text) => [...el.options].find((o) => o.textContent.includes(text))?.value, choice);
    await control.selectOption(value);
    return;
  }
  await control.click();
  const item = page.locator(`${scope} [role="menu"]:visible [role^="menuitem"]:has-text("${choice}")`).first();
  // An older dashboard's mode pill switches on the click itself.
  if (await item.waitFor({ timeout: 3000 }).then(() => true, () => false)) await item.click();
}

// True when `selector`'s element is what a person sees at its own centre:
// nothing (a window, the backdrop) lies over it.
export async function onTop(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === el || el.contains(hit));
  });
}

// Waits until `selector`'s element shows on top (a notice that slides in
// is on top only once it has arrived); false when it never does.
export async function waitOnTop(page, selector, ms = 5000) {
  const deadline = Date.now() + ms;
  do {
    if (await onTop(page, selector).catch(() => false)) return true;
    await page.waitForTimeout(100);
  } while (Date.now() < deadline);
  return false;
}

// The player's state: its mode, the position it shows, and the stream.
export const playerState = (page) => page.$eval('#player', (dlg) => {
  const v = dlg.querySelector('video');
  return { mode: dlg.dataset.mode, position: Number(dlg.dataset.position || 0), time: v.currentTime, src: v.getAttribute('src') || '', paused: v.paused, open: dlg.open };
});

export async function playing(page, from = 0.5) {
  await page.waitForFunction((t) => {
    const v = document.querySelector('#player video');
    return v && !v.paused && Number(document.querySelector('#player').dataset.position) > t;
  }, from, { timeout: 30000 });
}
