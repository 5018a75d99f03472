// The page in Debian's Chromium, driven through its hooks: the independent
// reader's table converted to every target, many files at once, the
// outputs downloaded and compared byte for byte with plyswap-batch's, the
// command line's message on each file it refuses while the others finish,
// no request to the network once the page has loaded, and a screenshot
// read back for its main texts.
//   PLYSWAP_WASM_SITE   the built page (scripts/wasm.sh: build-wasm/site)
//   PLYSWAP_WEB_TABLE   the folder make_table.py wrote
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { convertThroughPage, downloadOutputs, launchBrowser, openPage, startServer } from './browser.mjs';

const site = process.env.PLYSWAP_WASM_SITE;
const tableDir = process.env.PLYSWAP_WEB_TABLE;
assert.ok(site && tableDir, 'PLYSWAP_WASM_SITE and PLYSWAP_WEB_TABLE must be set');
const table = JSON.parse(readFileSync(join(tableDir, 'table.json'), 'utf8'));
const targets = ['flip', 'little', 'big', 'ascii', 'binary'];

let server;
let browser;
let session;
let scratch;
let requestsAtLoad;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'plyswap-web-'));
  server = await startServer(site);
  browser = await launchBrowser();
  session = await openPage(browser, server.url);
  requestsAtLoad = server.requests.length;
});

after(async () => {
  await browser?.close();
  server?.stop();
  if (scratch) {
    rmSync(scratch, { recursive: true, force: true });
  }
});

for (const target of targets) {
  test(`the table to ${target}: plyswap-batch's bytes and messages`, async () => {
    const { page, cdp } = session;
    const results = await convertThroughPage(page, table.map((row) => row.input), target);
    const done = [];
    for (const row of table) {
      const result = results.find((r) => r.name === row.name);
      const want = row.targets[target];
      assert.ok(result, `${row.name}: no entry`);
      if (want.error !== undefined) {
        assert.equal(result.state, 'error', `${row.name}: ${result.text}`);
        assert.equal(result.message, want.error, row.name);
      } else {
        assert.equal(result.state, 'done', `${row.name}: ${result.text}`);
        done.push(row);
      }
    }
    assert.ok(done.length > 30, `${done.length} files converted`);
    const folder = join(scratch, target);
    mkdirSync(folder);
    await downloadOutputs(page, cdp, done.map((row) => row.name), folder);
    for (const row of done) {
      const got = readFileSync(join(folder, row.name));
      const want = readFileSync(row.targets[target].output);
      assert.ok(got.equals(want), `${row.name} to ${target}: not plyswap-batch's bytes`);
    }
  });
}

test('a malformed and a truncated file among good ones: their messages, the others done', async () => {
  const { page } = session;
  const names = ['cutvb.ply', 'badtype.ply', 'hugeb.ply'];
  const good = table.filter((row) => row.targets.little.output).slice(0, 5);
  const rows = [...good, ...names.map((name) => table.find((row) => row.name === name))];
  const results = await convertThroughPage(page, rows.map((row) => row.input), 'little');
  for (const row of rows) {
    const result = results.find((r) => r.name === row.name);
    const want = row.targets.little;
    assert.equal(result.state, want.error ? 'error' : 'done', row.name);
    if (want.error) {
      assert.equal(result.message, want.error);
    }
  }
  assert.match(await page.$eval('#summary', (e) => e.textContent), /5 of 8 files converted, 3 failed/);
});

