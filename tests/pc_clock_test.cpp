// The clock's event loop with two devices of the test's own: events due at
// the same time run in the order the devices were added, each at its due
// time, before the interrupts they raise; an advance that makes another
// device due runs it in the same step when that device was added later, and
// after the interrupts when it was added earlier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

struct test_device {
  uint64_t next;
  int makes_due;  // the device its advance makes due at once, or -1
};

test_device test_devices[2];
std::vector<std::string> happened;  // "A@t", "B@t", "irq@t" with t in us

void note(const char* what, uint64_t now) {
  happened.push_back(std::string(what) + "@" + std::to_string(now / 1000000));
}

void advance_test_device(int index, const char* name, uint64_t now) {
  test_device& device = test_devices[index];
  if (device.next > now) return;
  note(name, now);
  if (clock_now() != now) note("clock differs", clock_now());
  device.next = NEVER;
  pic_raise(3);
  if (device.makes_due >= 0) {
    test_devices[device.makes_due].next = now;
    clock_reschedule();
  }
}

uint64_t a_next_event() { return test_devices[0].next; }
uint64_t b_next_event() { return test_devices[1].next; }
void a_advance(uint64_t now) { advance_test_device(0, "A", now); }
void b_advance(uint64_t now) { advance_test_device(1, "B", now); }

void irq3_handler() {
  note("irq", clock_now());
  outp(0x20, 0x20);
}

constexpr uint64_t US = 1000000;

TEST(ClockEvents, OrderOfDevicesDueTogetherAndOfThoseAnAdvanceMakesDue) {
  struct Case {
    const char* name;
    uint64_t a_at, b_at;  // in us from the start; 0: not scheduled
    int a_makes_due, b_makes_due;
    std::vector<std::string> expected;
  } cases[] = {
      {"apart, later first", 300, 200, -1, -1, {"B@200", "irq@200", "A@300", "irq@300"}},
      {"together", 200, 200, -1, -1, {"A@200", "B@200", "irq@200"}},
      {"A makes B due", 200, 0, 1, -1, {"A@200", "B@200", "irq@200"}},
      // The handler's end of interrupt, 1 us later, is the call that runs
      // A's event, at its own time; its interrupt follows the handler.
      {"B makes A due", 0, 200, -1, 0, {"B@200", "irq@200", "A@200", "irq@201"}},
      {"A makes B due just before B", 200, 201, 1, -1, {"A@200", "B@200", "irq@200"}},
  };
  for (const Case& c : cases) {
    pc_config config = test_machine::config();
    config.vga = false;  // no retrace events among the test's own
    test_machine::boot(config);
    outp(0x43, 0x34);  // counter 0 stopped
    _dos_setvect(11, irq3_handler);
    outp(0x21, 0xF7);  // IRQ 3 only
    uint64_t start = clock_now() / US * US + US;
    test_devices[0] = {c.a_at ? start + c.a_at * US : NEVER, c.a_makes_due};
    test_devices[1] = {c.b_at ? start + c.b_at * US : NEVER, c.b_makes_due};
    clock_add_device(a_next_event, a_advance);
    clock_add_device(b_next_event, b_advance);
    happened.clear();
    for (int i = 0; i < 4; i++) hlt();
    std::vector<std::string> expected;
    for (const std::string& entry : c.expected) {
      size_t at = entry.find('@');
      uint64_t us = std::stoull(entry.substr(at + 1));
      expected.push_back(entry.substr(0, at + 1) + std::to_string(start / US + us));
    }
    EXPECT_EQ(happened, expected) << c.name;
  }
}

}  // namespace
