// The renderer harness of ../shared/peers/renderer (or $TOVIRA_RENDERER_PEER)
// for the cast tests: real DLNA renderers, each in its own network namespace,
// with the server and Chromium in the harness's "srv" namespace. Needs root.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { sourceDir } from './harness.mjs';

const run = promisify(execFile);
const harness = process.env.TOVIRA_RENDERER_PEER || path.resolve(sourceDir, '..', 'shared', 'peers', 'renderer');
const stateDir = process.env.RH_STATE_DIR || '/run/renderer-harness';

// The first renderer of a harness that is already up, so that a running
// set of renderers is used as it is rather than restarted.
function runningRenderer() {
  let text = '';
  try {
    text = fs.readFileSync(path.join(stateDir, 'renderers.env'), 'utf8');
  } catch {
    return '';
  }
  const value = (key) => {
    const m = text.match(new RegExp(`^${key}=(.*)$`, 'm'));
    return m ? m[1].replace(/^'(.*)'$/, '$1') : '';
  };
  const pid = value('RENDERER_1_PID');
  let stat = '';
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return '';
  }
  // A zombie still answers kill -0; its state letter gives it away.
  return / [RSD] /.test(stat.slice(stat.lastIndexOf(')') + 1, stat.lastIndexOf(')') + 4)) ? value('RENDERER_1_NAME') : '';
}

// One renderer for a test file: `up()` uses a harness that is already up or
// brings up the namespaces and one renderer named `tv` (installing the
// renderer's Debian packages when they are missing: up.sh exits 2 then), and
// never throws; `ready` and `error` say how it went. `down()` takes the
// harness down only when `up()` brought it up.
export class RendererHarness {
  constructor(tv = 'Sala de Estar') {
    this.tv = tv;
    this.ready = false;
    this.error = '';
    this.own = false;
  }

  async up() {
    try {
      await this.#bringUp();
      this.ready = true;
    } catch (err) {
      this.error = err.message;
    }
    return this.ready;
  }

  async #bringUp() {
    const up = path.join(harness, 'up.sh');
    if (!fs.existsSync(up)) throw new Error(`renderer harness not found at ${harness}`);
    if (process.getuid && process.getuid() !== 0) throw new Error('the renderer harness needs root (network namespaces)');
    const running = runningRenderer();
    if (running) {
      this.tv = running;
      return;
    }
    this.own = true;
    const start = () => run(up, ['--timeout', '30', this.tv], { timeout: 120000 });
    try {
      await start();
    } catch (err) {
      if (err.code !== 2) throw new Error(`up.sh failed (${err.code}): ${err.stderr || err.message}`);
      console.log('# installing the renderer harness packages (up.sh --install-only)');
      await run(up, ['--install-only'], { timeout: 900000 });
      await start();
    }
  }

  // What the renderer logged so far (the harness keeps its output).
  log(file = 'tv1.log') {
    return fs.readFileSync(path.join(stateDir, file), 'utf8');
  }

  async down() {
    if (!this.own) return;
    await run(path.join(harness, 'down.sh'), [], { timeout: 60000 }).catch((err) => console.log(`# down.sh: ${err.stderr || err.message}`));
  }
}
