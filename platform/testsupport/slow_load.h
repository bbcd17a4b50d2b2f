// A library load that holds the dynamic loader's lock for as long as a test
// needs: a thread loads a module whose constructor (which runs under that
// lock) waits until the load is released.
#ifndef KV_PLATFORM_TESTSUPPORT_SLOW_LOAD_H
#define KV_PLATFORM_TESTSUPPORT_SLOW_LOAD_H

#include <thread>

namespace kv::test {

class SlowLoad {
 public:
  // Starts the load and waits (at most 10 s) until it holds the lock.
  SlowLoad();
  // Releases the load (if not yet released), waits for it to end and
  // unloads the module.
  ~SlowLoad();
  SlowLoad(const SlowLoad&) = delete;
  SlowLoad& operator=(const SlowLoad&) = delete;

  // Whether the load holds the loader's lock (false when it could not start).
  bool Holding() const { return holding_; }
  // Lets the load end.
  void Release();

 private:
  int entered_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  bool holding_ = false;
  bool released_ = false;
  void* handle_ = nullptr;
  std::thread loader_;
};

}  // namespace kv::test

#endif
