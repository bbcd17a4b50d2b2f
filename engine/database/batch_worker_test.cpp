// The batch worker: batches are worked through whole and in the order they
// were handed over, Settle() sees all of their work, the batches after a
// failure are dropped, and what was handed over is done before the worker
// ends.
#include "engine/database/batch_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace vrn {
namespace {

// Records are 4-byte numbers; the work appends them to `seen` and fails at
// `failAt` when set; dropped batches are counted.
struct Sink {
  std::vector<uint32_t> seen;
  uint32_t failAt = UINT32_MAX;
  std::atomic<int> batches{0};
  std::chrono::microseconds pause{0};
  uint32_t dropped = 0;  // records of dropped batches
};

void Dropped(void* owner, const char* /*records*/, size_t size) {
  static_cast<Sink*>(owner)->dropped += static_cast<uint32_t>(size / 4);
}

bool Take(void* owner, std::string* batch) {
  auto* sink = static_cast<Sink*>(owner);
  const char* records = batch->data();
  const size_t size = batch->size();
  sink->batches.fetch_add(1);
  if (sink->pause.count() != 0) std::this_thread::sleep_for(sink->pause);
  for (size_t at = 0; at + 4 <= size; at += 4) {
    uint32_t n;
    std::memcpy(&n, records + at, 4);
    if (n == sink->failAt) return false;
    sink->seen.push_back(n);
  }
  return true;
}

void Put(BatchWorker* worker, uint32_t n) {
  worker->Filling().append(reinterpret_cast<const char*>(&n), 4);
  worker->HandOverWhenFull();
}

TEST(BatchWorker, EveryRecordIsWorkedOnceAndInOrder) {
  Sink sink;
  auto worker = BatchWorker::Start(&Take, &sink);
  ASSERT_NE(worker, nullptr);
  // Full batches, hand-overs of odd sizes and settles in between.
  std::mt19937 random(7);
  uint32_t next = 0;
  for (int round = 0; round < 40; ++round) {
    const uint32_t count = random() % 200000;
    for (uint32_t i = 0; i < count; ++i) Put(worker.get(), next++);
    if (round % 3 == 0) worker->HandOver();
    if (round % 5 == 0) {
      ASSERT_TRUE(worker->Settle());
      ASSERT_EQ(sink.seen.size(), next);  // nothing left behind at a settle
    }
  }
  ASSERT_TRUE(worker->Settle());
  ASSERT_EQ(sink.seen.size(), next);
  for (uint32_t i = 0; i < next; ++i) ASSERT_EQ(sink.seen[i], i);
  // A settle with nothing filled, twice, is harmless.
  EXPECT_TRUE(worker->Settle());
  EXPECT_TRUE(worker->Settle());
}

TEST(BatchWorker, AFailedBatchStopsTheWorkAfterIt) {
  // The failure lies in the third batch of twelve; the batches after it are
  // dropped, not worked on.
  Sink sink;
  const uint32_t perBatch = BatchWorker::kBatchBytes / 4;
  sink.failAt = 2 * perBatch + 1000;
  auto worker = BatchWorker::Start(&Take, &sink, &Dropped);
  ASSERT_NE(worker, nullptr);
  for (uint32_t i = 0; i < 12 * perBatch; ++i) Put(worker.get(), i);
  EXPECT_FALSE(worker->Settle());
  EXPECT_TRUE(worker->Failed());
  // Every record before the failing one, in order, and none after it.
  ASSERT_EQ(sink.seen.size(), sink.failAt);
  for (uint32_t i = 0; i < sink.seen.size(); ++i) ASSERT_EQ(sink.seen[i], i);
  EXPECT_EQ(sink.batches.load(), 3);
  EXPECT_EQ(sink.dropped, 9u * perBatch);
  // Later work is dropped too, and so is what is filled when it ends.
  for (uint32_t i = 0; i < perBatch + 10; ++i) Put(worker.get(), i);
  EXPECT_FALSE(worker->Settle());
  Put(worker.get(), 1);
  worker.reset();
  EXPECT_EQ(sink.batches.load(), 3);
  EXPECT_EQ(sink.dropped, 10u * perBatch + 11);
}

TEST(BatchWorker, AHandOverWaitsWhileTheWorkerIsBehind) {
  // A slow worker: the filling side never gets more than the allowed number
  // of batches ahead of it.
  Sink sink;
  sink.pause = std::chrono::microseconds(2000);
  auto worker = BatchWorker::Start(&Take, &sink);
  ASSERT_NE(worker, nullptr);
  int handed = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    Put(worker.get(), i);
    worker->HandOver();
    ++handed;
    // Handed minus started: those waiting, at most kMaxWaiting, and the one
    // the worker may have taken off the queue without having begun it yet.
    EXPECT_LE(handed - sink.batches.load(), static_cast<int>(BatchWorker::kMaxWaiting) + 1);
  }
  EXPECT_TRUE(worker->Settle());
  EXPECT_EQ(sink.seen.size(), 20u);
}

