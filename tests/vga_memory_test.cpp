// Processor access to video memory: latches, write modes 0 and 1, set/reset,
// bit mask, map mask, read map select, data rotate and chain-4 addressing.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"
#include "tests/vga_test_ports.h"

namespace {

using namespace vga_test;

// Writes one byte into each plane at a plane offset (plane-selected writes).
void put_planes(uint16_t offset, const uint8_t (&bytes)[4]) {
  for (int p = 0; p < 4; p++) {
    seq(0x02, uint8_t(1 << p));
    pokeb(VIDEO, offset, bytes[p]);
  }
  seq(0x02, 0x0F);
}

uint8_t plane_byte(uint16_t offset, int plane) {
  gc(0x04, uint8_t(plane));
  return peekb(VIDEO, offset);
}

class VgaMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_boot(pc_config{}, pc_host{});
    set_mode(0x12);
  }
  void expect_planes(uint16_t offset, const uint8_t (&bytes)[4]) {
    for (int p = 0; p < 4; p++) EXPECT_EQ(plane_byte(offset, p), bytes[p]) << "plane " << p;
  }
};

TEST_F(VgaMemory, ReadMapSelectPicksThePlane) {
  put_planes(100, {0x11, 0x22, 0x33, 0x44});
  expect_planes(100, {0x11, 0x22, 0x33, 0x44});
  // The map mask kept the other offsets' planes apart.
  expect_planes(101, {0, 0, 0, 0});
}

TEST_F(VgaMemory, WriteModeOneCopiesAllFourPlanes) {
  const uint8_t source[4] = {0x81, 0x42, 0x24, 0x18};
  put_planes(38400, source);
  put_planes(200, {0xFF, 0xFF, 0xFF, 0xFF});
  gc(0x05, 0x01);
  peekb(VIDEO, 38400);
  pokeb(VIDEO, 200, 0x00);  // the written value is ignored
  gc(0x05, 0x00);
  expect_planes(200, source);
}

TEST_F(VgaMemory, EveryReadReloadsTheLatches) {
  put_planes(10, {1, 2, 3, 4});
  put_planes(11, {5, 6, 7, 8});
  gc(0x05, 0x01);
  peekb(VIDEO, 10);
  pokeb(VIDEO, 20, 0);
  pokeb(VIDEO, 21, 0);  // a fill: the same latches again
  peekb(VIDEO, 11);
  pokeb(VIDEO, 22, 0);
  gc(0x05, 0x00);
  expect_planes(20, {1, 2, 3, 4});
  expect_planes(21, {1, 2, 3, 4});
  expect_planes(22, {5, 6, 7, 8});
}

TEST_F(VgaMemory, WriteModeOneHonoursTheMapMask) {
  put_planes(10, {1, 2, 3, 4});
  put_planes(20, {9, 9, 9, 9});
  gc(0x05, 0x01);
  peekb(VIDEO, 10);
  seq(0x02, 0x05);
  pokeb(VIDEO, 20, 0);
  gc(0x05, 0x00);
  expect_planes(20, {1, 9, 3, 9});
}

TEST_F(VgaMemory, SetResetThroughTheBitMaskWritesOnePixel) {
  put_planes(300, {0x00, 0xFF, 0xFF, 0x00});
  gc(0x01, 0x0F);  // enable set/reset on all planes
  gc(0x00, 0x09);  // colour 9: planes 0 and 3
  gc(0x08, 0x10);  // pixel 3 of the byte
  peekb(VIDEO, 300);
  pokeb(VIDEO, 300, 0x00);
  gc(0x08, 0xFF);
  gc(0x01, 0x00);
  gc(0x00, 0x00);
  expect_planes(300, {0x10, 0xEF, 0xEF, 0x10});
}

TEST_F(VgaMemory, SetResetWithoutTheLatchReadUsesStaleLatches) {
  // The bit mask keeps the latched bits, not memory: without the read the
  // other pixels come from whatever was read last.
  put_planes(0, {0x00, 0x00, 0x00, 0x00});
  put_planes(1, {0xFF, 0xFF, 0xFF, 0xFF});
  peekb(VIDEO, 0);
  gc(0x01, 0x0F);
  gc(0x00, 0x0F);
  gc(0x08, 0x01);
  pokeb(VIDEO, 1, 0);
  gc(0x08, 0xFF);
  gc(0x01, 0x00);
  expect_planes(1, {0x01, 0x01, 0x01, 0x01});
}

struct logic_case {
  uint8_t rotate;   // graphics controller 03h
  uint8_t latched;  // every plane's latch byte
  uint8_t value;
  uint8_t result;
};

