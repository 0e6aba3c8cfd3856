// The web page end to end in the system's Chromium, headless: the page is
// served from build/web by Python's http.server on a free local port, and its
// pictures are compared with the headless runner's frames of the same
// retrace on the deterministic clock.
//
//   node page_test.js WEB_DIR PCRUN MAGAZINE_DIR
//
// Exit status 0 when every case passes or when Chromium cannot start (the
// cases are skipped with the reason), 1 when a case fails.
'use strict';

const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');
const { chromium } = require('playwright-core');
const { startServer } = require('./static_server');

const [webDir, pcrun, magazineDir] = process.argv.slice(2).map((p) => path.resolve(p));
const CHROMIUM = process.env.LURPAFI_CHROMIUM || '/usr/bin/chromium';
const BOOT_TIME = '2000-01-01 00:00:00';  // the same for both runs
const LOGO_RETRACE = 150;     // the logo stands still
const MAIN_RETRACE = 800;     // the main screen, the first article open

const DIALOGUE_FIRST =
    '── Lurpafi #1 ──\n1 - LurpaBlaster\n2 - Gravis UltraLurpa\n3 - D/A lurpaer\n' +
    '4 - Lurpafatkaa musiikkinne.\n';

// ---- the headless runner's frames and output ----------------------------------------

// The runner's console output; its status is the program's, or 124 when
// --until ended the run.
function pcrunRun(keys, extra) {
  const run = spawnSync(pcrun, ['--keys', keys, '--time', BOOT_TIME, ...extra, 'lurpafi'],
                        { cwd: magazineDir, encoding: 'utf8' });
  if (run.status !== 0 && run.status !== 124) {
    throw new Error(`pcrun ended with ${run.status}: ${run.stderr}`);
  }
  return run.stdout;
}

function pcrunFrame(keys, retrace, events) {
  const file = path.join(os.tmpdir(), `lurpafi-page-${process.pid}-${retrace}.png`);
  const extra = ['--shot', `${retrace}:${file}`, '--until', String(Math.ceil(retrace / 55) + 2)];
  for (const event of events || []) extra.push('--event', event);
  pcrunRun(keys, extra);
  const png = fs.readFileSync(file).toString('base64');
  fs.unlinkSync(file);
  return png;
}

// ---- the page ---------------------------------------------------------------------------

async function consoleText(page) {
  return page.evaluate(() => window.lurpafiPage.running
    ? Module.UTF8ToString(Module._page_console_text()) : '');
}

// The screen's text without the blank rows at its end.
function shown(text) {
  return text.replace(/\n+$/, '\n');
}

async function waitFor(what, test, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The article's panel of the main screen: the corner picture beside the
// list changes with time, which a real-time page does not share with the
// runner.
const PANEL = [180, 40, 640, 480];

// The main screen in real time, once its panel is the runner's (when it
// comes depends on the host's speed and on when the keys were typed).
async function waitForMainScreen(page) {
  const reference = pcrunFrame('4e', MAIN_RETRACE);
  await waitFor('the main screen', async () =>
    await page.evaluate(() => document.getElementById('screen').height === 480) &&
    await canvasMismatch(page, reference, PANEL) === 0, 60000);
}

// A key held as a hand holds it, long enough for a program that looks at
// the keys once a frame.
async function pressKey(page, code) {
  await page.keyboard.down(code);
  await page.waitForTimeout(100);
  await page.keyboard.up(code);
}

async function typeKeys(page, keys) {
  for (const key of keys) await pressKey(page, /[0-9]/.test(key) ? 'Digit' + key : 'Key' + key.toUpperCase());
}

// Pixels of the canvas that differ from the PNG (a 320-wide frame in the
// canvas against the runner's 640-wide one compares every other column),
// within the canvas's rectangle x0 <= x < x1, y0 <= y < y1 when one is given.
async function canvasMismatch(page, pngBase64, area) {
  return page.evaluate(async ([png, area]) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const reference = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    reference.drawImage(bitmap, 0, 0);
    const want = reference.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const canvas = document.getElementById('screen');
    const got = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const sx = bitmap.width / canvas.width, sy = bitmap.height / canvas.height;
    if (!Number.isInteger(sx) || !Number.isInteger(sy)) {
      return `canvas ${canvas.width}x${canvas.height}, frame ${bitmap.width}x${bitmap.height}`;
    }
    const [x0, y0, x1, y1] = area || [0, 0, canvas.width, canvas.height];
    let differ = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const g = (y * canvas.width + x) * 4, w = (y * sy * bitmap.width + x * sx) * 4;
        if (got[g] !== want[w] || got[g + 1] !== want[w + 1] || got[g + 2] !== want[w + 2]) differ++;
      }
    }
    return differ;
  }, [pngBase64, area]);
}

