// plyswap in JavaScript: the engine, built as WebAssembly from the same
// sources as the command line, converting PLY files as they stream past in
// pieces, in Node and in browsers alike.
import createPlyswapEngine from './plyswap_engine.mjs';

// The encodings a file can be converted to: flip turns each binary file to
// the other byte order; binary is binary little-endian from any input.
export const targets = Object.freeze(['flip', 'little', 'big', 'ascii', 'binary']);

// A file that cannot be converted, with the message the command line prints
// after "plyswap-batch: NAME: ".
export class PlyError extends Error {
  constructor(message) {
    super(message);
    this.name = 'PlyError';
  }
}

// How much of the input the engine takes at a time: big enough that calls
// cost nothing, small enough that memory stays flat.
const pieceBytes = 4 * 1024 * 1024;
// The largest piece a push hands the engine whole; a longer one is cut,
// its outputs joined. Hosts that read in larger pieces than pieceBytes (the
// page's worker) save a call and a copy per piece this way.
const largestFeed = 64 * 1024 * 1024;

let enginePromise = null;

async function wasmModule(source) {
  if (source instanceof WebAssembly.Module) {
    return source;
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    return WebAssembly.compile(source);
  }
  const url = source ?? new URL('./plyswap_engine.wasm', import.meta.url);
  if (String(url).startsWith('file:')) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(new URL(url)));
  }
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`cannot load ${url}: ${response.status}`);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// Loads the engine: from the .wasm beside this file unless given a URL, its
// bytes or a compiled WebAssembly.Module. Called by the first conversion
// when not before; a later call changes nothing.
export function loadEngine(source) {
  if (!enginePromise) {
    enginePromise = wasmModule(source).then((compiled) =>
      createPlyswapEngine({
        instantiateWasm(imports, done) {
          WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
          return {};
        },
      }),
    );
    enginePromise.catch(() => {
      enginePromise = null;
    });
  }
  return enginePromise;
}

const decoder = new TextDecoder();

function cString(engine, pointer) {
  const bytes = engine.HEAPU8;
  let end = pointer;
  while (bytes[end] !== 0) {
    end += 1;
  }
  return decoder.decode(bytes.subarray(pointer, end));
}

// One conversion, fed in pieces: each push gives the output that piece
// made. Close it when done (finish closes it too).
export class Converter {
  #engine;
  #handle;
  #layout = null;

  constructor(engine, to = 'flip') {
    const target = targets.indexOf(to);
    if (target < 0) {
      throw new TypeError(`unknown target '${to}': one of ${targets.join(', ')}`);
    }
    this.#engine = engine;
    this.#handle = engine._plyswap_web_create(target);
    if (!this.#handle) {
      throw new Error('out of memory');
    }
  }

  static async create(to) {
    return new Converter(await loadEngine(), to);
  }

  #fail() {
    const message = cString(this.#engine, this.#engine._plyswap_web_error(this.#handle));
    this.close();
    throw new PlyError(message);
  }

