/*
 * Runs one worker thread that takes handed-over batches from a queue in order and passes each to
 * the work callback. The filling thread appends to `filling_`, moves it into `waiting_`, and takes
 * an emptied spare string in its place. One mutex guards the queue, the spares and the flags.
 * `wake_` rouses the thread, and `done_` rouses a HandOver blocked on a full queue or a Settle.
 * Once a work call returns false, later batches go to the drop callback instead.
 */
#include "engine/database/batch_worker.h"

#include <system_error>
#include <utility>

#include "platform/base/heap_pages.h"

namespace vrn {

std::unique_ptr<BatchWorker> BatchWorker::Start(Work work, void* owner, Drop drop, size_t batchBytes, Idle idle,
                                                IdleWhen when) {
  if (work == nullptr || batchBytes == 0) return nullptr;
  // With nothrow new, a failed allocation returns null, just as a failed thread start does.
  std::unique_ptr<BatchWorker> worker(new (std::nothrow) BatchWorker(work, drop, idle, when, owner, batchBytes));
  if (!worker) return nullptr;
  try {
    // On a failed thread start, returning null destroys the worker; its destructor finds no
    // joinable thread and an empty batch.
    worker->thread_ = std::thread(&BatchWorker::Loop, worker.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  worker->filling_.reserve(batchBytes + 4096);
  return worker;
}

void BatchWorker::AskToEnd() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
}

BatchWorker::~BatchWorker() {
  AskToEnd();
  if (thread_.joinable()) thread_.join();
  // This runs after the join, so only records that were filled but never handed over reach the
  // drop callback.
  if (drop_ != nullptr && !filling_.empty()) drop_(owner_, filling_.data(), filling_.size());
}

void BatchWorker::HandOver() {
  if (filling_.empty()) return;
  std::string next;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // With kMaxWaiting 4, the filler blocks at 4 waiting batches and is woken by Loop once 2
    // remain.
    if (waiting_.size() >= kMaxWaiting) {
      // Woken once half of the waiting batches are done, not after each.
      fillerWaits_ = true;
      done_.wait(lock, [this] { return waiting_.size() < kMaxWaiting; });
      fillerWaits_ = false;
    }
    waiting_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  wake_.notify_one();
  // `next` is either a recycled spare or an empty string; the reserve below gives the empty one
  // its room.
  filling_ = std::move(next);
  filling_.clear();
  if (filling_.capacity() < batchBytes_) filling_.reserve(batchBytes_ + 4096);
}

std::string& BatchWorker::FillingWithRoom(size_t bytes) {
  if (filling_.capacity() - filling_.size() < bytes) {
    HandOver();
    // A request larger than a fresh batch's room grows it to the current size plus `bytes` plus
    // batchBytes.
    if (filling_.capacity() - filling_.size() < bytes) filling_.reserve(filling_.size() + bytes + batchBytes_);
  }
  return filling_;
}

void BatchWorker::Recycle(std::string&& batch) {
  // A buffer below batchBytes is not kept, because HandOver would have to reserve again anyway.
  if (batch.capacity() < batchBytes_) return;
  batch.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() < kMaxWaiting) spare_.push_back(std::move(batch));
}

bool BatchWorker::Settle() {
  HandOver();
  std::unique_lock<std::mutex> lock(mutex_);
  settling_ = true;
  // An owed idle call must run before the wait below can end.
  if (idleDue_) wake_.notify_one();
  done_.wait(lock, [this] { return waiting_.empty() && !busy_ && !idleDue_; });
  settling_ = false;
  return !failed_.load(std::memory_order_acquire);
}

void BatchWorker::Loop() {
  kv::LargeHeapPagesHere();
  for (;;) {
    std::string batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !waiting_.empty() || stop_ || (idleDue_ && settling_); });
      // Woken with nothing queued means stop, or an owed idle call during a settle. The thread
      // returns only when no idle call is owed.
      if (waiting_.empty()) {
        if (!idleDue_) return;  // the end
        // A settle or the end: the idle call owed comes first.
        lock.unlock();
        // The lock is released so that HandOver and Recycle are not held up while the idle call
        // runs.
        idle_(owner_);
        lock.lock();
        idleDue_ = false;
        if (settling_) {
          lock.unlock();
          done_.notify_all();
        }
        continue;
      }
      batch = std::move(waiting_.front());
      waiting_.pop_front();
      busy_ = true;
    }
    bool ok = false;
    if (failed_.load(std::memory_order_acquire)) {
      if (drop_ != nullptr) drop_(owner_, batch.data(), batch.size());
    } else {
      ok = work_(owner_, &batch);
    }
    if (idle_ != nullptr) {
      bool more = false;
      bool now = idleWhen_ == IdleWhen::kNoBatchWaits;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        more = !waiting_.empty();
        if (!more && !now) {
          // Owed until a settle or the end asks for it; one that waits
          // already gets it now.
          now = settling_ || stop_;
          idleDue_ = !now;
        }
      }
      if (!more && now) idle_(owner_);
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok) failed_.store(true, std::memory_order_release);
      busy_ = false;
      batch.clear();
      // A batch whose bytes the work took has no room left to keep.
      if (spare_.size() < kMaxWaiting && batch.capacity() >= batchBytes_) spare_.push_back(std::move(batch));
      // This wakes a blocked HandOver, or a Settle once the queue is empty.
      wake = (fillerWaits_ && waiting_.size() <= kMaxWaiting / 2) || (settling_ && waiting_.empty());
    }
    if (wake) done_.notify_all();
  }
}

}  // namespace vrn
