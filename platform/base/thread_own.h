// A thread's own object, made at the thread's first use and destroyed when
// the thread ends, found through a plain thread-local pointer:
//
//   thread_local Cache* t_cache = nullptr;
//   Cache& cache = kv::ThreadOwn(t_cache);
//
// A thread_local object with a destructor registers that destructor with the
// C library at the thread's first use, and the registration takes the
// dynamic loader's lock. While another thread loads a library (the charting
// library and the image libraries behind it take some 20 ms), every such
// first use waits for the load to end. ThreadOwn registers nothing there: a
// thread's objects hang on one thread key, whose destructor destroys them
// in the reverse order of their making and sets their pointers back to null.
// The main thread's objects live until the process ends and are not
// destroyed.
#ifndef KV_PLATFORM_THREAD_OWN_H
#define KV_PLATFORM_THREAD_OWN_H

namespace kv {

namespace thread_own_internal {

struct Link {
  void (*destroy)(Link* link) = nullptr;
  void* slot = nullptr;  // the thread-local pointer to set back to null
  Link* next = nullptr;
};
// Hangs `link` on the calling thread's list.
void Hang(Link* link);

template <class T>
struct Held : Link {
  T value{};
};

template <class T>
[[gnu::noinline]] T& Make(T*& slot) {
  auto* held = new Held<T>();
  held->destroy = [](Link* link) {
    auto* self = static_cast<Held<T>*>(link);
    *static_cast<T**>(self->slot) = nullptr;
    delete self;
  };
  held->slot = &slot;
  Hang(held);
  slot = &held->value;
  return held->value;
}

}  // namespace thread_own_internal

// The calling thread's object behind `slot`, a thread_local pointer that
// starts null and that only ThreadOwn sets.
template <class T>
inline T& ThreadOwn(T*& slot) {
  if (slot != nullptr) [[likely]] return *slot;
  return thread_own_internal::Make(slot);
}

}  // namespace kv

#endif
