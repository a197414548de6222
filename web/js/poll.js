// A request repeated while a window shows its answers: one request at a
// time (asking for one while another waits replaces it), the next one
// `interval` ms after the last answer or error, and nothing at all once
// stopped, not even the answer of a request still on its way. A window
// opened again gets a new poll and stops the old one, so no answer meant
// for its former content ever lands.
export function repeatingPoll(request, onAnswer, { interval = 1000, onError = () => {} } = {}) {
  let timer = 0;
  let current = null; // the AbortController of the request whose answer counts
  let stopped = false;

  const now = async () => {
    clearTimeout(timer);
    if (current) current.abort();
    current = null;
    if (stopped) return;
    const mine = new AbortController();
    current = mine;
    try {
      const answer = await request(mine.signal);
      if (current !== mine) return;
      onAnswer(answer);
    } catch (err) {
      if (current !== mine) return;
      onError(err);
    }
    if (current === mine) timer = setTimeout(now, interval);
  };

  const stop = () => {
    stopped = true;
    clearTimeout(timer);
    if (current) current.abort();
    current = null;
  };

  return { now, stop };
}
