// The WebAssembly module of the preview page against the program: the same
// RGBA pixels through both, for each look control, give the same bytes; the
// module's cube text is the program's --export-cube file.
//   node web_engine_test.js MODULE.js MAIN TMPDIR SOURCE_DIR
// (main runs in SOURCE_DIR, where the bare form finds the curve set).
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [modulePath, mainExe, tmp, top] = process.argv.slice(2);
const runMain = (args) => execFileSync(mainExe, args, { cwd: top, stdio: ['ignore', 'ignore', 'pipe'] });
const createFilmModule = require(path.resolve(modulePath));

// A picture with every alpha value, grey ramps, the corners of the colour
// cube and pseudo-random colours.
function fixture(width, height) {
  const px = new Uint8Array(width * height * 4);
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  for (let i = 0; i < width * height; ++i) {
    const o = 4 * i;
    if (i < 256) {
      px.set([i, i, i, 255], o);
    } else if (i < 264) {
      const c = i - 256;
      px.set([c & 1 ? 255 : 0, c & 2 ? 255 : 0, c & 4 ? 255 : 0, 255], o);
    } else {
      px.set([next(), next(), next(), i % 256], o);
    }
  }
  return px;
}

function writePam(file, px, width, height) {
  const head = `P7\nWIDTH ${width}\nHEIGHT ${height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`;
  fs.writeFileSync(file, Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from(px)]));
}

function readPamPixels(file, bytes) {
  const data = fs.readFileSync(file);
  const end = data.indexOf('ENDHDR\n', 0, 'latin1');
  if (end < 0) throw new Error(`${file}: not a PAM file`);
  const px = data.subarray(end + 7);
  if (px.length !== bytes) throw new Error(`${file}: ${px.length} bytes of pixels, not ${bytes}`);
  return px;
}

// The look as the module takes it and as the command line spells it.
const processes = ['three-strip', 'dye-filter', 'cheap'];
const looks = [
  { args: [], process: 0, balance: 0, strength: 1, exposure: 0 },
  { args: ['--balance', 'white'], process: 0, balance: 1, strength: 1, exposure: 0 },
  { args: ['--strength', '0.35'], process: 0, balance: 0, strength: 0.35, exposure: 0 },
  { args: ['--exposure', '-1.25'], process: 0, balance: 0, strength: 1, exposure: -1.25 },
  { args: ['--process', 'dye-filter'], process: 1, balance: 0, strength: 1, exposure: 0 },
  { args: ['--process', 'cheap'], process: 2, balance: 0, strength: 1, exposure: 0 },
  {
    args: ['--process', 'dye-filter', '--balance', 'white', '--strength', '0.6', '--exposure', '0.7'],
    process: 1, balance: 1, strength: 0.6, exposure: 0.7,
  },
  { args: ['--strength', '0'], process: 0, balance: 0, strength: 0, exposure: 0 },
];

function firstDifference(a, b) {
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return i;
  return -1;
}

function check(film) {
  let failures = 0;
  const fail = (what) => {
    console.error(`FAIL: ${what}`);
    ++failures;
  };
  if (film._film_load_curves() !== 0) {
    console.error(`FAIL: the curve set: ${film.UTF8ToString(film._film_message())}`);
    process.exit(1);
  }
  const width = 97, height = 61; // not a whole number of engine blocks
  const input = fixture(width, height);
  const inFile = path.join(tmp, 'in.pam');
  writePam(inFile, input, width, height);
  const bytes = input.length;

  for (const look of looks) {
    const name = look.args.length ? look.args.join(' ') : '(bare form)';
    const outFile = path.join(tmp, 'out.pam');
    runMain([...look.args, inFile, outFile]);
    const expected = readPamPixels(outFile, bytes);

    // The whole picture at once, then in bands of rows as the page's workers
    // run it: the same bytes.
    for (const bandRows of [height, 7]) {
      const result = new Uint8Array(bytes);
      for (let y = 0; y < height; y += bandRows) {
        const rows = Math.min(bandRows, height - y);
        const band = input.subarray(4 * width * y, 4 * width * (y + rows));
        const p = film._film_alloc(band.length);
        film.HEAPU8.set(band, p);
        const status = film._film_run(p, width, rows, look.process, look.balance, look.strength,
                                      look.exposure);
        if (status !== 0) fail(`${name}: ${film.UTF8ToString(film._film_message())}`);
        result.set(film.HEAPU8.subarray(p, p + band.length), 4 * width * y);
        film._film_free(p);
      }
      const at = firstDifference(result, expected);
      if (at >= 0)
        fail(`${name}, bands of ${bandRows} rows: sample ${at} is ${result[at]}, main wrote ${expected[at]}`);
    }
  }

  // The cube of a look, small enough to be quick.
  const look = looks[6];
  const cubeFile = path.join(tmp, 'look.cube');
  runMain([...look.args, '--export-cube', cubeFile, '--cube-size', '9', '--quiet']);
  const text = film._film_cube(9, look.process, look.balance, look.strength, look.exposure);
  if (!text) fail(`cube: ${film.UTF8ToString(film._film_message())}`);
  else if (film.UTF8ToString(text) !== fs.readFileSync(cubeFile, 'latin1')) fail('cube: not the text main wrote');

  // Values the command line refuses are refused.
  const p = film._film_alloc(4);
  if (film._film_run(p, 1, 1, 3, 0, 1, 0) === 0) fail('process 3 was taken');
  if (film._film_run(p, 1, 1, 0, 0, 1.5, 0) === 0) fail('strength 1.5 was taken');
  if (film._film_run(p, 1, 1, 0, 0, 1, 11) === 0) fail('exposure 11 was taken');
  film._film_free(p);

  if (failures) process.exit(1);
  console.log(`${looks.length} looks, whole and in bands, and a cube: the bytes of main`);
}

// The module rethrows what it does not catch with its whole source around
// it: an error is shown as one line.
createFilmModule()
  .then(check)
  .catch((e) => {
    console.error(`FAIL: ${e.message.split('\n')[0]}${e.stderr ? `: ${e.stderr}` : ''}`);
    process.exit(1);
  });
