// The preview page: the picture is decoded by the browser, its pixels go
// through the film process compiled to WebAssembly (film_source.js) in Web
// Workers, and the result is shown beside the original and written as PNG.
// A downscaled copy (at most a megapixel) follows the controls at once; the
// full picture runs in bands on several workers behind it, and its result is
// what the page downloads. Opened from file:// or any static server.
'use strict';

// The worker, started from a blob of the module's source and this function,
// so that it needs no file of its own (a page from file:// may not load one).
function filmWorker() {
  const ready = createFilmModule().then((m) => {
    if (m._film_load_curves() !== 0) throw new Error(m.UTF8ToString(m._film_message()));
    return m;
  });
  const failure = (m, what) => new Error(`${what}: ${m.UTF8ToString(m._film_message())}`);
  self.onmessage = async (event) => {
    const job = event.data;
    const l = job.look;
    try {
      const m = await ready;
      if (job.kind === 'run') {
        const px = new Uint8Array(job.pixels);
        const rowBytes = job.width * 4;
        // Bands of about a megabyte: the module holds one band at a time, and
        // the page hears of each.
        const bandRows = Math.max(1, Math.floor((1 << 20) / rowBytes));
        const p = m._film_alloc(Math.min(bandRows, job.height) * rowBytes);
        if (!p) throw new Error('out of memory');
        for (let y = 0; y < job.height; y += bandRows) {
          const rows = Math.min(bandRows, job.height - y);
          const band = px.subarray(y * rowBytes, (y + rows) * rowBytes);
          m.HEAPU8.set(band, p);
          if (m._film_run(p, job.width, rows, l.process, l.balance, l.strength, l.exposure) !== 0) {
            m._film_free(p);
            throw failure(m, 'the film process failed');
          }
          band.set(m.HEAPU8.subarray(p, p + band.length));
          self.postMessage({ id: job.id, kind: 'progress', rows });
        }
        m._film_free(p);
        self.postMessage({ id: job.id, kind: 'done', pixels: px.buffer }, [px.buffer]);
      } else if (job.kind === 'cube') {
        const text = m._film_cube(job.size, l.process, l.balance, l.strength, l.exposure);
        if (!text) throw failure(m, 'the cube failed');
        self.postMessage({ id: job.id, kind: 'done', text: m.UTF8ToString(text) });
      }
    } catch (err) {
      // An abort of the module (memory short inside it) leaves it unusable:
      // the page replaces the worker.
      const fatal = err instanceof WebAssembly.RuntimeError;
      self.postMessage({ id: job.id, kind: 'error', fatal, message: String((err && err.message) || err) });
    }
  };
}

const $ = (id) => document.getElementById(id);
const workerUrl = URL.createObjectURL(
  new Blob([self.FILM_MODULE_SOURCE, '\n(', filmWorker.toString(), ')();\n'],
           { type: 'text/javascript' }));

const PREVIEW_PIXELS = 1 << 20;
const CUBE_SIZE = 33;  // as main --export-cube
const state = {
  image: null,          // { name, width, height, pixels, preview: { width, height, pixels } }
  full: null,           // { key, pixels } the full picture's result for look `key`
  fullRun: null,        // the full run under way: { key, workers, promise }
  previewBusy: false,
  previewAgain: false,
  previewKey: '',
  error: '',
};

// A worker that runs one job at a time; jobs are promises.
class FilmWorker {
  constructor(onProgress) {
    this.worker = new Worker(workerUrl);
    this.jobs = new Map();
    this.next = 1;
    this.worker.onmessage = (e) => {
      const msg = e.data;
      const job = this.jobs.get(msg.id);
      if (!job) return;
      if (msg.kind === 'progress') {
        if (onProgress) onProgress(msg.rows);
        return;
      }
      this.jobs.delete(msg.id);
      if (msg.fatal) this.broken = new Error(msg.message);
      if (msg.kind === 'error') job.reject(new Error(msg.message));
      else job.resolve(msg);
    };
    this.worker.onerror = (e) => {
      e.preventDefault();
      const why = new Error(`the worker failed (${e.message || 'no reason given'})`);
      for (const job of this.jobs.values()) job.reject(why);
      this.jobs.clear();
      this.broken = why;
    };
  }
  run(msg, transfer) {
    if (this.broken) return Promise.reject(this.broken);
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.jobs.set(id, { resolve, reject });
      this.worker.postMessage({ ...msg, id }, transfer || []);
    });
  }
  stop() {
    this.worker.terminate();
    const why = new Error('stopped');
    for (const job of this.jobs.values()) job.reject(why);
    this.jobs.clear();
  }
}

