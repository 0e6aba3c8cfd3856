// The virtual clock and the event loop that drives the devices.
//
// Time is picoseconds from boot. Each API call adds its cost and compares with
// clock_next_due, the earliest time anything can happen (a device event, the
// host's wake time, a real-time check); only then does clock_sync run the due
// events in time order, each at its own due time, delivering the interrupts
// they raise. In deterministic mode costs are fixed and waits jump straight to
// the next event; in real time the clock follows the host's steady clock and
// waits sleep the host thread. An interrupt handler's calls do not follow the
// wall (only its waits do), so what it writes carries its due time.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pc/core.h"

namespace {

struct clock_device {
  device_next_event next_event;
  device_advance advance;
  uint64_t next;  // next_event() as last asked: after its advance or a reschedule
  uint64_t last;  // when it last advanced
  // The mean time between its events (a running average over some eight):
  // in real time a wait gathers only the events of dense devices in a batch.
  uint64_t mean_interval;
};

constexpr int MAX_DEVICES = 16;
// In real time the wall clock is looked at least this often in virtual time.
constexpr uint64_t REAL_TIME_CHECK = 50000000;    // 50 us
// A wait in real time for the event of a dense device (a fast timer
// interrupt's) sleeps a batch: the events that fall due meanwhile run one
// after another when it wakes, each at its own time, so the host thread wakes
// once per batch rather than once per event. The next event of a sparse
// device (the retrace a program polls for, a 70 Hz frame timer) ends the
// batch, so that the program sees it on time and not a batch late, with a
// tick's work still ahead of it. Host input and exit requests end a sleep at
// once; the longest sleep is a safety net only, longer than the BIOS tick, so
// that a screen waiting for nothing but the tick wakes once per tick.
constexpr uint64_t REAL_TIME_BATCH = 10000000000;  // 10 ms
constexpr uint64_t REAL_TIME_DENSE = 500000000;    // 0.5 ms between events: dense
constexpr uint64_t REAL_TIME_SLEEP = 250000000000;  // 250 ms
constexpr uint64_t REAL_TIME_AHEAD = 2000000000;  // 2 ms
// A host thread this far behind the wall was held outside the clock (a
// blocking host service such as the console read, a slow file read), not
// woken late: the time passes at once.
constexpr uint64_t REAL_TIME_BLOCKED = 100000000000;  // 100 ms

std::mutex sleep_mutex;
std::condition_variable sleep_end;

clock_device devices[MAX_DEVICES];
int device_count;
uint64_t wake_time;
// In real time the host wake time ends no sleep of its own: it is run with
// the first event the thread wakes for (pc_wake_host_with_events).
bool wake_rides;
// No event is run at a time before this: what handlers already saw.
uint64_t clock_floor;
bool deterministic;
std::chrono::steady_clock::time_point boot_wall;

// The wall as last read. Catching up after a sleep runs one event per call
// for every event the wall had passed when it was read: those need no new
// reading, which would cost as much as the call itself.
uint64_t wall_seen;

uint64_t wall_now() {
  auto elapsed = std::chrono::steady_clock::now() - boot_wall;
  wall_seen = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) * 1000u;
  return wall_seen;
}

// The earliest of the devices' next events and the host wake time, kept up to
// date whenever one of them changes, so that the per-call checks and every
// step of a sync read one value instead of asking each device. Beside it the
// device that alone holds it (-1 when the wake time does, or two share it)
// and the earliest of all the rest: a step that runs that one device, the
// usual step, then needs no look at the others.
uint64_t earliest_event;
int earliest_device;
uint64_t later_event;

void update_earliest() {
  uint64_t earliest = wake_time;
  uint64_t later = NEVER;
  int holder = -1;
  for (int i = 0; i < device_count; i++) {
    uint64_t next = devices[i].next;
    if (next < earliest) {
      later = earliest;
      earliest = next;
      holder = i;
    } else if (next < later) {
      later = next;
    }
  }
  earliest_event = earliest;
  earliest_device = holder;
  later_event = later;
}

// Counts the changes to the devices' next events and the wake time made
// outside a sync step's own advances, so that a step can tell whether what
// it knew of the other devices' events before an advance still holds.
uint64_t schedule_changes;

void refresh_devices() {
  for (int i = 0; i < device_count; i++) devices[i].next = devices[i].next_event();
  update_earliest();
  schedule_changes++;
}

// The earliest event that ends a batch: the host wake time and the next
// events of the sparse devices.
uint64_t batch_end() {
  uint64_t end = wake_rides ? NEVER : wake_time;
  for (int i = 0; i < device_count; i++)
    if (devices[i].mean_interval >= REAL_TIME_DENSE && devices[i].next < end) end = devices[i].next;
  return end;
}

