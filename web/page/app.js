// The page: the chosen files, one entry each, converted by the worker.
// Each entry is an element [data-file="NAME"] whose data-state goes from
// "waiting" through "converting" to "done" (with a link a[download] to the
// output) or "error" (with the message plyswap-batch gives).

const $ = (selector) => document.querySelector(selector);
const filesInput = $('#files');
const folderInput = $('#folder');
const targetSelect = $('#target');
const convertButton = $('#convert');
const stopButton = $('#stop');
const pickFolderButton = $('#pick-folder');
const downloadModeButton = $('#download-mode');
const list = $('#list');
const summary = $('#summary');
const saveMode = $('#save-mode');

const canSaveToFolder = 'showDirectoryPicker' in window;
const oneGigabyte = 1024 ** 3;

const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
let entries = []; // {id, file, element, url}
let nextId = 1;
let outputFolder = null; // a FileSystemDirectoryHandle while outputs go there
let pending = 0;

const numberFormat = new Intl.NumberFormat('en');
const bytesText = (bytes) => `${numberFormat.format(bytes)} bytes`;

function make(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    element.setAttribute(name, value);
  }
  element.append(...children);
  return element;
}

function describeSaving() {
  if (outputFolder) {
    saveMode.textContent = `Outputs are written into the folder “${outputFolder.name}” as they are converted, under the input's name.`;
  } else if (canSaveToFolder) {
    saveMode.textContent =
      'Each output is offered as a download. To stream outputs straight to disk, choose a folder.';
  } else {
    saveMode.textContent =
      'Each output is offered as a download; until it is saved, the browser holds it.';
  }
  pickFolderButton.hidden = !canSaveToFolder || outputFolder !== null;
  downloadModeButton.hidden = outputFolder === null;
  $('#abilities').textContent = canSaveToFolder
    ? 'This browser can write outputs straight into a folder you pick (File System Access), so an output of any size streams to disk; without a folder, outputs are downloads.'
    : 'This browser offers each output as a download built from its pieces: the conversion streams, but each output is held (in memory or the browser’s own storage) until you save it. Chromium-based browsers can also stream outputs straight into a folder.';
}

function layoutText(layout) {
  const counts = layout.elements.map((e) => `${e.name} ${numberFormat.format(e.count)}`).join(', ');
  return `${layout.format}${counts ? `, ${counts}` : ', no elements'}`;
}

function showLayout(entry, layout) {
  const details = entry.element.querySelector('.layout');
  details.replaceChildren(make('summary', {}, `Layout: ${layoutText(layout)}`));
  const elements = make('ul');
  for (const element of layout.elements) {
    const properties = element.properties.map((p) =>
      p.list ? `${p.name} (list of ${p.type}, count ${p.countType})` : `${p.name} (${p.type})`,
    );
    elements.append(
      make('li', {}, `${element.name}: ${numberFormat.format(element.count)} — ${properties.join(', ') || 'no properties'}`),
    );
  }
  details.append(elements);
  details.hidden = false;
}

function setState(entry, state, text) {
  entry.element.dataset.state = state;
  entry.element.querySelector('.state').textContent = text;
}

function addEntries(files) {
  for (const entry of entries) {
    if (entry.url) {
      URL.revokeObjectURL(entry.url);
    }
  }
  entries = [];
  list.replaceChildren();
  const large = [];
  for (const file of files) {
    const id = nextId++;
    const element = make(
      'li',
      { 'data-file': file.name, 'data-state': 'waiting', class: 'file' },
      make('h3', {}, file.webkitRelativePath || file.name),
      make('p', { class: 'size' }, bytesText(file.size)),
      make('p', { class: 'state' }, 'Ready to convert.'),
      make('progress', { max: String(Math.max(file.size, 1)), value: '0', 'aria-label': `Progress of ${file.name}` }),
      make('details', { class: 'layout', hidden: '' }),
      make('div', { class: 'result' }),
    );
    list.append(element);
    entries.push({ id, file, element, url: null });
    if (file.size > oneGigabyte) {
      large.push(file.name);
    }
  }
  const note =
    large.length > 0 && !outputFolder
      ? ` Over 1 GB: ${large.join(', ')}. As a download, each output is held by the browser until saved${canSaveToFolder ? '; choose a folder to stream it to disk instead' : ''}.`
      : '';
  summary.textContent = `${entries.length} file${entries.length === 1 ? '' : 's'} chosen.${note}`;
}

// Every file under the dropped items, folders walked where the browser can.
async function droppedFiles(items) {
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) {
          break;
        }
        for (const child of batch) {
          await walk(child);
        }
      }
    }
  };
  const entriesOf = [...items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  for (const entry of entriesOf) {
    await walk(entry);
  }
  return files;
}

// The file an output goes to in the chosen folder, and whether it was there
// before: a failed conversion removes only a file it made.
async function outputHandle(name) {
  if (!outputFolder) {
    return { handle: null, existed: false };
  }
  try {
    return { handle: await outputFolder.getFileHandle(name), existed: true };
  } catch {
    return { handle: await outputFolder.getFileHandle(name, { create: true }), existed: false };
  }
}

