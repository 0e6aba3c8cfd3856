// The mixdown's frames as the audio thread plays them: blocks of 48 kHz
// interleaved stereo arrive from the page; each render quantum takes the next
// frames, or silence when none have come. A queue that grows past its limit
// (the page was busy, then caught up) drops its oldest frames, so the delay
// stays short.
class MixdownPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.blocks = [];
    this.offset = 0;  // frames of blocks[0] already played
    this.queued = 0;  // frames waiting
    this.limit = options.processorOptions.limitFrames;
    this.sinceReport = 0;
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
    for (let i = 0; i < left.length; i++) {
      if (this.blocks.length === 0) {
        left[i] = right[i] = 0;
        continue;
      }
      const block = this.blocks[0];
      left[i] = block[this.offset * 2];
      right[i] = block[this.offset * 2 + 1];
      this.queued--;
      if (++this.offset * 2 >= block.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    this.sinceReport += left.length;
    if (this.sinceReport >= 4800) {
      this.sinceReport = 0;
      this.port.postMessage(this.queued);
    }
    return true;
  }
}

registerProcessor('mixdown-player', MixdownPlayer);
