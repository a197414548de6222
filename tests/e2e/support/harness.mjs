// Shared pieces of the dashboard's end-to-end tests: the sample library, the
// real server in a temporary working folder, Chromium, and what a page
// reports as broken.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

export const sourceDir = process.env.TOVIRA_SOURCE_DIR || path.resolve(import.meta.dirname, '../../..');
export const artifactsDir = process.env.TOVIRA_E2E_ARTIFACTS || path.join(sourceDir, 'build', 'e2e-artifacts');
// The dashboard the server serves: the repository's, or another copy (an
// older one, to see a test fail on it) named by TOVIRA_E2E_WEB.
export const webDir = process.env.TOVIRA_E2E_WEB || path.join(sourceDir, 'web');

// The two screens every page and window is looked at on.
export const desktop = { viewport: { width: 1400, height: 900 } };
export const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

export function serverBinary() {
  const bin = process.env.TOVIRA_SERVER_BIN;
  if (!bin) throw new Error('TOVIRA_SERVER_BIN is not set');
  if (!fs.existsSync(bin)) throw new Error(`TOVIRA_SERVER_BIN does not exist: ${bin}`);
  return bin;
}

// The sample library: the one CTest generated for this run, else a fresh
// one made here.
let generated = null;
export function sampleMedia() {
  const given = process.env.TOVIRA_E2E_MEDIA;
  if (given && fs.existsSync(path.join(given, 'Filmes'))) return given;
  if (!generated) {
    generated = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-e2e-media-'));
    execFileSync(path.join(sourceDir, 'scripts', 'make-sample-media.sh'), [generated], { stdio: 'ignore' });
    process.on('exit', () => fs.rmSync(generated, { recursive: true, force: true }));
  }
  return generated;
}

export function artifact(name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  return path.join(artifactsDir, name);
}

const randomPort = () => 20000 + Math.floor(Math.random() * 40000);

// The real executable in its own working folder: config.json, ./web (a link
// to the repository's dashboard) and the logs. `netns` runs it inside a
// named network namespace.
export class ServerProcess {
  constructor({ folders, netns = '' }) {
    this.folders = folders;
    this.netns = netns;
    this.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-e2e-'));
    fs.symlinkSync(webDir, path.join(this.workDir, 'web'));
    this.proc = null;
    this.exitCode = undefined;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.port}`;
  }

  writeConfig() {
    const cfg = { server_port: this.port, media_folders: this.folders, tmdb_api_key: '', server_name: 'Tovira PC' };
    fs.writeFileSync(path.join(this.workDir, 'config.json'), `${JSON.stringify(cfg, null, 2)}\n`);
  }

  // Starts the server and waits for its ready banner; a port that turns out
  // to be taken makes the server give up, and another is tried. `samePort`
  // starts it again where it was (the page keeps its address), waiting for
  // the port to be free.
  async start({ samePort = false } = {}) {
    const bin = serverBinary();
    for (let attempt = 0; attempt < (samePort ? 40 : 4); attempt++) {
      if (!samePort || !this.port) this.port = randomPort();
      else if (attempt) await sleep(250);
      this.writeConfig();
      const out = fs.openSync(path.join(this.workDir, 'stdout.txt'), 'w');
      const err = fs.openSync(path.join(this.workDir, 'stderr.txt'), 'w');
      const [cmd, args] = this.netns ? ['ip', ['netns', 'exec', this.netns, bin]] : [bin, []];
      this.exitCode = undefined;
      this.proc = spawn(cmd, args, { cwd: this.workDir, stdio: ['ignore', out, err], env: { ...process.env, DISPLAY: '', BROWSER: 'true' } });
      fs.closeSync(out);
      fs.closeSync(err);
      this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => {
        this.exitCode = code ?? 128;
        resolve(this.exitCode);
      }));
      const deadline = Date.now() + 60000;
      while (Date.now() < deadline) {
        if (this.stdout().includes('Server Running & Ready!')) return;
        if (this.exitCode !== undefined) break;
        await sleep(50);
      }
      if (this.exitCode === undefined) {
        await this.stop();
        throw new Error(`server did not start within 60 s\n${this.logs()}`);
      }
      if (!this.debugLog().includes('Failed to bind')) throw new Error(`server exited with ${this.exitCode}\n${this.logs()}`);
    }
    throw new Error(`server found no free port\n${this.logs()}`);
  }

  stdout() {
    return readText(path.join(this.workDir, 'stdout.txt'));
  }

  debugLog() {
    return readText(path.join(this.workDir, 'server_debug.log'));
  }

  logs() {
    return `--- stdout\n${this.stdout().slice(-4000)}\n--- stderr\n${readText(path.join(this.workDir, 'stderr.txt')).slice(-4000)}\n--- server_debug.log\n${this.debugLog().slice(-4000)}`;
  }

  // Waits for the process to end by itself.
  async waitExit(ms) {
    if (this.exitCode !== undefined) return this.exitCode;
    return Promise.race([this.exited, sleep(ms).then(() => undefined)]);
  }

  async stop() {
    if (this.proc && this.exitCode === undefined) {
      this.proc.kill('SIGTERM');
      if ((await this.waitExit(5000)) === undefined) {
        this.proc.kill('SIGKILL');
        await this.waitExit(5000);
      }
    }
  }

  cleanup() {
    fs.rmSync(this.workDir, { recursive: true, force: true });
  }
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// Debian's Chromium, headless, with the flags this machine needs; `netns`
// starts it inside that network namespace through a small wrapper.
export async function launchBrowser({ netns = '' } = {}) {
  let executablePath = '/usr/bin/chromium';
  let wrapperDir = '';
  if (netns) {
    wrapperDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-e2e-chromium-'));
    executablePath = path.join(wrapperDir, 'chromium');
    fs.writeFileSync(executablePath, `#!/bin/sh\nexec ip netns exec ${netns} /usr/bin/chromium "$@"\n`, { mode: 0o755 });
  }
  // Playwright gives every launch a new, empty profile folder.
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browser.on('disconnected', () => wrapperDir && fs.rmSync(wrapperDir, { recursive: true, force: true }));
  return browser;
}