  // A view of the engine's memory: valid until the next call into the
  // engine, by this converter or any other.
  #takeOutput() {
    const engine = this.#engine;
    const size = engine._plyswap_web_output_size(this.#handle);
    const at = engine._plyswap_web_output(this.#handle);
    engine._plyswap_web_output_taken(this.#handle);
    return engine.HEAPU8.subarray(at, at + size);
  }

  #checkOpen() {
    if (!this.#handle) {
      throw new Error('the converter is closed');
    }
  }

  // Converts the next piece of the input (any length) and gives its
  // output: a view of the engine's memory, valid until the next call into
  // the engine (copy it, write it out or hand it to a Blob before then).
  push(bytes) {
    this.#checkOpen();
    if (bytes.length <= largestFeed) {
      return this.#feed(bytes);
    }
    const pieces = [];
    for (let at = 0; at < bytes.length; at += pieceBytes) {
      pieces.push(this.#feed(bytes.subarray(at, at + pieceBytes)).slice());
    }
    return concat(pieces);
  }

  #feed(piece) {
    const engine = this.#engine;
    const room = engine._plyswap_web_input(this.#handle, Math.max(piece.length, 1));
    if (!room) {
      this.close();
      throw new Error('out of memory');
    }
    engine.HEAPU8.set(piece, room);
    if (engine._plyswap_web_feed(this.#handle, piece.length) !== 0) {
      this.#fail();
    }
    void this.layout; // read before the output is taken: it may move the engine's memory
    return this.#takeOutput();
  }

  // The input has ended: gives the last output (a view, as push does), and
  // the report.
  finish() {
    this.#checkOpen();
    if (this.#engine._plyswap_web_finish(this.#handle) !== 0) {
      this.#fail();
    }
    const report = this.report();
    const output = this.#takeOutput();
    this.close();
    return { output, report };
  }

  // The header's layout once it has been read, else null.
  get layout() {
    if (!this.#layout && this.#handle && this.#engine._plyswap_web_header_done(this.#handle)) {
      this.#layout = JSON.parse(cString(this.#engine, this.#engine._plyswap_web_layout(this.#handle)));
    }
    return this.#layout;
  }

  get bytesRead() {
    return this.#handle ? this.#engine._plyswap_web_bytes_read(this.#handle) : 0;
  }

  get bytesWritten() {
    return this.#handle ? this.#engine._plyswap_web_bytes_written(this.#handle) : 0;
  }

  report() {
    this.#checkOpen();
    const layout = this.layout;
    return {
      inputFormat: layout.format,
      outputFormat: layout.outputFormat,
      elements: layout.elements,
      copiedUnchanged: layout.copiedUnchanged,
      bytesRead: this.bytesRead,
      bytesWritten: this.bytesWritten,
      trailingBytesDropped: this.#engine._plyswap_web_trailing_dropped(this.#handle),
    };
  }

  close() {
    if (this.#handle) {
      this.#engine._plyswap_web_destroy(this.#handle);
      this.#handle = 0;
    }
  }
}

// Output gathered into one buffer as it comes, one copy per byte.
class GrowingBytes {
  #bytes;
  #length = 0;

  constructor(expected) {
    this.#bytes = new Uint8Array(Math.max(expected, 1024));
  }

  append(piece) {
    if (this.#length + piece.length > this.#bytes.length) {
      const grown = new Uint8Array(Math.max(this.#bytes.length * 2, this.#length + piece.length));
      grown.set(this.#bytes.subarray(0, this.#length));
      this.#bytes = grown;
    }
    this.#bytes.set(piece, this.#length);
    this.#length += piece.length;
  }

  bytes() {
    return this.#bytes.subarray(0, this.#length);
  }
}

function concat(pieces) {
  let length = 0;
  for (const piece of pieces) {
    length += piece.length;
  }
  const whole = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

function isBytes(input) {
  return input instanceof ArrayBuffer || ArrayBuffer.isView(input);
}

function asBytes(input) {
  if (input instanceof ArrayBuffer) {
    return new Uint8Array(input);
  }
  return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
}

// The pieces of an input of any kind, as Uint8Arrays.
async function* piecesOf(input, signal) {
  if (isBytes(input)) {
    const bytes = asBytes(input);
    for (let at = 0; at < bytes.length; at += pieceBytes) {
      yield bytes.subarray(at, at + pieceBytes);
    }
    return;
  }
  if (typeof Blob !== 'undefined' && input instanceof Blob) {
    for (let at = 0; at < input.size; at += pieceBytes) {
      signal?.throwIfAborted();
      yield new Uint8Array(await input.slice(at, at + pieceBytes).arrayBuffer());
    }
    return;
  }
  const iterable =
    typeof input?.getReader === 'function' && !(Symbol.asyncIterator in input)
      ? readerPieces(input)
      : input;
  if (!iterable || !(Symbol.asyncIterator in iterable || Symbol.iterator in iterable)) {
    throw new TypeError('the input is not bytes, a Blob or a stream');
  }
  for await (const piece of iterable) {
    if (typeof piece === 'string' || !isBytes(piece)) {
      throw new TypeError('a stream of the input gave something other than bytes');
    }
    yield asBytes(piece);
  }
}

async function* readerPieces(stream) {
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        return;
      }
      yield value;
    }
  } finally {
    reader.releaseLock();
  }
}

// The conversion itself: yields each piece of output (a view, used up
// before the next is asked for), returns the report.
async function* converted(input, { to = 'flip', onProgress, signal } = {}) {
  signal?.throwIfAborted();
  const converter = await Converter.create(to);
  const totalBytes = isBytes(input)
    ? input.byteLength
    : typeof Blob !== 'undefined' && input instanceof Blob
      ? input.size
      : undefined;
  try {
    for await (const piece of piecesOf(input, signal)) {
      signal?.throwIfAborted();
      const output = converter.push(piece);
      const progress = { bytesRead: converter.bytesRead, bytesWritten: converter.bytesWritten, totalBytes };
      if (output.length > 0) {
        yield output;
      }
      onProgress?.(progress);
    }
    signal?.throwIfAborted();
    const { output, report } = converter.finish();
    if (output.length > 0) {
      yield output;
    }
    return report;
  } finally {
    converter.close();
  }
}

// Converts a whole PLY file. input: bytes (Uint8Array, any typed array or
// ArrayBuffer), a Blob or File, or a stream (ReadableStream or any async
// iterable of bytes). The output is of the input's kind: bytes for bytes, a
// Blob for a Blob; for a stream, a ReadableStream that converts as it is
// read, with the report a promise settled when it ends.
export async function convert(input, options = {}) {
  const pieces = converted(input, options);
  if (isBytes(input)) {
    // About as long as the input, unless it becomes text.
    const output = new GrowingBytes(options.to === 'ascii' ? input.byteLength * 3 : input.byteLength + 64);
    for (;;) {
      const { done, value } = await pieces.next();
      if (done) {
        return { output: output.bytes(), report: value };
      }
      output.append(value);
    }
  }
  if (typeof Blob !== 'undefined' && input instanceof Blob) {
    // A Blob of Blobs: each takes its bytes when made, and the browser may
    // keep them on disk.
    const outputs = [];
    for (;;) {
      const { done, value } = await pieces.next();
      if (done) {
        return { output: new Blob(outputs, { type: 'application/octet-stream' }), report: value };
      }
      outputs.push(new Blob([value]));
    }
  }
  if (!input || (typeof input.getReader !== 'function' && !(Symbol.asyncIterator in input))) {
    throw new TypeError('the input is not bytes, a Blob or a stream');
  }
  let settle;
  const report = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  // Whoever reads only the stream still sees the failure there.
  report.catch(() => {});
  const output = new ReadableStream({
    async pull(controller) {
      try {
        const { done, value } = await pieces.next();
        if (done) {
          controller.close();
          settle.resolve(value);
        } else {
          controller.enqueue(value.slice());
        }
      } catch (error) {
        controller.error(error);
        settle.reject(error);
      }
    },
    async cancel(reason) {
      settle.reject(reason ?? new Error('the output stream was cancelled'));
      await pieces.return();
    },
  });
  return { output, report };
}

// The layout of a PLY file's header: its format and elements with their
// counts and properties. Reads only as far as the header's end.
export async function layout(input, { signal } = {}) {
  const converter = await Converter.create('flip');
  try {
    for await (const piece of piecesOf(input, signal)) {
      signal?.throwIfAborted();
      converter.push(piece);
      if (converter.layout) {
        break;
      }
    }
    if (!converter.layout) {
      converter.finish();
    }
    const { format, elements } = converter.layout;
    return { format, elements };
  } finally {
    converter.close();
  }
}
