// The display and input library: VGA registers and modes, the resource file,
// IFF pictures, glyph text and widgets, mouse, pointer and keyboard.
#pragma once

#include "display/draw.h"
#include "display/iff.h"
#include "display/input.h"
#include "display/resource.h"
#include "display/vga_regs.h"
