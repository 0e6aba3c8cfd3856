// The intro program's entry point, as the machine's program table holds it.
#pragma once

namespace intro {
int main(int argc, char** argv);
}
