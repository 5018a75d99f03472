// What the browser tests and the benchmark share: the page served by
// web/serve.py, Debian's Chromium started headless by puppeteer-core, and
// the page driven through its hooks.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// Serves site on a free port; every request the server gets is kept.
export async function startServer(site) {
  const server = spawn('python3', ['-B', join(root, 'web', 'serve.py'), site, '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const requests = [];
  server.stderr.setEncoding('utf8');
  server.stderr.on('data', (text) => {
    for (const line of text.split('\n')) {
      const request = /"(GET|POST|HEAD|PUT|OPTIONS) ([^ ]*)/.exec(line);
      if (request) {
        requests.push(`${request[1]} ${request[2]}`);
      }
    }
  });
  const url = await new Promise((resolve, reject) => {
    let said = '';
    server.stdout.setEncoding('utf8');
    server.stdout.on('data', (text) => {
      said += text;
      const found = /serving (http:\/\/\S+)/.exec(said);
      if (found) {
        resolve(found[1]);
      }
    });
    server.on('exit', (code) => reject(new Error(`serve.py ended (${code})`)));
  });
  return { url, requests, stop: () => server.kill() };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'plyswap-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.PLYSWAP_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--user-data-dir=${profile}`,
    ],
    protocolTimeout: 30 * 60 * 1000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens the page and waits for its converter; from then on any request to
// the network fails the page's work and is kept in the list returned.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
  const late = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const address = request.url();
    if (address.startsWith('blob:') || address.startsWith('data:')) {
      request.continue();
      return;
    }
    late.push(address);
    request.abort();
  });
  const cdp = await page.createCDPSession();
  return { page, cdp, late };
}

// Chooses files through the page's file input, the target in select#target,
// clicks #convert and waits for every file's entry to end; gives each
// entry's name, state, and message on error.
export async function convertThroughPage(page, paths, target, timeout = 120_000) {
  const input = await page.$('input[type=file][multiple]');
  await input.uploadFile(...paths);
  await page.select('select#target', target);
  await page.click('#convert');
  await page.waitForFunction(
    (count) => {
      const entries = [...document.querySelectorAll('[data-file]')];
      return entries.length === count && entries.every((e) => ['done', 'error'].includes(e.dataset.state));
    },
    { timeout, polling: 100 },
    paths.length,
  );
  return page.$$eval('[data-file]', (entries) =>
    entries.map((e) => ({
      name: e.dataset.file,
      state: e.dataset.state,
      message: e.querySelector('.message')?.textContent ?? '',
      text: e.textContent,
      seconds: Number(e.dataset.seconds ?? 0),
    })),
  );
}

// Clicks the a[download] of each named entry, one at a time, saving into
// folder; gives once every download is complete.
export async function downloadOutputs(page, cdp, names, folder) {
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const ended = new Map(); // guid: state
  const onProgress = (event) => {
    if (event.state === 'completed' || event.state === 'canceled') {
      ended.set(event.guid, event.state);
    }
  };
  const begun = new Set();
  const onBegin = (event) => begun.add(event.suggestedFilename);
  cdp.on('Browser.downloadProgress', onProgress);
  cdp.on('Browser.downloadWillBegin', onBegin);
  try {
    for (const name of names) {
      const link = await page.$(`[data-file=${JSON.stringify(name)}] a[download]`);
      if (!link) {
        throw new Error(`${name}: no a[download]`);
      }
      // Chromium lets a click that comes right after a download's end pass
      // unheard now and then: a click that starts nothing is made again.
      const before = ended.size;
      let clicks = 0;
      let clicked = 0;
      while (ended.size === before) {
        if (clicks === 0 || (Date.now() - clicked > 3000 && !begun.has(name))) {
          if (clicks === 5) {
            throw new Error(`${name}: five clicks started no download`);
          }
          await link.click();
          clicks += 1;
          clicked = Date.now();
        }
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      if ([...ended.values()].includes('canceled')) {
        throw new Error(`${name}: the download was cancelled`);
      }
    }
  } finally {
    cdp.off('Browser.downloadProgress', onProgress);
    cdp.off('Browser.downloadWillBegin', onBegin);
  }
}
