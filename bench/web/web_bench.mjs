// The page in headless Chromium beside native plyswap-batch, in the same
// run on the same files: a big-endian mesh converted to little-endian and
// to ASCII (medians of interleaved runs), and the tab's memory growth while
// a larger input streams to a file. The page writes into the origin's
// private file system, the folder Chromium streams outputs to without a
// picker; plyswap-batch writes into the data folder.
//   node bench/web/web_bench.mjs PLYSWAP_BATCH SITE DATA_FOLDER [MB] [MEMORY_MB] [RUNS]
import { spawnSync } from 'node:child_process';
import { existsSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startServer } from '../../tests/web/browser.mjs';

const [batch, site, data, mb = '1024', memoryMb = '2048', runsText = '3'] = process.argv.slice(2);
if (!batch || !site || !data) {
  console.error('usage: web_bench.mjs PLYSWAP_BATCH SITE DATA_FOLDER [MB] [MEMORY_MB] [RUNS]');
  process.exit(2);
}
const runs = Number(runsText);

// A big-endian mesh of about megabytes MB: vertices of three floats and
// four colour bytes, then triangles (a uchar count and three int indices),
// half the bytes each. Floats have a few decimals, as scans do.
function writeMesh(path, megabytes) {
  if (existsSync(path) && statSync(path).size > megabytes * 1e6 * 0.99) {
    return;
  }
  const half = (megabytes * 1e6) / 2;
  const vertices = Math.floor(half / 16);
  const faces = Math.floor(half / 13);
  const header =
    'ply\nformat binary_big_endian 1.0\ncomment made by the web benchmark\n' +
    `element vertex ${vertices}\nproperty float x\nproperty float y\nproperty float z\n` +
    'property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n' +
    `element face ${faces}\nproperty list uchar int vertex_indices\nend_header\n`;
  const file = openSync(path, 'w');
  writeSync(file, header);
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return seed / 4294967296;
  };
  const block = 1 << 16;
  for (let at = 0; at < vertices; at += block) {
    const count = Math.min(block, vertices - at);
    const buffer = Buffer.alloc(count * 16);
    for (let i = 0; i < count; i += 1) {
      for (let k = 0; k < 3; k += 1) {
        buffer.writeFloatBE(Math.round((random() * 200 - 100) * 1e4) / 1e4, i * 16 + k * 4);
      }
      buffer.writeUInt32BE(Math.floor(random() * 4294967296), i * 16 + 12);
    }
    writeSync(file, buffer);
  }
  for (let at = 0; at < faces; at += block) {
    const count = Math.min(block, faces - at);
    const buffer = Buffer.alloc(count * 13);
    for (let i = 0; i < count; i += 1) {
      buffer[i * 13] = 3;
      for (let k = 0; k < 3; k += 1) {
        buffer.writeInt32BE(Math.floor(random() * vertices), i * 13 + 1 + k * 4);
      }
    }
    writeSync(file, buffer);
  }
  closeSync(file);
}

