// The preview page's speed against the command line on this machine: a
// photo of 12 megapixels (or the MEGAPIXELS given) rendered at full size in
// the page (headless chromium, one worker per CPU) and by main, and the
// preview's update after a control moves (a copy of at most a megapixel).
// Prints the times and their ratios; nothing is asserted.
//   node bench/web_bench.js WEB_DIR MAIN SOURCE_DIR [MEGAPIXELS]
// (sh tools/build_web.sh builds WEB_DIR, build-web/web by default.)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const web = require('../tests/web_browser.js');

const [webDir, mainExe, top, mpArg] = process.argv.slice(2);
const megapixels = Number(mpArg || 12);
const width = Math.round(Math.sqrt(megapixels * 1e6 * 4 / 3)), height = Math.round(width * 3 / 4);
const runs = 3;

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'web_bench-'));
  try {
    const rgb = web.photo(width, height);
    const png = path.join(tmp, 'photo.png'), pam = path.join(tmp, 'photo.pam');
    web.writePngRgb(png, rgb, width, height);
    const rgba = new Uint8Array(width * height * 4);
    for (let i = 0; i < width * height; ++i) rgba.set([rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255], 4 * i);
    web.writePam(pam, rgba, width, height);

    const cli = (input, output, args = []) => {
      const times = [];
      for (let r = 0; r < runs; ++r) {
        const t0 = process.hrtime.bigint();
        execFileSync(mainExe, [...args, input, path.join(tmp, output)], { cwd: top, stdio: 'ignore' });
        times.push(seconds(t0));
      }
      return median(times);
    };
    const cliPam = cli(pam, 'out.pam', ['--exposure', '0.1']);
    const cliPng = cli(png, 'out.png', ['--exposure', '0.1']);

    const cdp = web.startChromium(tmp);
    try {
      const page = await web.openPage(cdp, `file://${path.resolve(webDir)}/index.html`);
      await web.feedFile(page, png);
      const error = await page.eval(web.settled('photo.png'));
      if (error) throw new Error(error);
      const full = [], preview = [];
      for (let r = 0; r < runs; ++r) {
        await web.setControl(page, 'exposure', (0.1 * (r + 1)).toFixed(2));
        await page.eval('filmPage.idle()');
        const s = await page.eval('({ full: filmPage.state.fullMs, preview: filmPage.state.previewMs })');
        full.push(s.full / 1000);
        preview.push(s.preview / 1000);
      }
      const p = await page.eval('({ w: filmPage.state.image.preview.width, h: filmPage.state.image.preview.height, cpus: navigator.hardwareConcurrency, workers: filmPage.state.fullWorkers })');
      const pageFull = median(full), pagePreview = median(preview);
      console.log(`picture ${width} x ${height} (${(width * height / 1e6).toFixed(1)} MP), median of ${runs} runs, ${p.cpus} CPUs`);
      console.log(`main PAM to PAM                 ${cliPam.toFixed(3)} s`);
      console.log(`main PNG to PNG                 ${cliPng.toFixed(3)} s`);
      console.log(`page, full size (${p.workers} workers)      ${pageFull.toFixed(3)} s   ${(pageFull / cliPam).toFixed(2)}x main PAM to PAM, ${(pageFull / cliPng).toFixed(2)}x main PNG to PNG`);
      console.log(`page, preview of ${p.w} x ${p.h}   ${(pagePreview * 1000).toFixed(1)} ms after a control moves`);
    } finally {
      await cdp.close();
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}
main().catch((e) => {
  console.error(`web_bench: ${e.message}`);
  process.exit(1);
});