// ---- the cases ----------------------------------------------------------------------------

const cases = [];
// options: the browser context's (a phone's screen, touch), over the desktop's.
function test(name, body, options) { cases.push({ name, body, options }); }

const PHONE_PORTRAIT = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };

async function waitForDialogue(page) {
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
}

// The page's own text mirror, as a screen reader reads it.
async function mirrorText(page) {
  return page.evaluate(() => document.getElementById('mirror').textContent);
}

// An article's heading and body lines as its source gives them, from body
// line `top` on, as the reader shows them: a picture escape's four cells are
// blank, and blanks end no line.
function articleLines(number, top) {
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'data', 'articles',
                                           String(number).padStart(2, '0') + '.txt'), 'utf8').split('\n');
  const lines = [source[0], ...source.slice(1 + top, 24 + top)];
  return lines.map((line) => line.replace(/@P[1-D]./g, '    ').trimEnd()).join('\n') + '\n';
}

// The second article ("Demot netissä", long enough for paging) opened by a
// click or tap, press(x, y) in the page's coordinates, on its title; the
// pointer stays there, clear of the article's text.
async function openSecondArticle(page, press) {
  const box = await page.locator('#screen').boundingBox();
  await press(box.x + 60 / 640 * box.width, box.y + 152 / 480 * box.height);
  await waitFor('the second article in the mirror', async () => await mirrorText(page) === articleLines(1, 0), 5000)
    .catch(async () => { throw new Error(`the mirror holds\n${await mirrorText(page)}\nnot\n${articleLines(1, 0)}`); });
}

// Where each of the page's controls is, as "name x,y wxh".
async function controlBoxes(page) {
  return page.evaluate(() => [...document.querySelectorAll('#side button, #side input')].map((e) => {
    const r = e.getBoundingClientRect();
    return `${e.id || e.dataset.code || e.dataset.without} ${r.x},${r.y} ${r.width}x${r.height}`;
  }).join('\n'));
}

test('the dialogue answers typed keys with its own texts', async (open) => {
  const page = await open('');
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
  await typeKeys(page, '4');
  const want = DIALOGUE_FIRST + '4\nJa haluakkonää nähdä intron (486+) K/E?\n';
  await waitFor('the intro question', async () => shown(await consoleText(page)) === want, 5000);
});

for (const [what, retrace] of [['the logo', LOGO_RETRACE], ['the main screen', MAIN_RETRACE]]) {
  test(`${what} is the runner's frame of retrace ${retrace}`, async (open) => {
    const reference = pcrunFrame('4e', retrace);
    const page = await open(`?deterministic&time=${encodeURIComponent(BOOT_TIME)}&stop=${retrace}`);
    await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
    await typeKeys(page, '4e');
    await waitFor(`retrace ${retrace}`, () => page.evaluate(() => Module._page_frozen() === 1), 60000);
    const differ = await canvasMismatch(page, reference);
    if (differ !== 0) throw new Error(`${differ} pixels differ`);
  });
}

