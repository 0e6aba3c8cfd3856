#include "pc/machine.h"

void vga_init() {}
