#include "engine/core/read_ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <new>
#include <utility>

#include "platform/base/heap_pages.h"
#include "platform/base/thread_own.h"

namespace vrn {

SpanSettings ReadSpanSettings() {
  SpanSettings settings;
  // The processors this process may run on (fewer than the machine's under
  // a CPU mask).
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) {
    processors = static_cast<unsigned>(CPU_COUNT(&mask));
  }
  // The run's own threads (its steps, the reading in order, the visits and
  // the two side tables' threads) keep some five processors busy; three
  // threads parse as fast as those count. A parsing thread beyond the
  // processors left over only takes turns with the others: on eight
  // processors, six parsing threads took 4 % more processor time than three
  // for no less time.
  settings.threads = processors >= 4 ? std::clamp(processors, 7u, 13u) - 5 : 0;
  settings.spanBytes = 128 * 1024;
  if (const char* text = std::getenv("VRN_READ_THREADS"); text != nullptr && *text != 0) {
    settings.threads = static_cast<unsigned>(std::min(std::strtoul(text, nullptr, 10), 64ul));
  }
  if (const char* text = std::getenv("VRN_READ_SPAN"); text != nullptr && *text != 0) {
    const unsigned long bytes = std::strtoul(text, nullptr, 10);
    if (bytes >= 64 && bytes <= (64ul << 20)) {
      settings.spanBytes = static_cast<uint32_t>(bytes);
      settings.spanSet = true;
    }
  }
  return settings;
}

uint32_t SpanSettings::SpanFor(uint64_t left) const {
  if (spanSet || spanBytes >= kLargestSpan) return spanBytes;
  return static_cast<uint32_t>(std::clamp<uint64_t>(left / kSpansBeforeGrowing, spanBytes, kLargestSpan));
}

std::unique_ptr<ReadAhead> ReadAhead::Start(LogSourceHandle source, uint64_t from, uint64_t last, uint32_t window,
                                            ReadReload reload, const TimesWindow* times,
                                            HitPreparation preparation) {
  std::unique_ptr<ReadAhead> reader(
      new (std::nothrow) ReadAhead(source, from, last, window, std::move(reload), times, preparation));
  if (!reader) return nullptr;
  try {
    reader->thread_ = std::thread(&ReadAhead::Loop, reader.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return reader;
}

LogSourceHandle ReadAhead::Stop(uint32_t* lastChunk) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (lastChunk != nullptr) *lastChunk = reload_.lastChunk;
  return current_;
}

namespace {

// While a batch fills, a line's place in it is kept as this mark plus its
// offset (the batch's bytes may still move).
constexpr uintptr_t kLineMark = uintptr_t{1} << 20;

const HitRecord kNoHit{};

}  // namespace

const HitRecord& ReadResult::Hit() const { return hit != nullptr ? *hit : kNoHit; }

void ReadAhead::TakeTime(ReadResult* r, uint32_t time) const {
  if (time < times_.from || time > times_.to) return;
  if (r->timesIn != 0 && time < r->latestTime) r->timesInverted = true;
  if (r->timesIn == 0 || time < r->hitTime) r->hitTime = time;
  if (r->timesIn == 0 || time > r->latestTime) r->latestTime = time;
  ++r->timesIn;
}

ReadAhead::~ReadAhead() { Stop(nullptr); }

const ReadResult* ReadAhead::Next() {
  if (taken_ == taking_.results.size()) {
    Batch next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!taking_.results.empty() && spare_.size() < kMaxWaiting) {
        taking_.results.clear();
        taking_.hits.clear();
        taking_.lines.clear();
        taking_.spans.clear();
        spare_.push_back(std::move(taking_));
      }
      consumerWaits_ = true;
      ready_.wait(lock, [this] { return !waiting_.empty() || finished_; });
      consumerWaits_ = false;
      if (waiting_.empty()) return nullptr;
      next = std::move(waiting_.front());
      waiting_.pop_front();
      // The thread is woken when half the queue is free again.
      if (threadWaits_ && waiting_.size() <= kMaxWaiting / 2) room_.notify_one();
    }
    taking_ = std::move(next);
    taken_ = 0;
  }
  const ReadResult* r = &taking_.results[taken_++];
  expected_ = r->next;
  // The batch was written on another core: the next result and what the
  // step reads of its hit are asked for ahead of their turn. Of a prepared
  // hit the step mostly reads the record's first line (its time and size)
  // and the bytes made for it; of any other, the record and its line.
  if (taken_ < taking_.results.size()) {
    const ReadResult* ahead = &taking_.results[taken_];
    const char* bytes = reinterpret_cast<const char*>(ahead);
    for (size_t at = 0; at < sizeof(ReadResult); at += 64) __builtin_prefetch(bytes + at);
    if (ahead->prepared != 0) {
      if (ahead->hit != nullptr) __builtin_prefetch(ahead->hit);
      for (size_t at = 0; at < ahead->preparedSize; at += 64) __builtin_prefetch(ahead->preparedBytes + at);
    } else if (ahead->hit != nullptr && ahead->hit->Line != nullptr) {
      const HitRecord& hit = *ahead->hit;
      const char* bytes = reinterpret_cast<const char*>(&hit);
      for (size_t at = 0; at < sizeof(HitRecord); at += 64) __builtin_prefetch(bytes + at);
      for (size_t at = 0; at < size_t{hit.LineLength} + 1; at += 64) __builtin_prefetch(hit.Line + at);
    }
  }
  return r;
}