test('a click on a title opens that article', async (open) => {
  // The runner clicks the sixth title at retrace 820; its frame 80 retraces
  // later, and one without the click.
  const clicked = pcrunFrame('4e', MAIN_RETRACE + 100,
                             [`${MAIN_RETRACE}f mouse 60 210`, `${MAIN_RETRACE + 20}f click 60 210`]);
  const unclicked = pcrunFrame('4e', MAIN_RETRACE + 100, [`${MAIN_RETRACE}f mouse 60 210`]);
  const panel = PANEL;
  const page = await open('');
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
  await typeKeys(page, '4e');
  await waitForMainScreen(page);
  const box = await page.locator('#screen').boundingBox();
  await page.mouse.move(box.x + 60.5 / 640 * box.width, box.y + 210.5 / 480 * box.height);
  await page.waitForTimeout(300);
  const before = await canvasMismatch(page, unclicked, panel);
  await page.mouse.down();
  await page.waitForTimeout(100);
  await page.mouse.up();
  await page.waitForTimeout(1500);
  const fromClicked = await canvasMismatch(page, clicked, panel);
  const fromUnclicked = await canvasMismatch(page, unclicked, panel);
  if (before !== 0) throw new Error(`before the click ${before} pixels differ from the runner's`);
  if (fromClicked !== 0) {
    throw new Error(`${fromClicked} pixels differ from the opened article (${fromUnclicked} from the first)`);
  }
});

// Served as most static hosts serve it, the frames go to the worklet by
// message; where the page is cross-origin isolated, through a ring in shared
// memory.
let isolatedUrl = null;  // the same folder from a server that isolates it
for (const [how, isolated] of [['by message', false], ['through the shared ring when isolated', true]]) {
  test(`with 122e the sound runs and is not silent, ${how}`, async (open) => {
    const page = await open(isolated ? isolatedUrl : '');
    await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
    await page.mouse.click(5, 5);  // the gesture that starts the sound
    await typeKeys(page, '122e');
    await waitFor('a running audio context', () => page.evaluate(() =>
      window.lurpafiPage.audioContext && window.lurpafiPage.audioContext.state === 'running'), 10000);
    const peak = await waitFor('sound', () => page.evaluate(() => {
      const analyser = window.lurpafiPage.analyser;
      const data = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(data);
      let peak = 0;
      for (const v of data) peak = Math.max(peak, Math.abs(v));
      return peak > 0.01 ? peak : 0;
    }), 30000);
    const notice = await page.evaluate(() => document.getElementById('notice').textContent);
    if (notice !== '') throw new Error(`the notice still says "${notice}" at peak ${peak}`);
    const ring = await page.evaluate(() => [window.crossOriginIsolated, !!window.lurpafiPage.audioRing]);
    if (ring[0] !== isolated || ring[1] !== isolated) {
      throw new Error(`isolated ${ring[0]}, shared ring ${ring[1] ? 'used' : 'not used'}`);
    }
  });
}

// The audio worklet's queue on its own, fed and pulled by hand: blocks of
// frames whose samples all hold the block's tag, render quanta of 128 frames.
function loadWorklet(options) {
  const sandbox = { currentFrame: 0, sampleRate: 48000 };
  sandbox.AudioWorkletProcessor = class {
    constructor() { this.port = { sent: [], postMessage(message) { this.sent.push(message); } }; }
  };
  sandbox.registerProcessor = (name, type) => { sandbox.Player = type; };
  vm.runInNewContext(fs.readFileSync(path.join(webDir, 'audio_worklet.js'), 'utf8'), sandbox);
  const player = new sandbox.Player({ processorOptions: options });
  return {
    player,
    tell: (data) => player.port.onmessage({ data }),
    block: (frames, tag) => player.port.onmessage({ data: new Int16Array(2 * frames).fill(tag) }),
    // Each quantum's left samples as the tags they came from (0 for silence).
    render(quanta) {
      const tags = [];
      for (let q = 0; q < quanta; q++) {
        const left = new Float32Array(128), right = new Float32Array(128);
        player.process([], [[left, right]]);
        tags.push(Array.from(left, (v) => Math.round(v * 32768)));
      }
      return tags;
    },
    asks: () => player.port.sent.filter((message) => message.ask).length,
    reports: () => player.port.sent.filter((message) => !message.ask),
  };
}

