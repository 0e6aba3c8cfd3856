// The mixdown's frames as the audio thread plays them: blocks of 48 kHz
// interleaved 16-bit stereo arrive from the page in bursts, one each time the
// machine yields; each render quantum takes the next frames. Play starts (and
// starts again after the queue ran dry) once the page's target is waiting,
// so that the gaps between bursts do not starve it. Every tenth of a second
// of the context's clock the worklet reports the queue at its lowest since
// the last report and whether it ran dry: the machine's side steers its
// frames to the context's clock from that, and answers with the target,
// which grows when the queue runs dry. A queue that grows past its limit
// (the page was busy, then caught up) drops its oldest frames, so the delay
// stays short.
//
// The worklet also asks for frames every processorOptions.askFrames of the
// context's clock: the page wakes the machine, which hands over its sound up
// to then. The hand-overs so follow the context's clock, which runs against
// the page's timers by as much as a device pull (the audio thread pulls some
// 10 ms at a time, now late, then two pulls at once): a hand-over at a timer
// lands anywhere in that cycle, and the queue must hold a pull more for it.
//
// A cross-origin isolated page writes its frames into a ring in shared memory
// instead (processorOptions.ring: the frames, then the frame the page writes
// next as an Int32): each render quantum takes what has been written since as
// blocks that are views of the ring. The ring holds far more than the
// queue's limit, so the page never writes over frames still queued.
const SAMPLE_SCALE = 1 / 32768;

class MixdownPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.blocks = [];
    this.offset = 0;  // frames of blocks[0] already played
    this.queued = 0;  // frames waiting
    // How far past what it waits for before it plays the queue may grow;
    // nothing plays before the page's first target.
    this.slack = options.processorOptions.slackFrames;
    this.setTarget(Infinity);
    this.playing = false;
    this.sinceReport = 0;
    this.askFrames = options.processorOptions.askFrames;
    this.sinceAsk = 0;
    this.silent = 0;  // frames played as silence for want of sound, in all
    this.lowest = Infinity;  // the queue at its lowest since the last report
    this.ranDry = false;     // since the last report
    const ring = options.processorOptions.ring;
    if (ring) {
      this.ringFrames = new Int16Array(ring, 0, (ring.byteLength - 4) >> 1);
      this.ringWrite = new Int32Array(ring, ring.byteLength - 4, 1);
      this.ringRead = 0;  // the next frame to take from the ring
    }
    this.port.onmessage = (event) => {
      if (event.data.target !== undefined) {
        this.setTarget(event.data.target);
        return;
      }
      this.queue(event.data);
    };
  }

  queue(block) {
    this.blocks.push(block);
    this.queued += block.length / 2;
    while (this.queued > this.limit && this.blocks.length > 1) {
      const first = this.blocks.shift();
      this.queued -= first.length / 2 - this.offset;
      this.offset = 0;
    }
  }

  // What the page has written into the ring since the last look.
  takeFromRing() {
    const size = this.ringFrames.length >> 1;
    const write = Atomics.load(this.ringWrite, 0);
    if (write === this.ringRead) return;
    const end = write > this.ringRead ? write : size;
    this.queue(this.ringFrames.subarray(this.ringRead * 2, end * 2));
    if (write < this.ringRead && write > 0) this.queue(this.ringFrames.subarray(0, write * 2));
    this.ringRead = write;
  }

  setTarget(frames) {
    this.prefill = frames;
    this.limit = frames + this.slack;
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    const length = left.length;
    if (this.ringFrames) this.takeFromRing();
    if (!this.playing && this.queued >= this.prefill) this.playing = true;
    let i = 0;
    // A run of frames from each block in turn.
    while (this.playing && i < length && this.blocks.length > 0) {
      const block = this.blocks[0];
      let at = this.offset * 2;
      const end = i + Math.min(length - i, (block.length - at) >> 1);
      const run = end - i;
      for (; i < end; i++, at += 2) {
        left[i] = block[at] * SAMPLE_SCALE;
        right[i] = block[at + 1] * SAMPLE_SCALE;
      }
      this.queued -= run;
      this.offset += run;
      if (this.offset * 2 >= block.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    if (i < length) {
      if (this.playing) this.ranDry = true;
      this.playing = false;
      left.fill(0, i);
      right.fill(0, i);
      this.silent += length - i;
    }
    if (this.playing && this.queued < this.lowest) this.lowest = this.queued;
    this.sinceAsk += length;
    if (this.sinceAsk >= this.askFrames) {
      this.sinceAsk -= this.askFrames;
      this.port.postMessage({ ask: true });
    }
    this.sinceReport += length;
    if (this.sinceReport >= 4800) {
      this.port.postMessage({
        queued: this.queued,
        silent: this.silent,
        lowest: this.lowest === Infinity ? this.queued : this.lowest,
        seconds: this.sinceReport / sampleRate,
        ranDry: this.ranDry,
        playing: this.playing,
      });
      this.sinceReport = 0;
      this.lowest = Infinity;
      this.ranDry = false;
    }
    return true;
  }
}

registerProcessor('mixdown-player', MixdownPlayer);
