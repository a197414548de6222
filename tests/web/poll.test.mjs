// The remote's repeating poll (web/js/poll.js), with requests the test
// answers when it likes, as a TV that is slow to answer does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { repeatingPoll } from '../../web/js/poll.js';

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

// Requests held open until the test answers them. An abort rejects one as
// fetch does, unless `late`: then its answer still arrives, as one already
// received does when the abort comes before the code that reads it.
function heldRequests({ late = false } = {}) {
  const made = [];
  const request = (signal) =>
    new Promise((resolve, reject) => {
      const entry = { resolve, reject, signal };
      made.push(entry);
      if (!late) signal.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })));
    });
  return { made, request };
}

test('a poll asked for while one waits replaces it: the late answer is dropped and one chain goes on', async () => {
  const { made, request } = heldRequests({ late: true });
  const answers = [];
  const poll = repeatingPoll(request, (a) => answers.push(a), { interval: 5 });
  poll.now();
  poll.now(); // a control sent meanwhile asks for a fresh position
  assert.equal(made.length, 2);
  assert.ok(made[0].signal.aborted, 'the waiting request is called off');
  made[0].resolve('stale'); // too late: already called off
  made[1].resolve('fresh');
  await tick(30);
  assert.deepEqual(answers.slice(0, 1), ['fresh']);
  // One chain: each answer leads to exactly one next request.
  const before = made.length;
  made[made.length - 1].resolve('next');
  await tick(30);
  assert.equal(made.length, before + 1);
  assert.ok(!answers.includes('stale'));
  poll.stop();
});

test('a stopped poll shows nothing more, not even an answer on its way, and asks no more', async () => {
  const { made, request } = heldRequests({ late: true });
  const answers = [];
  const errors = [];
  const poll = repeatingPoll(request, (a) => answers.push(a), { interval: 5, onError: (e) => errors.push(e) });
  poll.now();
  poll.stop(); // the remote closed, or opened again for another item
  made[0].resolve('for the old window');
  await tick(30);
  poll.now(); // a control button of the old window
  await tick(30);
  assert.deepEqual(answers, []);
  assert.deepEqual(errors, [], 'its own abort is no error');
  assert.equal(made.length, 1);
});

test('a remote opened again gets a new poll and the old one cannot write to it', async () => {
  const { made, request } = heldRequests({ late: true });
  const shown = [];
  const first = repeatingPoll(request, (a) => shown.push(`first:${a}`), { interval: 5 });
  first.now();
  first.stop();
  const second = repeatingPoll(request, (a) => shown.push(`second:${a}`), { interval: 5 });
  second.now();
  made[0].resolve('episode 1');
  made[1].resolve('episode 2');
  await tick(30);
  assert.deepEqual(shown, ['second:episode 2']);
  second.stop();
});

test('an error is shown and the poll goes on', async () => {
  const { made, request } = heldRequests();
  const answers = [];
  const errors = [];
  const poll = repeatingPoll(request, (a) => answers.push(a), { interval: 5, onError: (e) => errors.push(e.message) });
  poll.now();
  made[0].reject(new Error('A TV não respondeu'));
  await tick(30);
  assert.deepEqual(errors, ['A TV não respondeu']);
  assert.equal(made.length, 2, 'asked again after the error');
  made[1].resolve('back');
  await tick(30);
  assert.deepEqual(answers, ['back']);
  poll.stop();
});
