#include "pc/machine.h"

void sound_blaster_init() {}