let previewWorker = new FilmWorker();

function look() {
  return {
    process: Number($('process').value),
    balance: Number($('balance').value),
    strength: parseFloat($('strength').value),
    exposure: parseFloat($('exposure').value),
  };
}
const lookKey = (l) => `${l.process} ${l.balance} ${l.strength} ${l.exposure}`;

// The same look as options of main, in the words it reads.
function lookOptions() {
  const l = look();
  const args = [];
  if (l.process !== 0) args.push('--process', $('process').selectedOptions[0].textContent);
  if (l.balance) args.push('--balance', 'white');
  if (l.strength !== 1) args.push('--strength', $('strength').value);
  if (l.exposure !== 0) args.push('--exposure', $('exposure').value);
  return args;
}

function say(text, isError) {
  $('status').textContent = text;
  $('status').classList.toggle('error', !!isError);
  if (isError) state.error = text;
}

function baseName() {
  const name = state.image ? state.image.name : 'picture';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// --- pictures in ---------------------------------------------------------

async function openFile(file) {
  if (!file) return;
  let bitmap;
  try {
    // The file's own samples, as the command line reads them: no colour
    // conversion by an embedded profile, no premultiplied alpha, no turn by
    // the EXIF orientation (main turns only with --auto-orient).
    bitmap = await createImageBitmap(file, {
      colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'none',
    });
  } catch (err) {
    say(`${file.name}: the browser cannot decode this file (${err.message || err})`, true);
    return;
  }
  let image;
  try {
    const { width, height } = bitmap;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('no canvas of that size');
    ctx.drawImage(bitmap, 0, 0);
    const pixels = ctx.getImageData(0, 0, width, height).data;
    if (pixels.length !== width * height * 4) throw new Error('no canvas of that size');
    // The preview copy, at most a megapixel.
    const scale = Math.min(1, Math.sqrt(PREVIEW_PIXELS / (width * height)));
    const pw = Math.max(1, Math.round(width * scale)), ph = Math.max(1, Math.round(height * scale));
    const small = document.createElement('canvas');
    small.width = pw;
    small.height = ph;
    const sctx = small.getContext('2d', { willReadFrequently: true });
    sctx.drawImage(bitmap, 0, 0, pw, ph);
    image = {
      name: file.name, width, height, pixels,
      preview: { width: pw, height: ph, pixels: sctx.getImageData(0, 0, pw, ph).data },
      canvas,
    };
  } catch (err) {
    say(`${file.name}: too large for this browser's memory (${err.message || err})`, true);
    return;
  } finally {
    bitmap.close();
  }
  stopFullRun();
  state.image = image;
  state.full = null;
  state.previewKey = '';
  state.error = '';
  const before = $('before');
  before.width = image.width;
  before.height = image.height;
  before.getContext('2d').drawImage(image.canvas, 0, 0);
  delete image.canvas;
  $('view').classList.add('loaded');
  layout();
  say(`${image.name}: ${image.width} x ${image.height}`);
  lookChanged();
}

// --- the film process ----------------------------------------------------

function showResult(width, height, pixels) {
  const after = $('after');
  if (after.width !== width || after.height !== height) {
    after.width = width;
    after.height = height;
  }
  after.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
}

async function runPreview() {
  if (!state.image) return;
  if (state.previewBusy) {
    state.previewAgain = true;
    return;
  }
  state.previewBusy = true;
  const l = look(), key = lookKey(l);
  const p = state.image.preview;
  const copy = p.pixels.slice();
  try {
    const t0 = performance.now();
    const msg = await previewWorker.run(
      { kind: 'run', look: l, width: p.width, height: p.height, pixels: copy.buffer }, [copy.buffer]);
    state.previewMs = performance.now() - t0;
    state.previewKey = key;
    // The full result of this look, when there is one, is shown instead.
    if (!(state.full && state.full.key === key)) showResult(p.width, p.height, msg.pixels);
  } catch (err) {
    say(`${state.image.name}: the preview failed: ${err.message}`, true);
    if (previewWorker.broken) previewWorker = new FilmWorker();
  }
  state.previewBusy = false;
  if (state.previewAgain) {
    state.previewAgain = false;
    runPreview();
  }
  settle();
}

// The workers of the full picture, started once and kept between runs (a
// worker's start compiles the module and reads the curves); a run cut short
// takes its workers with it.
let fullPool = [];
let fullProgress = null;
function fullWorkers(count, onProgress) {
  fullPool = fullPool.filter((w) => !w.broken);
  while (fullPool.length < count) fullPool.push(new FilmWorker((n) => fullProgress && fullProgress(n)));
  fullProgress = onProgress;
  return fullPool.slice(0, count);
}

function stopFullRun() {
  if (state.fullRun) {
    for (const w of state.fullRun.workers) w.stop();
    fullPool = fullPool.filter((w) => !state.fullRun.workers.includes(w));
    state.fullRun = null;
  }
  $('progress').hidden = true;
}

// The full picture in bands of rows, one band per worker.
function startFullRun() {
  stopFullRun();
  const image = state.image;
  if (!image) return;
  const l = look(), key = lookKey(l);
  const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 8, image.height));
  const rows = Math.ceil(image.height / count);
  const rowBytes = image.width * 4;
  let done = 0;
  const progress = $('progress');
  progress.hidden = false;
  progress.value = 0;
  const onProgress = (n) => {
    done += n;
    progress.value = done / image.height;
  };
  const t0 = performance.now();
  const workers = fullWorkers(Math.ceil(image.height / rows), onProgress);
  const parts = [];
  for (let y = 0, k = 0; y < image.height; y += rows, ++k) {
    const n = Math.min(rows, image.height - y);
    const band = image.pixels.slice(y * rowBytes, (y + n) * rowBytes);
    const w = workers[k];
    parts.push(w.run({ kind: 'run', look: l, width: image.width, height: n, pixels: band.buffer },
                     [band.buffer]).then((msg) => ({ y, pixels: new Uint8Array(msg.pixels) })));
  }
  state.fullWorkers = workers.length;
  const run = { key, workers };
  run.promise = Promise.all(parts).then((results) => {
    const out = new Uint8Array(image.pixels.length);
    for (const r of results) out.set(r.pixels, r.y * rowBytes);
    if (state.fullRun !== run) return;
    state.fullMs = performance.now() - t0;
    state.fullRun = null;
    state.full = { key, pixels: out };
    progress.hidden = true;
    if (lookKey(look()) === key) showResult(image.width, image.height, out);
    if (!state.error) say(`${image.name}: ${image.width} x ${image.height}, full size in ${Math.round(state.fullMs)} ms`);
    settle();
  }, (err) => {
    if (state.fullRun !== run) return;
    stopFullRun();
    say(`${image.name}: the full-size run failed: ${err.message}`, true);
    settle();
  });
  state.fullRun = run;
}

