// Where the page's time goes, piece by piece, inside a worker as the page
// runs it: each way of reading a File alone, the copy into the engine's
// memory, the engine's conversion, and each way of writing the output
// alone. web_bench.mjs serves it beside the page and posts it a File:
//   {file, to, pieceMiB, stages: [names]}  ->  {name: seconds, ...}
import createPlyswapEngine from './plyswap/plyswap_engine.mjs';

const targets = ['flip', 'little', 'big', 'ascii', 'binary'];
const now = () => performance.now() / 1000;

async function engine() {
  const compiled = await WebAssembly.compileStreaming(fetch('./plyswap/plyswap_engine.wasm'));
  return createPlyswapEngine({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  });
}

// Each reader calls use(bytes) on every piece in turn and awaits it.
const readers = {
  async slice(file, piece, use) {
    for (let at = 0; at < file.size; at += piece) {
      await use(new Uint8Array(await file.slice(at, at + piece).arrayBuffer()));
    }
  },
  async readerSync(file, piece, use) {
    const reader = new FileReaderSync();
    for (let at = 0; at < file.size; at += piece) {
      await use(new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + piece))));
    }
  },
  async byob(file, piece, use) {
    const reader = file.stream().getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(piece);
    for (;;) {
      let filled = 0;
      let ended = false;
      while (filled < piece) {
        const { done, value } = await reader.read(new Uint8Array(buffer, filled, piece - filled));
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
        await use(new Uint8Array(buffer, 0, filled));
      }
      if (ended) {
        return;
      }
    }
  },
  async stream(file, piece, use) {
    for await (const chunk of file.stream()) {
      await use(chunk);
    }
  },
  // No reading: the same bytes, as many as the file has, to time a writer
  // alone.
  async none(file, piece, use) {
    const bytes = new Uint8Array(piece).fill(7);
    for (let at = 0; at < file.size; at += piece) {
      await use(bytes.subarray(0, Math.min(piece, file.size - at)));
    }
  },
  // Slices asked for ahead: up to depth reads in flight while one is used.
  async sliceAhead(file, piece, use, depth = 2) {
    const pending = [];
    let at = 0;
    const ask = () => {
      if (at < file.size) {
        pending.push(file.slice(at, at + piece).arrayBuffer());
        at += piece;
      }
    };
    for (let i = 0; i < depth; i += 1) {
      ask();
    }
    while (pending.length > 0) {
      const bytes = new Uint8Array(await pending.shift());
      ask();
      await use(bytes);
    }
  },
};

// A writer: {write(view), close()}; each into a fresh file of the origin's
// private file system.
async function opfsFile(name) {
  const folder = await navigator.storage.getDirectory();
  await folder.removeEntry(name).catch(() => {});
  return folder.getFileHandle(name, { create: true });
}

const writers = {
  async none() {
    return { write() {}, async close() {} };
  },
  async syncHandle() {
    const handle = await (await opfsFile('breakdown-out')).createSyncAccessHandle();
    let at = 0;
    return {
      write(view) {
        at += handle.write(view, { at });
      },
      async close() {
        handle.flush();
        handle.close();
      },
    };
  },
  // Room for about the input's size set aside at once, so that the writes
  // need not ask for more as the file grows; cut to the bytes written at
  // the close.
  async syncHandleSized(file) {
    const handle = await (await opfsFile('breakdown-out')).createSyncAccessHandle();
    handle.truncate(file.size);
    let at = 0;
    return {
      write(view) {
        at += handle.write(view, { at });
      },
      async close() {
        handle.truncate(at);
        handle.flush();
        handle.close();
      },
    };
  },
  async writable() {
    const writable = await (await opfsFile('breakdown-out')).createWritable();
    return {
      write(view) {
        return writable.write(view);
      },
      async close() {
        await writable.close();
      },
    };
  },
  // Each piece copied out of the engine's memory and written without
  // waiting; the writes are awaited at the close.
  async writableUnawaited() {
    const writable = await (await opfsFile('breakdown-out')).createWritable();
    const writes = [];
    return {
      write(view) {
        writes.push(writable.write(view.slice()));
      },
      async close() {
        await Promise.all(writes);
        await writable.close();
      },
    };
  },
  async blobs() {
    const parts = [];
    return {
      write(view) {
        parts.push(new Blob([view]));
      },
      async close() {
        new Blob(parts);
      },
    };
  },
};

// One pass: read with reader, copy into the engine and convert when to is
// set, write with writer; seconds in each stage.
async function pass(module, file, { reader, to, writer, piece }) {
  const times = { read: 0, copy: 0, convert: 0, write: 0, total: 0 };
  const handle = to ? module._plyswap_web_create(targets.indexOf(to)) : 0;
  const out = await writers[writer ?? 'none'](file);
  const started = now();
  let mark = started;
  await readers[reader](file, piece, async (bytes) => {
    let t = now();
    times.read += t - mark;
    if (handle) {
      const room = module._plyswap_web_input(handle, piece);
      module.HEAPU8.set(bytes, room);
      let t2 = now();
      times.copy += t2 - t;
      if (module._plyswap_web_feed(handle, bytes.length) !== 0) {
        throw new Error('the engine refused the input');
      }
      const size = module._plyswap_web_output_size(handle);
      const at = module._plyswap_web_output(handle);
      module._plyswap_web_output_taken(handle);
      t = now();
      times.convert += t - t2;
      await out.write(module.HEAPU8.subarray(at, at + size));
    } else {
      await out.write(bytes);
    }
    mark = now();
    times.write += mark - t;
  });
  if (handle) {
    module._plyswap_web_finish(handle);
    module._plyswap_web_destroy(handle);
  }
  const t = now();
  await out.close();
  times.write += now() - t;
  times.total = now() - started;
  return times;
}

let module = null;
onmessage = async ({ data }) => {
  try {
    module ??= await engine();
    const results = [];
    for (const stage of data.stages) {
      const times = await pass(module, data.file, { ...stage, piece: (stage.pieceMiB ?? data.pieceMiB) * 2 ** 20 });
      results.push({ stage, times });
    }
    postMessage({ results });
  } catch (error) {
    postMessage({ error: String(error?.stack ?? error) });
  }
};
