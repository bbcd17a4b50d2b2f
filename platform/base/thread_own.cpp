#include "platform/base/thread_own.h"

#include <pthread.h>

namespace kv::thread_own_internal {

namespace {

// Runs when a thread with objects ends. An object's destructor may make
// another (ThreadOwn on a pointer already set back): it hangs on a new list
// and the C library calls this again for it.
void DestroyAll(void* list) {
  for (Link* link = static_cast<Link*>(list); link != nullptr;) {
    Link* next = link->next;
    link->destroy(link);
    link = next;
  }
}

struct Key {
  pthread_key_t key{};
  bool made = pthread_key_create(&key, &DestroyAll) == 0;
};

const Key& TheKey() {
  static const Key key;
  return key;
}

}  // namespace

void Hang(Link* link) {
  const Key& key = TheKey();
  // Without a key (the system's keys are used up), the objects live until
  // the process ends.
  if (!key.made) return;
  link->next = static_cast<Link*>(pthread_getspecific(key.key));
  if (pthread_setspecific(key.key, link) != 0) link->next = nullptr;
}

}  // namespace kv::thread_own_internal
