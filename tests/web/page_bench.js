// Figures of the web page in the system's Chromium, headless, printed and
// checked against nothing:
//   - the first picture of the dialogue, from navigation (median of rounds):
//     on this machine, and through DevTools' network and CPU emulation on a
//     10 Mbit/s link with 40 ms of latency, and on a 1.6 Mbit/s, 150 ms link
//     with the CPU four times slower;
//   - the tab's CPU at the main screen with the music playing (122e) and
//     without sound (4e), from Chromium's own process metrics (DevTools
//     protocol, SystemInfo), as a share of one core, and the share of it that
//     is the page's main thread (its tasks' time, DevTools' Performance
//     metrics; the rest is the audio threads and the compositor), and with
//     music where the page is cross-origin isolated, as a host that sends
//     the isolating headers serves it;
//   - the sound's delay from the mixdown to the output, as the page reckons
//     it (what waits in the worklet and the context's own latencies), and
//     how much the worklet played as silence for want of frames, also with
//     the tab's CPU throttled 4x (DevTools' CPU emulation);
//   - the size of the .wasm and the .js.
// Each figure is printed with its goal and the ratio to it. The main-screen
// figures are medians of ROUNDS rounds; a PEER_WEB_DIR (an older build of the
// page) is measured in the same rounds, interleaved, and the ratios to it are
// printed.
//
//   node page_bench.js WEB_DIR [ROUNDS] [PEER_WEB_DIR]
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');
const { startServer } = require('./static_server');

const webDir = path.resolve(process.argv[2] || 'build/web');
const rounds = parseInt(process.argv[3] || '5', 10);
const peerDir = process.argv[4] ? path.resolve(process.argv[4]) : null;
const CHROMIUM = process.env.LURPAFI_CHROMIUM || '/usr/bin/chromium';
const CPU_SECONDS = 10;