test('the worklet plays once its target waits, after running dry waits for it again, and asks at its pace', async () => {
  const w = loadWorklet({ slackFrames: 300, askFrames: 480 });
  const failures = [];
  const expect = (what, got, want) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  };
  // Nothing plays before the page's first target, however much waits.
  w.block(1000, 1);
  expect('before a target', w.render(1)[0].every((v) => v === 0), true);
  w.tell({ target: 1200 });
  expect('below the target', w.render(1)[0].every((v) => v === 0), true);
  // Enough waits: play starts with the oldest frame.
  w.block(300, 2);
  const playing = w.render(10).flat();  // 1280 frames
  expect('playing', [playing[0], playing[999], playing[1000], playing[1279]], [1, 1, 2, 2]);
  // 20 frames left: the quantum plays them and then silence, and nothing
  // plays again until the target waits once more.
  const dry = w.render(1)[0];
  expect('running dry', [dry[19], dry[20], dry[127]], [2, 0, 0]);
  w.block(1000, 3);
  expect('below the target after running dry', w.render(1)[0].every((v) => v === 0), true);
  w.block(200, 4);
  expect('again', w.render(1)[0][0], 3);
  // The quanta so far make 14 * 128 = 1792 frames; the first report comes
  // at 4800, with the frames played as silence (the three quanta that
  // waited, and 108 short) and the run dry.
  w.block(3072, 5);
  w.render(24);
  const report = w.reports()[0];
  expect('the report', report && [report.silent, report.ranDry], [3 * 128 + 108, true]);
  expect('asks for 38 quanta', w.asks(), Math.floor(38 * 128 / 480));
  // A queue past the target and its slack lets its oldest blocks go.
  const full = loadWorklet({ slackFrames: 300, askFrames: 480 });
  full.tell({ target: 200 });
  for (let tag = 1; tag <= 10; tag++) full.block(100, tag);
  expect('the oldest let go', full.render(1)[0][0], 6);
  if (failures.length) throw new Error(failures.join('; '));
});

test('Esc ends the run with the closing line', async (open) => {
  const closing = pcrunRun('4e', ['--event', `${MAIN_RETRACE}f key esc press`, '--until', '30'])
                      .split('?').pop();
  const page = await open('');
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
  await typeKeys(page, '4e');
  await waitForMainScreen(page);
  await pressKey(page, 'Escape');
  await waitFor('the end', () => page.evaluate(() => window.lurpafiPage.exitStatus !== null), 20000);
  const text = shown(await consoleText(page));
  if (text !== closing + '\n' && text !== closing) throw new Error(`the screen says "${text}"`);
  const status = await page.evaluate(() => window.lurpafiPage.exitStatus);
  if (status !== 0) throw new Error(`exit status ${status}`);
  // The ended page offers to start again, and does.
  await page.locator('#again').click({ timeout: 2000 });
  await waitForDialogue(page);
});

test('a missing article file gets the reader\'s own message', async (open) => {
  // The runner in a folder holding only the resource file.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lurpafi-page-'));
  fs.copyFileSync(path.join(magazineDir, 'lurpafi.d1'), path.join(folder, 'lurpafi.d1'));
  const run = spawnSync(pcrun, ['--dir', folder, '--keys', '4e', '--time', BOOT_TIME, '--until', '30', 'lurpafi'],
                        { encoding: 'utf8' });
  fs.rmSync(folder, { recursive: true });
  const page = await open('', (context) => context.route('**/lurpafi.d2', (route) => route.abort()));
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
  await typeKeys(page, '4e');
  await waitFor('the end', () => page.evaluate(() => window.lurpafiPage.exitStatus !== null), 30000);
  const status = await page.evaluate(() => window.lurpafiPage.exitStatus);
  const last = run.stdout.split('?').pop();
  const text = shown(await consoleText(page));
  if (status !== run.status) throw new Error(`exit status ${status}, the runner's ${run.status}`);
  if (!text.endsWith(last.endsWith('\n') ? last : last + '\n')) {
    throw new Error(`the screen ends "${text.slice(-120)}", the runner's output "${last}"`);
  }
});