TEST_F(VgaMemory, DataRotateAndLogicalFunctions) {
  const logic_case cases[] = {
      {0x00, 0xF0, 0x3C, 0x3C},  // replace
      {0x08, 0xF0, 0x3C, 0x30},  // AND
      {0x10, 0xF0, 0x3C, 0xFC},  // OR
      {0x18, 0xF0, 0x3C, 0xCC},  // XOR
      {0x01, 0x00, 0x81, 0xC0},  // rotate right by one
      {0x04, 0x00, 0x12, 0x21},  // rotate right by four
  };
  for (const logic_case& c : cases) {
    put_planes(400, {c.latched, c.latched, c.latched, c.latched});
    peekb(VIDEO, 400);
    gc(0x03, c.rotate);
    pokeb(VIDEO, 400, c.value);
    gc(0x03, 0x00);
    EXPECT_EQ(plane_byte(400, 2), c.result) << "rotate register " << int(c.rotate);
  }
}

// A write mode 0 store with one setting off its plain value: the bit mask
// alone keeps the latched bits, set/reset on one plane puts its colour bit
// there while the others take the data; with none, the data as it is.
TEST_F(VgaMemory, EachSettingOfWriteModeZeroTellsOnAStore) {
  struct {
    uint8_t index, value;  // graphics controller register set for the store
    uint8_t planes[4];     // what plane offset 600 holds after it
  } cases[] = {
      {0x08, 0x0F, {0x0F, 0x0F, 0x0F, 0x0F}},  // bit mask: the latches' 0x00 elsewhere
      {0x01, 0x04, {0xA5, 0xA5, 0x00, 0xA5}},  // set/reset (colour 0) on plane 2
      {0x00, 0x0F, {0xA5, 0xA5, 0xA5, 0xA5}},  // a set/reset colour nothing enables
  };
  for (const auto& c : cases) {
    put_planes(600, {0x00, 0x00, 0x00, 0x00});
    peekb(VIDEO, 600);
    gc(c.index, c.value);
    pokeb(VIDEO, 600, c.index == 0x08 ? 0xFF : 0xA5);
    gc(c.index, c.index == 0x08 ? 0xFF : 0x00);
    SCOPED_TRACE(testing::Message() << "register " << int(c.index));
    expect_planes(600, c.planes);
  }
}

TEST_F(VgaMemory, ReadModeOneComparesColours) {
  // Pixels 0-3 have colour 5, pixels 4-7 colour 10.
  put_planes(50, {0xF0, 0x0F, 0xF0, 0x0F});
  gc(0x05, 0x08);
  gc(0x02, 0x05);
  gc(0x07, 0x0F);
  EXPECT_EQ(peekb(VIDEO, 50), 0xF0);
  gc(0x07, 0x03);  // only planes 0 and 1 count: 01b matches colour 5 and 13
  EXPECT_EQ(peekb(VIDEO, 50), 0xF0);
  gc(0x07, 0x00);  // nothing counts: every pixel matches
  EXPECT_EQ(peekb(VIDEO, 50), 0xFF);
  gc(0x05, 0x00);
}

TEST(VgaChain4, ByteLandsInPlaneOfItsLowBitsWithItsTopBitsBelow) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x13);
  const uint16_t addresses[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x1235, 0x4001, 0x8006, 0xFFFF};
  uint8_t value = 0x40;
  for (uint16_t a : addresses) {
    pokeb(VIDEO, a, ++value);
    EXPECT_EQ(peekb(VIDEO, a), value);
  }
  // Seen unchained: plane a & 3, at offset a & ~3 with address bits 15-14
  // in bits 1-0, where the doubleword scanout looks for it.
  seq(0x04, 0x06);
  value = 0x40;
  for (uint16_t a : addresses) {
    EXPECT_EQ(plane_byte(uint16_t((a & 0xFFFC) | (a >> 14)), a & 3), ++value) << a;
  }
  EXPECT_EQ(plane_byte(0x1235, 1), 0);  // not at its own offset
}

TEST(VgaChain4, WordStoresFillTheScreenInOrder) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x13);
  poke(VIDEO, 320, 0x0201);
  EXPECT_EQ(peekb(VIDEO, 320), 0x01);
  EXPECT_EQ(peekb(VIDEO, 321), 0x02);
  EXPECT_EQ(peek(VIDEO, 320), 0x0201);
}

TEST(VgaMemoryAccess, DisabledRamNeitherStoresNorAnswers) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x13);
  pokeb(VIDEO, 5, 0x77);
  outp(0x3C2, uint8_t(inp(0x3CC) & ~0x02));
  EXPECT_EQ(peekb(VIDEO, 5), 0xFF);
  pokeb(VIDEO, 5, 0x11);
  outp(0x3C2, uint8_t(inp(0x3CC) | 0x02));
  EXPECT_EQ(peekb(VIDEO, 5), 0x77);
}

}  // namespace
