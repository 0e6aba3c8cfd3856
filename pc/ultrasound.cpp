// The UltraSound's GF1 synthesiser and its 1 MiB of sample memory, at the
// fitted base (240h by default).
//
// Ports: base + 0 mix control (bit 1 set cuts the line output), base + 102h
// voice select, base + 103h register select, base + 104h / 105h register
// data (a 16-bit register takes its low byte at 104h and is written when its
// high byte arrives at 105h; an 8-bit register is written at 105h), base +
// 107h the memory byte at the address of registers 43h / 44h (the address
// does not count on by itself). Register numbers 80h-8Eh read the voice
// registers back.
//
// Registers: 0Eh active voices (bits 0-4 = count - 1, at least 14), which
// sets the output rate, 617400 Hz / voices (44100 Hz at 14); 4Ch reset
// (bit 0 running, bit 1 output on); per voice: 00h control (bit 0 stopped,
// bit 1 stop request, bit 3 loop), 01h frequency (the increment per output
// frame in 1/1024 of a sample; bit 0 unused), 02h/03h loop start, 04h/05h
// end and 0Ah/0Bh current address, each a pair holding address bits 19-7 in
// the first register's bits 12-0 and address bits 6-0 in the second's bits
// 15-9 under a fraction (4 bits for start and end, 9 for the current
// address), 09h current volume (bits 15-4: a 12-bit logarithmic level, a
// 4-bit exponent over an 8-bit mantissa, so every 256 steps double the
// amplitude), 0Ch pan (0 full left .. 15 full right), 0Dh volume ramp
// control, kept as written: ramps are not run (the programs keep them
// stopped).
//
// Each output frame, every running voice among the active ones reads the
// 8-bit signed sample at its current address, interpolates linearly towards
// the next byte by the address fraction, scales it by its volume and pan
// into the stereo sum, and moves on by its frequency. Forward play at or past
// the end address wraps to the loop start by the overshoot when looping, and
// stops the voice otherwise. A stopped voice is silent. The mixdown pulls the
// frames as virtual time passes; a write that changes the sound first lets it
// render the frames before the write.
#include <cstring>

#include "pc/machine.h"
#include "pc/mixdown.h"

