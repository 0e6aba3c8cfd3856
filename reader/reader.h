// The reader program's entry point, as the machine's program table holds it.
#pragma once

namespace reader {
int main(int argc, char** argv);
}