// Ended by its destructor alone, or asked to end first together with
// another worker (which then end side by side).
TEST(BatchWorker, EndingWorksOffWhatWasHandedOver) {
  for (const bool askedFirst : {false, true}) {
    SCOPED_TRACE(askedFirst);
    Sink sinks[2];
    {
      std::unique_ptr<BatchWorker> workers[2];
      for (int w = 0; w < 2; ++w) {
        sinks[w].pause = std::chrono::microseconds(1000);
        workers[w] = BatchWorker::Start(&Take, &sinks[w], &Dropped);
        ASSERT_NE(workers[w], nullptr);
        for (uint32_t i = 0; i < 3; ++i) {
          Put(workers[w].get(), i + 10 * w);
          workers[w]->HandOver();
        }
        Put(workers[w].get(), 99);  // filled, never handed over: dropped
      }
      if (askedFirst) {
        for (auto& worker : workers) worker->AskToEnd();
      }
    }
    for (int w = 0; w < 2; ++w) {
      EXPECT_EQ(sinks[w].seen, (std::vector<uint32_t>{0u + 10 * w, 1u + 10 * w, 2u + 10 * w}));
      EXPECT_EQ(sinks[w].dropped, 1u);
    }
  }
}

// A work that keeps each batch's bytes (as the visit thread lends them on)
// and gives the room back later: the next batches are filled in that room,
// one that is too small is not kept, and the records still arrive whole.
struct Keeper {
  std::vector<std::string> kept;
};

bool Keep(void* owner, std::string* batch) {
  static_cast<Keeper*>(owner)->kept.push_back(std::move(*batch));
  return true;
}

TEST(BatchWorker, RoomGivenBackIsFilledAgain) {
  Keeper keeper;
  auto worker = BatchWorker::Start(&Keep, &keeper);
  ASSERT_NE(worker, nullptr);
  worker->Filling().append("first");
  ASSERT_TRUE(worker->Settle());
  ASSERT_EQ(keeper.kept.size(), 1u);
  EXPECT_EQ(keeper.kept[0], "first");
  const char* room = keeper.kept[0].data();
  worker->Recycle(std::move(keeper.kept[0]));
  std::string small = "tiny";
  worker->Recycle(std::move(small));
  worker->Filling().append("second");
  worker->HandOver();
  // The batch being filled now is the room given back, emptied.
  EXPECT_EQ(worker->Filling().data(), room);
  EXPECT_TRUE(worker->Filling().empty());
  EXPECT_GE(worker->Filling().capacity(), BatchWorker::kBatchBytes);
  worker->Filling().append("third");
  ASSERT_TRUE(worker->Settle());
  ASSERT_EQ(keeper.kept.size(), 3u);
  EXPECT_EQ(keeper.kept[1], "second");
  EXPECT_EQ(keeper.kept[2], "third");
}