function native(input, target) {
  const output = join(data, `native-${target}.ply`);
  const started = process.hrtime.bigint();
  const done = spawnSync(batch, ['-q', '--to', target, input, output], { stdio: 'inherit' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (done.status !== 0) {
    throw new Error(`plyswap-batch failed on ${input}`);
  }
  const outputBytes = statSync(output).size;
  rmSync(output, { force: true });
  return { seconds, outputBytes };
}

// The resident memory of the browser's processes, in bytes: the renderers
// (the tab and its worker) and all of them together.
function chromiumMemory(rootPid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const parent = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${entry}/status`, 'utf8'))[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  let renderers = 0;
  let all = 0;
  const visit = (pid) => {
    try {
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
      all += rss;
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) {
        renderers += rss;
      }
    } catch {
      // gone meanwhile
    }
    for (const child of children.get(pid) ?? []) {
      visit(child);
    }
  };
  visit(rootPid);
  return { renderers, all };
}

async function throughPage(page, input, target, watch) {
  const name = input.split('/').pop();
  await page.evaluate(async (file) => {
    const folder = await navigator.storage.getDirectory();
    await folder.removeEntry(file).catch(() => {});
    window.dispatchEvent(new CustomEvent('plyswap-output-folder', { detail: folder }));
  }, name);
  const chooser = await page.$('input[type=file][multiple]');
  await chooser.uploadFile(input);
  await page.select('select#target', target);
  const started = process.hrtime.bigint();
  await page.click('#convert');
  let peak = null;
  const sampler = watch
    ? setInterval(() => {
        const now = watch();
        peak = peak ? { renderers: Math.max(peak.renderers, now.renderers), all: Math.max(peak.all, now.all) } : now;
      }, 200)
    : null;
  await page.waitForFunction(
    (file) => ['done', 'error'].includes(document.querySelector(`[data-file="${file}"]`)?.dataset.state),
    { timeout: 0, polling: 50 },
    name,
  );
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  clearInterval(sampler);
  const state = await page.$eval(`[data-file="${name}"]`, (e) => [
    e.dataset.state,
    e.textContent,
    e.dataset.seconds,
    e.dataset.stages,
  ]);
  if (state[0] !== 'done') {
    throw new Error(`the page did not convert ${name}: ${state[1]}`);
  }
  const outputBytes = await page.evaluate(async (file) => {
    const folder = await navigator.storage.getDirectory();
    const { size } = await (await folder.getFileHandle(file)).getFile();
    await folder.removeEntry(file);
    return size;
  }, name);
  // The worker's own seconds: waiting for pieces, converting, writing.
  const stages = { worker: Number(state[2]), ...JSON.parse(state[3] ?? '{}') };
  return { seconds, peak, outputBytes, stages };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (bytes) => (bytes / 2 ** 20).toFixed(0);

const input = join(data, `web-bench-${mb}mb-big.ply`);
console.log(`web_bench: writing the inputs into ${data} (once)`);
writeMesh(input, Number(mb));
const bytes = statSync(input).size;

const server = await startServer(site);
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server.url);
  console.log(`\n| ${(bytes / 1e9).toFixed(2)} GB big-endian mesh | plyswap-batch | the page (Chromium) | page / native |`);
  console.log('|---|---|---|---|');
  const breakdown = [];
  for (const target of ['little', 'ascii']) {
    const nativeTimes = [];
    const pageTimes = [];
    const stages = [];
    for (let run = 0; run < runs; run += 1) {
      const ran = native(input, target);
      nativeTimes.push(ran.seconds);
      const paged = await throughPage(page, input, target);
      if (paged.outputBytes !== ran.outputBytes) {
        throw new Error(`to ${target}: the page wrote ${paged.outputBytes} bytes, plyswap-batch ${ran.outputBytes}`);
      }
      pageTimes.push(paged.seconds);
      stages.push(paged.stages);
    }
    const n = median(nativeTimes);
    const p = median(pageTimes);
    console.log(
      `| to ${target} | ${n.toFixed(2)} s (${(bytes / 1e6 / n).toFixed(0)} MB/s) | ` +
        `${p.toFixed(2)} s (${(bytes / 1e6 / p).toFixed(0)} MB/s) | ${(p / n).toFixed(2)}x |`,
    );
    const stage = (key) => median(stages.map((s) => s[key] ?? NaN)).toFixed(2);
    breakdown.push(
      `| to ${target} | ${stage('worker')} s | ${stage('waiting')} s | ${stage('converting')} s | ${stage('writing')} s |`,
    );
  }
  console.log("\nWhere the worker's time went (medians; waiting: for the file's next piece;");
  console.log('converting: the copy into the engine and its conversion; writing: into the file):\n');
  console.log('| | the worker | waiting | converting | writing |');
  console.log('|---|---|---|---|---|');
  console.log(breakdown.join('\n'));

  const large = join(data, `web-bench-${memoryMb}mb-big.ply`);
  writeMesh(large, Number(memoryMb));
  const pid = browser.process().pid;
  const before = chromiumMemory(pid);
  const { seconds, peak } = await throughPage(page, large, 'little', () => chromiumMemory(pid));
  console.log(
    `\nA ${(statSync(large).size / 1e9).toFixed(2)} GB input to little-endian, streamed to a file ` +
      `(${seconds.toFixed(1)} s): the tab's memory grew by ${mib(peak.renderers - before.renderers)} MiB ` +
      `(all of Chromium's processes: ${mib(peak.all - before.all)} MiB).`,
  );
} finally {
  await browser.close();
  server.stop();
}