test('a fitting taken out in the menu is missing from the next start', async (open) => {
  const last = pcrunRun('122e', ['--without', 'sb', '--until', '30']).split('?').pop();
  const page = await open('');
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
  await page.click('#fittings-button');
  await page.uncheck('#fittings input[data-without="sb"]');
  await page.click('#restart');
  await page.waitForLoadState('load');
  await waitFor('the first question', async () => shown(await consoleText(page)) === DIALOGUE_FIRST, 10000);
  await page.locator('#screen').focus();
  await typeKeys(page, '122e');
  await waitFor('the end', () => page.evaluate(() => window.lurpafiPage.exitStatus !== null), 30000);
  const text = shown(await consoleText(page));
  if (!text.endsWith(last.endsWith('\n') ? last : last + '\n')) {
    throw new Error(`the screen ends "${text.slice(-80)}", the runner's output "${last}"`);
  }
});

test('the first press on the menu is a click, and nothing moves under it', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  const before = await controlBoxes(page);
  // Held as a hand holds it: the page starts its sound on the press.
  for (const control of ['#mute', '#fittings-button']) {
    const box = await page.locator(control).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(120);
    await page.mouse.up();
  }
  const muted = await page.evaluate(() => document.getElementById('mute').checked);
  const open_ = await page.evaluate(() => document.getElementById('fittings').classList.contains('open'));
  if (!muted || !open_) throw new Error(`Mute ${muted ? '' : 'not '}checked, fittings ${open_ ? '' : 'not '}open`);
  await page.click('#fittings-button');
  const after = await controlBoxes(page);
  if (after !== before) throw new Error(`the controls moved:\n${before}\n---\n${after}`);
});

test('on a phone the keys stay put through the first tap and the dialogue\'s end', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  const before = await controlBoxes(page);
  await page.touchscreen.tap(195, 100);
  await page.waitForTimeout(300);
  const tapped = await controlBoxes(page);
  for (const key of ['Digit4', 'KeyE']) await page.locator(`#keys [data-code="${key}"]`).tap();
  await waitFor('the reader', () => page.evaluate(() => document.getElementById('screen').height === 480), 30000);
  await page.waitForTimeout(300);
  const reader = await controlBoxes(page);
  if (tapped !== before) throw new Error(`the first tap moved the keys:\n${before}\n---\n${tapped}`);
  if (reader !== before) throw new Error(`the dialogue's end moved the keys:\n${before}\n---\n${reader}`);
}, PHONE_PORTRAIT);

// Which key presses the page takes (prevents the browser's own handling of).
async function takenPresses(page, keys) {
  await page.evaluate(() => {
    window.taken = [];
    if (window.takenSeen) return;
    window.takenSeen = true;
    window.addEventListener('keydown', (event) => {
      if (['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) return;
      window.taken.push(event.defaultPrevented);
      event.preventDefault();  // no reload here, whatever the page did
    });
  });
  for (const key of keys) await page.keyboard.press(key);
  return page.evaluate(() => window.taken);
}

test('the browser keeps its own keys, and after the end every key', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  const browserKeys = ['F5', 'Control+KeyR', 'Control+Shift+KeyR', 'Control+KeyL', 'F12'];
  const taken = await takenPresses(page, [...browserKeys, 'Escape']);
  const wrong = browserKeys.filter((key, i) => taken[i]);
  if (wrong.length) throw new Error(`the page took ${wrong.join(', ')}`);
  if (!taken[browserKeys.length]) throw new Error('the page left Esc to the browser while the dialogue ran');
  await waitFor('the end', () => page.evaluate(() => window.lurpafiPage.exitStatus !== null), 10000);
  const after = await takenPresses(page, ['Digit4', 'Escape', 'F5']);
  if (after.some((t) => t)) throw new Error(`after the end the page took keys: ${after}`);
  await page.reload();
  await waitForDialogue(page);
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => !!document.activeElement.closest('#side'));
  if (!focused) throw new Error('Tab did not reach the controls');
});

test('Mute lets the audio context rest while the music plays', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  await page.mouse.click(5, 5);
  await typeKeys(page, '122e');
  const state = () => page.evaluate(() => window.lurpafiPage.audioContext && window.lurpafiPage.audioContext.state);
  await waitFor('a running audio context', async () => await state() === 'running', 20000);
  await page.waitForTimeout(3000);  // the music is on by now
  await page.check('#mute');
  await waitFor('a suspended audio context', async () => await state() === 'suspended', 3000);
  await page.waitForTimeout(2000);
  if (await state() !== 'suspended') throw new Error(`muted, the context is ${await state()}`);
  await page.uncheck('#mute');
  await waitFor('the context running again', async () => await state() === 'running', 3000);
});