// Only a changed value is stored. A store is a full fence before the load
// below: input signalled by another thread meanwhile is seen here and not
// hidden behind a later due. An unchanged value needs no store: a host that
// pulled the due to 0 after the load above left it at 0.
__attribute__((noinline)) void store_next_due_fenced(uint64_t due) {
  if (!deterministic && due > clock_time + REAL_TIME_CHECK) due = clock_time + REAL_TIME_CHECK;
  if (clock_next_due.load(std::memory_order_relaxed) != due) clock_next_due.store(due);
  if (host_input_pending.load()) clock_next_due.store(0);
}

// The deterministic clock needs no fence while an event lies ahead: it never
// sleeps, and every step of a sync looks at the input flag itself, so input
// from another thread (whose timing no deterministic run depends on) is taken
// at that event at the latest. That case is inline: a sync takes it twice.
inline void recompute_next_due() {
  uint64_t due = earliest_event;
  if (deterministic && due != NEVER) {
    if (clock_next_due.load(std::memory_order_relaxed) != due) clock_next_due.store(due, std::memory_order_relaxed);
    if (host_input_pending.load(std::memory_order_relaxed)) clock_next_due.store(0, std::memory_order_relaxed);
    return;
  }
  store_next_due_fenced(due);
}

}  // namespace

uint64_t clock_time;
std::atomic<uint64_t> clock_next_due;
std::atomic<bool> host_input_pending;

void clock_reset(bool deterministic_mode) {
  device_count = 0;
  wake_time = NEVER;
  wake_rides = false;
  earliest_event = NEVER;
  earliest_device = -1;
  later_event = NEVER;
  clock_time = 0;
  clock_floor = 0;
  deterministic = deterministic_mode;
  boot_wall = std::chrono::steady_clock::now();
  wall_seen = 0;
  host_input_pending.store(false);
  poll_last_key = 0;
  poll_last_value = 0;
  clock_next_due.store(0);
}

uint64_t clock_now() { return clock_time; }

// Devices ask this at every event, so the division avoids the generic 128-bit
// routine: a 64-bit divide when the product fits, else one 128-by-64 divide.
uint64_t clock_at(uint64_t start, uint64_t count, uint64_t num, uint64_t den) {
  unsigned __int128 product = (unsigned __int128)count * PS_PER_SECOND * num;
  uint64_t high = uint64_t(product >> 64), low = uint64_t(product);
  uint64_t offset;
  if (high == 0) {
    offset = low / den;
  } else if (high >= den) {
    return NEVER;  // beyond 64 bits of picoseconds
  } else {
#if defined(__x86_64__)
    uint64_t remainder;
    __asm__("divq %4" : "=a"(offset), "=d"(remainder) : "a"(low), "d"(high), "rm"(den));
#else
    offset = uint64_t(product / den);
#endif
  }
  return offset >= NEVER - start ? NEVER : start + offset;
}

void clock_add_device(device_next_event next_event, device_advance advance) {
  if (device_count < MAX_DEVICES) devices[device_count++] = {next_event, advance, NEVER, 0, NEVER};
  clock_reschedule();
}

void clock_reschedule() {
  refresh_devices();
  recompute_next_due();
}

void pc_wake_host_with_events(uint64_t when) {
  pc_wake_host_at(when);
  wake_rides = !deterministic;
}

void pc_wake_host_at(uint64_t when) {
  wake_time = when;
  wake_rides = false;
  update_earliest();
  schedule_changes++;
  recompute_next_due();
}

uint64_t clock_earliest_event() { return earliest_event; }

void host_input_signal() {
  host_input_pending.store(true);
  clock_next_due.store(0);
  // Under the lock, so that the signal cannot fall between a sleeper's check
  // and its wait.
  std::lock_guard<std::mutex> lock(sleep_mutex);
  sleep_end.notify_one();
}

