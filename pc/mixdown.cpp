#include "pc/machine.h"

void mixdown_init() {}
