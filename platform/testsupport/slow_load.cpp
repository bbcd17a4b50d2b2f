/*
 * Loads the slow module on a thread of its own and passes it two pipe ends through environment
 * variables. The constructor returns once the module's constructor has written its byte, or after
 * 10 s. The destructor releases the load, joins the thread, unloads the module and closes every
 * pipe end.
 */
#include "platform/testsupport/slow_load.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kv::test {

SlowLoad::SlowLoad() {
  if (pipe(entered_) != 0 || pipe(release_) != 0) return;
  // Read by the module's constructor, on the loading thread.
  setenv("KV_SLOW_LOAD_ENTERED", std::to_string(entered_[1]).c_str(), 1);
  setenv("KV_SLOW_LOAD_RELEASE", std::to_string(release_[0]).c_str(), 1);
  loader_ = std::thread([this] { handle_ = dlopen(KV_SLOW_LOAD_MODULE, RTLD_NOW | RTLD_LOCAL); });
  pollfd in{entered_[0], POLLIN, 0};
  // holding_ becomes true only when a byte arrives within 10 s; after a timeout or an error it
  // stays false.
  holding_ = poll(&in, 1, 10000) == 1;
}

void SlowLoad::Release() {
  if (released_ || release_[1] < 0) return;
  released_ = true;
  const char byte = 1;
  if (write(release_[1], &byte, 1) != 1) ADD_FAILURE() << "the load could not be released";
}

SlowLoad::~SlowLoad() {
  Release();
  if (loader_.joinable()) loader_.join();
  // handle_ is written by the loader thread, so it is read only after the join.
  if (handle_ != nullptr) dlclose(handle_);
  unsetenv("KV_SLOW_LOAD_ENTERED");
  unsetenv("KV_SLOW_LOAD_RELEASE");
  for (int fd : {entered_[0], entered_[1], release_[0], release_[1]}) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace kv::test
