// The page: loads the machine (lurpafi.js and .wasm) and the data files,
// shows its picture in the canvas, gives it the keyboard, the pointer and
// touch, plays its sound, and keeps the menu. URL choices, for tests and
// benchmarks: ?deterministic (the deterministic clock, a fixed boot time),
// &time=YYYY-MM-DD HH:MM:SS (another boot time), &stop=N (freeze the picture
// at retrace N), &without=sb,gus (fittings, over the menu's).
//
// The machine's code and runtime are fetched together as the page opens, the
// data files right after the code; the machine starts as soon as its code is
// there, and a program that opens a data file still on its way waits for it
// (page.cpp asks filePending).
'use strict';

const params = new URLSearchParams(location.search);
const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false });
const notice = document.getElementById('notice');
const keyRow = document.getElementById('keys');
const mirror = document.getElementById('mirror');
const muteBox = document.getElementById('mute');
const againButton = document.getElementById('again');
const SOUND_NOTICE = 'Click or tap anywhere to start the sound.';
const FITTINGS_KEY = 'lurpafi.without';
const SOUND_RATE = 48000;
// How often the worklet asks for the machine's sound, by the context's clock
// (while sound flows the machine sleeps until asked, or longer than this).
const AUDIO_ASK_FRAMES = SOUND_RATE * 10 / 1000;
// How far past what it waits for before it plays the worklet may hold before
// it drops the oldest.
const AUDIO_SLACK_FRAMES = SOUND_RATE * 40 / 1000;
// The ring shared with the worklet where the page is cross-origin isolated:
// a second of sound, far more than the worklet's queue ever holds.
const AUDIO_RING_FRAMES = SOUND_RATE;
// A context that has had no sound for this long is suspended, so that the
// audio thread stops running for silence; the next sound resumes it.
const AUDIO_IDLE_MS = 1000;
const TAP_HOLD_MS = 60;  // a tap holds the button long enough for a poll to see it
// The text mirror is read back from the screen this long after the picture
// last changed, so that a scroll is read once, where it stops.
const MIRROR_SETTLE_MS = 150;
const MIRROR_LONGEST_MS = 500;
const DATA_FILES = ['lurpafi.d1', 'lurpafi.d2'];

const page = {
  firstFrameMs: null,     // time of the first picture, from navigation
  exitStatus: null,       // the program's, once it has ended
  audioContext: null,
  analyser: null,
  gain: null,
  worklet: null,
  audioRing: null,        // the frames and the write position shared with the worklet
  workletQueued: 0,       // frames the worklet reported waiting
  workletSilent: 0,       // frames it has played as silence for want of sound
  workletTarget: null,    // the queue's target last told to the worklet
  lastSoundMs: 0,         // when the machine last sent sound
  imageData: null,
  consoleUp: true,
  running: false,         // the machine has started
  muted: false,           // the menu's Mute: no sound goes out, the context rests
  wakes: 0,               // times the machine has come back from a sleep
  typedAhead: [],         // keys pressed before the machine started, in order
  pendingFiles: new Set(DATA_FILES),  // data files still on their way
  mirrorText: '',
  mirrorTimer: 0,
  mirrorSince: 0,         // when the first change not yet read came
  // 1 while the program's data file of that name (as DOS opens it) is still
  // being fetched.
  filePending(name) {
    return this.pendingFiles.has(name.replace(/^.*[\\/:]/, '').toLowerCase()) ? 1 : 0;
  },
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

// rgba: the frame in the machine's memory, drawn from there without a copy.
// A hidden tab draws nothing; the last frame is drawn when it shows again.
page.present = function (rgba, width, height) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  if (!this.imageData || this.imageData.data.buffer !== rgba.buffer ||
      this.imageData.data.byteOffset !== rgba.byteOffset || this.imageData.width !== width ||
      this.imageData.height !== height) {
    this.imageData = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4),
                                   width, height);
  }
  if (!document.hidden) context.putImageData(this.imageData, 0, 0);
  if (this.firstFrameMs === null) this.firstFrameMs = performance.now();
  const up = Module._page_console_up() !== 0;
  if (up !== this.consoleUp) {
    this.consoleUp = up;
    keyRow.classList.toggle('console-up', up);
  }
  // The mirror is read once the picture has settled, or at the latest
  // MIRROR_LONGEST_MS after a change where it keeps changing (an animation).
  const now = performance.now();
  if (!this.mirrorTimer) this.mirrorSince = now;
  else clearTimeout(this.mirrorTimer);
  const wait = Math.max(0, Math.min(MIRROR_SETTLE_MS, this.mirrorSince + MIRROR_LONGEST_MS - now));
  this.mirrorTimer = setTimeout(() => {
    this.mirrorTimer = 0;
    updateMirror();
  }, wait);
};
document.addEventListener('visibilitychange', () => {
  if (!document.hidden && page.imageData && page.imageData.data.length) context.putImageData(page.imageData, 0, 0);
});