for (const [what, query, prepare, says] of [
  ['lurpafi.wasm missing', '', (context) => context.route(/lurpafi\.wasm(\.gz)?$/, (route) => route.fulfill({ status: 404 })),
   /lurpafi\.wasm.*404/],
  ['lurpafi.js missing', '', (context) => context.route('**/lurpafi.js', (route) => route.fulfill({ status: 404 })),
   /lurpafi\.js/],
  ['the page opened as a file', 'file://' + path.join(webDir, 'index.html'), null, /\.\/run web/],
]) {
  test(`with ${what} the page says so`, async (open) => {
    const page = await open(query, prepare);
    const text = await waitFor('the error', () => page.evaluate(() => {
      const notice = document.getElementById('notice');
      return notice.classList.contains('error') && notice.checkVisibility() ? notice.textContent : '';
    }), 10000);
    if (!says.test(text)) throw new Error(`the page says "${text}"`);
  });
}

// The machine's code held back until `release` is called.
function holdBack(context, pattern) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  return {
    route: context.route(pattern, async (route) => {
      await released;
      await route.continue();
    }),
    release: () => release(),
  };
}

test('keys typed while the page loads reach the dialogue', async (open) => {
  let held;
  const page = await open('', (context) => { held = holdBack(context, /lurpafi\.wasm(\.gz)?$/); return held.route; });
  await waitFor('the page\'s script', () => page.evaluate(() => !!window.lurpafiPage), 5000);
  await typeKeys(page, '4');
  if (await page.evaluate(() => window.lurpafiPage.running)) throw new Error('the machine ran before its code came');
  held.release();
  const want = DIALOGUE_FIRST + '4\nJa haluakkonää nähdä intron (486+) K/E?\n';
  await waitFor('the intro question', async () => shown(await consoleText(page)) === want, 10000);
});

test('the dialogue runs before the data files come, and the reader waits for them', async (open) => {
  let held;
  const page = await open('', (context) => { held = holdBack(context, '**/lurpafi.d?'); return held.route; });
  await waitForDialogue(page);
  await typeKeys(page, '4e');
  await page.waitForTimeout(1000);
  held.release();
  await waitForMainScreen(page);
});

test('Fullscreen takes the whole page, the key row with it', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  await page.click('#fullscreen');
  const holds = await waitFor('full screen', () => page.evaluate(() => document.fullscreenElement &&
      document.fullscreenElement.contains(document.getElementById('keys')) &&
      document.fullscreenElement.contains(document.getElementById('screen')) ? 'yes' : ''), 5000);
  if (holds !== 'yes') throw new Error('not full screen');
}, PHONE_PORTRAIT);

test('the page is Finnish, titled, zoomable and its picture labelled', async (open) => {
  const page = await open('');
  const facts = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    viewport: document.querySelector('meta[name=viewport]').content,
    label: document.getElementById('screen').getAttribute('aria-label') || '',
  }));
  const wrong = [];
  if (facts.lang !== 'fi') wrong.push(`lang "${facts.lang}"`);
  if (!/Lurpafi #1/.test(facts.title)) wrong.push(`title "${facts.title}"`);
  if (/user-scalable\s*=\s*no|maximum-scale\s*=\s*1\b/.test(facts.viewport)) wrong.push(`viewport "${facts.viewport}"`);
  if (!facts.label) wrong.push('no label on the picture');
  if (wrong.length) throw new Error(wrong.join('; '));
});

