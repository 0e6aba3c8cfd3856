// DOS as the programs use it: interrupt 21h (console input 07h, date and time
// 2Ah-2Dh, vectors 25h and 35h), the far heap counted against conventional
// memory, console output through the frontend, child programs through the
// command interpreter, opening data files, program exit and delay.
//
// DOS keeps its own date; its time of day is the BIOS tick count, so it stands
// still while a program owns interrupt 8. Setting either never touches the
// host's clock.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/core.h"

namespace {

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr uint16_t BDA_TICKS = 0x6C, BDA_MIDNIGHT = 0x70;

struct heap_block {
  void* memory;
  uint32_t paragraphs;
  int level;  // the program that allocated it (0 = the machine itself)
};

std::vector<heap_block> blocks;
uint32_t paragraphs_used;

uint16_t dos_year;
uint8_t dos_month, dos_day;

bool leap(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint8_t days_in_month(uint16_t year, uint8_t month) {
  static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// 0 = Sunday.
uint8_t weekday(uint16_t year, uint8_t month, uint8_t day) {
  static const uint8_t offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  uint16_t y = month < 3 ? uint16_t(year - 1) : year;
  return uint8_t((y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7);
}

uint32_t bda_ticks() {
  return bda_read(BDA_TICKS) | bda_read(BDA_TICKS + 1) << 8 | bda_read(BDA_TICKS + 2) << 16 |
         uint32_t(bda_read(BDA_TICKS + 3)) << 24;
}

void set_bda_ticks(uint32_t value) {
  for (int i = 0; i < 4; i++) bda_write(uint16_t(BDA_TICKS + i), uint8_t(value >> (8 * i)));
}

// DOS notices a midnight the BIOS counted and moves its date on.
void take_midnight() {
  if (bda_read(BDA_MIDNIGHT) == 0) return;
  bda_write(BDA_MIDNIGHT, 0);
  if (++dos_day > days_in_month(dos_year, dos_month)) {
    dos_day = 1;
    if (++dos_month > 12) {
      dos_month = 1;
      dos_year++;
    }
  }
}

void free_block(size_t index) {
  std::free(blocks[index].memory);
  paragraphs_used -= blocks[index].paragraphs;
  blocks[index] = blocks.back();
  blocks.pop_back();
}

void console_input(REGS* regs) {
  const pc_host& host = pc_host_callbacks();
  int byte = host.console_read ? host.console_read() : -1;
  // The time the read blocked passes now, its events with it.
  clock_sync();
  regs->h.al = byte < 0 ? 27 : uint8_t(byte);  // end of input reads as Esc
}

void dos_service(REGS* regs) {
  switch (regs->h.ah) {
    case 0x07:
      console_input(regs);
      break;
    case 0x2A:
      take_midnight();
      regs->x.cx = dos_year;
      regs->h.dh = dos_month;
      regs->h.dl = dos_day;
      regs->h.al = weekday(dos_year, dos_month, dos_day);
      break;
    case 0x2B: {
      uint16_t year = regs->x.cx;
      uint8_t month = regs->h.dh, day = regs->h.dl;
      if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
          day > days_in_month(year, month)) {
        regs->h.al = 0xFF;
        break;
      }
      dos_year = year;
      dos_month = month;
      dos_day = day;
      bda_write(BDA_MIDNIGHT, 0);
      regs->h.al = 0;
      break;
    }
    case 0x2C: {
      take_midnight();
      uint64_t hundredths = uint64_t(bda_ticks()) * 65536 * 100 / PIT_HZ;
      regs->h.ch = uint8_t(hundredths / 360000);
      regs->h.cl = uint8_t(hundredths / 6000 % 60);
      regs->h.dh = uint8_t(hundredths / 100 % 60);
      regs->h.dl = uint8_t(hundredths % 100);
      break;
    }
    case 0x2D: {
      uint8_t hour = regs->h.ch, minute = regs->h.cl, second = regs->h.dh, hundredth = regs->h.dl;
      if (hour > 23 || minute > 59 || second > 59 || hundredth > 99) {
        regs->h.al = 0xFF;
        break;
      }
      uint64_t hundredths = ((hour * 60u + minute) * 60u + second) * 100u + hundredth;
      uint32_t count = bios_ticks_of_hundredths(uint32_t(hundredths));
      set_bda_ticks(count < TICKS_PER_DAY ? count : TICKS_PER_DAY - 1);
      bda_write(BDA_MIDNIGHT, 0);
      regs->h.al = 0;
      break;
    }
      // 25h and 35h carry a handler in DS:DX / ES:BX, which a register block
      // cannot hold: programs reach them through _dos_setvect and _dos_getvect.
  }
}

void heap_reset() {
  for (heap_block& block : blocks) std::free(block.memory);
  blocks.clear();
  paragraphs_used = 0;
}

void console_out(const char* bytes, size_t count) {
  const pc_host& host = pc_host_callbacks();
  if (host.console_write && count) host.console_write(bytes, count);
}

}  // namespace

int dos_program_level;

void dos_release_level(int level) {
  for (size_t i = blocks.size(); i-- > 0;)
    if (blocks[i].level >= level) free_block(i);
}

void dos_init() {
  heap_reset();
  dos_program_level = 0;
  rtc_fields now = rtc_now();
  dos_year = now.year;
  dos_month = now.month;
  dos_day = now.day;
  cpu_set_service(0x21, dos_service);
}

void* farmalloc(uint32_t bytes) {
  clock_tick(COST_INT86);
  poll_forget();
  if (bytes == 0) return nullptr;
  uint64_t paragraphs = (uint64_t(bytes) + 15) / 16 + 1;  // and its arena header
  uint64_t available = uint64_t(pc_configuration().memory_kib) * 64;
  if (paragraphs_used + paragraphs > available) return nullptr;
  void* memory = std::calloc(1, bytes);
  if (!memory) return nullptr;
  blocks.push_back({memory, uint32_t(paragraphs), dos_program_level});
  paragraphs_used += uint32_t(paragraphs);
  return memory;
}

void farfree(void* block) {
  clock_tick(COST_INT86);
  poll_forget();
  if (!block) return;
  for (size_t i = 0; i < blocks.size(); i++) {
    if (blocks[i].memory == block) {
      free_block(i);
      return;
    }
  }
  // A block DOS never gave out: ignored rather than corrupting the heap.
}

int dos_printf(const char* format, ...) {
  clock_tick(COST_INT86);
  poll_forget();
  char small[256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return length;
  if (size_t(length) < sizeof small) {
    console_out(small, size_t(length));
    return length;
  }
  std::vector<char> large(size_t(length) + 1);
  va_start(args, format);
  vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  console_out(large.data(), size_t(length));
  return length;
}

void dos_puts_raw(const char* bytes, size_t count) {
  clock_tick(COST_INT86);
  poll_forget();
  console_out(bytes, count);
}

int dos_system(const char* command) {
  clock_tick(COST_INT86);
  poll_forget();
  if (!command) return 1;  // the command interpreter is there
  // COMMAND.COM /c: the first word names the program, the rest are its words.
  std::vector<std::string> words;
  const char* p = command;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    words.emplace_back(start, size_t(p - start));
  }
  if (words.empty()) return -1;
  std::string name = words[0];
  size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  program_main entry = machine_find_program(name.c_str());
  if (!entry) return -1;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return machine_run_entry(entry, int(words.size()), argv.data());
}

uint32_t dos_paragraphs_in_use() { return paragraphs_used; }

// DOS names files without regard to case, and data files copied from a DOS
// disk are named in upper case: a name in the current directory that is not
// there as it is opens the one that differs only in case. Of several such
// (a folder written by a host that tells case apart), the first in byte
// order is taken, so that every run opens the same one.
static std::string dos_name_in_any_case(const char* name) {
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return "";
  DIR* dir = opendir(".");
  if (!dir) return "";
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name) == 0 && (found.empty() || found > entry->d_name)) {
      found = entry->d_name;
    }
  }
  closedir(dir);
  return found;
}

std::FILE* dos_fopen_read(const char* name) {
  const pc_host& host = pc_host_callbacks();
  if (host.file_open) host.file_open(name);
  // Without O_NONBLOCK the open of a pipe waits for a writer that may never
  // come; the check that follows refuses it anyway.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::string other = dos_name_in_any_case(name);
    if (!other.empty()) fd = open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

void dos_exit(int status) {
  clock_tick(COST_INT86);
  throw pc_program_exit{status, false};
}

void delay(uint16_t ms) {
  clock_tick(COST_INT86);
  poll_forget();
  uint64_t until = clock_time + uint64_t(ms) * (PS_PER_SECOND / 1000);
  while (clock_time < until) clock_wait_until(until);
}