page.end = function (status) {
  this.exitStatus = status;
  document.title = 'Lurpafi #1 (loppu)';
  if (notice.textContent === SOUND_NOTICE) notice.textContent = '';
  againButton.hidden = false;
};

// ---- the text mirror ------------------------------------------------------------------

// What the screen shows as text: the console's text, or in the reader the
// article's heading and the lines in view, read from the glyphs drawn.
// Screen readers hear it change (a new article, a new page); Ctrl+C on the
// picture copies it.
function updateMirror() {
  if (!page.running) return;
  const text = Module.UTF8ToString(page.consoleUp ? Module._page_console_text() : Module._page_reader_text())
    .replace(/\n+$/, '\n');
  if (text === page.mirrorText) return;
  page.mirrorText = text;
  mirror.textContent = text;
}

document.addEventListener('copy', (event) => {
  if (!pictureHasFocus() || String(document.getSelection() || '') !== '') return;
  event.clipboardData.setData('text/plain', page.mirrorText);
  event.preventDefault();
});

// ---- sound --------------------------------------------------------------------

// samples: the machine's frames as 16-bit interleaved stereo, in its memory;
// they go to the audio thread, which scales the samples as it plays them: as
// a copy whose buffer moves there with a message, or written into the ring
// the two share where the page is cross-origin isolated. False when nobody
// plays them (no sound started yet, Mute).
page.audio = function (samples) {
  if (!this.worklet || this.muted) return false;
  if (this.workletTarget === null) this.tellTarget(Module._page_audio_target());
  this.lastSoundMs = performance.now();
  // While a suspended context starts again the frames are let go: kept, they
  // would pile up in the worklet and stay there as delay.
  if (this.audioContext.state !== 'running') {
    if (this.audioContext.state === 'suspended') this.audioContext.resume();
    return true;
  }
  if (!this.audioRing) {
    const copy = samples.slice();
    this.worklet.port.postMessage(copy, [copy.buffer]);
    return true;
  }
  const ring = this.audioRing;
  const size = ring.frames.length >> 1;
  let at = ring.write[0];
  for (let from = 0; from < samples.length;) {
    const count = Math.min(size - at, (samples.length - from) >> 1);
    ring.frames.set(samples.subarray(from, from + count * 2), at * 2);
    from += count * 2;
    at = (at + count) % size;
  }
  Atomics.store(ring.write, 0, at);
  return true;
};

