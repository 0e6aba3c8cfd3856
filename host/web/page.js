// The page: loads the machine (lurpafi.js and .wasm) and the data files,
// shows its picture in the canvas, gives it the keyboard, the pointer and
// touch, plays its sound, and keeps the menu. URL choices, for tests and
// benchmarks: ?deterministic (the deterministic clock, a fixed boot time),
// &time=YYYY-MM-DD HH:MM:SS (another boot time), &stop=N (freeze the picture
// at retrace N), &without=sb,gus (fittings, over the menu's).
'use strict';

const params = new URLSearchParams(location.search);
const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false });
const notice = document.getElementById('notice');
const keyRow = document.getElementById('keys');
const FITTINGS_KEY = 'lurpafi.without';
const SOUND_RATE = 48000;
// What the worklet waits for before it plays (about the longest gap between
// the machine's yields: the machine's side grows it when the queue runs
// dry), and how far past that it may hold before it drops the oldest.
const AUDIO_PREFILL_FRAMES = SOUND_RATE * 12 / 1000;
const AUDIO_LIMIT_FRAMES = AUDIO_PREFILL_FRAMES + SOUND_RATE * 40 / 1000;
// A context that has had no sound for this long is suspended, so that the
// audio thread stops running for silence; the next sound resumes it.
const AUDIO_IDLE_MS = 1000;
const TAP_HOLD_MS = 60;  // a tap holds the button long enough for a poll to see it

const page = {
  firstFrameMs: null,     // time of the first picture, from navigation
  exitStatus: null,       // the program's, once it has ended
  audioContext: null,
  analyser: null,
  gain: null,
  worklet: null,
  workletQueued: 0,       // frames the worklet reported waiting
  workletSilent: 0,       // frames it has played as silence for want of sound
  lastSoundMs: 0,         // when the machine last sent sound
  imageData: null,
  consoleUp: true,
  running: false,         // the machine has started
  wakes: 0,               // times the machine has come back from a sleep
  audioDelayMs() {
    if (!this.audioContext) return null;
    const device = (this.audioContext.baseLatency || 0) + (this.audioContext.outputLatency || 0);
    return 1000 * (this.workletQueued / SOUND_RATE + device);
  },
};
window.lurpafiPage = page;

// ---- the picture -------------------------------------------------------------

// The largest 4:3 area in the stage, in whole multiples of 640 x 480 where
// one fits, so that the pixels stay sharp.
function layout() {
  const stage = document.getElementById('stage');
  const w = stage.clientWidth, h = stage.clientHeight;
  let k = Math.floor(Math.min(w / 640, h / 480));
  let width, height;
  if (k >= 1) {
    width = 640 * k;
    height = 480 * k;
  } else if (w * 3 > h * 4) {
    height = h;
    width = Math.floor(h * 4 / 3);
  } else {
    width = w;
    height = Math.floor(w * 3 / 4);
  }
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
}
window.addEventListener('resize', layout);
document.addEventListener('fullscreenchange', layout);

page.present = function (rgba, width, height) {
  if (canvas.width !== width || canvas.height !== height || !this.imageData) {
    canvas.width = width;
    canvas.height = height;
    this.imageData = context.createImageData(width, height);
  }
  this.imageData.data.set(rgba);
  context.putImageData(this.imageData, 0, 0);
  if (this.firstFrameMs === null) this.firstFrameMs = performance.now();
  const up = Module._page_console_up() !== 0;
  if (up !== this.consoleUp) {
    this.consoleUp = up;
    keyRow.classList.toggle('console-up', up);
  }
};

page.end = function (status) {
  this.exitStatus = status;
  document.title = 'lurpafi (ended)';
};

// ---- sound --------------------------------------------------------------------

// samples: the machine's frames as 16-bit interleaved stereo, a copy of its
// own; its buffer moves to the audio thread, which scales the samples as it
// plays them.
page.audio = function (samples) {
  if (!this.worklet) return;
  this.lastSoundMs = performance.now();
  // While a suspended context starts again the frames are let go: kept, they
  // would pile up in the worklet and stay there as delay.
  if (this.audioContext.state !== 'running') {
    if (this.audioContext.state === 'suspended') this.audioContext.resume();
    return;
  }
  this.worklet.port.postMessage(samples, [samples.buffer]);
};