bool ReadAhead::Hand(Batch* batch) {
  // The batch is whole: its lines stay where they are now.
  char* base = batch->lines.data();
  for (ReadResult& done : batch->results) {
    if (!done.lineInBatch) continue;
    HitRecord& hit = *done.hit;
    const size_t at = reinterpret_cast<uintptr_t>(hit.Line) - kLineMark;
    RebaseFields(&hit, hit.Line, hit.LineLength, base + at);
    hit.Line = base + at;
    done.lineInBatch = false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  threadWaits_ = true;
  room_.wait(lock, [this] { return waiting_.size() < kMaxWaiting || stop_; });
  threadWaits_ = false;
  if (stop_) return false;
  waiting_.push_back(std::move(*batch));
  const bool wake = consumerWaits_;
  Batch fresh;
  if (!spare_.empty()) {
    fresh = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  if (wake) ready_.notify_one();
  *batch = std::move(fresh);
  batchRoom_ = std::min(kBatch, batchRoom_ * 2);
  batch->results.reserve(batchRoom_);
  batch->hits.reserve(batchRoom_);
  return true;
}

void ReadAhead::Loop() {
  kv::LargeHeapPagesHere();
  uint64_t position = from_;
  Batch batch;
  batch.results.reserve(batchRoom_);
  batch.hits.reserve(batchRoom_);
  bool reopened = false;
  bool more = ReadInSpans(&position, &batch, &reopened);
  if (!more && !stopped_ && !batch.results.empty()) Hand(&batch);
  while (more) {
    if (position >= spansAgainAt_ && !reopened) {
      // Past the lines that had to be read in order: spans again.
      more = ReadInSpans(&position, &batch, &reopened);
      if (!more) {
        if (!stopped_ && !batch.results.empty()) Hand(&batch);
        break;
      }
    }
    // The batch's records never move: a batch without room for one more
    // is handed over first.
    if (batch.hits.size() == batch.hits.capacity() && !Hand(&batch)) break;
    ReadResult& r = batch.results.emplace_back();
    r.position = position;
    r.next = position;
    if (reopened) {
      // The spans' part reopened the log for this call already.
      r.reopened = true;
      reopened = false;
    } else if (reload_.size != 0) {
      const auto chunk = static_cast<uint32_t>(position / reload_.size);
      if (position != 0 && chunk != reload_.lastChunk) {
        reload_.lastChunk = chunk;
        r.reopened = true;
        if (reload_.reopen == nullptr || !reload_.reopen(reload_.name, position, &current_)) {
          current_ = kNoLogSource;
        }
      }
    }
    r.source = current_;
    r.chunk = reload_.lastChunk;
    if (current_ == kNoLogSource) {
      r.code = kReadNothing;
      more = false;
    } else {
      const ReaderLineCounts before = GetReaderLineCounts();
      HitRecord& hit = batch.hits.emplace_back();  // room reserved: never moves
      r.code = ReadNextHit(current_, position, &hit, &r.next, window_);
      const ReaderLineCounts after = GetReaderLineCounts();
      r.counted.lines = after.lines - before.lines;
      r.counted.unrecognised = after.unrecognised - before.unrecognised;
      r.counted.skipped = after.skipped - before.skipped;
      more = (r.code == kReadHit || (r.code == kReadNothing && r.next > position)) && r.next <= last_;
      position = r.next;
      r.hitTime = hit.HitTime;
      if (timesOnly_) {
        if (r.code == kReadHit) TakeTime(&r, hit.HitTime);
        FreeHitLine(&hit);
      }
      if (hit.Line != nullptr) {
        // The line moves into the batch (its place there is kept as an
        // offset until the batch is whole) and its copy is freed here.
        const size_t at = batch.lines.size();
        batch.lines.append(hit.Line, size_t{hit.LineLength} + 1 + kHitLineSlack);
        char* mark = reinterpret_cast<char*>(kLineMark + at);
        RebaseFields(&hit, hit.Line, hit.LineLength, mark);
        std::free(hit.Line);
        hit.Line = mark;
        r.lineInBatch = true;
      }
      if (!timesOnly_ && (r.code == kReadHit || hit.Line != nullptr)) {
        r.hit = &hit;
      } else {
        batch.hits.pop_back();
      }
    }
    if (batch.results.size() < batchRoom_ && more) continue;
    if (!Hand(&batch)) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  ready_.notify_one();
}

// ---- reading in spans -------------------------------------------------------

namespace {

// One span of the file: the steps that start in [from, stop), parsed by a
// worker with `state` in force at its start. Unless `exact` (from is where
// a step starts), the parse begins at the first line start from `from`.
struct SpanJob {
  bool timesOnly = false;
  HitPreparation preparation;
  uint64_t from = 0;
  uint64_t stop = 0;
  bool exact = false;
  ReaderParseState state;
  ParsedSpan span;
  uint64_t start = 0;   // where the parse began
  bool failed = false;  // the bytes could not be read
  bool done = false;
};

// Spans parsed and taken are kept for the next ones with the room they
// grew (fresh memory costs a page fault a page), a few of them.
class SpanJobPool {
 public:
  std::shared_ptr<SpanJob> Take() {
    SpanJob* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        job = free_.back();
        free_.pop_back();
      }
    }
    if (job == nullptr) {
      job = new (std::nothrow) SpanJob;
      if (job == nullptr) return nullptr;
    } else {
      job->exact = false;
      job->failed = false;
      job->done = false;
    }
    return std::shared_ptr<SpanJob>(job, [this](SpanJob* done) { Give(done); });
  }

 private:
  void Give(SpanJob* job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < kKept) {
        free_.push_back(job);
        return;
      }
    }
    delete job;
  }
  static constexpr size_t kKept = 12;
  std::mutex mutex_;
  std::vector<SpanJob*> free_;
};

