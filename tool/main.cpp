// The vok tool's entry point: everything it does is in VokMain (run.h).
#include "run.h"

int main(int argc, char** argv) {
  return VokMain(argc, argv);
}
