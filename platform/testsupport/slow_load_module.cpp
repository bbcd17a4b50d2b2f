// A module whose loading does not end until the test says so: its
// constructor runs while the dynamic loader holds its lock, tells the test
// it is there through the descriptor in KV_SLOW_LOAD_ENTERED and then
// waits for a byte on the descriptor in KV_SLOW_LOAD_RELEASE.
#include <unistd.h>

#include <cstdlib>

namespace {

int Descriptor(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : -1;
}

__attribute__((constructor)) void HoldTheLoad() {
  const int entered = Descriptor("KV_SLOW_LOAD_ENTERED");
  const int release = Descriptor("KV_SLOW_LOAD_RELEASE");
  if (entered < 0 || release < 0) return;
  char byte = 1;
  if (write(entered, &byte, 1) != 1) return;
  while (read(release, &byte, 1) < 0) {
  }
}

}  // namespace
