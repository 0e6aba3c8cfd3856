// The mixdown's frames as the audio thread plays them: blocks of 48 kHz
// interleaved 16-bit stereo arrive from the page in bursts, one each time the
// machine yields; each render quantum takes the next frames. Play starts (and
// starts again after the queue ran dry) once a burst's worth is waiting, so
// that the gaps between bursts do not starve it. A queue that grows past its
// limit (the page was busy, then caught up) drops its oldest frames, so the
// delay stays short.
const SAMPLE_SCALE = 1 / 32768;

class MixdownPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.blocks = [];
    this.offset = 0;  // frames of blocks[0] already played
    this.queued = 0;  // frames waiting
    this.limit = options.processorOptions.limitFrames;
    this.prefill = options.processorOptions.prefillFrames;
    this.playing = false;
    this.sinceReport = 0;
    this.silent = 0;  // frames played as silence for want of sound, in all
    this.port.onmessage = (event) => {
      this.blocks.push(event.data);
      this.queued += event.data.length / 2;
      while (this.queued > this.limit && this.blocks.length > 1) {
        const first = this.blocks.shift();
        this.queued -= first.length / 2 - this.offset;
        this.offset = 0;
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    if (!this.playing && this.queued >= this.prefill) this.playing = true;
    for (let i = 0; i < left.length; i++) {
      if (!this.playing || this.blocks.length === 0) {
        this.playing = false;
        left[i] = right[i] = 0;
        this.silent++;
        continue;
      }
      const block = this.blocks[0];
      left[i] = block[this.offset * 2] * SAMPLE_SCALE;
      right[i] = block[this.offset * 2 + 1] * SAMPLE_SCALE;
      this.queued--;
      if (++this.offset * 2 >= block.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    this.sinceReport += left.length;
    if (this.sinceReport >= 4800) {
      this.sinceReport = 0;
      this.port.postMessage({ queued: this.queued, silent: this.silent });
    }
    return true;
  }
}

registerProcessor('mixdown-player', MixdownPlayer);
