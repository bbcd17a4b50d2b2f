// Reading a log ahead of the steps that take its hits: a thread of its own
// makes the reader calls a run's steps would make, one after another from a
// position, and hands their results over in order, each with the lines the
// reader counted for it. Where the steps reopen the log every so many bytes,
// the thread reopens it at the same places. The thread stops at the first
// result that is not a hit or a move forward (the end, a failure, a read
// that went nowhere) or that passes the given last position; the steps read
// on their own from there.
//
// A long plain file is parsed in spans by further threads (ParseSpan) while
// the thread takes their lines in order and works out the reader calls from
// them; the results are those of the calls made one after another. Where a
// span's lines cannot be taken so (a line only the reader in order may read,
// the last part of the file), the thread makes the calls itself from there.
//
// While it runs, the thread is the reader's only caller and the source's
// only user: its owner stops it (Stop) and takes the source back before
// reading, moving or closing the source itself.
#ifndef VORNIC_CORE_READ_AHEAD_H
#define VORNIC_CORE_READ_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/hit_record.h"
#include "engine/core/log_reader.h"
#include "engine/core/log_source.h"

namespace vrn {

class ReadSpanWorkers;

// One reader call: ReadNextHit(source, position, &hit, &next, window).
struct ReadResult {
  uint16_t code = kReadEnd;
  uint64_t position = 0;
  uint64_t next = 0;
  ReaderLineCounts counted{};  // what the call added to the reader's counts
  // The record the call filled (its line with it) while the result lasts;
  // null for a call that filled none (an empty record), and for a hit that
  // HitPreparation let go of its record (recordDone): then `prepared` is
  // not 0 and hitTime is all that is known of it besides.
  HitRecord* hit = nullptr;
  uint32_t hitTime = 0;  // the hit's time
  // A read for times alone (Start with a TimesWindow): a hit's result may
  // stand for the hits of several calls in a row, `timesIn` of which have a
  // time in the window, the earliest hitTime and the latest latestTime.
  uint32_t latestTime = 0;
  uint32_t timesIn = 0;
  // One of those came after a later one of them.
  bool timesInverted = false;
  // A reopen before the call: the source read from then (kNoLogSource when
  // the log would not open again; there is no read then).
  bool reopened = false;
  LogSourceHandle source = kNoLogSource;
  uint32_t chunk = 0;  // the reload chunk after the call's reopen check
  bool lineInBatch = false;  // (the thread's) the hit's line is kept in its batch's bytes
  // What HitPreparation made of the hit (0: nothing; the record is as the
  // call left it), and the bytes it made for it while the result lasts.
  uint8_t prepared = 0;
  const char* preparedBytes = nullptr;
  uint32_t preparedSize = 0;
  const HitRecord& Hit() const;
};

// How many threads parse spans of a long file, and the span size: by default
// from the number of processors; VRN_READ_THREADS (0 or 1: none) and
// VRN_READ_SPAN (bytes) in the environment set them. A file is read in spans
// when what is left of it holds at least kSpanMinimum spans of spanBytes.
struct SpanSettings {
  unsigned threads = 0;
  uint32_t spanBytes = 0;
  bool spanSet = false;  // by VRN_READ_SPAN: every span is spanBytes
  static constexpr uint32_t kSpanMinimum = 32;
  // Unless set, spans grow with the part of the file they cover, up to
  // kLargestSpan: each span costs its thread a wake and its results a
  // hand-over (a quarter of those was 4 % of a long log's processor time),
  // and the spans parsed ahead are held in memory (what the largest spans
  // cost: some 25 MB more at the peak).
  static constexpr uint32_t kLargestSpan = 512 * 1024;
  static constexpr uint32_t kSpansBeforeGrowing = 256;
  // The span size for `left` bytes to read in spans.
  uint32_t SpanFor(uint64_t left) const;
};
SpanSettings ReadSpanSettings();

// The times a read for times alone looks for: those in [from, to].
struct TimesWindow {
  uint32_t from = 0;
  uint32_t to = 0xFFFFFFFFu;
};

// How the steps reopen the log: every `size` bytes (0: never), the chunk
// last reopened at, and the reopening itself (closes *source, opens the log
// again and places it at `position`; false and kNoLogSource when it fails).
struct ReadReload {
  uint32_t size = 0;
  uint32_t lastChunk = 0;
  bool (*reopen)(const std::string& name, uint64_t position, LogSourceHandle* source) = nullptr;
  std::string name;
};

class ReadAhead {
 public:
  // A thread reading `source` from `from` with `window` up to the first
  // position past `last`; null when no thread could be made.
  // With `times`, hits are read for their times alone: no record, and a
  // hit's result may stand for several (ReadResult::timesIn).
  // With `preparation`, hits parsed in spans are prepared (HitPreparation)
  // by the threads parsing them.
  static std::unique_ptr<ReadAhead> Start(LogSourceHandle source, uint64_t from, uint64_t last, uint32_t window,
                                          ReadReload reload, const TimesWindow* times = nullptr,
                                          HitPreparation preparation = {});
  // Stops the thread (Stop); the lines of results not taken are freed.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next result, in order (waiting for it); null when the thread has
  // stopped and every result was taken. The result stays until the next
  // call; its hit and the hit's line are the thread's, which the caller may
  // work on in place until then (it copies what it keeps).
  const ReadResult* Next();
  // Where the next result's read starts.
  uint64_t Expected() const { return expected_; }
  // Stops the thread and hands back the source it reads now and the reload
  // chunk it last reopened at (ahead of the results taken when it reopened
  // for results not taken).
  LogSourceHandle Stop(uint32_t* lastChunk);

