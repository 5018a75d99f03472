// The JavaScript module in Node: the independent reader's table converted
// to every target and compared byte for byte with plyswap-batch's outputs,
// the command line's messages, Blob and stream inputs, and aborting.
//   PLYSWAP_WASM_PACKAGE  the built module (scripts/wasm.sh: build-wasm/package)
//   PLYSWAP_WEB_TABLE     the folder make_table.py wrote
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const packageDir = process.env.PLYSWAP_WASM_PACKAGE;
const tableDir = process.env.PLYSWAP_WEB_TABLE;
assert.ok(packageDir && tableDir, 'PLYSWAP_WASM_PACKAGE and PLYSWAP_WEB_TABLE must be set');
const plyswap = await import(pathToFileURL(join(packageDir, 'plyswap.js')).href);
const { convert, layout, PlyError, targets } = plyswap;
const table = JSON.parse(readFileSync(join(tableDir, 'table.json'), 'utf8'));

// What the command line made of file for target: its output or its message.
function expected(row, target) {
  const result = row.targets[target];
  return result.error !== undefined ? { error: result.error } : { output: readFileSync(result.output) };
}

// Every piece a stream gives is this long, so that pieces cut values,
// records, tokens and header lines.
async function* pieces(bytes, size) {
  for (let at = 0; at < bytes.length; at += size) {
    yield bytes.subarray(at, at + size);
  }
}

async function readAll(stream) {
  const parts = [];
  for await (const part of stream) {
    parts.push(part);
  }
  return Buffer.concat(parts);
}

test('the table to every target, as bytes: the command line\'s outputs and messages', async () => {
  for (const row of table) {
    const input = readFileSync(row.input);
    for (const target of targets) {
      const want = expected(row, target);
      const label = `${row.name} to ${target}`;
      if (want.error !== undefined) {
        await assert.rejects(convert(input, { to: target }), (error) => {
          assert.ok(error instanceof PlyError, label);
          assert.equal(error.message, want.error, label);
          return true;
        });
        continue;
      }
      const { output, report } = await convert(input, { to: target });
      assert.ok(output instanceof Uint8Array, label);
      assert.ok(Buffer.from(output).equals(want.output), `${label}: not plyswap-batch's bytes`);
      assert.equal(report.bytesRead, input.length, label);
      assert.equal(report.bytesWritten, output.length, label);
    }
  }
});

test('a stream in odd pieces and a Blob give the same bytes', async () => {
  for (const row of table) {
    const input = readFileSync(row.input);
    for (const target of ['flip', 'ascii']) {
      const want = expected(row, target);
      const label = `${row.name} to ${target}`;
      const streamed = await convert(pieces(input, input.length < 4096 ? 7 : 1021), { to: target });
      assert.ok(streamed.output instanceof ReadableStream, label);
      if (want.error !== undefined) {
        await assert.rejects(readAll(streamed.output), { name: 'PlyError', message: want.error });
        await assert.rejects(streamed.report, { name: 'PlyError', message: want.error });
        continue;
      }
      assert.ok((await readAll(streamed.output)).equals(want.output), `${label} (stream)`);
      assert.equal((await streamed.report).bytesRead, input.length, label);
      const { output } = await convert(new Blob([input]), { to: target });
      assert.ok(output instanceof Blob, label);
      assert.ok(Buffer.from(await output.arrayBuffer()).equals(want.output), `${label} (Blob)`);
    }
  }
});

const header = (format, count) =>
  `ply\nformat ${format} 1.0\ncomment made for the module test\nelement vertex ${count}\n` +
  'property float x\nproperty uchar flags\nelement face 1\n' +
  'property list uchar int vertex_indices\nend_header\n';

function bigEndianMesh(count) {
  const head = Buffer.from(header('binary_big_endian', count));
  const body = Buffer.alloc(count * 5 + 13);
  for (let i = 0; i < count; i += 1) {
    body.writeFloatBE(i / 3, i * 5);
    body[i * 5 + 4] = i & 0xff;
  }
  body[count * 5] = 3;
  body.writeInt32BE(0, count * 5 + 1);
  body.writeInt32BE(1, count * 5 + 5);
  body.writeInt32BE(2, count * 5 + 9);
  return Buffer.concat([head, body]);
}

test('layout reads the header alone, with the report\'s words', async () => {
  const mesh = bigEndianMesh(1000);
  const expectedLayout = {
    format: 'binary_big_endian',
    elements: [
      {
        name: 'vertex',
        count: 1000,
        properties: [
          { name: 'x', type: 'float32', list: false },
          { name: 'flags', type: 'uint8', list: false },
        ],
      },
      {
        name: 'face',
        count: 1,
        properties: [{ name: 'vertex_indices', type: 'int32', list: true, countType: 'uint8' }],
      },
    ],
  };
  assert.deepEqual(await layout(mesh), expectedLayout);
  // Only the header: a body cut anywhere does not matter.
  assert.deepEqual(await layout(pieces(mesh.subarray(0, mesh.length - 100), 5)), expectedLayout);
  await assert.rejects(layout(Buffer.from('ply\nformat ascii 1.0\n')), {
    name: 'PlyError',
    message: 'the header has no end_header line',
  });
  const { report } = await convert(mesh, { to: 'little' });
  assert.deepEqual(report.elements, expectedLayout.elements);
  assert.equal(report.inputFormat, 'binary_big_endian');
  assert.equal(report.outputFormat, 'binary_little_endian');
  assert.equal(report.copiedUnchanged, false);
  assert.equal((await convert(mesh, { to: 'big' })).report.copiedUnchanged, true);
});

test('progress is told as the pieces go, and a signal stops the conversion', async () => {
  const mesh = bigEndianMesh(3_000_000); // 15 MB: several pieces
  const seen = [];
  await convert(mesh, { to: 'little', onProgress: (progress) => seen.push(progress) });
  assert.ok(seen.length >= 3, `${seen.length} progress reports`);
  assert.equal(seen.at(-1).bytesRead, mesh.length);
  assert.equal(seen.at(-1).totalBytes, mesh.length);
  assert.ok(seen.every((p, i) => i === 0 || p.bytesRead > seen[i - 1].bytesRead));

  const controller = new AbortController();
  let reports = 0;
  await assert.rejects(
    convert(mesh, {
      to: 'ascii',
      signal: controller.signal,
      onProgress: () => {
        reports += 1;
        controller.abort();
      },
    }),
    { name: 'AbortError' },
  );
  assert.equal(reports, 1, 'no piece after the abort');
  await assert.rejects(convert(mesh, { signal: AbortSignal.abort() }), { name: 'AbortError' });

  const stopper = new AbortController();
  const { output, report } = await convert(pieces(mesh, 1 << 20), { to: 'ascii', signal: stopper.signal });
  const reader = output.getReader();
  await reader.read();
  stopper.abort();
  await assert.rejects(reader.read(), { name: 'AbortError' });
  await assert.rejects(report, { name: 'AbortError' });
});

test('wrong arguments are said as such, not as a file\'s fault', async () => {
  await assert.rejects(convert(new Uint8Array(4), { to: 'middle' }), TypeError);
  await assert.rejects(convert(42), TypeError);
});
