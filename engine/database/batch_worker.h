// A thread of its own that works through batches of records in the order
// they were handed to it. The run's thread fills a batch, hands it over and
// goes on with the next; Settle() waits until every batch handed over is
// done, after which the run's thread sees everything the work wrote.
#ifndef VORNIC_DATABASE_BATCH_WORKER_H
#define VORNIC_DATABASE_BATCH_WORKER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrn {

class BatchWorker {
 public:
  // Works through one batch (records laid end to end); false when it failed
  // (having released what its remaining records hold), after which later
  // batches are only dropped. The work may keep the batch's bytes by moving
  // them out of it.
  using Work = bool (*)(void* owner, std::string* batch);
  // Releases what the records of a batch that is not worked on hold (after
  // a failure, and what is still being filled when the worker ends).
  using Drop = void (*)(void* owner, const char* records, size_t size);
  // Called on the thread after a batch when no other batch waits, before
  // Settle() can see the batch done: the work may keep state from batch to
  // batch while more follow and end it here.
  using Idle = void (*)(void* owner);
  // When the idle call comes: as soon as no batch waits, or only once a
  // settle (or the worker's end) asks for it, so that the state the work
  // keeps lasts while the thread waits for more.
  enum class IdleWhen { kNoBatchWaits, kSettled };

  // A started worker, or null when no thread could be made. `drop` may be
  // null when records hold nothing. A batch is handed over once it holds
  // `batchBytes`.
  static std::unique_ptr<BatchWorker> Start(Work work, void* owner, Drop drop = nullptr,
                                            size_t batchBytes = kBatchBytes, Idle idle = nullptr,
                                            IdleWhen when = IdleWhen::kNoBatchWaits);
  // Works through what was handed over, then ends the thread; what is still
  // being filled is dropped.
  ~BatchWorker();
  // Tells the thread to end once what was handed over is done, without
  // waiting for it: workers told so together end side by side, and their
  // destructors then only wait for that. Nothing may be handed over after.
  void AskToEnd();
  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;

  // The batch being filled (the filling thread only).
  std::string& Filling() { return filling_; }
  // The batch being filled, with room for `bytes` more without moving:
  // when it has less, it is handed over first (when it holds anything) and
  // the next one is made big enough.
  std::string& FillingWithRoom(size_t bytes);
  // Hands the filled batch over when it has reached the batch size.
  void HandOverWhenFull() {
    if (filling_.size() >= batchBytes_) HandOver();
  }
  // Hands the filled batch over; waits while kMaxWaiting batches wait (and
  // then until half of them are done).
  void HandOver();
  // Hands over what is filled and waits until every batch is done; false
  // when one failed.
  bool Settle();
  // Takes back the room of a batch that the work moved out of it (any
  // thread), so that the next batches are filled in memory already in use;
  // dropped when enough is kept.
  void Recycle(std::string&& batch);
  // Whether a batch has failed (read without waiting).
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  static constexpr size_t kBatchBytes = 1024 * 1024;
  static constexpr size_t kMaxWaiting = 4;

 private:
  BatchWorker(Work work, Drop drop, Idle idle, IdleWhen when, void* owner, size_t batchBytes)
      : work_(work), drop_(drop), idle_(idle), idleWhen_(when), owner_(owner), batchBytes_(batchBytes) {}
  void Loop();

  const Work work_;
  const Drop drop_;
  const Idle idle_;
  const IdleWhen idleWhen_;
  void* const owner_;
  const size_t batchBytes_;
  std::string filling_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: a batch waits, or stop
  std::condition_variable done_;  // the run's thread: a batch is done
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;  // done batches, kept for their room
  bool busy_ = false;
  bool stop_ = false;
  bool fillerWaits_ = false;  // HandOver() waits for room
  bool settling_ = false;     // Settle() waits for the end of the work
  bool idleDue_ = false;      // (IdleWhen::kSettled) the idle call is owed
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace vrn

#endif