// The machine's side steers the worklet's queue at its lowest, just before a
// hand-over, to its target: the worklet starts to play (and starts again
// after running dry) once that and one hand-over's frames are waiting, so
// that the queue starts at its target rather than below it, where the
// follower, which moves the queue by a fraction of a millisecond a second,
// would take most of a minute to lift it.
page.tellTarget = function (target) {
  if (target === this.workletTarget) return;
  this.workletTarget = target;
  this.worklet.port.postMessage({ target: Math.round(target + AUDIO_ASK_FRAMES) });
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
  // Shared memory needs cross-origin isolation (headers a static host may
  // not send); without it the frames go by message.
  let ring = null;
  if (window.crossOriginIsolated && typeof SharedArrayBuffer !== 'undefined') {
    ring = new SharedArrayBuffer(AUDIO_RING_FRAMES * 4 + 4);
    page.audioRing = { frames: new Int16Array(ring, 0, AUDIO_RING_FRAMES * 2),
                       write: new Int32Array(ring, AUDIO_RING_FRAMES * 4, 1) };
  }
  const node = new AudioWorkletNode(audio, 'mixdown-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { slackFrames: AUDIO_SLACK_FRAMES, askFrames: AUDIO_ASK_FRAMES, ring },
  });
  // Each report steers the machine's frames to the context's clock while
  // the worklet plays; a new target goes back to it. An ask wakes the
  // machine while it has sound for the worklet.
  node.port.onmessage = (event) => {
    const report = event.data;
    if (report.ask) {
      if (page.running && Module._page_sound_flowing()) wakeMachine();
      return;
    }
    page.workletQueued = report.queued;
    page.workletSilent = report.silent;
    if (!report.playing && !report.ranDry) return;
    page.tellTarget(Module._page_audio_fill(report.lowest, report.seconds, report.ranDry ? 1 : 0));
  };
  page.gain = audio.createGain();
  page.gain.gain.value = page.muted ? 0 : 1;
  page.analyser = audio.createAnalyser();
  node.connect(page.gain);
  page.gain.connect(page.analyser);
  page.analyser.connect(audio.destination);
  page.worklet = node;
  page.lastSoundMs = performance.now();
  if (page.muted) await audio.suspend();
  else await audio.resume();
  if (notice.textContent === SOUND_NOTICE) notice.textContent = '';
  setInterval(() => {
    if (audio.state === 'running' && performance.now() - page.lastSoundMs > AUDIO_IDLE_MS) audio.suspend();
  }, AUDIO_IDLE_MS);
}


// ---- input ------------------------------------------------------------------------

function wakeMachine() {
  if (Module.pageWake) Module.pageWake();
}

// Keys pressed before the machine runs wait in order and reach it as it
// starts, as typed-ahead answers reach the dialogue on a terminal.
function sendKey(code, down, character) {
  if (page.exitStatus !== null) return;
  if (!page.running) {
    page.typedAhead.push([code, down, character]);
    return;
  }
  const length = code.length + 1;
  const pointer = Module._malloc(length);
  for (let i = 0; i < code.length; i++) Module.HEAPU8[pointer + i] = code.charCodeAt(i);
  Module.HEAPU8[pointer + code.length] = 0;
  Module._page_key(pointer, down ? 1 : 0, character);
  Module._free(pointer);
  wakeMachine();
}

// The picture has the keyboard when it has the focus or nothing has.
function pictureHasFocus() {
  const active = document.activeElement;
  return !active || active === canvas || active === document.body || active === document.documentElement;
}

// The named keys the programs read; besides them, a key that types a
// character. Tab, the function keys and the chords with Ctrl, Alt or Meta
// stay the browser's (AltGr, which types a character, is not such a chord).
const PROGRAM_KEYS = new Set(['Escape', 'Enter', 'NumpadEnter', 'Backspace', 'ArrowUp', 'ArrowDown',
                              'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End']);
function typedCharacter(event) {
  return [...event.key].length === 1 ? event.key.codePointAt(0) : 0;
}
function isProgramKey(event) {
  const altGraph = event.getModifierState && event.getModifierState('AltGraph');
  if (!altGraph && (event.ctrlKey || event.metaKey || event.altKey)) return false;
  return PROGRAM_KEYS.has(event.code) || typedCharacter(event) !== 0;
}

