#include "pc/machine.h"

void lpt_dac_init() {}