test('the text mirror holds the article in view, page by page, and Ctrl+C copies it', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  await waitFor('the mirror of the dialogue', async () =>
    shown(await mirrorText(page)) === DIALOGUE_FIRST, 5000);
  await typeKeys(page, '4e');
  await waitForMainScreen(page);
  await waitFor('the first article in the mirror', async () =>
    (await mirrorText(page)).startsWith(articleLines(0, 0).split('\n')[0] + '\n'), 5000);
  await openSecondArticle(page, async (x, y) => {
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.waitForTimeout(100);
    await page.mouse.up();
  });
  await pressKey(page, 'PageDown');
  await waitFor('the next page in the mirror', async () => await mirrorText(page) === articleLines(1, 23), 5000)
    .catch(async () => { throw new Error(`after Page Down the mirror holds\n${await mirrorText(page)}`); });
  const live = await page.evaluate(() => document.getElementById('mirror').getAttribute('aria-live'));
  if (live !== 'polite' && live !== 'assertive') throw new Error(`the mirror is not a live region (${live})`);
  await page.evaluate(() => {
    document.addEventListener('copy', (event) => { window.copied = event.clipboardData.getData('text/plain'); });
    document.getElementById('screen').focus();
  });
  await page.keyboard.press('Control+KeyC');
  const copied = await page.evaluate(() => window.copied);
  if (copied !== articleLines(1, 23)) throw new Error(`Ctrl+C copied "${copied}"`);
});

test('after the first visit the page opens offline', async (open, context) => {
  const page = await open('');
  await waitForDialogue(page);
  await waitFor('the service worker', () => page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    return registration && registration.active && registration.active.state === 'activated';
  }), 20000);
  await context.setOffline(true);
  await page.reload();
  await waitForDialogue(page);
  await typeKeys(page, '4e');
  await waitForMainScreen(page);
});

test('a vertical swipe on the article text scrolls it', async (open) => {
  const page = await open('');
  await waitForDialogue(page);
  for (const key of ['Digit4', 'KeyE']) await page.locator(`#keys [data-code="${key}"]`).tap();
  await waitForMainScreen(page);
  await openSecondArticle(page, (x, y) => page.touchscreen.tap(x, y));
  const box = await page.locator('#screen').boundingBox();
  const x = box.x + 400 / 640 * box.width, from = box.y + 400 / 480 * box.height;
  const line = 16 / 480 * box.height;
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, y) => cdp.send('Input.dispatchTouchEvent',
                                      { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
  await touch('touchStart', from);
  for (let i = 1; i <= 10; i++) {
    await touch('touchMove', from - i * line * 0.55);
    await page.waitForTimeout(30);
  }
  await touch('touchEnd', from - 5.5 * line);
  await waitFor('five lines scrolled', async () => await mirrorText(page) === articleLines(1, 5), 5000)
    .catch(async () => { throw new Error(`after the swipe the mirror holds\n${await mirrorText(page)}`); });
}, PHONE_PORTRAIT);

// ---- the run ----------------------------------------------------------------------------

(async () => {
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  } catch (error) {
    console.log(`SKIP: Chromium cannot start (${String(error.message).split('\n')[0]})`);
    return;
  }
  const { server, url } = await startServer(webDir);
  const isolatedServer = await startServer(webDir, { isolated: true });
  isolatedUrl = isolatedServer.url;
  const shots = process.env.LURPAFI_PAGE_SHOTS;
  let failed = 0, run = 0;
  const only = process.env.LURPAFI_PAGE_ONLY ? new RegExp(process.env.LURPAFI_PAGE_ONLY) : null;
  for (const c of cases) {
    if (only && !only.test(c.name)) continue;
    run++;
    const context = await browser.newContext({ viewport: { width: 1300, height: 1050 }, ...c.options });
    const errors = [];
    const open = async (query, prepare) => {
      if (prepare) await prepare(context);
      const page = await context.newPage();
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(query.includes('://') ? query : url + query);
      return page;
    };
    try {
      await c.body(open, context);
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
      console.log(`ok    ${c.name}`);
    } catch (error) {
      failed++;
      console.log(`FAIL  ${c.name}: ${error.message}`);
    }
    if (shots) {
      const pages = context.pages();
      if (pages.length) {
        await pages[0].screenshot({ path: path.join(shots, c.name.replace(/[^a-z0-9]+/gi, '_') + '.png') });
      }
    }
    await context.close();
  }
  await browser.close();
  server.kill();
  isolatedServer.server.kill();
  console.log(failed ? `${failed} of ${run} cases failed` : `all ${run} cases passed`);
  process.exitCode = failed ? 1 : 0;
})().catch((error) => {
  console.log(`FAIL: ${error.stack}`);
  process.exit(1);
});
