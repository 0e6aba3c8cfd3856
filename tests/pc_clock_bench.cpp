// What the machine's calls cost the host: the fast path of a port access with
// nothing due, a second of a 41 144 Hz mixing interrupt, and a real-time spin.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "pc/machine.h"
#include "pc/pc.h"

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

pc_config config(bool deterministic) {
  pc_config c;
  c.start_time = 0;
  c.deterministic = deterministic;
  return c;
}

volatile uint8_t sink;

void mixing_handler() {
  // A mixing interrupt's port traffic: a sample out, a status read, the EOI.
  outp(0x378, sink);
  sink = inp(0x61);
  outp(0x22C, 0x10);
  outp(0x22C, sink);
  sink = inp(0x21);
  outp(0x20, 0x20);
}

}  // namespace

int main() {
  pc_host host{};

  pc_boot(config(true), host);
  outp(0x43, 0x34);  // timer stopped: nothing is ever due
  const int calls = 20000000;
  double start = now_seconds();
  for (int i = 0; i < calls; i++) sink = inp(uint16_t(0x300 + (i & 1)));
  double per_call = (now_seconds() - start) / calls * 1e9;
  std::printf("port read, nothing due: %.2f ns per call\n", per_call);

  pc_boot(config(true), host);
  _dos_setvect(8, mixing_handler);
  outp(0x43, 0x34);
  outp(0x40, 29);
  outp(0x40, 0);
  const int seconds = 10;
  start = now_seconds();
  for (int i = 0; i < seconds * 10; i++) delay(100);
  double host_per_second = (now_seconds() - start) / seconds;
  std::printf(
      "41 144 Hz interrupt, 6 port accesses each: %.2f ms of host time per machine second (%.2f %% "
      "of a core)\n",
      host_per_second * 1e3, host_per_second * 100);

  pc_boot(config(false), host);
  double cpu_start = cpu_seconds();
  start = now_seconds();
  uint32_t ticks = peek(0x40, 0x6C);
  while (uint32_t(peek(0x40, 0x6C) - ticks) < 10) {
  }
  double wall = now_seconds() - start;
  std::printf("real time, a program spinning on the tick count: %.1f %% of a core over %.2f s\n",
              (cpu_seconds() - cpu_start) / wall * 100, wall);
  return 0;
}
