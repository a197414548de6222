// Windows as entries of the browser's history (web/js/history.js), against
// a stand-in for the browser's history that moves asynchronously as the
// real one does.
import { test, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';

const listeners = [];
const fakeHistory = {
  entries: [{ state: null, url: '#/biblioteca' }],
  index: 0,
  scrollRestoration: 'auto',
  pushState(state, _title, url) {
    this.entries.splice(this.index + 1);
    this.entries.push({ state, url });
    this.index += 1;
  },
  // Like the browser's: the move and its popstate come later, and a move
  // past either end does nothing.
  go(delta) {
    setTimeout(() => {
      const to = this.index + delta;
      if (to < 0 || to >= this.entries.length || delta === 0) return;
      this.index = to;
      for (const listener of listeners) listener({ state: this.entries[to].state });
    }, 0);
  },
  back() {
    this.go(-1);
  },
};
globalThis.history = fakeHistory;
globalThis.location = {
  get href() {
    return fakeHistory.entries[fakeHistory.index].url;
  },
};
globalThis.window = { addEventListener: (type, listener) => type === 'popstate' && listeners.push(listener) };

const { initHistory, windowOpened, windowClosed, windowsOpen } = await import('../../web/js/history.js');

// A <dialog> as the dashboard's windows use it: closing it, by its button or
// by Back, tells the history.
function dialog() {
  return {
    open: true,
    close() {
      this.open = false;
      windowClosed(this);
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));
const hash = () => fakeHistory.entries[fakeHistory.index].url;

before(() => initHistory());

afterEach(async () => {
  await settle();
  assert.equal(windowsOpen(), false, 'each test closes what it opened');
  assert.equal(fakeHistory.index, 0, 'and leaves the page its own entry');
});

test('Back at once after a window opens closes it and leaves the page behind', async () => {
  const details = dialog();
  windowOpened(details, { key: 'item:1', url: '#/item/1' });
  assert.equal(hash(), '#/item/1', 'the entry is there before anything else runs');
  history.back();
  await settle();
  assert.equal(details.open, false);
  assert.equal(hash(), '#/biblioteca');
});

test('Back at once after the content changes in place brings the previous content back', async () => {
  const details = dialog();
  const restored = [];
  windowOpened(details, { key: 'series:x', url: '#/serie/x', restore: () => restored.push('series') });
  await settle();
  windowOpened(details, { key: 'item:2', url: '#/item/2', restore: () => restored.push('episode') });
  history.back();
  await settle();
  assert.deepEqual(restored, ['series']);
  assert.equal(details.open, true, 'the window stays, with the series again');
  assert.equal(hash(), '#/serie/x');
  history.back();
  await settle();
  assert.equal(details.open, false);
});

test('a window closed by its own button takes its entry away; one opened over another gets its own', async () => {
  const details = dialog();
  windowOpened(details, { key: 'item:3', url: '#/item/3' });
  const player = dialog();
  windowOpened(player, { key: 'player' });
  await settle();
  assert.equal(fakeHistory.index, 2);
  player.close();
  await settle();
  assert.equal(hash(), '#/item/3', 'the player\'s entry went, the details\' stayed');
  assert.equal(details.open, true);
  details.close();
  await settle();
});

test('a window closed and another opened in one go leave one entry, the new one\'s', async () => {
  const details = dialog();
  windowOpened(details, { key: 'item:4', url: '#/item/4' });
  await settle();
  details.close();
  const photo = dialog();
  windowOpened(photo, { key: 'photo' });
  await settle();
  assert.equal(fakeHistory.index, 1);
  history.back();
  await settle();
  assert.equal(photo.open, false);
});