function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function waitFor(test, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

function line(what, value, unit, goal) {
  const ratio = (value / goal).toFixed(2);
  console.log(`${what.padEnd(40)} ${value.toFixed(unit === 'MB' ? 3 : 1).padStart(9)} ${unit.padEnd(3)}` +
              `  goal < ${goal} ${unit}  (${ratio} of the goal)`);
}

// CPU seconds of the renderer processes and of all of Chromium's processes.
async function cpuTimes(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let renderer = 0, all = 0;
  for (const p of processInfo) {
    all += p.cpuTime;
    if (p.type === 'renderer') renderer += p.cpuTime;
  }
  return { renderer, all };
}

(async () => {
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  } catch (error) {
    console.log(`SKIP: Chromium cannot start (${String(error.message).split('\n')[0]})`);
    return;
  }
  const { server, url } = await startServer(webDir);
  const peer = peerDir ? await startServer(peerDir) : null;
  // The same folders from servers that make the page cross-origin isolated.
  const isolated = await startServer(webDir, { isolated: true });
  const peerIsolated = peerDir ? await startServer(peerDir, { isolated: true }) : null;

  const wasm = fs.statSync(path.join(webDir, 'lurpafi.wasm')).size;
  const js = fs.statSync(path.join(webDir, 'lurpafi.js')).size;
  const page_js = fs.statSync(path.join(webDir, 'page.js')).size;

  // The first dialogue picture in a fresh context (nothing cached), under
  // the link's and the CPU's emulation when given.
  async function firstPicture(at, link) {
    const context = await browser.newContext();
    const page = await context.newPage();
    if (link) {
      const session = await context.newCDPSession(page);
      await session.send('Network.enable');
      await session.send('Network.emulateNetworkConditions', {
        offline: false, latency: link.latencyMs,
        downloadThroughput: link.bitsPerSecond / 8, uploadThroughput: link.bitsPerSecond / 8,
      });
      if (link.cpuSlowdown) await session.send('Emulation.setCPUThrottlingRate', { rate: link.cpuSlowdown });
    }
    await page.goto(at);
    const ms = await waitFor(() => page.evaluate(() => window.lurpafiPage.firstFrameMs), 60000);
    await context.close();
    return ms;
  }
  const LINKS = {
    local: null,
    fast: { bitsPerSecond: 10e6, latencyMs: 40 },
    slow: { bitsPerSecond: 1.6e6, latencyMs: 150, cpuSlowdown: 4 },
  };
  const firsts = {};
  for (const name of Object.keys(LINKS)) firsts[name] = { page: [], peer: [] };
  for (let i = 0; i < rounds; i++) {
    for (const [name, link] of Object.entries(LINKS)) {
      const turns = [['page', url]];
      if (peer) turns.push(['peer', peer.url]);
      if (i % 2) turns.reverse();
      for (const [who, at] of turns) firsts[name][who].push(await firstPicture(at, link));
    }
  }

  // The tab at the main screen for CPU_SECONDS: with the music (122e) and,
  // as its peer, without a sound device (4e).
  const cdp = await browser.newBrowserCDPSession();
  async function mainScreen(url, keys, throttle) {
    const context = await browser.newContext({ viewport: { width: 1300, height: 1050 } });
    const page = await context.newPage();
    await page.goto(url);
    await waitFor(() => page.evaluate(() => window.lurpafiPage.firstFrameMs), 10000);
    await page.mouse.click(5, 5);
    for (const key of keys) await page.keyboard.press(/[0-9]/.test(key) ? 'Digit' + key : 'KeyE');
    await waitFor(() => page.evaluate(() =>
      Module._page_retraces() >= 500 && document.getElementById('screen').height === 480), 40000);
    if (throttle) {
      const tab = await context.newCDPSession(page);
      await tab.send('Emulation.setCPUThrottlingRate', { rate: throttle });
      // Time for the queue to find its depth under the load.
      await page.waitForTimeout(8000);
    }
    await page.waitForTimeout(2000);
    // The page's main thread (its tasks' time), beside the whole renderer.
    const tabSession = await context.newCDPSession(page);
    await tabSession.send('Performance.enable');
    const taskSeconds = async () => (await tabSession.send('Performance.getMetrics')).metrics
      .find((metric) => metric.name === 'TaskDuration').value;
    const tasksBefore = await taskSeconds();
    const before = await cpuTimes(cdp);
    const silentBefore = await page.evaluate(() => window.lurpafiPage.workletSilent);
    const wakesBefore = await page.evaluate(() => window.lurpafiPage.wakes);
    const start = Date.now();
    while (Date.now() - start < CPU_SECONDS * 1000) await page.waitForTimeout(500);
    const wall = (Date.now() - start) / 1000;
    const after = await cpuTimes(cdp);
    const tasks = await taskSeconds() - tasksBefore;
    const silent = await page.evaluate(() => window.lurpafiPage.workletSilent) - silentBefore;
    const wakes = await page.evaluate(() => window.lurpafiPage.wakes) - wakesBefore;
    const delays = [];
    for (let i = 0; i < 10; i++) {
      delays.push(await page.evaluate(() => window.lurpafiPage.audioDelayMs()));
      await page.waitForTimeout(200);
    }
    await context.close();
    return {
      renderer: 100 * (after.renderer - before.renderer) / wall,
      all: 100 * (after.all - before.all) / wall,
      mainThread: 100 * tasks / wall,
      silentPerSecond: silent / wall,
      wakesPerSecond: wakes / wall,  // NaN for a page that does not count them
      delay: median(delays),
    };
  }
  // Each round measures the page and its peer, in turns that alternate which
  // goes first, so that a change in the machine's load falls on both.
  const runs = { music: [], quiet: [], throttled: [], isolated: [], peerMusic: [], peerQuiet: [], peerThrottled: [],
                 peerIsolated: [] };
  for (let i = 0; i < rounds; i++) {
    const turns = [['music', url, '122e', 0], ['quiet', url, '4e', 0], ['throttled', url, '122e', 4],
                   ['isolated', isolated.url, '122e', 0]];
    if (peer) {
      turns.push(['peerMusic', peer.url, '122e', 0], ['peerQuiet', peer.url, '4e', 0],
                 ['peerThrottled', peer.url, '122e', 4], ['peerIsolated', peerIsolated.url, '122e', 0]);
    }
    if (i % 2) turns.reverse();
    for (const [name, at, keys, throttle] of turns) runs[name].push(await mainScreen(at, keys, throttle));
  }
  await browser.close();
  server.kill();
  isolated.server.kill();
  if (peer) peer.server.kill();
  if (peerIsolated) peerIsolated.server.kill();
  const figure = (name, key) => median(runs[name].map((run) => run[key]));

  console.log(`web page, headless Chromium, ${rounds} rounds` + (peer ? `, peer ${peerDir}` : ''));
  for (const [name, what, goal] of [['local', 'first dialogue picture from navigation', 1000],
                                    ['fast', '  on 10 Mbit/s, 40 ms', 500],
                                    ['slow', '  on 1.6 Mbit/s, 150 ms, CPU 4x slower', 2500]]) {
    line(what, median(firsts[name].page), 'ms', goal);
    if (peer) {
      const ratio = median(firsts[name].page) / median(firsts[name].peer);
      console.log(`    (peer ${median(firsts[name].peer).toFixed(0)} ms; page / peer ${ratio.toFixed(2)})`);
    }
  }
  line('tab CPU at the main screen with music', figure('music', 'renderer'), '%', 5);
  line('  all of Chromium\'s processes', figure('music', 'all'), '%', 5);
  console.log(`  without sound (4e): tab ${figure('quiet', 'renderer').toFixed(1)} %, ` +
              `all ${figure('quiet', 'all').toFixed(1)} %; ` +
              `music / without: ${(figure('music', 'renderer') / figure('quiet', 'renderer')).toFixed(2)}`);
  console.log(`  cross-origin isolated (the sound through shared memory): tab ` +
              `${figure('isolated', 'renderer').toFixed(1)} % with music` +
              (peer ? `; peer ${figure('peerIsolated', 'renderer').toFixed(1)} %` : ''));
  console.log(`  the page's main thread: ${figure('music', 'mainThread').toFixed(1)} % with music, ` +
              `${figure('quiet', 'mainThread').toFixed(1)} % without` +
              (peer ? `; peer ${figure('peerMusic', 'mainThread').toFixed(1)} % and ` +
                      `${figure('peerQuiet', 'mainThread').toFixed(1)} %` : ''));
  console.log(`  the machine's wakes a second: ${figure('music', 'wakesPerSecond').toFixed(0)} with music, ` +
              `${figure('quiet', 'wakesPerSecond').toFixed(0)} without`);
  if (peer) {
    const ratio = (name, key) => (figure(name, key) / figure('peer' + name[0].toUpperCase() + name.slice(1), key));
    console.log(`  peer: tab ${figure('peerMusic', 'renderer').toFixed(1)} % with music, ` +
                `${figure('peerQuiet', 'renderer').toFixed(1)} % without; ` +
                `page / peer: ${ratio('music', 'renderer').toFixed(2)} with music, ` +
                `${ratio('quiet', 'renderer').toFixed(2)} without`);
  }
  for (const name of peer ? ['music', 'peerMusic'] : ['music']) {
    console.log(`  ${name === 'music' ? 'page' : 'peer'} rounds, tab % with music: ` +
                runs[name].map((run) => run.renderer.toFixed(1)).join(' '));
  }
  line('sound delay (worklet queue + context)', figure('music', 'delay'), 'ms', 60);
  if (peer) console.log(`  (peer: ${figure('peerMusic', 'delay').toFixed(1)} ms)`);
  console.log(`  (frames played as silence for want of sound: ${figure('music', 'silentPerSecond').toFixed(0)} ` +
              `a second; the most in a round ${Math.max(...runs.music.map((run) => run.silentPerSecond)).toFixed(0)})`);
  console.log(`  CPU throttled 4x: ${figure('throttled', 'silentPerSecond').toFixed(0)} frames a second ` +
              `played as silence (the most in a round ` +
              `${Math.max(...runs.throttled.map((run) => run.silentPerSecond)).toFixed(0)}), ` +
              `delay ${figure('throttled', 'delay').toFixed(1)} ms` +
              (peer ? `; peer ${figure('peerThrottled', 'silentPerSecond').toFixed(0)} a second, ` +
                      `delay ${figure('peerThrottled', 'delay').toFixed(1)} ms` : ''));
  line('lurpafi.wasm + lurpafi.js', (wasm + js) / 1e6, 'MB', 2);
  console.log(`  (lurpafi.wasm ${wasm} bytes, lurpafi.js ${js}, page.js ${page_js})`);
})().catch((error) => {
  console.log(`FAIL: ${error.stack}`);
  process.exit(1);
});