// Browsers start sound only from a gesture: the first click, tap or key.
async function startAudio() {
  if (page.audioContext) return;
  const AudioContextType = window.AudioContext || window.webkitAudioContext;
  if (!AudioContextType) {
    notice.textContent = 'This browser has no Web Audio: no sound.';
    return;
  }
  const audio = new AudioContextType({ sampleRate: SOUND_RATE, latencyHint: 'interactive' });
  page.audioContext = audio;
  try {
    await audio.audioWorklet.addModule('audio_worklet.js');
  } catch (error) {
    notice.textContent = 'The sound could not start (' + error + ').';
    return;
  }
  const node = new AudioWorkletNode(audio, 'mixdown-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { limitFrames: AUDIO_LIMIT_FRAMES, prefillFrames: AUDIO_PREFILL_FRAMES },
  });
  // Each report steers the machine's frames to the context's clock while
  // the worklet plays; a new target goes back to it.
  let target = AUDIO_PREFILL_FRAMES;
  node.port.onmessage = (event) => {
    const report = event.data;
    page.workletQueued = report.queued;
    page.workletSilent = report.silent;
    if (!report.playing && !report.ranDry) return;
    const next = Module._page_audio_fill(report.lowest, report.seconds, report.ranDry ? 1 : 0);
    if (next !== target) {
      target = next;
      node.port.postMessage({ target: Math.round(next) });
    }
  };
  page.gain = audio.createGain();
  page.gain.gain.value = document.getElementById('mute').checked ? 0 : 1;
  page.analyser = audio.createAnalyser();
  node.connect(page.gain);
  page.gain.connect(page.analyser);
  page.analyser.connect(audio.destination);
  page.worklet = node;
  page.lastSoundMs = performance.now();
  await audio.resume();
  notice.textContent = '';
  setInterval(() => {
    if (audio.state === 'running' && performance.now() - page.lastSoundMs > AUDIO_IDLE_MS) audio.suspend();
  }, AUDIO_IDLE_MS);
}

// ---- input ------------------------------------------------------------------------

function wakeMachine() {
  if (Module.pageWake) Module.pageWake();
}

function sendKey(code, down, character) {
  if (!page.running) return;
  const length = code.length + 1;
  const pointer = Module._malloc(length);
  for (let i = 0; i < code.length; i++) Module.HEAPU8[pointer + i] = code.charCodeAt(i);
  Module.HEAPU8[pointer + code.length] = 0;
  Module._page_key(pointer, down ? 1 : 0, character);
  Module._free(pointer);
  wakeMachine();
}

function isMenuTarget(event) {
  return event.target && event.target.closest && event.target.closest('#bar');
}

window.addEventListener('keydown', (event) => {
  startAudio();
  if (isMenuTarget(event) && (event.code === 'Space' || event.code === 'Enter')) return;
  event.preventDefault();
  // A key that types one character ("a", "ä", "4"), not a named one ("F1").
  const character = [...event.key].length === 1 ? event.key.codePointAt(0) : 0;
  sendKey(event.code, true, event.ctrlKey || event.metaKey ? 0 : character);
});
window.addEventListener('keyup', (event) => {
  if (isMenuTarget(event) && (event.code === 'Space' || event.code === 'Enter')) return;
  event.preventDefault();
  sendKey(event.code, false, 0);
});
window.addEventListener('blur', () => {
  if (page.running) Module._page_blur();
});

// The pointer's place over the canvas, in 1/65536ths of its size.
function pointAt(event) {
  const rect = canvas.getBoundingClientRect();
  const x = Math.round((event.clientX - rect.left) / rect.width * 65536);
  const y = Math.round((event.clientY - rect.top) / rect.height * 65536);
  Module._page_pointer(Math.max(0, Math.min(65535, x)), Math.max(0, Math.min(65535, y)));
}

const buttons = { left: false, right: false, downAt: 0, releaseTimer: 0 };
function sendButtons() {
  Module._page_buttons(buttons.left ? 1 : 0, buttons.right ? 1 : 0);
  wakeMachine();
}