// Lives as long as the process: spans may be given back while it ends.
SpanJobPool& Pool() {
  static SpanJobPool* pool = new SpanJobPool;
  return *pool;
}

// Reads the bytes [from, to) of the file with zero bytes behind them.
bool ReadBytes(int fd, uint64_t from, uint64_t to, std::vector<char>* data) {
  const size_t n = static_cast<size_t>(to - from);
  data->resize(n + 32);
  std::memset(data->data() + n, 0, 32);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, data->data() + got, n - got, static_cast<off_t>(from + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The first line start at or after `from` (a line end before it), or `to`.
uint64_t LineStartFrom(const std::vector<char>& data, uint64_t base, uint64_t from, uint64_t to) {
  if (from == 0) return 0;
  uint64_t at = from;
  auto byte = [&](uint64_t p) { return data[static_cast<size_t>(p - base)]; };
  if (byte(at - 1) == '\r' || byte(at - 1) == '\n') return at;
  while (at < to && byte(at) != '\r' && byte(at) != '\n') ++at;
  return at < to ? at + 1 : to;
}

void RunJob(int fd, uint64_t size, SpanJob* job) {
  const uint64_t from = job->from > 0 && !job->exact ? job->from - 1 : job->from;
  const uint64_t dataEnd = std::min(job->stop + kSpanRoom, size);
  // Kept for the thread's next span (kv::ThreadOwn).
  thread_local std::vector<char>* t_data = nullptr;
  std::vector<char>& data = kv::ThreadOwn(t_data);
  if (dataEnd <= from || !ReadBytes(fd, from, dataEnd, &data)) {
    job->failed = true;
    return;
  }
  job->start = job->exact ? job->from : LineStartFrom(data, from, job->from, job->stop);
  ParseSpan(data.data(), from, static_cast<uint32_t>(dataEnd - from), job->start, job->stop, job->state, &job->span,
            job->timesOnly, job->preparation);
}

// The threads that parse spans, in the order they were added.
}  // namespace

class ReadSpanWorkers {
 public:
  ReadSpanWorkers(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~ReadSpanWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  ReadSpanWorkers(const ReadSpanWorkers&) = delete;
  ReadSpanWorkers& operator=(const ReadSpanWorkers&) = delete;

  // False when not one thread could be made.
  bool Start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      try {
        threads_.emplace_back(&ReadSpanWorkers::Work, this);
      } catch (const std::system_error&) {
        break;
      }
    }
    return !threads_.empty();
  }
  void Add(std::shared_ptr<SpanJob> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(job));
    }
    work_.notify_one();
  }
  void Wait(const SpanJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&job] { return job.done; });
  }

 private:
  void Work() {
    kv::LargeHeapPagesHere();
    for (;;) {
      std::shared_ptr<SpanJob> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      RunJob(fd_, size_, job.get());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
      }
      done_.notify_all();
    }
  }

  const int fd_;
  const uint64_t size_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<SpanJob>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

