// The conversions, away from the page: one file at a time, read in pieces,
// each piece's output written at once to the file the user chose or kept
// for a download, so that memory holds a few pieces, never a whole input.
//
// From the page:  {type: 'convert', id, file, to, handle}  (handle: a
//                 FileSystemFileHandle to write, or null for a download)
//                 {type: 'stop'}  ends the file being converted and those queued
// To the page:    {type: 'ready'} | {type: 'failed', message}
//                 {type: 'layout', id, layout}
//                 {type: 'progress', id, bytesRead, bytesWritten}
//                 {type: 'done', id, report, blob, seconds}
//                 {type: 'error', id, message}
import { Converter, loadEngine } from './plyswap/plyswap.js';

const pieceBytes = 4 * 1024 * 1024;

const queue = [];
let running = false;
let stopped = null; // the AbortController of the files sent before the last stop

class Stopped extends Error {}

// Collects a download's pieces, each as a Blob of its own: a Blob takes
// the bytes when made, and the browser may keep it on disk rather than in
// the tab's memory.
class DownloadOutput {
  #parts = [];

  async write(piece) {
    this.#parts.push(new Blob([piece]));
  }

  async close() {
    return new Blob(this.#parts, { type: 'application/octet-stream' });
  }

  async abort() {}
}

// Writes into a file the user chose; what is written replaces the file only
// when it is closed, so a failed conversion leaves it as it was.
class FileOutput {
  #writable;

  static async open(handle) {
    const output = new FileOutput();
    output.#writable = await handle.createWritable({ keepExistingData: false });
    return output;
  }

  async write(piece) {
    await this.#writable.write(piece);
  }

  async close() {
    await this.#writable.close();
    return null;
  }

  async abort() {
    await this.#writable.abort().catch(() => {});
  }
}

// The file's pieces, in turn, each read into the same buffer where the
// browser reads into one (a byte stream), so that reading allocates
// nothing per piece; each piece is used up before the next is asked for.
async function* filePieces(file) {
  let reader = null;
  try {
    reader = file.stream().getReader({ mode: 'byob' });
  } catch {
    reader = null;
  }
  if (!reader) {
    for (let at = 0; at < file.size; at += pieceBytes) {
      yield new Uint8Array(await file.slice(at, at + pieceBytes).arrayBuffer());
    }
    return;
  }
  let buffer = new ArrayBuffer(pieceBytes);
  try {
    for (;;) {
      let filled = 0;
      let ended = false;
      while (filled < pieceBytes) {
        const { done, value } = await reader.read(new Uint8Array(buffer, filled, pieceBytes - filled));
        if (value) {
          buffer = value.buffer;
          filled += value.byteLength;
        }
        if (done) {
          ended = true;
          break;
        }
      }
      if (filled > 0) {
        yield new Uint8Array(buffer, 0, filled);
      }
      if (ended) {
        return;
      }
    }
  } finally {
    reader.releaseLock();
  }
}

async function convertFile({ id, file, to, handle }, signal) {
  const converter = await Converter.create(to);
  const output = handle ? await FileOutput.open(handle) : new DownloadOutput();
  const started = performance.now();
  let layoutSent = false;
  let lastProgress = 0;
  try {
    for await (const piece of filePieces(file)) {
      if (signal.aborted) {
        throw new Stopped();
      }
      // A view of the engine's memory, written out before the next piece.
      const converted = converter.push(piece);
      if (!layoutSent && converter.layout) {
        postMessage({ type: 'layout', id, layout: converter.layout });
        layoutSent = true;
      }
      if (converted.length > 0) {
        await output.write(converted);
      }
      const now = performance.now();
      if (now - lastProgress > 100) {
        postMessage({ type: 'progress', id, bytesRead: converter.bytesRead, bytesWritten: converter.bytesWritten });
        lastProgress = now;
      }
    }
    const { output: last, report } = converter.finish();
    if (!layoutSent) {
      postMessage({ type: 'layout', id, layout: { ...report, format: report.inputFormat } });
    }
    if (last.length > 0) {
      await output.write(last);
    }
    const blob = await output.close();
    const seconds = (performance.now() - started) / 1000;
    postMessage({ type: 'done', id, report, blob, seconds });
  } catch (error) {
    await output.abort();
    throw error;
  } finally {
    converter.close();
  }
}

async function run() {
  running = true;
  while (queue.length > 0) {
    const job = queue.shift();
    const signal = job.signal;
    try {
      if (signal.aborted) {
        throw new Stopped();
      }
      await convertFile(job, signal);
    } catch (error) {
      const message =
        error instanceof Stopped
          ? 'stopped before the end; no output'
          : error?.name === 'PlyError'
            ? error.message
            : `cannot convert: ${error?.message ?? error}`;
      postMessage({ type: 'error', id: job.id, message });
    }
  }
  running = false;
}

onmessage = ({ data }) => {
  if (data.type === 'stop') {
    stopped?.abort();
    stopped = null;
    return;
  }
  if (data.type === 'convert') {
    stopped ??= new AbortController();
    queue.push({ ...data, signal: stopped.signal });
    if (!running) {
      run();
    }
  }
};

loadEngine().then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'failed', message: String(error?.message ?? error) }),
);
