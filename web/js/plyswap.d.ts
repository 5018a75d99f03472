// plyswap: PLY files converted between their encodings by the plyswap
// engine, built as WebAssembly.

export type Target = 'flip' | 'little' | 'big' | 'ascii' | 'binary';
export type Format = 'ascii' | 'binary_big_endian' | 'binary_little_endian';
export type ValueType =
  | 'int8' | 'uint8' | 'int16' | 'uint16' | 'int32' | 'uint32' | 'float32' | 'float64';

export declare const targets: readonly Target[];

export interface Property {
  name: string;
  /** The value's type, or each item's for a list. */
  type: ValueType;
  list: boolean;
  /** Lists only: the type of the item count. */
  countType?: ValueType;
}

export interface Element {
  name: string;
  count: number;
  properties: Property[];
}

export interface Layout {
  format: Format;
  elements: Element[];
}

export interface Report {
  inputFormat: Format;
  outputFormat: Format;
  elements: Element[];
  /** The output is the input byte for byte: it was already in the target encoding. */
  copiedUnchanged: boolean;
  bytesRead: number;
  bytesWritten: number;
  /** Bytes after the last element that a binary input written as ASCII left out. */
  trailingBytesDropped: number;
}

export interface Progress {
  bytesRead: number;
  bytesWritten: number;
  /** Known for bytes and Blobs, not for streams. */
  totalBytes?: number;
}

export interface ConvertOptions {
  /** flip (the default) turns a binary file to the other byte order. */
  to?: Target;
  onProgress?: (progress: Progress) => void;
  signal?: AbortSignal;
}

export type Bytes = ArrayBuffer | ArrayBufferView;
export type ByteStream = ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>;

/** A file that cannot be converted; the message is the command line's. */
export declare class PlyError extends Error {
  name: 'PlyError';
}

/**
 * Converts a whole PLY file. The output is of the input's kind: bytes for
 * bytes, a Blob for a Blob, a ReadableStream for a stream (converted as it
 * is read; the report then settles when it ends). Rejects with PlyError for
 * a file that cannot be converted, with signal's reason when aborted.
 */
export declare function convert(
  input: Bytes,
  options?: ConvertOptions,
): Promise<{ output: Uint8Array; report: Report }>;
export declare function convert(
  input: Blob,
  options?: ConvertOptions,
): Promise<{ output: Blob; report: Report }>;
export declare function convert(
  input: ByteStream,
  options?: ConvertOptions,
): Promise<{ output: ReadableStream<Uint8Array>; report: Promise<Report> }>;

/** The layout of a PLY header; reads no further than the header's end. */
export declare function layout(
  input: Bytes | Blob | ByteStream,
  options?: { signal?: AbortSignal },
): Promise<Layout>;

/**
 * Loads the engine from a URL, its bytes or a compiled module instead of
 * the .wasm beside the module; the first call wins.
 */
export declare function loadEngine(
  source?: string | URL | BufferSource | WebAssembly.Module,
): Promise<unknown>;

/** One conversion fed in pieces, for callers that move the bytes themselves. */
export declare class Converter {
  static create(to?: Target): Promise<Converter>;
  /** Converts the next piece of the input; gives the output it made. */
  push(bytes: Uint8Array): Uint8Array;
  /** The input has ended: the last output and the report; closes the converter. */
  finish(): { output: Uint8Array; report: Report };
  /** The header's layout once it has been read, else null. */
  readonly layout: (Layout & { outputFormat: Format; copiedUnchanged: boolean }) | null;
  readonly bytesRead: number;
  readonly bytesWritten: number;
  report(): Report;
  close(): void;
}
