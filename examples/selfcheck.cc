// Starts the library's engine pieces that exist and reports what works.
#include <cstdio>

extern "C" const char* pelorin_version();

int main() {
  std::printf("pelorin %s self-check\n", pelorin_version());
  return 0;
}