async function convertAll() {
  if (entries.length === 0) {
    summary.textContent = 'Choose files first.';
    filesInput.focus();
    return;
  }
  worker.postMessage({ type: 'stop' });
  const to = targetSelect.value;
  pending = entries.length;
  stopButton.disabled = false;
  summary.textContent = `Converting ${entries.length} file${entries.length === 1 ? '' : 's'}…`;
  for (const entry of entries) {
    entry.id = nextId++;
    entry.element.querySelector('.result').replaceChildren();
    entry.element.querySelector('progress').value = 0;
    if (entry.url) {
      URL.revokeObjectURL(entry.url);
      entry.url = null;
    }
    setState(entry, 'waiting', 'Waiting…');
    try {
      Object.assign(entry, await outputHandle(entry.file.name));
    } catch (error) {
      showError(entry, `cannot write into the folder: ${error.message}`);
      continue;
    }
    worker.postMessage({ type: 'convert', id: entry.id, file: entry.file, to, handle: entry.handle, existed: entry.existed });
  }
}

function finish(entry, state, message) {
  setState(entry, state, message);
  pending -= 1;
  if (pending <= 0) {
    stopButton.disabled = true;
    const failed = entries.filter((e) => e.element.dataset.state === 'error').length;
    summary.textContent =
      `${entries.length - failed} of ${entries.length} file${entries.length === 1 ? '' : 's'} converted` +
      (failed > 0 ? `, ${failed} failed.` : '.');
  }
}

function showError(entry, message) {
  entry.element.querySelector('.result').replaceChildren(make('p', { class: 'message', role: 'alert' }, message));
  finish(entry, 'error', 'Not converted:');
}

async function showDone(entry, { report, blob, seconds, stages }) {
  const result = entry.element.querySelector('.result');
  const megabytesPerSecond = seconds > 0 ? report.bytesRead / 1e6 / seconds : 0;
  const words = [
    `${bytesText(report.bytesRead)} read, ${bytesText(report.bytesWritten)} written in ${seconds.toFixed(2)} s (${megabytesPerSecond < 10 ? megabytesPerSecond.toFixed(1) : numberFormat.format(Math.round(megabytesPerSecond))} MB/s).`,
  ];
  if (report.copiedUnchanged) {
    words.push(`Copied unchanged (already ${report.inputFormat}).`);
  } else {
    words.push(`${report.inputFormat} → ${report.outputFormat}.`);
  }
  if (report.trailingBytesDropped > 0) {
    words.push(`${bytesText(report.trailingBytesDropped)} after the last element left out (ASCII has no place for them).`);
  }
  let file = blob;
  if (!file && entry.handle) {
    file = await entry.handle.getFile();
    words.push(`Saved in “${outputFolder?.name ?? 'the folder'}”.`);
  }
  entry.url = URL.createObjectURL(file);
  const link = make('a', { href: entry.url, download: entry.file.name }, `Save ${entry.file.name}`);
  result.replaceChildren(make('p', {}, words.join(' ')), make('p', {}, link));
  entry.element.dataset.seconds = String(seconds);
  entry.element.dataset.stages = JSON.stringify(stages);
  entry.element.querySelector('progress').value = entry.file.size;
  finish(entry, 'done', 'Done.');
}

worker.onmessage = ({ data }) => {
  if (data.type === 'ready') {
    document.body.dataset.ready = 'true';
    return;
  }
  if (data.type === 'failed') {
    summary.textContent = `The converter could not start: ${data.message}`;
    return;
  }
  const entry = entries.find((e) => e.id === data.id);
  if (!entry) {
    return;
  }
  switch (data.type) {
    case 'layout':
      setState(entry, 'converting', 'Converting…');
      showLayout(entry, data.layout);
      break;
    case 'progress':
      setState(entry, 'converting', 'Converting…');
      entry.element.querySelector('progress').value = data.bytesRead;
      break;
    case 'done':
      showDone(entry, data);
      break;
    case 'error':
      if (entry.handle && !entry.existed) {
        outputFolder?.removeEntry(entry.file.name).catch(() => {});
      }
      showError(entry, data.message);
      break;
  }
};

filesInput.addEventListener('change', () => addEntries([...filesInput.files]));
folderInput.addEventListener('change', () => addEntries([...folderInput.files]));
convertButton.addEventListener('click', convertAll);
stopButton.addEventListener('click', () => worker.postMessage({ type: 'stop' }));

const drop = $('#drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', async (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const files = await droppedFiles(event.dataTransfer.items);
  addEntries(files.length > 0 ? files : [...event.dataTransfer.files]);
});

pickFolderButton.addEventListener('click', async () => {
  try {
    outputFolder = await window.showDirectoryPicker({ mode: 'readwrite', id: 'plyswap-outputs' });
  } catch {
    return; // the user closed the picker
  }
  describeSaving();
});
downloadModeButton.addEventListener('click', () => {
  outputFolder = null;
  describeSaving();
  pickFolderButton.focus();
});

// Automation (the benchmark) names a folder without the picker: the event
// carries a FileSystemDirectoryHandle, such as the origin's private one.
window.addEventListener('plyswap-output-folder', (event) => {
  outputFolder = event.detail ?? null;
  describeSaving();
});

describeSaving();