const takenKeys = new Set();  // codes whose press went to the machine
window.addEventListener('keydown', (event) => {
  if (event.code === 'KeyC' && (event.ctrlKey || event.metaKey) && pictureHasFocus()) {
    // The copy goes to the mirror's lines (the copy handler above).
    if (String(document.getSelection() || '') === '') document.execCommand('copy');
    return;
  }
  if (page.exitStatus !== null || !pictureHasFocus() || !isProgramKey(event)) return;
  startAudio();
  event.preventDefault();
  takenKeys.add(event.code);
  sendKey(event.code, true, typedCharacter(event));
});
window.addEventListener('keyup', (event) => {
  if (!takenKeys.delete(event.code)) return;
  event.preventDefault();
  sendKey(event.code, false, 0);
});
window.addEventListener('blur', () => {
  takenKeys.clear();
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

function pressButton(event) {
  if (buttons.releaseTimer) {
    clearTimeout(buttons.releaseTimer);
    buttons.releaseTimer = 0;
  }
  if (event.button === 2) buttons.right = true;
  else buttons.left = true;
  buttons.downAt = performance.now();
  sendButtons();
}

function releaseButton(event) {
  const release = () => {
    buttons.releaseTimer = 0;
    if (event.button === 2) buttons.right = false;
    else buttons.left = false;
    sendButtons();
  };
  const held = performance.now() - buttons.downAt;
  if (held < TAP_HOLD_MS) buttons.releaseTimer = setTimeout(release, TAP_HOLD_MS - held);
  else release();
}

// A finger on the reader's article text: a vertical swipe scrolls the text
// with the reader's own arrow keys, a line for each line of text the finger
// travels; a tap or any other drag is the mouse's, as elsewhere. Each line is
// a press of the arrow held over the reader's next look at the keys but let
// go before its scroll of the line is over (four retraces, and more where
// the copies outlast a frame), and the next press waits until that scroll is
// done: counted in the machine's retraces, so that a slow machine scrolls
// the same lines. The text is cells 25 to 72
// across and pixel rows 88 to 455 of the 640 x 480 screen.
const SWIPE_START_PX = 10;        // travel that tells a swipe from a tap
const SWIPE_RELEASE_RETRACES = 3;
const SWIPE_NEXT_RETRACES = 10;
const SWIPE_POLL_MS = 5;
const swipe = { id: null, startX: 0, startY: 0, scrolling: false, lines: 0, travelled: 0,
                key: null, pressedAt: 0, timer: 0 };

function onArticleText(event) {
  if (event.pointerType !== 'touch' || canvas.width !== 640 || canvas.height !== 480) return false;
  const rect = canvas.getBoundingClientRect();
  const x = (event.clientX - rect.left) / rect.width * 640;
  const y = (event.clientY - rect.top) / rect.height * 480;
  return x >= 200 && x < 584 && y >= 88 && y < 456;
}

// Works off the owed lines, one press at a time.
function swipeStep() {
  swipe.timer = 0;
  const retraces = Module._page_retraces();
  if (swipe.key) {
    const since = retraces - swipe.pressedAt;
    if (since >= SWIPE_RELEASE_RETRACES && swipe.key.down) {
      sendKey(swipe.key.code, false, 0);
      swipe.key.down = false;
    }
    if (since < SWIPE_NEXT_RETRACES) {
      swipe.timer = setTimeout(swipeStep, SWIPE_POLL_MS);
      return;
    }
    swipe.key = null;
  }
  if (swipe.lines === 0 || page.exitStatus !== null) return;
  const code = swipe.lines > 0 ? 'ArrowDown' : 'ArrowUp';
  swipe.lines += swipe.lines > 0 ? -1 : 1;
  swipe.key = { code, down: true };
  swipe.pressedAt = retraces;
  sendKey(code, true, 0);
  swipe.timer = setTimeout(swipeStep, SWIPE_POLL_MS);
}

function swipeMove(event) {
  const rect = canvas.getBoundingClientRect();
  const lineHeight = rect.height * 16 / 480;
  const dy = event.clientY - swipe.startY;
  // A finger moving up pulls the text up: the lines further down come in.
  const lines = Math.trunc(-dy / lineHeight);
  swipe.lines += lines - swipe.travelled;
  swipe.travelled = lines;
  if (!swipe.timer) swipeStep();
}

document.addEventListener('pointerdown', (event) => {
  startAudio();
  if (event.target !== canvas || !page.running) return;
  event.preventDefault();
  canvas.focus({ preventScroll: true });
  canvas.setPointerCapture(event.pointerId);
  if (onArticleText(event)) {
    Object.assign(swipe, { id: event.pointerId, startX: event.clientX, startY: event.clientY,
                           scrolling: false, lines: 0, travelled: 0 });
    return;
  }
  pointAt(event);
  pressButton(event);
});
canvas.addEventListener('pointermove', (event) => {
  if (!page.running) return;
  if (swipe.id === event.pointerId) {
    const dx = event.clientX - swipe.startX, dy = event.clientY - swipe.startY;
    if (!swipe.scrolling) {
      if (Math.max(Math.abs(dx), Math.abs(dy)) < SWIPE_START_PX) return;
      if (Math.abs(dy) > Math.abs(dx)) {
        swipe.scrolling = true;
      } else {
        // Sideways: the mouse's drag, from where the finger went down.
        swipe.id = null;
        pointAt({ clientX: swipe.startX, clientY: swipe.startY });
        pressButton(event);
      }
    }
    if (swipe.scrolling) {
      swipeMove(event);
      return;
    }
  }
  pointAt(event);
  wakeMachine();
});
function pointerEnd(event) {
  if (!page.running) return;
  if (swipe.id === event.pointerId) {
    swipe.id = null;
    if (swipe.scrolling) return;  // the owed lines run out by themselves
    pointAt(event);
    pressButton(event);
  } else {
    pointAt(event);
  }
  releaseButton(event);
}
canvas.addEventListener('pointerup', pointerEnd);
canvas.addEventListener('pointercancel', pointerEnd);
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

// Full screen takes the whole page, the key row and the menu with the picture.
document.getElementById('fullscreen').addEventListener('click', () => {
  const root = document.documentElement;
  if (document.fullscreenElement) document.exitFullscreen();
  else if (root.requestFullscreen) root.requestFullscreen();
  else if (root.webkitRequestFullscreen) root.webkitRequestFullscreen();
});
// Mute lets the audio context rest: no frames go to it, and it is suspended
// until the sound is back on.
muteBox.addEventListener('change', () => {
  page.muted = muteBox.checked;
  if (page.gain) page.gain.gain.value = page.muted ? 0 : 1;
  if (!page.audioContext) return;
  if (page.muted) page.audioContext.suspend();
  else page.audioContext.resume();
});
const fittingsButton = document.getElementById('fittings-button');
fittingsButton.addEventListener('click', () => {
  const open = document.getElementById('fittings').classList.toggle('open');
  fittingsButton.setAttribute('aria-expanded', String(open));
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
againButton.addEventListener('click', () => location.reload());

// ---- loading ------------------------------------------------------------------------

// A failure the page cannot get past, said plainly over the picture.
function showError(text) {
  notice.classList.add('error');
  notice.textContent = text;
}

const LOCAL_SERVER_HELP =
    'Browsers do not let a page opened as a file load its program. Serve the folder with a web server ' +
    'instead: in the source tree "./run web" builds the page and serves it on http://127.0.0.1:8080/, ' +
    'and any static file server will do (for example "python3 -m http.server --directory build/web").';

// Bytes fetched so far of each file, for the progress shown while loading.
const progress = { loaded: {}, sizes: {} };
function showProgress() {
  if (page.running || notice.classList.contains('error')) return;
  let loaded = 0, total = 0;
  for (const name of Object.keys(progress.sizes)) {
    loaded += progress.loaded[name] || 0;
    total += progress.sizes[name];
  }
  notice.textContent = total ? `Loading\u2026 ${Math.floor(100 * loaded / total)} % of ` +
                               `${Math.round(total / 1024)} KB` : 'Loading\u2026';
}

// A file's response, its body counted into the progress as it arrives;
// rejects with what went wrong.
async function countedFetch(name) {
  let response;
  try {
    response = await fetch(name);
  } catch (error) {
    throw new Error(`${name} could not be fetched (${error.message})`);
  }
  if (!response.ok) throw new Error(`${name} could not be loaded: ${response.status} ${response.statusText}`);
  const size = Number(response.headers.get('Content-Length')) || 0;
  if (!response.body || !size) return response;
  progress.sizes[name] = size;
  let at = 0;
  const counter = new TransformStream({
    transform(chunk, controller) {
      at += chunk.length;
      progress.loaded[name] = at;
      showProgress();
      controller.enqueue(chunk);
    },
  });
  return new Response(response.body.pipeThrough(counter), { headers: response.headers });
}

// The machine's code comes gzipped (a third of its size) and is unpacked as
// it arrives, where the browser can (DecompressionStream); a server that
// sends the file with its encoding has had the browser unpack it already.
// Elsewhere the plain file is fetched.
async function fetchMachineCode() {
  if (typeof DecompressionStream === 'undefined') return countedFetch('lurpafi.wasm');
  const response = await countedFetch('lurpafi.wasm.gz');
  if (response.headers.get('Content-Encoding')) return response;
  return new Response(response.body.pipeThrough(new DecompressionStream('gzip')),
                      { headers: { 'Content-Type': 'application/wasm' } });
}

// The machine's code, compiled while it arrives where the server says what
// it is (application/wasm), else once it is all there.
async function loadMachine(imports) {
  const response = await machineCode;
  if ((response.headers.get('Content-Type') || '').startsWith('application/wasm')) {
    return WebAssembly.instantiateStreaming(response, imports);
  }
  return WebAssembly.instantiate(await response.arrayBuffer(), imports);
}

async function fetchData(name) {
  try {
    return new Uint8Array(await (await countedFetch(name)).arrayBuffer());
  } catch (error) {
    console.warn(error.message);
    return null;
  }
}

// A data file goes into the machine's folder under a temporary name and is
// renamed into place once whole; a missing one is left missing, and the
// reader says so itself when it looks for it.
function placeDataFile(name, bytes) {
  if (bytes) {
    Module.FS.writeFile('/magazine/' + name + '.part', bytes);
    Module.FS.rename('/magazine/' + name + '.part', '/magazine/' + name);
  }
  page.pendingFiles.delete(name);
  wakeMachine();
}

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

var Module = {
  page: page,
  noInitialRun: true,
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  // The code is fetched by the page (counted in its progress), not by a
  // fetch of the runtime's own; the data files follow it, so that they do
  // not share the link with it, and the page's offline cache is filled once
  // they are in.
  instantiateWasm(imports, receive) {
    loadMachine(imports).then((result) => {
      receive(result.instance, result.module);
      return Promise.all(DATA_FILES.map((name) => fetchData(name).then((bytes) => {
        if (folderReady) placeDataFile(name, bytes);
        else arrivedFiles.set(name, bytes);
      })));
    }, (error) => showError(`The magazine's program did not load: ${error.message}.`)).then(registerWorker);
    return {};
  },
  onRuntimeInitialized() {
    Module.FS.mkdir('/magazine');
    Module.FS.chdir('/magazine');
    folderReady = true;
    for (const [name, bytes] of arrivedFiles) placeDataFile(name, bytes);
    arrivedFiles.clear();
    page.running = true;
    if (notice.textContent.startsWith('Loading')) notice.textContent = page.audioContext ? '' : SOUND_NOTICE;
    Module.callMain(programArguments());
    // The machine is in its first wait now: the keys pressed meanwhile.
    for (const key of page.typedAhead.splice(0)) sendKey(...key);
  },
};

let machineCode = null;  // the fetch of the machine's code, started as the page opens

function registerWorker() {
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('service_worker.js').catch((error) => console.warn(error.message));
  }
}

let folderReady = false;  // the machine's folder /magazine exists
const arrivedFiles = new Map();  // data files fetched before the machine's folder existed
layout();
if (location.protocol === 'file:') {
  showError('The page is opened from a file, so it cannot start. ' + LOCAL_SERVER_HELP);
} else {
  machineCode = fetchMachineCode();
  machineCode.catch(() => {});  // said when the runtime asks for the code
  const script = document.createElement('script');
  script.src = 'lurpafi.js';
  script.onerror = () => showError('The magazine\'s program did not load: lurpafi.js could not be fetched.');
  document.body.appendChild(script);
  canvas.focus({ preventScroll: true });
}
