// Reads files in pieces for the converting worker, on a thread of its own,
// so that the browser's reading of the next piece goes on while the
// converter works on this one. Buffers go back and forth by transfer, never
// copied: the converter lends a few, each comes back filled, and is lent
// again once its bytes are in the engine.
//
// From the converter:  {type: 'read', job, file, buffers}  (transferred;
//                      each buffer's length is the piece size)
//                      {type: 'free', job, buffer}  (transferred back)
//                      {type: 'cancel', job}
// To the converter:    {type: 'ready'}
//                      {type: 'piece', job, buffer, length, last}
//                      {type: 'error', job, message}

const jobs = new Map(); // job: {free: [ArrayBuffer], wake, cancelled}

// A free buffer of the job, waited for while the converter holds them all;
// null once the job is cancelled.
async function freeBuffer(job) {
  while (job.free.length === 0 && !job.cancelled) {
    await new Promise((resolve) => {
      job.wake = resolve;
    });
  }
  return job.cancelled ? null : job.free.shift();
}

// Each piece read into a lent buffer by a byte stream reader (the browser
// writes into it, allocating nothing), or sliced where the browser has no
// such reader.
async function read(id, file, job) {
  let reader = null;
  try {
    reader = file.stream().getReader({ mode: 'byob' });
  } catch {
    reader = null;
  }
  let at = 0;
  try {
    for (;;) {
      let buffer = await freeBuffer(job);
      if (!buffer) {
        return;
      }
      const size = buffer.byteLength;
      let filled = 0;
      let ended = false;
      if (reader) {
        while (filled < size) {
          const { done, value } = await reader.read(new Uint8Array(buffer, filled, size - filled));
          if (value) {
            buffer = value.buffer;
            filled += value.byteLength;
          }
          if (done) {
            ended = true;
            break;
          }
        }
      } else {
        buffer = await file.slice(at, at + size).arrayBuffer();
        filled = buffer.byteLength;
        ended = at + filled >= file.size;
      }
      at += filled;
      if (job.cancelled) {
        return;
      }
      postMessage({ type: 'piece', job: id, buffer, length: filled, last: ended }, [buffer]);
      if (ended) {
        return;
      }
    }
  } catch (error) {
    postMessage({ type: 'error', job: id, message: String(error?.message ?? error) });
  } finally {
    reader?.cancel().catch(() => {});
    jobs.delete(id);
  }
}

onmessage = ({ data }) => {
  if (data.type === 'read') {
    const job = { free: [...data.buffers], wake: null, cancelled: false };
    jobs.set(data.job, job);
    read(data.job, data.file, job);
    return;
  }
  const job = jobs.get(data.job);
  if (!job) {
    return;
  }
  if (data.type === 'free') {
    job.free.push(data.buffer);
  } else if (data.type === 'cancel') {
    job.cancelled = true;
  }
  job.wake?.();
  job.wake = null;
};

postMessage({ type: 'ready' });
