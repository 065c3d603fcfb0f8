// The preview page driven in headless chromium over the DevTools protocol
// on a pipe (--remote-debugging-pipe: no driver package, no port), and the
// PNG and PAM files the page test and the page bench compare.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { spawn } = require('child_process');

// --- PNG in and out (zlib from node) -------------------------------------

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function writePngRgb(file, rgb, width, height) {
  const raw = Buffer.alloc((3 * width + 1) * height);
  for (let y = 0; y < height; ++y) Buffer.from(rgb.subarray(3 * width * y, 3 * width * (y + 1))).copy(raw, y * (3 * width + 1) + 1);
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 2, 0, 0, 0], 8);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head),
                                        chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}
// A PNG of 8-bit RGB or RGBA, not interlaced, as RGBA samples.
function readPng(file) {
  const data = fs.readFileSync(file);
  let pos = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < data.length) {
    const len = data.readUInt32BE(pos), name = data.toString('latin1', pos + 4, pos + 8);
    const body = data.subarray(pos + 8, pos + 8 + len);
    if (name === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || (type !== 2 && type !== 6) || body[12] !== 0) throw new Error(`${file}: not 8-bit RGB(A)`);
    } else if (name === 'IDAT') idat.push(body);
    pos += 12 + len;
  }
  const spp = type === 6 ? 4 : 3, stride = width * spp;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const cur = Buffer.alloc(stride), prev = Buffer.alloc(stride);
  const out = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)];
    for (let i = 0; i < stride; ++i) {
      const x = raw[y * (stride + 1) + 1 + i], a = i >= spp ? cur[i - spp] : 0, b = prev[i];
      const c = i >= spp ? prev[i - spp] : 0;
      let v;
      if (f === 0) v = x;
      else if (f === 1) v = x + a;
      else if (f === 2) v = x + b;
      else if (f === 3) v = x + ((a + b) >> 1);
      else {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      }
      cur[i] = v & 255;
    }
    for (let x = 0; x < width; ++x)
      for (let s = 0; s < 4; ++s) out[4 * (y * width + x) + s] = s < spp ? cur[x * spp + s] : 255;
    cur.copy(prev);
  }
  return { width, height, pixels: out };
}
function writePam(file, px, width, height) {
  const head = `P7\nWIDTH ${width}\nHEIGHT ${height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`;
  fs.writeFileSync(file, Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from(px)]));
}
function readPamPixels(file) {
  const data = fs.readFileSync(file);
  return data.subarray(data.indexOf('ENDHDR\n', 0, 'latin1') + 7);
}
// An 8-bit PAM of RGB or RGBA as RGBA samples.
function readPamRgba(file) {
  const data = fs.readFileSync(file);
  const end = data.indexOf('ENDHDR\n', 0, 'latin1');
  const depth = Number(/DEPTH (\d+)/.exec(data.toString('latin1', 0, end))[1]);
  const px = data.subarray(end + 7);
  if (depth === 4) return px;
  const out = new Uint8Array((px.length / 3) * 4);
  for (let i = 0, o = 0; i < px.length; i += 3, o += 4) out.set([px[i], px[i + 1], px[i + 2], 255], o);
  return out;
}

// A photo-like picture: soft gradients, a few shapes, grain.
function photo(width, height) {
  const rgb = new Uint8Array(width * height * 3);
  let seed = 7;
  const grain = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 27) - 16;
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const u = x / width, v = y / height;
      const sky = v < 0.45, disc = (u - 0.7) ** 2 + (v - 0.3) ** 2 < 0.012;
      let r = sky ? 90 + 120 * v : 60 + 90 * u, g = sky ? 140 + 100 * v : 110 - 40 * v, b = sky ? 230 - 60 * v : 50 + 30 * u;
      if (disc) [r, g, b] = [250, 220, 120];
      if (Math.abs(u - 0.25) < 0.06 && v > 0.35 && v < 0.9) [r, g, b] = [170, 40 + 60 * v, 35];
      const i = 3 * (y * width + x), n = grain();
      rgb[i] = Math.max(0, Math.min(255, r + n));
      rgb[i + 1] = Math.max(0, Math.min(255, g + n));
      rgb[i + 2] = Math.max(0, Math.min(255, b + n));
    }
  return rgb;
}

