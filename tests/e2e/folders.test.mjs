// The folder dialog: a typed path that does not open, the search result
// that "Adicionar" adds, folders the library already covers, and the arrow
// keys in the lists.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifact, fetchJson } from './support/harness.mjs';
import { startSuite, openPage, closeWindows } from './support/pages.mjs';

let suite;
let page;
let problems;
const b = '#folder-browser[open]';
const box = `${b} .browser-tools input`;

before(async () => {
  suite = await startSuite(['Filmes', 'Series']);
  ({ page, problems } = await openPage(suite, undefined, '#/pastas'));
  await page.waitForSelector('#folders .folder-row');
});

afterEach(async () => {
  if (page) await closeWindows(page);
});

after(async () => {
  await suite?.stop('folders');
});

async function openDialogAt(folder) {
  await page.click('#folders-add');
  await page.waitForSelector(`${b} .browser-entry`);
  if (folder) {
    await page.fill(box, folder);
    await page.press(box, 'Enter');
    await page.waitForFunction((sel) => document.querySelector(`${sel} .crumb:last-child [aria-current]`)?.textContent !== 'Este computador', b);
  }
}

const folders = async () => (await fetchJson(suite.server.baseUrl, '/api/folders')).json.folders;

test('a typed path that does not exist keeps its error beside it, with the path still in the box', async () => {
  problems.allow(/\/api\/browse\?path=.*nao-existe/);
  await openDialogAt('');
  const missing = path.join(suite.media, 'nao-existe', 'mesmo');
  await page.fill(box, missing);
  await page.press(box, 'Enter');
  await page.waitForSelector(`${b} [role="alert"]:visible`);
  // It stays: nothing jumps back or clears it.
  await page.waitForTimeout(1500);
  assert.equal(await page.inputValue(box), missing, 'the path stays in the box');
  const error = await page.textContent(`${b} .path-error`);
  assert.match(error, /^Esta pasta não existe ou não pode ser aberta\. Confira o caminho\.Pasta não encontrada ou inacessível: /);
  assert.equal(await page.getAttribute(box, 'aria-invalid'), 'true');
  assert.equal(await page.getAttribute(box, 'aria-describedby'), await page.getAttribute(`${b} .path-error`, 'id'));
  assert.ok(await page.isVisible(`${b} .path-error`));
  assert.equal(await page.textContent(`${b} .crumb:last-child [aria-current]`), 'Este computador', 'the listing behind did not change');
  await page.screenshot({ path: artifact('folder-dialog-error.png') });
  // Editing the path takes the error away.
  await page.type(box, 'x');
  assert.ok(await page.isHidden(`${b} .path-error`));
});

test('after a search, "Adicionar" adds the highlighted result, named in the footer', async () => {
  await openDialogAt(suite.media);
  await page.fill(box, 'Tom');
  await page.click(`${b} .browser-tools .btn`);
  await page.waitForSelector(`${b} .browser-entry[data-path$="Wave.mp3"]`);
  const musicFolder = path.join(suite.media, 'Musicas');
  const jobimFolder = path.join(musicFolder, 'Tom Jobim');
  const footer = () => page.textContent(`${b} .browser-chosen`);
  // The first result is highlighted at once; its folder is the one named.
  assert.equal(await footer(), `Será adicionada: ${jobimFolder}`);
  // The arrows walk the results; a song stands for its folder.
  await page.focus(box);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  assert.match(await page.evaluate(() => document.activeElement.dataset.path), /Aguas de Marco\.mp3$/);
  assert.equal(await footer(), `Será adicionada: ${musicFolder}`);
  await page.keyboard.press('Home');
  assert.equal(await footer(), `Será adicionada: ${jobimFolder}`);
  await page.keyboard.press('ArrowDown');
  assert.equal(await footer(), `Será adicionada: ${jobimFolder}`);
  await page.keyboard.press('End');
  await page.screenshot({ path: artifact('folder-dialog-search.png') });
  await page.click(`${b} .browser-foot .btn-primary`);
  await page.waitForSelector('#folder-browser', { state: 'hidden' });
  assert.ok((await folders()).includes(musicFolder), `Musicas was added: ${(await folders()).join(', ')}`);
  assert.ok(!(await folders()).includes(suite.media), 'not the folder the search started from');
  assert.match(await page.textContent('#toasts'), /Pasta adicionada\. Clique em Atualizar biblioteca para catalogar os arquivos\./);
});

test('a folder the library already covers is said so in the dialog, and cannot be added again', async () => {
  const before = await folders();
  const films = path.join(suite.media, 'Filmes');
  await openDialogAt(films);
  const footer = () => page.textContent(`${b} .browser-chosen`);
  assert.equal(await footer(), `Esta pasta já está na biblioteca: ${films}`);
  assert.ok(await page.isDisabled(`${b} .browser-foot .btn-primary`));
  // A folder inside it is covered as well.
  await page.click(`${b} .browser-entry[data-path$="Interstellar (2014)"]`);
  await page.waitForFunction((sel) => document.querySelector(`${sel} .crumb:last-child [aria-current]`)?.textContent === 'Interstellar (2014)', b);
  assert.equal(await footer(), `Já está na biblioteca, dentro de ${films}: ${path.join(films, 'Interstellar (2014)')}`);
  assert.ok(await page.isDisabled(`${b} .browser-foot .btn-primary`));
  await page.screenshot({ path: artifact('folder-dialog-covered.png') });
  // A folder beside it is not.
  await page.fill(box, path.join(suite.media, 'Fotos'));
  await page.press(box, 'Enter');
  await page.waitForFunction((sel) => document.querySelector(`${sel} .crumb:last-child [aria-current]`)?.textContent === 'Fotos', b);
  assert.equal(await footer(), `Pasta atual: ${path.join(suite.media, 'Fotos')}`);
  assert.ok(await page.isEnabled(`${b} .browser-foot .btn-primary`));
  await closeWindows(page);
  assert.deepEqual(await folders(), before, 'nothing was added');
});

test('the arrow keys move through the folder list', async () => {
  await page.waitForFunction(() => document.querySelectorAll('#folders .folder-row').length >= 3);
  await page.focus('#folders .folder-row button');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.folder-row') === document.querySelectorAll('#folders .folder-row')[1]), true);
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.folder-row') === [...document.querySelectorAll('#folders .folder-row')].pop()), true);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.folder-row') === [...document.querySelectorAll('#folders .folder-row')].at(-2)), true);
});

test('the folder pages reported no errors', () => {
  assert.deepEqual(problems, []);
});
