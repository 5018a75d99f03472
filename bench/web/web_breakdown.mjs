// Where the page's time goes: web_breakdown_worker.js served beside the
// page in headless Chromium, given a File through the page's file input,
// times each way of reading it, the copy into the engine, the conversion
// and each way of writing the output, interleaved over RUNS rounds
// (medians). Prints one row per stage.
//   node bench/web/web_breakdown.mjs SITE INPUT [TARGET] [RUNS] [PIECE_MIB]
// SITE is scripts/wasm.sh's build-wasm/site; PLYSWAP_BREAKDOWN_STAGES (JSON:
// [{reader, to, writer, pieceMiB}]) replaces the stages. Readers: slice,
// sliceAhead, readerSync, byob, stream, none (no reading); writers: none,
// syncHandle, syncHandleSized, writable, writableUnawaited, blobs.
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startServer } from '../../tests/web/browser.mjs';

const [site, input, to = 'little', runsText = '3', pieceText = '16'] = process.argv.slice(2);
if (!site || !input) {
  console.error('usage: web_breakdown.mjs SITE INPUT [TARGET] [RUNS] [PIECE_MIB]');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const pieceMiB = Number(pieceText);

// Each stage alone, then the whole chains the page could run.
const stages = (process.env.PLYSWAP_BREAKDOWN_STAGES
  ? JSON.parse(process.env.PLYSWAP_BREAKDOWN_STAGES)
  : [
      { reader: 'slice' },
      { reader: 'readerSync' },
      { reader: 'byob', pieceMiB: 4 },
      { reader: 'byob' },
      { reader: 'byob', to },
      { reader: 'none', writer: 'writable' },
      { reader: 'none', writer: 'syncHandle' },
      { reader: 'none', writer: 'syncHandleSized' },
      { reader: 'byob', to, writer: 'syncHandleSized' },
    ]);

const served = mkdtempSync(join(tmpdir(), 'plyswap-breakdown-'));
cpSync(site, served, { recursive: true });
cpSync(join(here, 'web_breakdown_worker.js'), join(served, 'breakdown.js'));
const server = await startServer(served);
const browser = await launchBrowser();
try {
  // Not openPage: its interception would refuse the worker's own files.
  const page = await browser.newPage();
  await page.goto(server.url, { waitUntil: 'load' });
  page.on('console', (message) => console.error(`page: ${message.text()}`));
  page.on('pageerror', (error) => console.error(`page: ${error}`));
  await (await page.$('input[type=file][multiple]')).uploadFile(input);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`| stage (pieces of ${pieceMiB} MiB) | read | copy in | convert | write | total |`);
  console.log('|---|---|---|---|---|---|');
  const rounds = stages.map(() => []);
  const runs = Number(runsText);
  for (let run = 0; run < runs; run += 1) {
    for (const [i, stage] of stages.entries()) {
      rounds[i].push(
        await page.evaluate(
          (stage, to, pieceMiB) =>
            new Promise((resolve, reject) => {
              const worker = new Worker('breakdown.js', { type: 'module' });
              worker.onmessage = ({ data }) => {
                worker.terminate();
                if (data.error) {
                  reject(new Error(data.error));
                } else {
                  resolve(data.results[0].times);
                }
              };
              worker.onerror = (event) => reject(new Error(`the worker failed: ${event.message}`));
              worker.postMessage({ file: document.querySelector('#files').files[0], to, pieceMiB, stages: [stage] });
            }),
          stage,
          to,
          pieceMiB,
        ),
      );
      if (run === runs - 1) {
        const column = (key) => median(rounds[i].map((times) => times[key])).toFixed(2);
        const name = [stage.reader, stage.to ? `convert to ${stage.to}` : null, stage.writer]
          .filter(Boolean)
          .join(' + ');
        const piece = stage.pieceMiB ? ` (${stage.pieceMiB} MiB)` : '';
        console.log(
          `| ${name}${piece} | ${column('read')} | ${column('copy')} | ${column('convert')} | ${column('write')} | ${column('total')} |`,
        );
      }
    }
  }
} finally {
  await browser.close();
  server.stop();
  rmSync(served, { recursive: true, force: true });
}
