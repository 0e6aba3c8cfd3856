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
function test(name, body) { cases.push({ name, body }); }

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

test('with 122e the sound runs and is not silent', async (open) => {
  const page = await open('');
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
  const shots = process.env.LURPAFI_PAGE_SHOTS;
  let failed = 0;
  for (const c of cases) {
    const context = await browser.newContext({ viewport: { width: 1300, height: 1050 } });
    const errors = [];
    const open = async (query, prepare) => {
      if (prepare) await prepare(context);
      const page = await context.newPage();
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(url + query);
      return page;
    };
    try {
      await c.body(open);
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
  console.log(failed ? `${failed} of ${cases.length} cases failed` : `all ${cases.length} cases passed`);
  process.exitCode = failed ? 1 : 0;
})().catch((error) => {
  console.log(`FAIL: ${error.stack}`);
  process.exit(1);
});
