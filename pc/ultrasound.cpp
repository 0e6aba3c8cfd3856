#include "pc/machine.h"

void ultrasound_init() {}