// --- the DevTools protocol over --remote-debugging-pipe --------------------

function startChromium(tmp) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic',
                `--user-data-dir=${path.join(tmp, 'profile')}`, '--remote-debugging-pipe',
                '--window-size=1200,900', 'about:blank'];
  // Chromium will not start as root with its sandbox; no one else needs this.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const exe = process.env.CHROMIUM || 'chromium';
  const child = spawn(exe, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
  const pending = new Map(), listeners = [];
  let next = 1, buffered = '';
  child.stdio[4].on('data', (d) => {
    buffered += d.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (msg.id && pending.has(msg.id)) {
        const p = pending.get(msg.id);
        pending.delete(msg.id);
        if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
        else p.resolve(msg.result);
      } else if (msg.method) {
        for (const l of listeners.slice()) l(msg);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const cdp = {
    send(method, params = {}, sessionId) {
      const id = next++;
      child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
      return new Promise((resolve, reject) => pending.set(id, { resolve, reject, method }));
    },
    // The next event `method` for which test(params) holds.
    event(method, test = () => true, ms = 60000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${method} in ${ms} ms`)), ms);
        const l = (msg) => {
          if (msg.method === method && test(msg.params)) {
            clearTimeout(timer);
            listeners.splice(listeners.indexOf(l), 1);
            resolve(msg.params);
          }
        };
        listeners.push(l);
      });
    },
    async close() {
      try {
        await Promise.race([cdp.send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
      } catch (e) { /* already gone */ }
      child.kill();
      await exited;
    },
    log: () => log,
  };
  child.on('error', (e) => console.error(`FAIL: ${exe}: ${e.message}`));
  return cdp;
}

async function openPage(cdp, url) {
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const page = {
    send: (m, p) => cdp.send(m, p, sessionId),
    // Evaluates an expression in the page (awaiting a promise) and gives its value.
    async eval(expression) {
      const r = await cdp.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (r.exceptionDetails) throw new Error(`in the page: ${r.exceptionDetails.exception ? r.exceptionDetails.exception.description : r.exceptionDetails.text}`);
      return r.result.value;
    },
    sessionId,
  };
  await page.send('Page.enable');
  await page.send('Runtime.enable');
  const loaded = cdp.event('Page.loadEventFired');
  await page.send('Page.navigate', { url });
  await loaded;
  return page;
}

async function feedFile(page, file) {
  const { result } = await page.send('Runtime.evaluate', { expression: "document.getElementById('file')" });
  await page.send('DOM.setFileInputFiles', { files: [file], objectId: result.objectId });
}

// Waits until the page has taken the picture named `name` (or said why not)
// and every run is done.
const settled = (name) => `new Promise((resolve) => {
  const s = filmPage.state;
  const poll = () => (s.image && s.image.name === ${JSON.stringify(name)}) || s.error ? filmPage.idle().then(() => resolve(s.error)) : setTimeout(poll, 20);
  poll();
})`;

async function setControl(page, id, value) {
  await page.eval(`(() => { const e = document.getElementById(${JSON.stringify(id)});
    e.value = ${JSON.stringify(String(value))}; e.dispatchEvent(new Event('input', { bubbles: true })); })()`);
}

async function takeDownload(cdp, page, buttonId, downloads) {
  // Both listeners before the click: the two events may come in one read.
  // One download at a time, so the first that ends is this one.
  const begun = cdp.event('Browser.downloadWillBegin');
  const ended = cdp.event('Browser.downloadProgress', (p) => p.state !== 'inProgress');
  await page.eval(`document.getElementById(${JSON.stringify(buttonId)}).click()`);
  const { guid, suggestedFilename } = await begun;
  const state = await ended;
  if (state.guid !== guid || state.state !== 'completed') throw new Error(`${buttonId}: download ${state.state}`);
  return path.join(downloads, suggestedFilename);
}


module.exports = {
  writePngRgb, readPng, writePam, readPamPixels, readPamRgba, photo, startChromium, openPage, feedFile, settled,
  setControl, takeDownload,
};
