// The preview page in headless chromium, driven over the DevTools protocol
// on a pipe (no driver package): a photo is fed to the file input, each look
// control is set, the PNG and .cube downloads are taken and compared with
// main on the pixels the page decoded, with the options the page shows; a
// JPEG and a WebP are compared with main on the files themselves. A
// file the browser cannot decode must give a message and leave the page
// usable; the page is also loaded from python3 -m http.server. A screenshot
// is saved.
//   node web_page_test.js WEB_DIR MAIN SOURCE_DIR TMPDIR SCREENSHOT.png
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');
const {
  writePngRgb, readPng, writePam, readPamPixels, readPamRgba, photo, startChromium, openPage, feedFile, settled,
  setControl, takeDownload,
} = require('./web_browser.js');

const [webDir, mainExe, top, tmp, screenshotPath] = process.argv.slice(2);

// --- the test --------------------------------------------------------------

const runMain = (args) => execFileSync(mainExe, args, { cwd: top, stdio: ['ignore', 'ignore', 'pipe'] });
let failures = 0;
const fail = (what) => {
  console.error(`FAIL: ${what}`);
  ++failures;
};
function firstDifference(a, b) {
  if (a.length !== b.length) return -2;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return i;
  return -1;
}

// Each control away from its default, alone and together; the options main
// gets are the ones the page shows.
const looks = [
  { set: {}, options: [] },
  { set: { process: 1 }, options: ['--process', 'dye-filter'] },
  { set: { process: 2 }, options: ['--process', 'cheap'] },
  { set: { balance: 1 }, options: ['--balance', 'white'] },
  { set: { strength: '0.42' }, options: ['--strength', '0.42'] },
  { set: { exposure: '-1.35' }, options: ['--exposure', '-1.35'] },
  { set: { process: 1, balance: 1, strength: '0.8', exposure: '0.6' },
    options: ['--process', 'dye-filter', '--balance', 'white', '--strength', '0.8', '--exposure', '0.6'] },
];
const defaults = { process: 0, balance: 0, strength: '1', exposure: '0' };

async function checkLooks(cdp, page, downloads, inputPam, label) {
  for (const l of looks) {
    for (const [id, v] of Object.entries({ ...defaults, ...l.set })) await setControl(page, id, v);
    const name = `${label} ${l.options.join(' ') || '(defaults)'}`;
    const shown = await page.eval('filmPage.options()');
    if (JSON.stringify(shown) !== JSON.stringify(l.options)) fail(`${name}: the page shows ${shown.join(' ')}`);
    const file = await takeDownload(cdp, page, 'download-png', downloads);
    const got = readPng(file);
    fs.unlinkSync(file);
    const outPam = path.join(tmp, 'expected.pam');
    runMain([...l.options, inputPam, outPam]);
    const at = firstDifference(got.pixels, readPamPixels(outPam));
    if (at !== -1) fail(`${name}: the download differs from main at sample ${at}`);
    else console.log(`${name}: the download has main's bytes`);
  }
}