// Collects what a page reports as broken: uncaught exceptions, and console
// errors about this server's own resources (posters from the Internet fail
// on a machine without it, which is expected).
// The dashboard asks whether the server has the routes newer servers add
// (photo thumbnails, settings); an older server's refusal is expected.
const featureProbes = /\/(thumbnails\/photo\/[0-9a-f]+\.jpg|api\/settings)$/;

// A test that provokes failures on purpose (a missing file, a stopped
// server) names them with `problems.allow(regexp)`, matched against the
// console text and the resource's address.
export function watchPage(page, baseUrl) {
  const problems = [];
  const allowed = [];
  Object.defineProperty(problems, 'allow', { value: (re) => allowed.push(re) });
  // What the page asked for and when, to explain a wait that timed out.
  const started = Date.now();
  const journal = [];
  const at = () => `${String(Date.now() - started).padStart(6)} ms`;
  page.on('request', (r) => journal.push(`${at()} -> ${r.method()} ${r.url()}`));
  page.on('requestfinished', async (r) => journal.push(`${at()} <- ${(await r.response().catch(() => null))?.status() ?? '?'} ${r.url()}`));
  page.on('requestfailed', (r) => journal.push(`${at()} !! ${r.failure()?.errorText} ${r.url()}`));
  Object.defineProperty(problems, 'journal', { value: () => journal.join('\n') });
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const where = m.location().url || '';
    if (where && !where.startsWith(baseUrl)) return;
    if (featureProbes.test(where.replace(/\?.*$/, '')) && /status of 40[04]/.test(m.text())) return;
    const line = `console: ${m.text()} ${where}`;
    if (allowed.some((re) => re.test(line))) return;
    problems.push(line);
  });
  return problems;
}

// axe-core's serious and critical findings on the page as it is now, as
// readable lines ("rule: target — summary").
const axeSource = fs.readFileSync(path.join(import.meta.dirname, '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
export async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.split('\n').slice(1, 3).join(' ').trim()}`));
  });
  return result;
}

export async function fetchJson(baseUrl, route, init = {}) {
  const res = await fetch(baseUrl + route, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // left null: the caller looks at the status and the text
  }
  return { status: res.status, json, text };
}

