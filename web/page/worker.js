// The conversions, away from the page: one file at a time, read in pieces,
// each piece's output written at once to the file the user chose or kept
// for a download, so that memory holds a few pieces, never a whole input.
//
// From the page:  {type: 'convert', id, file, to, handle, existed}  (handle:
//                 a FileSystemFileHandle to write, or null for a download;
//                 existed: the file was there before)
//                 {type: 'stop'}  ends the file being converted and those queued
// To the page:    {type: 'ready'} | {type: 'failed', message}
//                 {type: 'layout', id, layout}
//                 {type: 'progress', id, bytesRead, bytesWritten}
//                 {type: 'done', id, report, blob, seconds, stages}
//                 (stages: seconds waiting for pieces, converting, writing)
//                 {type: 'error', id, message}
import { Converter, loadEngine } from './plyswap/plyswap.js';

// Pieces of 16 MiB: fewer, larger reads and writes cost the browser far
// less per byte than 4 MiB ones, and the memory stays a few pieces.
const pieceBytes = 16 * 1024 * 1024;
// Text takes up to three times the bytes of the binary it comes from: the
// engine gets a piece in quarters when writing ASCII, so that its memory
// for the output stays near a piece's size too.
const textFeedBytes = 4 * 1024 * 1024;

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

// Writes into a new file of the origin's private file system through a
// synchronous access handle: straight from the engine's memory, with no
// copy and no round trip per piece. Room is set aside in large steps
// (the input's size, then doubling), since each growth of the file costs
// the browser a round trip; the file is cut to its bytes at the close.
class PrivateFileOutput {
  #access;
  #at = 0;
  #room = 0;
  #expected;

  static async open(handle, expected) {
    const output = new PrivateFileOutput();
    output.#access = await handle.createSyncAccessHandle();
    output.#access.truncate(0);
    output.#expected = expected;
    return output;
  }

  #makeRoom(end) {
    if (end <= this.#room) {
      return;
    }
    const room = Math.max(end, this.#room * 2, this.#expected);
    try {
      this.#access.truncate(room);
      this.#room = room;
    } catch {
      // No room for the step (quota): grow by what this piece needs.
      this.#access.truncate(end);
      this.#room = end;
    }
  }

  async write(piece) {
    this.#makeRoom(this.#at + piece.length);
    let done = 0;
    while (done < piece.length) {
      const wrote = this.#access.write(piece.subarray(done), { at: this.#at + done });
      if (!(wrote > 0)) {
        throw new Error('the file takes no more bytes');
      }
      done += wrote;
    }
    this.#at += piece.length;
  }

  // Closed without a flush: the bytes are the file's once written, and
  // forcing them to the disk (as the command line does only when asked)
  // would cost seconds on a large output.
  async close() {
    this.#access.truncate(this.#at);
    this.#access.close();
    return null;
  }

  async abort() {
    try {
      this.#access.close();
    } catch {
      // closed already
    }
  }
}

// Where a file's output goes: into the private file system by a
// synchronous handle where the handle lies there and the file is new (a
// file that was there is replaced only at the close, by the slower
// writable); into any other chosen file by a writable; else a download.
async function openOutput(handle, existed, expected) {
  if (!handle) {
    return new DownloadOutput();
  }
  if (!existed && typeof handle.createSyncAccessHandle === 'function') {
    try {
      return await PrivateFileOutput.open(handle, expected);
    } catch {
      // Not in the private file system: a writable, below.
    }
  }
  return FileOutput.open(handle);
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

async function convertFile({ id, file, to, handle, existed }, signal) {
  const converter = await Converter.create(to);
  const output = await openOutput(handle, existed, file.size);
  const pieces = filePieces(file);
  const started = performance.now();
  // Seconds spent waiting for pieces, in the engine (the copy
  // in included) and writing, for the benchmark's breakdown.
  const stages = { waiting: 0, converting: 0, writing: 0 };
  let mark = started;
  const lap = (stage) => {
    const now = performance.now();
    stages[stage] += (now - mark) / 1000;
    mark = now;
  };
  let layoutSent = false;
  let lastProgress = 0;
  try {
    for (;;) {
      const { done, value: piece } = await pieces.next();
      lap('waiting');
      if (done) {
        break;
      }
      if (signal.aborted) {
        throw new Stopped();
      }
      const feedBytes = to === 'ascii' ? textFeedBytes : pieceBytes;
      for (let at = 0; at < piece.length; at += feedBytes) {
        // A view of the engine's memory, written out before the next feed.
        const converted = converter.push(piece.subarray(at, at + feedBytes));
        lap('converting');
        if (!layoutSent && converter.layout) {
          postMessage({ type: 'layout', id, layout: converter.layout });
          layoutSent = true;
        }
        if (converted.length > 0) {
          await output.write(converted);
        }
        lap('writing');
      }
      const now = performance.now();
      if (now - lastProgress > 100) {
        postMessage({ type: 'progress', id, bytesRead: converter.bytesRead, bytesWritten: converter.bytesWritten });
        lastProgress = now;
      }
    }
    const { output: last, report } = converter.finish();
    lap('converting');
    if (!layoutSent) {
      postMessage({ type: 'layout', id, layout: { ...report, format: report.inputFormat } });
    }
    if (last.length > 0) {
      await output.write(last);
    }
    const blob = await output.close();
    lap('writing');
    const seconds = (performance.now() - started) / 1000;
    postMessage({ type: 'done', id, report, blob, seconds, stages });
  } catch (error) {
    await pieces.return();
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