async function main() {
  const downloads = path.join(tmp, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const width = 360, height = 240;
  const rgb = photo(width, height);
  const photoFile = path.join(tmp, 'photo.png');
  writePngRgb(photoFile, rgb, width, height);
  const broken = path.join(tmp, 'broken.png');
  fs.writeFileSync(broken, Buffer.concat([fs.readFileSync(photoFile).subarray(0, 60), Buffer.from('not the rest')]));

  const cdp = startChromium(tmp);
  try {
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
    const page = await openPage(cdp, `file://${path.resolve(webDir)}/index.html`);
    await feedFile(page, photoFile);
    let error = await page.eval(settled('photo.png'));
    if (error) throw new Error(`the page: ${error}`);

    // The pixels the page decoded are the file's.
    const input = await page.eval(`(() => { const i = filmPage.input(); let s = '';
      for (let k = 0; k < i.pixels.length; k += 8192) s += String.fromCharCode.apply(null, i.pixels.subarray(k, k + 8192));
      return { width: i.width, height: i.height, data: btoa(s) }; })()`);
    const decoded = new Uint8Array(Buffer.from(input.data, 'base64'));
    const expectedInput = readPng(photoFile).pixels;
    if (input.width !== width || input.height !== height || firstDifference(decoded, expectedInput) !== -1)
      fail('the page decoded other pixels than the file holds');
    const inputPam = path.join(tmp, 'input.pam');
    writePam(inputPam, decoded, width, height);

    await checkLooks(cdp, page, downloads, inputPam, 'file://');

    // The .cube of the last look is main's --export-cube file.
    const cube = await takeDownload(cdp, page, 'download-cube', downloads);
    const cubeMain = path.join(tmp, 'main.cube');
    runMain([...looks[looks.length - 1].options, '--export-cube', cubeMain, '--quiet']);
    if (fs.readFileSync(cube, 'latin1') !== fs.readFileSync(cubeMain, 'latin1')) fail('the .cube is not the one main writes');
    else console.log('the .cube is the one main writes');
    fs.unlinkSync(cube);

    // The screenshot: the split view of a look.
    for (const [id, v] of Object.entries({ ...defaults, balance: 1, strength: '0.9' })) await setControl(page, id, v);
    await page.eval('filmPage.idle()');
    const shot = await page.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(screenshotPath, Buffer.from(shot.data, 'base64'));
    console.log(`screenshot: ${screenshotPath}`);

    // A JPEG and a lossy WebP: the browser decodes them as the program does,
    // so the download is main's file from the picture itself.
    const jpeg = path.join(tmp, 'photo.jpg'), webp = path.join(tmp, 'photo.webp');
    execFileSync('convert', [photoFile, '-quality', '90', jpeg]);
    execFileSync('cwebp', ['-quiet', '-q', '80', photoFile, '-o', webp]);
    const mixed = looks[looks.length - 1];
    for (const [id, v] of Object.entries({ ...defaults, ...mixed.set })) await setControl(page, id, v);
    for (const file of [jpeg, webp]) {
      await feedFile(page, file);
      error = await page.eval(settled(path.basename(file)));
      if (error) throw new Error(`the page: ${error}`);
      const got = readPng(await takeDownload(cdp, page, 'download-png', downloads));
      for (const f of fs.readdirSync(downloads)) fs.unlinkSync(path.join(downloads, f));
      const outPam = path.join(tmp, 'expected.pam');
      runMain([...mixed.options, file, outPam]);
      const at = firstDifference(got.pixels, readPamRgba(outPam));
      if (at !== -1) fail(`${path.basename(file)}: the download differs from main on the file at sample ${at}`);
      else console.log(`${path.basename(file)}: the download is main's file from it`);
    }

    // A file the browser cannot decode: one message naming it, and the page
    // keeps its picture and still runs.
    await feedFile(page, broken);
    error = await page.eval(settled('broken.png'));
    if (!/broken\.png: the browser cannot decode this file/.test(error)) fail(`a broken file gave: ${error || 'no message'}`);
    const still = await page.eval("filmPage.state.image.name + ' ' + document.getElementById('status').className");
    if (still !== 'photo.webp error') fail(`after a broken file the page holds: ${still}`);
    await setControl(page, 'exposure', '0.25');
    error = await page.eval('filmPage.idle().then(() => filmPage.state.error)');
    if (error) fail(`the page after a broken file: ${error}`);

    // The same page from a static server.
    const server = spawn('python3', ['-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', webDir],
                         { stdio: ['ignore', 'pipe', 'ignore'] });
    try {
      const port = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('http.server did not start')), 10000);
        server.stdout.on('data', (d) => {
          const m = /port (\d+)/.exec(String(d));
          if (m) {
            clearTimeout(timer);
            resolve(m[1]);
          }
        });
      });
      const served = await openPage(cdp, `http://127.0.0.1:${port}/index.html`);
      await feedFile(served, photoFile);
      error = await served.eval(settled('photo.png'));
      if (error) throw new Error(`the served page: ${error}`);
      looks.splice(1, looks.length - 2);
      await checkLooks(cdp, served, downloads, inputPam, 'http://');
    } finally {
      server.kill();
    }
  } finally {
    await cdp.close();
  }
}

const guard = setTimeout(() => {
  console.error('FAIL: the page test took more than 200 s');
  process.exit(1);
}, 200000);
main().then(() => {
  clearTimeout(guard);
  process.exit(failures ? 1 : 0);
}, (e) => {
  console.error(`FAIL: ${e.message}`);
  process.exit(1);
});