let fullTimer = 0;
function lookChanged() {
  $('strength-value').textContent = $('strength').value;
  $('exposure-value').textContent = $('exposure').value;
  $('command').textContent = ['main', ...lookOptions(), 'in.png', 'out.png'].join(' ');
  if (!state.image) return;
  if (state.error) say(`${state.image.name}: ${state.image.width} x ${state.image.height}`);
  state.error = '';
  const key = lookKey(look());
  $('download-png').disabled = false;
  if (state.full && state.full.key === key) {
    clearTimeout(fullTimer);
    state.fullDue = false;
    stopFullRun();
    showResult(state.image.width, state.image.height, state.full.pixels);
    settle();
  } else {
    runPreview();
    // The full picture once the controls rest.
    clearTimeout(fullTimer);
    stopFullRun();
    state.fullDue = true;
    fullTimer = setTimeout(() => {
      state.fullDue = false;
      startFullRun();
    }, 250);
  }
}

// The full result of the current look, when it is or will be ready.
async function fullResult() {
  const key = lookKey(look());
  if (state.full && state.full.key === key) return state.full.pixels;
  if (!(state.fullRun && state.fullRun.key === key)) {
    clearTimeout(fullTimer);
    state.fullDue = false;
    startFullRun();
  }
  await state.fullRun.promise;
  if (state.full && state.full.key === key) return state.full.pixels;
  throw new Error(state.error || 'the look changed');
}