namespace {

bool SameFile(int a, int b) {
  struct stat x, y;
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

bool ReadAhead::TakeSpans(uint64_t* position, Batch* batch, bool* reopened, ReadSpanWorkers* workers, int fd,
                          uint64_t size, uint64_t end, uint64_t spanBytes, size_t ahead) {
  std::deque<std::shared_ptr<SpanJob>> jobs;
  uint64_t nextFrom = *position;  // the start of the next span to parse

  // The state of the calls: the reader's own parse state is that at the
  // start of the open call; `state` is that after the steps taken so far.
  ReaderParseState state;
  bool first = true;
  bool stateMoved = false;  // within the open call
  bool callOpen = false;
  bool reopenPending = false;  // the log was reopened for the open call
  uint64_t callStart = *position;
  uint64_t windowEnd = window_ > 0 ? callStart + window_ : ~uint64_t{0};
  ReaderLineCounts counted{};
  struct Directive {
    uint64_t position;
    W3CColumnTable columns;
  };
  std::vector<Directive> directives;
  const void* lastKept = nullptr;  // the span the batch keeps last
  // What the calls ended since [coverFrom, coverTo) did to the reader, told
  // it at once (before anything that depends on it: a directive, a reopen,
  // the end).
  uint64_t coverFrom = ~uint64_t{0}, coverTo = 0;
  ReaderLineCounts coverCounts{};
  auto tell = [&]() {
    if (coverFrom == ~uint64_t{0}) return;
    EndReadCall(current_, coverFrom, coverTo, coverCounts);
    coverFrom = ~uint64_t{0};
    coverCounts = ReaderLineCounts{};
  };

  // Where the calls go on in order: from the open call's start (its steps
  // are taken again) or the next call's.
  uint64_t pos = *position;
  auto inOrder = [&]() {
    tell();
    *position = callOpen ? callStart : pos;
    *reopened = reopenPending;
    // Spans are tried again a span after the step that stopped them.
    if (pos < end) spansAgainAt_ = pos + spanBytes;
    return true;
  };
  // Opens a call at `at` as the calls in order do; false when it must be
  // made in order.
  auto openCall = [&](uint64_t at) {
    if (reload_.size != 0) {
      const auto chunk = static_cast<uint32_t>(at / reload_.size);
      if (at != 0 && chunk != reload_.lastChunk) {
        tell();
        reload_.lastChunk = chunk;
        reopenPending = true;
        if (reload_.reopen == nullptr || !reload_.reopen(reload_.name, at, &current_)) current_ = kNoLogSource;
      }
    }
    callStart = at;
    callOpen = true;
    if (current_ == kNoLogSource) return false;
    if (reopenPending) {
      const LogSource* now = LogSourceRecord(current_);
      if (now == nullptr || now->file == KV_INVALID_FILE || !SameFile(static_cast<int>(now->file), fd)) return false;
    }
    // Calls that go on where the last one ended need nothing more.
    if ((first || reopenPending) && !BeginReadCall(current_, at)) return false;
    if (first) {
      state = GetReaderParseState();
      first = false;
    } else if (reopenPending && !SameParseState(GetReaderParseState(), state)) {
      return false;
    }
    windowEnd = window_ > 0 ? at + window_ : ~uint64_t{0};
    counted = ReaderLineCounts{};
    directives.clear();
    return true;
  };
  // A read for times alone folds the hits of calls in a row into one result
  // and hands the batch on every so many hits.
  size_t timesFolded = 0;
  constexpr size_t kTimesBatch = 64 * kBatch;
  // Ends the open call with `code`; false when the read ends or stops.
  auto endCall = [&](uint16_t code, uint64_t next, HitRecord* hit, uint32_t hitTime,
                     const std::shared_ptr<SpanJob>& from, const LineUnit* unit) {
    ReadResult* folded = nullptr;
    if (timesOnly_ && code == kReadHit && !reopenPending && !batch->results.empty()) {
      ReadResult& last = batch->results.back();
      if (last.code == kReadHit && last.next == callStart && !last.reopened) folded = &last;
    }
    if (folded != nullptr) {
      folded->next = next;
      folded->counted.lines += counted.lines;
      folded->counted.unrecognised += counted.unrecognised;
      folded->counted.skipped += counted.skipped;
      TakeTime(folded, hitTime);
      ++timesFolded;
    } else {
      ReadResult& r = batch->results.emplace_back();
      r.code = code;
      r.position = callStart;
      r.next = next;
      r.counted = counted;
      r.reopened = reopenPending;
      r.source = current_;
      r.chunk = reload_.lastChunk;
      r.hitTime = hitTime;
      if (timesOnly_ && code == kReadHit) TakeTime(&r, hitTime);
      if (hit != nullptr) r.hit = hit;
      if (unit != nullptr) {
        r.prepared = unit->prepared;
        if (unit->bytesSize != 0) {
          r.preparedBytes = from->span.preparedBytes.data() + unit->bytesAt;
          r.preparedSize = unit->bytesSize;
        }
      }
    }
    // The span is kept while a result reads its record or its bytes.
    if (hit != nullptr || (unit != nullptr && unit->bytesSize != 0)) {
      if (lastKept != from.get()) {
        batch->spans.push_back(from);
        lastKept = from.get();
      }
    }
    reopenPending = false;
    if (!directives.empty()) {
      tell();
      for (const Directive& d : directives) NoteReadDirective(current_, d.position, d.columns);
    }
    if (coverFrom == ~uint64_t{0}) coverFrom = callStart;
    coverTo = next;
    coverCounts.lines += counted.lines;
    coverCounts.unrecognised += counted.unrecognised;
    coverCounts.skipped += counted.skipped;
    if (stateMoved) {
      SetReaderParseState(state);
      stateMoved = false;
    }
    callOpen = false;
    const bool more = (code == kReadHit || (code == kReadNothing && next > callStart)) && next <= last_;
    if (!more) tell();
    if (batch->results.size() >= batchRoom_ || timesFolded >= kTimesBatch || !more) {
      if (!Hand(batch)) {
        tell();
        stopped_ = true;
        return false;
      }
      lastKept = nullptr;
      timesFolded = 0;
    }
    return more;
  };

  if (!openCall(pos)) return inOrder();
  for (;;) {
    // Spans are parsed ahead, each with the state known when it is asked for.
    while (jobs.size() < ahead && nextFrom < end) {
      std::shared_ptr<SpanJob> job = Pool().Take();
      if (job == nullptr) break;
      job->timesOnly = timesOnly_;
      job->preparation = preparation_;
      job->from = nextFrom;
      job->exact = nextFrom == *position;
      job->stop = std::min(end, nextFrom + spanBytes);
      job->state = state;
      nextFrom = job->stop;
      workers->Add(job);
      jobs.push_back(std::move(job));
    }
    if (jobs.empty()) return inOrder();  // the end of the spans
    std::shared_ptr<SpanJob> job = std::move(jobs.front());
    jobs.pop_front();
    workers->Wait(*job);
    if (pos >= job->stop) continue;  // its steps lie within one taken already
    // The steps from `pos` on, as parsed with the state in force there.
    const ParsedSpan* parsed = &job->span;
    size_t i = 0;
    bool usable = !job->failed && job->start <= pos && SameParseState(job->state, state);
    if (usable) {
      while (i < parsed->units.size() && parsed->units[i].position < pos) {
        if (parsed->units[i].stateAfter >= 0) usable = false;
        ++i;
      }
      usable = usable && (i < parsed->units.size() ? parsed->units[i].position == pos : parsed->stoppedAt == pos);
    }
    if (!usable) {
      // Parsed again here from the step at `pos`.
      std::shared_ptr<SpanJob> again = Pool().Take();
      if (again == nullptr) return inOrder();
      again->timesOnly = timesOnly_;
      again->preparation = preparation_;
      again->from = pos;
      again->exact = true;
      again->stop = job->stop;
      again->state = state;
      RunJob(fd, size, again.get());
      if (again->failed) return inOrder();
      job = std::move(again);
      parsed = &job->span;
      i = 0;
    }
    for (; i < parsed->units.size(); ++i) {
      const LineUnit& u = parsed->units[i];
      if (!callOpen && !openCall(pos)) return inOrder();
      if (u.position >= windowEnd) {
        // The window ran out before a hit.
        if (!endCall(kReadNothing, u.position, nullptr, 0, job, nullptr)) return false;
        if (!openCall(pos)) return inOrder();
      }
      counted.lines += u.lines;
      counted.unrecognised += u.unrecognised;
      counted.skipped += u.skipped;
      if (u.windowFlag) windowEnd = window_ > 0 ? u.position + window_ : ~uint64_t{0};
      if (u.stateAfter >= 0) {
        state = parsed->states[static_cast<size_t>(u.stateAfter)];
        stateMoved = true;
        if (u.directive) directives.push_back({u.position, state.columns});
      }
      pos = u.position + u.length;
      if (u.hit >= 0 || u.hit == kHitWithoutRecord) {
        HitRecord* record =
            timesOnly_ || u.hit < 0 ? nullptr : &job->span.hits[static_cast<size_t>(u.hit)].record;
        if (!endCall(kReadHit, pos, record, u.hitTime, job, timesOnly_ ? nullptr : &u)) return false;
      }
    }
    if (parsed->inOrderOnly) return inOrder();
  }
}

bool ReadAhead::ReadInSpans(uint64_t* position, Batch* batch, bool* reopened) {
  *reopened = false;
  spansAgainAt_ = ~uint64_t{0};
  const SpanSettings settings = ReadSpanSettings();
  if (settings.threads < 2) return true;
  const LogSource* src = LogSourceRecord(current_);
  if (src == nullptr || src->kind != kLogSourceFile || src->ops == nullptr || src->ops->fetchLine != nullptr ||
      src->file == KV_INVALID_FILE) {
    return true;
  }
  const uint64_t size = GetLogSourceSize(current_);
  // The last part of the file is read in order (its last line may still be
  // written), and what lies far behind the last position is not read.
  uint64_t end = size > 2 * uint64_t{kSpanRoom} ? size - 2 * uint64_t{kSpanRoom} : 0;
  const uint64_t span = settings.spanBytes;
  if (last_ < ~uint64_t{0} - span) end = std::min(end, last_ + span);
  if (end <= *position || end - *position < uint64_t{SpanSettings::kSpanMinimum} * span) return true;
  const int fd = fcntl(static_cast<int>(src->file), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    close(fd);
    return true;
  }
  bool goOn = true;
  {
    ReadSpanWorkers workers(fd, size);
    if (workers.Start(settings.threads)) {
      goOn = TakeSpans(position, batch, reopened, &workers, fd, size, end, settings.SpanFor(end - *position),
                       size_t{settings.threads} + 2);
    }
    // Parsing ahead stops here: the threads end with the span they parse.
  }
  close(fd);
  return goOn;
}

}  // namespace vrn