  // Results handed over at once, and batches that may wait: the thread
  // sleeps when the steps are that far behind and wakes when half of them
  // are taken. Fewer, larger batches wake it less often for the same
  // results in hand.
  static constexpr size_t kBatch = 512;
  static constexpr size_t kMaxWaiting = 4;
  // The first batch's room, in results and records: each batch after has
  // twice the room of the one before, up to kBatch, so that a short read
  // does not reserve room for hundreds of records (some 400 KB) it never
  // fills.
  static constexpr size_t kFirstBatch = 32;

 private:
  ReadAhead(LogSourceHandle source, uint64_t from, uint64_t last, uint32_t window, ReadReload reload,
            const TimesWindow* times, HitPreparation preparation)
      : current_(source),
        from_(from),
        last_(last),
        window_(window),
        timesOnly_(times != nullptr),
        times_(times != nullptr ? *times : TimesWindow()),
        reload_(std::move(reload)),
        preparation_(times == nullptr ? preparation : HitPreparation()),
        expected_(from) {}
  // Counts the hit's time in a result of a read for times alone.
  void TakeTime(ReadResult* r, uint32_t time) const;
  void Loop();
  struct Batch;
  struct SpanReading;
  // Hands a whole batch to the consumer; false when the thread is to stop.
  bool Hand(Batch* batch);
  // The spans' part of the read from *position: false when the read ended
  // there; else the calls go on from *position (*reopened: the log was
  // reopened for the call there).
  bool ReadInSpans(uint64_t* position, Batch* batch, bool* reopened);
  // Spans of spanBytes, `ahead` of them parsed ahead of the one taken.
  bool TakeSpans(uint64_t* position, Batch* batch, bool* reopened, ReadSpanWorkers* workers, int fd, uint64_t size,
                 uint64_t end, uint64_t spanBytes, size_t ahead);

  LogSourceHandle current_;  // the thread's until it is stopped
  const uint64_t from_;
  const uint64_t last_;
  const uint32_t window_;
  const bool timesOnly_;
  const TimesWindow times_;
  ReadReload reload_;        // the thread's
  const HitPreparation preparation_;
  bool stopped_ = false;     // the thread's: a hand-over found the thread stopped
  size_t batchRoom_ = kFirstBatch;  // the thread's: the room of the next batch
  uint64_t spansAgainAt_ = ~uint64_t{0};  // the thread's: where reading in spans is tried again
  struct Batch {
    std::vector<ReadResult> results;
    std::vector<HitRecord> hits;  // the records of the calls made here (never moved: handed over when full)
    std::string lines;  // their lines, their fields pointing into them
    std::vector<std::shared_ptr<const void>> spans;  // parsed spans other results' lines lie in
  };
  // The consumer's, on cache lines of their own: it writes expected_ for
  // every result it takes, and the thread reads the fields above for every
  // result it makes.
  alignas(64) uint64_t expected_;
  Batch taking_;
  size_t taken_ = 0;
  alignas(64) std::mutex mutex_;
  std::condition_variable ready_;  // the consumer: a batch, or the end
  std::condition_variable room_;   // the thread: room, or stop
  std::deque<Batch> waiting_;
  std::vector<Batch> spare_;  // taken batches, kept for their room (fresh memory costs a page fault a page)
  bool finished_ = false;
  bool stop_ = false;
  bool consumerWaits_ = false;
  bool threadWaits_ = false;
  std::thread thread_;
};

}  // namespace vrn

#endif