TEST(BatchWorker, ABatchSizeOfItsOwnSetsWhenItIsHandedOver) {
  Sink sink;
  EXPECT_EQ(BatchWorker::Start(&Take, &sink, nullptr, 0), nullptr);
  auto worker = BatchWorker::Start(&Take, &sink, nullptr, 64);
  ASSERT_NE(worker, nullptr);
  for (uint32_t n = 0; n < 15; ++n) Put(worker.get(), n);
  EXPECT_EQ(worker->Filling().size(), 60u);  // not yet full
  Put(worker.get(), 15);
  EXPECT_TRUE(worker->Filling().empty());  // 64 bytes: handed over
  for (uint32_t n = 16; n < 19; ++n) Put(worker.get(), n);
  ASSERT_TRUE(worker->Settle());
  EXPECT_EQ(sink.batches.load(), 2);
  ASSERT_EQ(sink.seen.size(), 19u);
  for (uint32_t n = 0; n < 19; ++n) EXPECT_EQ(sink.seen[n], n);
}

// State a work keeps from batch to batch, ended by the idle call: it is
// always ended on the worker's own thread once no batch waits, before a
// settle returns, and never while batches wait.
struct Kept {
  Sink sink;
  std::thread::id worker;
  bool open = false;
  int opened = 0;
  int ended = 0;
  bool endedElsewhere = false;
  size_t seenAtEnd = 0;
};

bool KeepOpen(void* owner, std::string* batch) {
  auto* kept = static_cast<Kept*>(owner);
  kept->worker = std::this_thread::get_id();
  if (!kept->open) ++kept->opened;
  kept->open = true;
  return Take(&kept->sink, batch);
}

void EndKept(void* owner) {
  auto* kept = static_cast<Kept*>(owner);
  if (std::this_thread::get_id() != kept->worker) kept->endedElsewhere = true;
  kept->open = false;
  ++kept->ended;
  kept->seenAtEnd = kept->sink.seen.size();
}

TEST(BatchWorker, TheIdleCallEndsWhatTheWorkKeptBeforeASettleReturns) {
  Kept kept;
  kept.sink.pause = std::chrono::microseconds(3000);
  auto worker = BatchWorker::Start(&KeepOpen, &kept, nullptr, 4096, &EndKept);
  ASSERT_NE(worker, nullptr);
  uint32_t next = 0;
  for (int round = 0; round < 6; ++round) {
    // Many batches handed over at once: the worker is behind and keeps its
    // state across them.
    for (int i = 0; i < 4 * 1024 * 4; ++i) Put(worker.get(), next++);
    ASSERT_TRUE(worker->Settle());
    EXPECT_FALSE(kept.open) << round;
    EXPECT_EQ(kept.seenAtEnd, next) << round;
  }
  EXPECT_FALSE(kept.endedElsewhere);
  EXPECT_EQ(kept.opened, kept.ended);
  // Kept across batches that waited: fewer ends than batches.
  EXPECT_LT(kept.ended, kept.sink.batches.load());
}

TEST(BatchWorker, AnIdleCallForTheSettleKeepsTheStateWhileTheThreadWaits) {
  Kept kept;
  auto worker = BatchWorker::Start(&KeepOpen, &kept, nullptr, 4096, &EndKept, BatchWorker::IdleWhen::kSettled);
  ASSERT_NE(worker, nullptr);
  uint32_t next = 0;
  for (int round = 0; round < 3; ++round) {
    // Batches one at a time, each done before the next is handed over: the
    // thread waits between them, and the state stays open.
    for (int batch = 0; batch < 5; ++batch) {
      const int before = kept.sink.batches.load();
      for (int i = 0; i < 1024; ++i) Put(worker.get(), next++);
      while (kept.sink.batches.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(worker->Settle());
    EXPECT_FALSE(kept.open) << round;
    EXPECT_EQ(kept.ended, round + 1);
    EXPECT_EQ(kept.seenAtEnd, next) << round;
  }
  // The end of the worker ends what is still open, on the worker's thread.
  for (int i = 0; i < 1500; ++i) Put(worker.get(), next++);
  worker->HandOver();
  worker.reset();
  EXPECT_FALSE(kept.open);
  EXPECT_EQ(kept.ended, 4);
  EXPECT_EQ(kept.seenAtEnd, next);
  EXPECT_EQ(kept.opened, kept.ended);
  EXPECT_FALSE(kept.endedElsewhere);
}

TEST(BatchWorker, NoWorkFunctionNoWorker) { EXPECT_EQ(BatchWorker::Start(nullptr, nullptr), nullptr); }

}  // namespace
}  // namespace vrn