document.addEventListener('pointerdown', (event) => {
  startAudio();
  if (event.target !== canvas || !page.running) return;
  event.preventDefault();
  canvas.setPointerCapture(event.pointerId);
  pointAt(event);
  if (buttons.releaseTimer) {
    clearTimeout(buttons.releaseTimer);
    buttons.releaseTimer = 0;
  }
  if (event.button === 2) buttons.right = true;
  else buttons.left = true;
  buttons.downAt = performance.now();
  sendButtons();
});
canvas.addEventListener('pointermove', (event) => {
  if (!page.running) return;
  pointAt(event);
  wakeMachine();
});
canvas.addEventListener('pointerup', (event) => {
  if (!page.running) return;
  pointAt(event);
  const release = () => {
    buttons.releaseTimer = 0;
    if (event.button === 2) buttons.right = false;
    else buttons.left = false;
    sendButtons();
  };
  const held = performance.now() - buttons.downAt;
  if (held < TAP_HOLD_MS) buttons.releaseTimer = setTimeout(release, TAP_HOLD_MS - held);
  else release();
});
canvas.addEventListener('contextmenu', (event) => event.preventDefault());

// The on-screen key row for touch screens.
for (const button of keyRow.querySelectorAll('button')) {
  const character = button.dataset.char ? button.dataset.char.codePointAt(0) : 0;
  button.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    startAudio();
    sendKey(button.dataset.code, true, character);
  });
  button.addEventListener('pointerup', (event) => {
    event.preventDefault();
    sendKey(button.dataset.code, false, 0);
  });
}

// ---- the menu ------------------------------------------------------------------------

function savedWithout() {
  try {
    const saved = JSON.parse(localStorage.getItem(FITTINGS_KEY) || '[]');
    return Array.isArray(saved) ? saved.filter((name) => typeof name === 'string') : [];
  } catch (error) {
    return [];
  }
}

document.getElementById('fullscreen').addEventListener('click', () => {
  const stage = document.getElementById('stage');
  if (document.fullscreenElement) document.exitFullscreen();
  else if (stage.requestFullscreen) stage.requestFullscreen();
});
document.getElementById('mute').addEventListener('change', (event) => {
  if (page.gain) page.gain.gain.value = event.target.checked ? 0 : 1;
});
document.getElementById('fittings-button').addEventListener('click', () => {
  document.getElementById('fittings').classList.toggle('open');
});
const without = savedWithout();
for (const box of document.querySelectorAll('#fittings input')) {
  box.checked = !without.includes(box.dataset.without);
  box.addEventListener('change', () => {
    const removed = [];
    for (const other of document.querySelectorAll('#fittings input')) {
      if (!other.checked) removed.push(other.dataset.without);
    }
    localStorage.setItem(FITTINGS_KEY, JSON.stringify(removed));
  });
}
document.getElementById('restart').addEventListener('click', () => location.reload());

// ---- the machine ------------------------------------------------------------------------

function programArguments() {
  const args = [];
  const removed = params.has('without') ? params.get('without').split(',') : without;
  for (const name of removed) {
    if (['sb', 'gus', 'lpt', 'mouse', 'intro'].includes(name)) args.push('--without', name);
  }
  if (params.has('deterministic')) args.push('--deterministic', '--time', '2000-01-01 00:00:00');
  if (params.has('time')) args.push('--time', params.get('time'));
  if (params.has('stop')) args.push('--stop', String(parseInt(params.get('stop'), 10)));
  return args;
}

async function fetchData(name) {
  try {
    const response = await fetch(name);
    if (!response.ok) return null;
    return new Uint8Array(await response.arrayBuffer());
  } catch (error) {
    return null;
  }
}

var Module = {
  page: page,
  noInitialRun: true,
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  onRuntimeInitialized: async function () {
    // A missing data file is left missing: the reader says so itself.
    const files = await Promise.all([fetchData('lurpafi.d1'), fetchData('lurpafi.d2')]);
    Module.FS.mkdir('/magazine');
    if (files[0]) Module.FS.writeFile('/magazine/lurpafi.d1', files[0]);
    if (files[1]) Module.FS.writeFile('/magazine/lurpafi.d2', files[1]);
    Module.FS.chdir('/magazine');
    page.running = true;
    Module.callMain(programArguments());
  },
};

layout();
const script = document.createElement('script');
script.src = 'lurpafi.js';
document.body.appendChild(script);