test('a screenshot after a conversion shows the main texts', async () => {
  const { page } = session;
  const rows = [table[0], table.find((row) => row.name === 'notply.ply')];
  await convertThroughPage(page, rows.map((row) => row.input), 'little');
  const shot = join(scratch, 'page.png');
  await page.screenshot({ path: shot, fullPage: true });
  const text = execFileSync('tesseract', [shot, '-', '--psm', '3'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const words = text.replace(/\s+/g, ' ');
  for (const expected of ['plyswap', 'Choose files', 'Done.', 'Not converted', 'the first line is not', table[0].name]) {
    assert.ok(words.includes(expected), `the screenshot has no '${expected}': ${words}`);
  }
});

test('outputs streamed into a folder: the bytes, and no file left by a failure', async () => {
  const { page } = session;
  // The origin's private folder stands in for one the user picks: the same
  // handle type, without the picker.
  await page.evaluate(async () => {
    const folder = await navigator.storage.getDirectory();
    for await (const name of folder.keys()) {
      await folder.removeEntry(name);
    }
    window.dispatchEvent(new CustomEvent('plyswap-output-folder', { detail: folder }));
  });
  const rows = [...table.filter((row) => row.targets.ascii.output).slice(0, 6), table.find((row) => row.name === 'cutvb.ply')];
  const results = await convertThroughPage(page, rows.map((row) => row.input), 'ascii');
  const saved = await page.evaluate(async () => {
    const folder = await navigator.storage.getDirectory();
    const files = {};
    for await (const [name, handle] of folder.entries()) {
      const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
      files[name] = Array.from(bytes, (b) => String.fromCharCode(b)).join('');
    }
    window.dispatchEvent(new CustomEvent('plyswap-output-folder', { detail: null }));
    return files;
  });
  for (const row of rows) {
    const want = row.targets.ascii;
    assert.equal(results.find((r) => r.name === row.name).state, want.error ? 'error' : 'done', row.name);
    if (want.error) {
      assert.ok(!(row.name in saved), `${row.name}: a failed conversion left a file`);
    } else {
      assert.ok(Buffer.from(saved[row.name], 'latin1').equals(readFileSync(want.output)), row.name);
    }
  }
});

// A new file of the private folder is written in place as it converts; one
// that was there is replaced only at the end, by another kind of writer.
test('outputs into a folder replace the files there with the new bytes', async () => {
  const { page } = session;
  const rows = table.filter((row) => row.targets.big.output && row.targets.ascii.output).slice(0, 4);
  await page.evaluate(async () => {
    const folder = await navigator.storage.getDirectory();
    for await (const name of folder.keys()) {
      await folder.removeEntry(name);
    }
    window.dispatchEvent(new CustomEvent('plyswap-output-folder', { detail: folder }));
  });
  for (const target of ['ascii', 'big']) {
    const results = await convertThroughPage(page, rows.map((row) => row.input), target);
    assert.deepEqual(results.map((r) => r.state), rows.map(() => 'done'), target);
    const saved = await page.evaluate(async () => {
      const folder = await navigator.storage.getDirectory();
      const files = {};
      for await (const [name, handle] of folder.entries()) {
        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
        files[name] = Array.from(bytes, (b) => String.fromCharCode(b)).join('');
      }
      return files;
    });
    for (const row of rows) {
      assert.ok(Buffer.from(saved[row.name], 'latin1').equals(readFileSync(row.targets[target].output)), `${row.name} to ${target}`);
    }
  }
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('plyswap-output-folder', { detail: null })));
});

test('usable by keyboard, and at 200% zoom without sideways scrolling', async () => {
  const { page } = session;
  await page.click('header h1'); // Tab goes on from the page's top
  const reached = [];
  for (let i = 0; i < 8; i += 1) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName));
  }
  for (const id of ['files', 'folder', 'target', 'convert']) {
    assert.ok(reached.includes(id), `Tab never reaches #${id}: ${reached.join(', ')}`);
  }
  const labelled = await page.$$eval('input, select', (controls) =>
    controls.filter((c) => !c.labels?.length && !c.getAttribute('aria-label')).map((c) => c.id));
  assert.deepEqual(labelled, [], 'controls without a label');
  // 200% zoom: half as many CSS pixels across.
  await page.setViewport({ width: 550, height: 900 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  await page.setViewport({ width: 1100, height: 900 });
  assert.ok(overflow <= 0, `${overflow} CSS pixels wider than the window at 200%`);
});

test('no request left the page after it loaded', () => {
  assert.deepEqual(session.late, []);
  assert.deepEqual(server.requests.slice(requestsAtLoad), []);
});