namespace {

// Brings one device up to now and asks its next event.
inline __attribute__((always_inline)) void advance_device(clock_device& device) {
  device.advance(clock_time);
  device.next = device.next_event();
  if (!deterministic) {  // only the real-time waits batch by the intervals
    uint64_t interval = clock_time - device.last;
    device.mean_interval = device.mean_interval == NEVER
                               ? interval
                               : device.mean_interval - device.mean_interval / 8 + interval / 8;
    device.last = clock_time;
  }
}

// One step of a sync: every device due at clock_time advances, in the order
// they were added. An advance that reschedules lets the devices after it run
// in the same step when they have become due; those before it wait for the
// next step.
void run_due_devices() {
  uint64_t changes = schedule_changes;
  int first = 0;
  int alone = earliest_device;
  if (alone >= 0 && later_event > clock_time) {
    clock_device& device = devices[alone];
    advance_device(device);
    if (schedule_changes == changes) {
      if (device.next < later_event) {
        earliest_event = device.next;
      } else {
        update_earliest();
      }
      return;
    }
    first = alone + 1;
  }
  for (int i = first; i < device_count; i++)
    if (devices[i].next <= clock_time) advance_device(devices[i]);
  update_earliest();
}

// Sleeps the machine thread for a span of wall time, or until host input
// arrives (an exit request signals as input does).
void sleep_wall(uint64_t span) {
  const pc_host& host = pc_host_callbacks();
  if (host.idle) {
    host.idle(span);
    return;
  }
  std::unique_lock<std::mutex> lock(sleep_mutex);
  sleep_end.wait_for(lock, std::chrono::nanoseconds(span / 1000),
                     [] { return host_input_pending.load(); });
}

// Brings the machine up to now. follow_wall: in real time, also up to the
// wall clock (every call outside an interrupt handler, and every wait).
void sync(bool follow_wall) {
  uint64_t target = clock_time;
  if (!deterministic && follow_wall) {
    // Follow the wall clock, but never leap over an event: a program polling
    // for a short state (the vertical retrace lasts some 60 us) must see it,
    // however late the host thread woke. Events already due are run first;
    // the clock catches up with the wall one event at a time.
    uint64_t first = clock_earliest_event();
    uint64_t wall = first <= wall_seen && target <= wall_seen ? wall_seen : wall_now();
    // A program that runs without waiting (polls the clock cannot recognise
    // as a spin) would take machine time ahead of the wall at the cost of its
    // calls; the host thread sleeps until the wall has caught up, so machine
    // time never runs ahead by more than REAL_TIME_AHEAD.
    if (target > wall + REAL_TIME_AHEAD) {
      // As before every sleep, the devices are asked for their events again.
      refresh_devices();
      const pc_host& host = pc_host_callbacks();
      if (host.idle) {
        host.idle(target - wall);
      } else {
        std::this_thread::sleep_for(std::chrono::nanoseconds((target - wall) / 1000));
      }
      wall = wall_now();
    }
    if (wall > target + REAL_TIME_BLOCKED) {
      // After a block the events of the time blocked run now, each at its own
      // time, and the program goes on at the wall's time: played one at a
      // time, they would be a backlog that the next phase runs through at
      // full speed.
      target = wall;
    } else if (first > target && wall > target) {
      target = first < wall ? first : wall;
    }
  }
  for (;;) {
    if (host_input_pending.load(std::memory_order_relaxed) && host_input_pending.exchange(false)) {
      keyboard_drain_host();
      mouse_drain_host();
      refresh_devices();
    }
    if (exit_requested.load(std::memory_order_relaxed) && dos_program_level > 0) {
      exit_requested.store(false);
      throw pc_program_exit{exit_request_status.load(), true};
    }
    uint64_t due = clock_earliest_event();
    if (due > target) break;
    clock_time = due > clock_floor ? due : clock_floor;
    run_due_devices();
    recompute_next_due();
    if (wake_time <= clock_time) {
      wake_time = NEVER;
      update_earliest();
      recompute_next_due();
      const pc_host& host = pc_host_callbacks();
      if (host.wake) host.wake(clock_time);
    }
    cpu_deliver_interrupts();
    if (clock_time > clock_floor) clock_floor = clock_time;
  }
  if (clock_time < target) clock_time = target;
  clock_floor = clock_time;
  recompute_next_due();
  cpu_deliver_interrupts();
}

}  // namespace

void clock_sync() { sync(cpu_handler_depth == 0); }

namespace {

// The earliest event a real-time sleep ends at: a host wake time that rides
// with the other events is left out while there are any.
uint64_t sleep_due() {
  if (!wake_rides || earliest_event != wake_time) return earliest_event;
  uint64_t due = NEVER;
  for (int i = 0; i < device_count; i++)
    if (devices[i].next < due) due = devices[i].next;
  return due == NEVER ? wake_time : due;
}

}  // namespace

void clock_wait_until(uint64_t limit) {
  uint64_t due = clock_earliest_event();
  if (limit < due) due = limit;
  if (due == NEVER) return;  // nothing will ever happen: do not hang
  if (deterministic) {
    if (due > clock_time) clock_time = due;
  } else {
    uint64_t wall = due <= wall_seen ? wall_seen : wall_now();
    if (due > wall) {
      // Before the thread sleeps the devices are asked for their events
      // again: a device may leave out events nobody needs, and what it
      // needs can change through the program's own calls (the VGA's
      // retraces once the picture changed).
      refresh_devices();
      due = sleep_due();
      if (limit < due) due = limit;
    }
    if (due > wall) {
      // The batch gathers the dense devices' events only: a caller's own
      // limit (the end of a delay) is kept, and so is a sparse event.
      uint64_t until = due;
      if (due < wall + REAL_TIME_BATCH) {
        until = wall + REAL_TIME_BATCH;
        if (until > limit) until = limit;
        uint64_t end = batch_end();
        if (until > end) until = end > due ? end : due;
      }
      if (until > wall + REAL_TIME_SLEEP) until = wall + REAL_TIME_SLEEP;
      sleep_wall(until - wall);
    }
  }
  sync(true);
}

void clock_wait_event() { clock_wait_until(NEVER); }

// ---- spin detection ------------------------------------------------------------

uint64_t poll_last_key;
uint64_t poll_last_value;