namespace {

constexpr uint32_t MEMORY_BYTES = 1u << 20;
constexpr uint32_t MEMORY_MASK = MEMORY_BYTES - 1;
constexpr uint16_t VOICES = 32;
constexpr uint16_t MIN_ACTIVE = 14;
constexpr uint32_t RATE_TIMES_VOICES = 617400;
constexpr uint32_t POSITION_MASK = (MEMORY_BYTES << 9) - 1;  // address.fraction9

constexpr uint8_t CONTROL_STOPPED = 0x01;
constexpr uint8_t CONTROL_STOP = 0x02;
constexpr uint8_t CONTROL_LOOP = 0x08;
constexpr uint8_t RESET_RUN = 0x01;
constexpr uint8_t RESET_OUTPUT = 0x02;
constexpr uint8_t MIX_LINE_OUT_OFF = 0x02;

// Register numbers.
constexpr uint8_t REG_CONTROL = 0x00, REG_FREQUENCY = 0x01, REG_START_HIGH = 0x02,
                  REG_START_LOW = 0x03, REG_END_HIGH = 0x04, REG_END_LOW = 0x05,
                  REG_VOLUME = 0x09, REG_CURRENT_HIGH = 0x0A, REG_CURRENT_LOW = 0x0B,
                  REG_PAN = 0x0C, REG_RAMP_CONTROL = 0x0D, REG_ACTIVE_VOICES = 0x0E,
                  REG_MEMORY_LOW = 0x43, REG_MEMORY_HIGH = 0x44, REG_RESET = 0x4C,
                  REG_READ = 0x80;

// Left gain of each pan position in 1/32768, a constant-power law; the right
// gain of position p is the left gain of 15 - p.
constexpr int32_t PAN_LEFT[16] = {32767, 32587, 32051, 31163, 29934, 28377, 26509, 24351,
                                  21925, 19260, 16384, 13328, 10126, 6813,  3425,  0};

struct voice_state {
  uint8_t control;
  uint16_t frequency;
  uint32_t start;    // address << 9 | fraction, as the registers hold it
  uint32_t end;
  uint32_t current;
  uint16_t volume;
  uint8_t pan;
  uint8_t ramp_control;
};

struct card_state {
  bool fitted;
  uint16_t base;
  uint8_t mix_control;
  uint8_t reset;
  uint8_t active_voices_register;
  uint16_t active_voices;
  uint8_t voice_select;
  uint8_t register_select;
  uint8_t data_low;  // low byte of a 16-bit register write
  uint32_t memory_address;
  voice_state voices[VOICES];
};

card_state card;
uint8_t memory[MEMORY_BYTES];
// Amplitude of each 12-bit level in 1/65536: (256 + mantissa) << exponent >> 8.
uint16_t level_gain[4096];

bool voice_running(const voice_state& v) { return (v.control & (CONTROL_STOPPED | CONTROL_STOP)) == 0; }

bool any_voice_running() {
  for (uint16_t i = 0; i < card.active_voices; i++)
    if (voice_running(card.voices[i])) return true;
  return false;
}

// The 29-bit position a register pair describes; fraction_mask keeps the
// fraction bits the pair holds.
uint32_t position_of(uint16_t high, uint16_t low, uint16_t fraction_mask) {
  return (uint32_t(high & 0x1FFF) << 16 | uint32_t(low & (0xFE00 | fraction_mask)));
}

void set_high(uint32_t& position, uint16_t value) {
  position = position_of(value, uint16_t(position), 0x1FF);
}

void set_low(uint32_t& position, uint16_t value, uint16_t fraction_mask) {
  position = position_of(uint16_t(position >> 16), value, fraction_mask);
}

void write_voice_register(uint8_t reg, uint16_t value) {
  voice_state& v = card.voices[card.voice_select];
  switch (reg) {
    case REG_CONTROL:
      // A stop request stops the voice at once.
      v.control = uint8_t(value & CONTROL_STOP ? value | CONTROL_STOPPED : value);
      break;
    case REG_FREQUENCY:
      v.frequency = value;
      break;
    case REG_START_HIGH:
      set_high(v.start, value);
      break;
    case REG_START_LOW:
      set_low(v.start, value, 0x1E0);
      break;
    case REG_END_HIGH:
      set_high(v.end, value);
      break;
    case REG_END_LOW:
      set_low(v.end, value, 0x1E0);
      break;
    case REG_VOLUME:
      v.volume = value;
      break;
    case REG_CURRENT_HIGH:
      set_high(v.current, value);
      break;
    case REG_CURRENT_LOW:
      set_low(v.current, value, 0x1FF);
      break;
    case REG_PAN:
      v.pan = uint8_t(value & 0x0F);
      break;
    case REG_RAMP_CONTROL:
      v.ramp_control = uint8_t(value);
      break;
  }
}

bool is_word_register(uint8_t reg) {
  switch (reg & 0x7F) {
    case REG_FREQUENCY:
    case REG_START_HIGH:
    case REG_START_LOW:
    case REG_END_HIGH:
    case REG_END_LOW:
    case REG_VOLUME:
    case REG_CURRENT_HIGH:
    case REG_CURRENT_LOW:
    case REG_MEMORY_LOW:
      return true;
  }
  return false;
}

void write_register(uint8_t reg, uint16_t value) {
  switch (reg) {
    case REG_MEMORY_LOW:
      card.memory_address = (card.memory_address & 0xF0000) | value;
      return;
    case REG_MEMORY_HIGH:
      card.memory_address = (uint32_t(value & 0x0F) << 16 | (card.memory_address & 0xFFFF));
      return;
  }
  mixdown_advance(clock_now());
  switch (reg) {
    case REG_ACTIVE_VOICES: {
      card.active_voices_register = uint8_t(value);
      uint16_t count = uint16_t((value & 0x1F) + 1);
      card.active_voices = count < MIN_ACTIVE ? MIN_ACTIVE : count;
      return;
    }
    case REG_RESET:
      card.reset = uint8_t(value);
      return;
  }
  if (reg < REG_ACTIVE_VOICES) write_voice_register(reg, value);
}

uint16_t read_register(uint8_t reg) {
  // Reads see the voices as they stand now.
  mixdown_advance(clock_now());
  const voice_state& v = card.voices[card.voice_select];
  switch (reg) {
    case REG_READ | REG_CONTROL:
      return v.control;
    case REG_READ | REG_FREQUENCY:
      return v.frequency;
    case REG_READ | REG_START_HIGH:
      return uint16_t(v.start >> 16);
    case REG_READ | REG_START_LOW:
      return uint16_t(v.start);
    case REG_READ | REG_END_HIGH:
      return uint16_t(v.end >> 16);
    case REG_READ | REG_END_LOW:
      return uint16_t(v.end);
    case REG_READ | REG_VOLUME:
      return v.volume;
    case REG_READ | REG_CURRENT_HIGH:
      return uint16_t(v.current >> 16);
    case REG_READ | REG_CURRENT_LOW:
      return uint16_t(v.current);
    case REG_READ | REG_PAN:
      return v.pan;
    case REG_READ | REG_RAMP_CONTROL:
      return v.ramp_control;
    case REG_READ | REG_ACTIVE_VOICES:
      return card.active_voices_register;
    case REG_RESET:
      return card.reset;
  }
  return 0xFFFF;
}

uint8_t card_read(uint16_t port) {
  switch (uint16_t(port - card.base)) {
    case 0x102:
      return card.voice_select;
    case 0x103:
      return card.register_select;
    case 0x104:
      return uint8_t(read_register(card.register_select));
    case 0x105: {
      uint16_t value = read_register(card.register_select);
      return is_word_register(card.register_select) ? uint8_t(value >> 8) : uint8_t(value);
    }
    case 0x107:
      return memory[card.memory_address];
  }
  return 0xFF;
}

void card_write(uint16_t port, uint8_t value) {
  switch (uint16_t(port - card.base)) {
    case 0x000:
      mixdown_advance(clock_now());
      card.mix_control = value;
      break;
    case 0x102:
      card.voice_select = uint8_t(value & (VOICES - 1));
      break;
    case 0x103:
      card.register_select = value;
      break;
    case 0x104:
      card.data_low = value;
      break;
    case 0x105:
      if (is_word_register(card.register_select)) {
        write_register(card.register_select, uint16_t(card.data_low | value << 8));
      } else {
        write_register(card.register_select, value);
      }
      break;
    case 0x107:
      // Only a voice reading the memory makes a write audible.
      if (any_voice_running()) mixdown_advance(clock_now());
      memory[card.memory_address] = value;
      break;
  }
}

// One voice's contribution to a frame and its step to the next.
void voice_render(voice_state& v, int64_t& left, int64_t& right) {
  uint32_t address = v.current >> 9;
  int32_t fraction = int32_t(v.current & 0x1FF);
  int32_t here = int32_t(int8_t(memory[address & MEMORY_MASK])) * 256;
  int32_t next = int32_t(int8_t(memory[(address + 1) & MEMORY_MASK])) * 256;
  int32_t sample = here + ((next - here) * fraction >> 9);
  int64_t scaled = int64_t(sample) * level_gain[v.volume >> 4];
  left += scaled * PAN_LEFT[v.pan];
  right += scaled * PAN_LEFT[15 - v.pan];

  uint32_t position = v.current + (v.frequency >> 1);
  if (position >= v.end) {
    if (v.control & CONTROL_LOOP) {
      position = v.start + (position - v.end);
    } else {
      v.control |= CONTROL_STOPPED;
    }
  }
  v.current = position & POSITION_MASK;
}

int16_t saturate(int64_t sum) {
  int64_t value = sum / (int64_t(1) << 31);  // gain 1/65536, pan 1/32768
  return int16_t(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

}  // namespace

void ultrasound_render(int16_t* stereo, size_t frames) {
  // Only a register write starts a voice, and the mixdown renders up to
  // each write before it: the voices running now are the only ones that
  // can sound in these frames (some may stop on the way).
  voice_state* running[VOICES];
  uint16_t count = 0;
  if (card.fitted) {
    for (uint16_t i = 0; i < card.active_voices; i++)
      if (voice_running(card.voices[i])) running[count++] = &card.voices[i];
  }
  for (size_t f = 0; f < frames; f++) {
    int64_t left = 0;
    int64_t right = 0;
    for (uint16_t i = 0; i < count; i++) {
      if (voice_running(*running[i])) voice_render(*running[i], left, right);
    }
    stereo[2 * f] = saturate(left);
    stereo[2 * f + 1] = saturate(right);
  }
}

uint32_t ultrasound_output_rate() {
  if (!card.fitted) return 0;
  if ((card.reset & (RESET_RUN | RESET_OUTPUT)) != (RESET_RUN | RESET_OUTPUT)) return 0;
  if (card.mix_control & MIX_LINE_OUT_OFF) return 0;
  return RATE_TIMES_VOICES / card.active_voices;
}

void ultrasound_init() {
  card = card_state{};
  memset(memory, 0, sizeof memory);
  for (uint32_t level = 0; level < 4096; level++) {
    uint32_t exponent = level >> 8;
    uint32_t mantissa = level & 0xFF;
    level_gain[level] = uint16_t(((256 + mantissa) << exponent) >> 8);
  }
  const pc_config& config = pc_configuration();
  if (!config.ultrasound) return;
  card.fitted = true;
  card.base = config.ultrasound_base;
  // Power-up: held in reset, line output cut, every voice stopped.
  card.mix_control = 0x0B;
  card.active_voices_register = 0xCD;
  card.active_voices = MIN_ACTIVE;
  for (voice_state& v : card.voices) {
    v.control = CONTROL_STOPPED | CONTROL_STOP;
    v.ramp_control = 0x03;
    v.pan = 7;
  }
  bus_map_ports(card.base, card.base, nullptr, card_write);
  bus_map_ports(uint16_t(card.base + 0x102), uint16_t(card.base + 0x107), card_read, card_write);
}
