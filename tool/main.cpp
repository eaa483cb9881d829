// The vok tool's entry point: everything it does is the driver's.
#include "run.h"

int main(int argc, char** argv) {
  return VokMain(argc, argv);
}
