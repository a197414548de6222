// Windows (the page's <dialog>s) as entries of the browser's history, so
// that Back, on a phone above all, closes the window on top and leaves the
// page behind it as it was. Opening a window adds an entry; closing it by
// its own button or Esc takes the entry away again. The details window
// changes its content in place (a series, then one of its episodes): each
// content is an entry of its own, and Back brings the previous one back.
//
// The browser's history moves asynchronously, so the entries follow the
// windows in passes, one at a time: a pass compares the entries made so far
// with the windows open now, goes back past the first difference and adds
// what is missing. Adding is synchronous, so when no pass is under way a
// window that opens gets its entry at once: a Back that follows at once
// (a quick thumb, or a busy machine) finds it there.

let stack = []; // entries in the browser's history, above the page's own
let wanted = []; // entries for the windows open now, bottom first
let passes = Promise.resolve();
let scheduled = false;
let queued = 0; // passes and history moves waiting on `passes` or under way
let popWaiter = null; // resolves the pass that is going back
let restoring = false; // a window shows an older content again

export function initHistory() {
  if ('scrollRestoration' in history) history.scrollRestoration = 'manual';
  window.addEventListener('popstate', onPop);
}

// A window opened, or showed new content: `key` names the content, `url`
// is the address of the entry (the current one when empty) and `restore`
// shows that content again when Back returns to it.
export function windowOpened(dlg, { key = '', url = '', restore = null } = {}) {
  if (restoring) return;
  const top = wanted[wanted.length - 1];
  if (top && top.dlg === dlg && top.key === key) return;
  // A window brought back on top of others leaves its older entries.
  if (top && top.dlg !== dlg) wanted = wanted.filter((e) => e.dlg !== dlg);
  wanted.push({ dlg, key, url, restore });
  schedule();
}

export function windowClosed(dlg) {
  if (!wanted.some((e) => e.dlg === dlg)) return;
  wanted = wanted.filter((e) => e.dlg !== dlg);
  schedule();
}

function schedule() {
  if (queued === 0 && stack.length === sharedDepth()) {
    addMissing(stack.length);
    return;
  }
  if (scheduled) return;
  scheduled = true;
  enqueue(() =>
    new Promise((resolve) => setTimeout(resolve, 0)).then(() => {
      scheduled = false;
      return pass();
    }));
}

// Runs `step` after every pass and history move before it.
function enqueue(step) {
  queued += 1;
  passes = passes
    .then(step)
    .catch(() => {})
    .finally(() => {
      queued -= 1;
    });
}

// How many entries, from the bottom, already stand for the open windows.
function sharedDepth() {
  let same = 0;
  while (same < stack.length && same < wanted.length && stack[same] === wanted[same]) same += 1;
  return same;
}

function addMissing(from) {
  for (const entry of wanted.slice(from)) {
    stack.push(entry);
    history.pushState({ toviraDepth: stack.length }, '', entry.url || location.href);
  }
}

async function pass() {
  const same = sharedDepth();
  if (stack.length > same) {
    const steps = stack.length - same;
    stack = stack.slice(0, same);
    await go(-steps);
  }
  addMissing(same);
}

function go(delta) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      popWaiter = null;
      resolve();
    };
    const timer = setTimeout(done, 2000);
    popWaiter = done;
    history.go(delta);
  });
}

// Back (or Forward) by the person.
function onPop(event) {
  if (popWaiter) {
    popWaiter();
    return;
  }
  const depth = Number(event.state && event.state.toviraDepth) || 0;
  if (depth > stack.length) {
    // Forward into a window closed meanwhile: there is nothing to show.
    enqueue(() => go(stack.length - depth));
    return;
  }
  if (depth === stack.length) return;
  const gone = stack.slice(depth).reverse();
  stack = stack.slice(0, depth);
  wanted = stack.slice();
  const handled = new Set();
  for (const entry of gone) {
    if (handled.has(entry.dlg)) continue;
    handled.add(entry.dlg);
    const older = [...stack].reverse().find((e) => e.dlg === entry.dlg);
    if (older) {
      if (older.restore) {
        restoring = true;
        try {
          older.restore();
        } finally {
          restoring = false;
        }
      }
    } else if (entry.dlg.open) {
      entry.dlg.close();
    }
  }
}

// True while a window is open: the page's own navigation waits.
export const windowsOpen = () => wanted.length > 0;