// --- pictures out --------------------------------------------------------

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const v = new DataView(chunk.buffer);
  v.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(data, 8);
  v.setUint32(8 + data.length, crc32(chunk.subarray(4, 8 + data.length)));
  return chunk;
}

// The pixels as they are, as a PNG: RGB when every pixel is opaque, else
// RGBA (a canvas's own PNG would go through premultiplied alpha).
async function encodePng(rgba, width, height) {
  let opaque = true;
  for (let i = 3; i < rgba.length && opaque; i += 4) opaque = rgba[i] === 255;
  const spp = opaque ? 3 : 4;
  const raw = new Uint8Array((width * spp + 1) * height);
  let o = 0;
  for (let y = 0, i = 0; y < height; ++y) {
    raw[o++] = 0;  // no filter
    for (let x = 0; x < width; ++x, i += 4) {
      raw[o++] = rgba[i];
      raw[o++] = rgba[i + 1];
      raw[o++] = rgba[i + 2];
      if (!opaque) raw[o++] = rgba[i + 3];
    }
  }
  const zlib = new Uint8Array(await new Response(
    new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const header = new Uint8Array(13);
  const v = new DataView(header.buffer);
  v.setUint32(0, width);
  v.setUint32(4, height);
  header.set([8, opaque ? 2 : 6, 0, 0, 0], 8);
  const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
  return new Blob([signature, pngChunk('IHDR', header), pngChunk('IDAT', zlib),
                   pngChunk('IEND', new Uint8Array(0))], { type: 'image/png' });
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

async function downloadPng() {
  if (!state.image) return;
  const image = state.image;
  const button = $('download-png');
  button.disabled = true;
  try {
    const pixels = await fullResult();
    download(await encodePng(pixels, image.width, image.height), `${baseName()}_film.png`);
    state.downloads = (state.downloads || 0) + 1;
  } catch (err) {
    say(`${image.name}: no PNG written: ${err.message}`, true);
  }
  button.disabled = false;
}

async function downloadCube() {
  try {
    const msg = await previewWorker.run({ kind: 'cube', look: look(), size: CUBE_SIZE });
    download(new Blob([msg.text], { type: 'text/plain' }), `${baseName()}_film.cube`);
    state.downloads = (state.downloads || 0) + 1;
  } catch (err) {
    say(`the .cube was not written: ${err.message}`, true);
    if (previewWorker.broken) previewWorker = new FilmWorker();
  }
}

// --- the view ------------------------------------------------------------

function layout() {
  const actual = $('zoom').checked;
  $('view').classList.toggle('fit', !actual);
  $('view').classList.toggle('actual', actual);
  const stage = $('stage');
  const w = state.image ? state.image.width : 0;
  stage.style.width = actual ? `${w}px` : '100%';
  for (const c of [$('before'), $('after')]) c.style.width = '100%';
  const split = $('split').value;
  $('after').style.clipPath = `inset(0 0 0 ${split}%)`;
  $('split-line').style.left = `${split}%`;
}

// Waiters for the page to come to rest (the tests use it).
let idleWaiters = [];
function settle() {
  if (state.previewBusy || state.fullRun || state.fullDue) return;
  const waiters = idleWaiters;
  idleWaiters = [];
  for (const w of waiters) w();
}

for (const id of ['process', 'balance', 'strength', 'exposure'])
  $(id).addEventListener('input', lookChanged);
$('zoom').addEventListener('change', layout);
$('split').addEventListener('input', layout);
$('file').addEventListener('change', (e) => openFile(e.target.files[0]));
$('download-png').addEventListener('click', downloadPng);
$('download-cube').addEventListener('click', downloadCube);
const view = $('view');
view.addEventListener('dragover', (e) => {
  e.preventDefault();
  view.classList.add('dragging');
});
view.addEventListener('dragleave', () => view.classList.remove('dragging'));
view.addEventListener('drop', (e) => {
  e.preventDefault();
  view.classList.remove('dragging');
  openFile(e.dataTransfer.files[0]);
});
layout();
lookChanged();

// What a test may ask of the page.
window.filmPage = {
  state,
  options: lookOptions,
  input() {
    const i = state.image;
    return i && { width: i.width, height: i.height, pixels: i.pixels };
  },
  idle() {
    return new Promise((resolve) => {
      idleWaiters.push(resolve);
      setTimeout(settle, 0);
    });
  },
};
