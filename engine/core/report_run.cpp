// Report runs: the outer layer (the ReportHandle and its accessors) and the
// inner layer (the engine-wide file list and open log source).
#include "engine/core/report_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <vornic/odbc.h>
#include <vornic/report.h>

#include "engine/core/engine_state.h"
#include "engine/core/filter_eval.h"
#include "engine/core/gzip_extract.h"
#include "engine/core/hit_text_view.h"
#include "engine/core/log_file_list.h"
#include "engine/core/log_reader.h"
#include "engine/core/profile.h"
#include "engine/core/read_ahead.h"
#include "engine/core/w3c_format.h"
#include "engine/database/analysis_context.h"
#include "engine/network/dns_queue.h"
#include "engine/network/hit_step.h"
#include "engine/network/remote_logs.h"
#include "engine/reports/section_table.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/lasterror.h"
#include "platform/base/memory.h"

namespace vrn {

namespace {

struct LogFileEntry {
  std::string name;      // the listed name, kept whole
  uint64_t start = 0;    // first record in the window
  uint64_t end = 0;      // start of the last record in the window
  uint32_t firstTime = 0;
  uint32_t lastTime = 0;
  uint64_t bytesBefore = 0;
  bool whole = false;    // read whole for a window: not in time order
};

// The earliest and latest of the hit times taken that lie in [from, to].
struct HitTimeRange {
  uint32_t from = 0;
  uint32_t to = 0;
  bool any = false;
  uint32_t earliest = 0;
  uint32_t latest = 0;
  bool disordered = false;  // a time taken came after a later one
  void Take(uint32_t t) {
    if (t < from || t > to) return;
    if (any && t < latest) disordered = true;
    if (!any || t < earliest) earliest = t;
    if (!any || t > latest) latest = t;
    any = true;
  }
};

// The hits of a run's logs in time order, for logs whose hits do not come
// in time order when the files are read one after another (a log joined
// newest first, two servers' logs in one, rotated logs that overlap): every
// hit of the window by its time; hits of the same second in the order of
// the files and, in a file, in its order. The run then reads each hit where
// it lies.
struct MergedHit {
  uint64_t position;  // where the read that gives the hit starts
  uint32_t time;
  uint32_t file;      // in RunState::files
  uint32_t state;     // the reader's state there, in MergedOrder::states
};

struct MergedOrder {
  bool on = false;
  std::vector<MergedHit> hits;
  std::vector<ReaderParseState> states;
  size_t at = 0;                // the next hit to read
  ReaderLineCounts counted{};   // the lines of the logs
  uint64_t unplaced = 0;        // hits that did not read again as listed
  uint64_t behind = 0;          // hits that came after one of a later time as the files are read
  // The open logs by file, and when each was last read; a few at a time.
  std::vector<LogSourceHandle> sources;
  std::vector<uint64_t> used;
  uint64_t tick = 0;
  size_t open = 0;
};

struct RunState {
  bool open = false;            // a run exists (between create and close)
  std::vector<LogFileEntry> files;
  uint32_t cutLogs = 0;         // listed logs read only in part (cut short)
  uint16_t current = 0;
  uint64_t total = 0;           // window bytes over all files
  LogSourceHandle source = kNoLogSource;
  bool odbc = false;            // the logs are an "odbc:" table
  // Lines of the run's logs as the reader took them (each line once, however
  // often a position is read again): all, not recognised, skipped.
  uint64_t lines = 0;
  uint64_t unrecognised = 0;
  uint64_t skipped = 0;
  uint64_t countedUpTo = 0;     // the current source is counted up to here
  // Hits in reading order: the latest time so far, and how many came after
  // a later one (each is counted at its own time all the same).
  uint32_t latestHit = 0;
  uint64_t outOfOrder = 0;
  // An analysis whose window is open at an end runs first with that end
  // guessed from the head and tail of each file (GuessRunHitTimes): the
  // window asked, and the earliest and latest time of the hits in it that
  // the run met. At the end of the logs the run is whole when the guesses
  // were those times, else it runs again with them.
  bool guessedEnds = false;
  HitTimeRange asked;
  // The window the run was asked for, and its hits in time order when the
  // files' are not.
  uint32_t windowFrom = 0;
  uint32_t windowTo = 0;
  MergedOrder merged;
  // The current file was read up to here (atEnd: to its end); its lines
  // outside what was read are counted once (outsideCounted = index + 1).
  uint64_t stoppedAt = 0;
  bool atEnd = false;
  size_t outsideCounted = 0;
};

// Servers write a line when its request ends, so a log is in time order only
// roughly: the byte range of a window takes in the records of this many
// seconds around it, each kept or dropped by its own time.
constexpr uint32_t kOrderSlack = 3600;
// Places of a log looked at to tell whether it is in time order.
constexpr uint32_t kOrderSamples = 32;

RunState g_run;

// The reading's counts as a run starts reading its first file at `start`.
void StartRunCounts(uint64_t start) {
  g_run.lines = g_run.unrecognised = g_run.skipped = 0;
  g_run.latestHit = 0;
  g_run.outOfOrder = 0;
  g_run.stoppedAt = start;
  g_run.atEnd = false;
  g_run.outsideCounted = 0;
}

uint16_t g_yieldCounter = 0;    // kept across runs
uint32_t g_lastReloadChunk = 0; // kept across runs
// The run's log read ahead of its steps (read_ahead.h); stopped
// (EndReadAhead) before anything else reads, moves or closes the run's
// source.
std::unique_ptr<ReadAhead> g_readAhead;
// What the threads reading ahead prepare hits for (PrepareHitAhead), while
// they run.
HitAheadRun g_aheadRun;
// The step's record of a hit whose record the threads let go: its time and
// its size word, all the step reads of such a hit.
HitRecord g_timedHit{};

// Stops the reading ahead; the run takes back the source the thread reads
// now (it may have reopened the log ahead of the steps).
void EndReadAhead() {
  if (g_readAhead == nullptr) return;
  const LogSourceHandle current = g_readAhead->Stop(&g_lastReloadChunk);
  if (current != g_run.source) g_run.countedUpTo = 0;
  g_run.source = current;
  g_readAhead.reset();
}

void CloseRunSource() {
  EndReadAhead();
  if (g_run.source != kNoLogSource) CloseLogSource(g_run.source);
  g_run.source = kNoLogSource;  // never used again once closed
}

// Reads the column directive of a newly opened file. False when the file's
// "#Fields:" directive lacks the date or time column.
bool ReadColumnDirective(LogSourceHandle source) {
  int found = 0;
  if (ReadW3CFieldsHeader(source, &found) == 0) return false;
  if (found != 0) ResetLogReader();
  return true;
}

// Reopens the run's log for a read at `position`, as the steps do every so
// many bytes: the column table in force may come from a directive further
// into the file than its head, so a W3C table is kept across the reopen.
// False (and kNoLogSource) when the log will not open again.
bool ReopenRunLog(const std::string& name, uint64_t position, LogSourceHandle* source) {
  const bool w3c = InW3CMode();
  const W3CColumnTable columns = W3CColumns();
  if (*source != kNoLogSource) CloseLogSource(*source);
  *source = OpenLogSourceForReading(name.c_str());
  bool ok = *source != kNoLogSource;
  if (ok && w3c) {
    SetW3CColumns(columns);
    ResetLogReader();
  } else if (ok && !ReadColumnDirective(*source)) {
    ok = false;
  }
  if (!ok) {
    if (*source != kNoLogSource) CloseLogSource(*source);
    *source = kNoLogSource;
    return false;
  }
  SeekLogSource(*source, position, 0);
  return true;
}

// Takes the times of the hits whose records start in [pos, until], read in
// order from `source`.
void TakeHitTimesInOrder(LogSourceHandle source, uint64_t pos, uint64_t until, HitTimeRange* range) {
  const TimesAloneScope timesAlone;
  HitRecord hit;
  std::memset(&hit, 0, sizeof hit);
  while (pos <= until) {
    uint64_t next = pos;
    const uint16_t r = ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow);
    if (r == kReadHit) {
      const uint32_t t = hit.HitTime;
      FreeHitLine(&hit);
      range->Take(t);
    } else if (r != kReadNothing) {
      break;
    }
    if (next <= pos) break;
    pos = next;
  }
}

// The earliest and latest time of the hits the run will take (those of each
// file's range whose own time lies in [from, to]), read through every file.
// False when there is none. The run's source is closed; the caller opens it
// again.
bool ScanRunHitTimes(uint32_t from, uint32_t to, uint32_t* earliest, uint32_t* latest, bool* disordered = nullptr) {
  CloseRunSource();
  HitTimeRange range{from, to};
  for (const LogFileEntry& e : g_run.files) {
    LogSourceHandle source = OpenLogSourceForReading(e.name.c_str());
    if (source == kNoLogSource) continue;
    if (!ReadColumnDirective(source)) {
      CloseLogSource(source);
      continue;
    }
    // A long file is read in spans by the threads reading ahead (the reading
    // stops where these calls would); a short one here, where starting them
    // would cost more than it saves.
    uint64_t pos = e.start;
    const SpanSettings spans = ReadSpanSettings();
    const uint64_t size = GetLogSourceSize(source);
    const bool inSpans = spans.threads >= 2 && size > pos &&
                         size - pos >= uint64_t{SpanSettings::kSpanMinimum} * spans.spanBytes;
    const TimesWindow times{from, to};
    if (std::unique_ptr<ReadAhead> ahead =
            inSpans ? ReadAhead::Start(source, pos, e.end, kDefaultReadWindow, ReadReload(), &times) : nullptr) {
      while (const ReadResult* r = ahead->Next()) {
        if (r->code != kReadHit || r->timesIn == 0) continue;
        if (r->timesInverted) range.disordered = true;
        range.Take(r->hitTime);
        range.Take(r->latestTime);
      }
      source = ahead->Stop(nullptr);
      pos = e.end + 1;  // the thread went as far as the calls here would
    }
    TakeHitTimesInOrder(source, pos, e.end, &range);
    CloseLogSource(source);
  }
  *earliest = range.earliest;
  *latest = range.latest;
  if (disordered != nullptr) *disordered = range.disordered;
  return range.any;
}

// Guesses of the earliest and latest time of the hits the run will take
// (those in [from, to]), from the records of each file's first and last
// kGuessBytes: servers write a line when its request ends, so the latest
// hit lies near the end of its file and the earliest near the start. The
// run checks the guesses against the hits it meets (see RunState). False
// when a file is not a plain file read line by line, or no guess was found:
// then every record is read for the times (ScanRunHitTimes). The run's
// source is closed; the caller opens it again.
constexpr uint64_t kGuessBytes = uint64_t{1} << 20;

bool GuessRunHitTimes(uint32_t from, uint32_t to, uint32_t* earliest, uint32_t* latest) {
  CloseRunSource();
  if (g_run.odbc) return false;
  HitTimeRange range{from, to};
  for (const LogFileEntry& e : g_run.files) {
    const LogSourceHandle source = OpenLogSourceForReading(e.name.c_str());
    if (source == kNoLogSource) continue;
    const LogSource* record = LogSourceRecord(source);
    if (record == nullptr || record->kind != kLogSourceFile || record->ops == nullptr ||
        record->ops->fetchLine != nullptr) {
      CloseLogSource(source);
      return false;
    }
    if (!ReadColumnDirective(source)) {
      CloseLogSource(source);
      continue;
    }
    // A W3C file may change its columns on the way: its tail is read under
    // the directives before it only when read from its start.
    if (e.end - e.start <= 2 * kGuessBytes || InW3CMode()) {
      TakeHitTimesInOrder(source, e.start, e.end, &range);
    } else {
      TakeHitTimesInOrder(source, e.start, e.start + kGuessBytes, &range);
      uint64_t tail = e.start;
      if (FindRecordStart(source, e.end - kGuessBytes, &tail) && tail > e.start)
        TakeHitTimesInOrder(source, tail, e.end, &range);
    }
    CloseLogSource(source);
  }
  *earliest = range.earliest;
  *latest = range.latest;
  return range.any;
}

// Counts the lines of the current file that the run did not read (before
// its range, and after where the reading stopped) as lines read, so that the
// line counts add up to the lines of the files.
void CountLinesOutsideRange() {
  if (g_run.odbc || g_run.merged.on || g_run.current >= g_run.files.size() ||
      g_run.outsideCounted == g_run.current + 1u)
    return;
  g_run.outsideCounted = g_run.current + 1u;
  const LogFileEntry& e = g_run.files[g_run.current];
  if (e.start == 0 && g_run.atEnd) return;
  EndReadAhead();  // the reader is this thread's alone while the file is counted
  const LogSourceHandle source = OpenLogSourceForReading(e.name.c_str());
  if (source == kNoLogSource) return;
  if (GetLogSourceKind(source) == kLogSourceFile) {
    uint64_t lines = CountSourceLines(source, 0, e.start);
    if (!g_run.atEnd && g_run.stoppedAt > e.start) lines += CountSourceLines(source, g_run.stoppedAt, ~uint64_t{0});
    g_run.lines += lines;
  }
  CloseLogSource(source);
}

// Opens a file of the list as the run's source. False when it will not open
// or its column directive is unusable (the source is then closed).
bool OpenRunFile(const LogFileEntry& entry) {
  CloseRunSource();
  g_run.source = OpenLogSourceForReading(entry.name.c_str());
  g_run.countedUpTo = 0;
  if (g_run.source == kNoLogSource) return false;
  if (!ReadColumnDirective(g_run.source)) {
    CloseRunSource();
    return false;
  }
  return true;
}

void CloseMergedSources() {
  MergedOrder& m = g_run.merged;
  for (LogSourceHandle& source : m.sources) {
    if (source != kNoLogSource) CloseLogSource(source);
    source = kNoLogSource;
  }
  m.open = 0;
}

// Whether a file of the run is read whole for a window (not in time order).
bool AnyFileReadWhole() {
  for (const LogFileEntry& e : g_run.files)
    if (e.whole) return true;
  return false;
}

// Lists every hit of the run's logs in [from, to] in time order (see
// MergedOrder) and the lines of the logs, each log read whole; the run then
// reads the hits so. The run's source is closed.
void BuildMergedOrder(uint32_t from, uint32_t to) {
  CloseRunSource();
  CloseMergedSources();
  g_run.merged = MergedOrder();
  MergedOrder& m = g_run.merged;
  const TimesAloneScope timesAlone;
  HitRecord hit;
  std::memset(&hit, 0, sizeof hit);
  uint32_t latest = 0;
  for (size_t i = 0; i < g_run.files.size(); ++i) {
    LogFileEntry& e = g_run.files[i];
    const LogSourceHandle source = OpenLogSourceForReading(e.name.c_str());
    if (source == kNoLogSource) continue;
    if (!ReadColumnDirective(source)) {
      CloseLogSource(source);
      continue;
    }
    e.start = 0;
    e.end = GetLogSourceSize(source);
    const ReaderLineCounts before = GetReaderLineCounts();
    ReaderParseState state = GetReaderParseState();
    m.states.push_back(state);
    uint64_t pos = 0;
    for (;;) {
      uint64_t next = pos;
      const uint16_t r = ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow);
      if (r == kReadHit) {
        const uint32_t t = hit.HitTime;
        FreeHitLine(&hit);
        if (state.w3cMode || InW3CMode()) {
          const ReaderParseState now = GetReaderParseState();
          if (!SameParseState(now, state)) {
            state = now;
            m.states.push_back(state);
          }
        }
        if (t >= from && t <= to) {
          m.hits.push_back(MergedHit{pos, t, static_cast<uint32_t>(i), static_cast<uint32_t>(m.states.size() - 1)});
          if (t < latest) ++m.behind;
          else latest = t;
        }
      } else if (r != kReadNothing) {
        break;
      }
      if (next <= pos) break;
      pos = next;
    }
    const ReaderLineCounts after = GetReaderLineCounts();
    m.counted.lines += after.lines - before.lines;
    m.counted.unrecognised += after.unrecognised - before.unrecognised;
    m.counted.skipped += after.skipped - before.skipped;
    CloseLogSource(source);
  }
  std::stable_sort(m.hits.begin(), m.hits.end(),
                   [](const MergedHit& a, const MergedHit& b) { return a.time < b.time; });
  m.sources.assign(g_run.files.size(), kNoLogSource);
  m.used.assign(g_run.files.size(), 0);
  m.on = true;
}

// The open log of a file of the merged order; a few are kept open.
LogSourceHandle MergedSource(uint32_t file) {
  constexpr size_t kOpenAtOnce = 64;
  MergedOrder& m = g_run.merged;
  if (file >= m.sources.size()) return kNoLogSource;
  m.used[file] = ++m.tick;
  if (m.sources[file] != kNoLogSource) return m.sources[file];
  if (m.open >= kOpenAtOnce) {
    size_t oldest = m.sources.size();
    for (size_t i = 0; i < m.sources.size(); ++i)
      if (m.sources[i] != kNoLogSource && i != file && (oldest == m.sources.size() || m.used[i] < m.used[oldest]))
        oldest = i;
    if (oldest < m.sources.size()) {
      CloseLogSource(m.sources[oldest]);
      m.sources[oldest] = kNoLogSource;
      --m.open;
    }
  }
  m.sources[file] = OpenLogSourceForReading(g_run.files[file].name.c_str());
  if (m.sources[file] != kNoLogSource) ++m.open;
  return m.sources[file];
}

// The next hit of the merged order into run->hit: kReadHit, kReadNothing
// for one that did not read again as listed (counted unplaced), kReadEnd
// after the last.
int16_t MergedStep(ReportHandle* run) {
  MergedOrder& m = g_run.merged;
  if (m.at >= m.hits.size()) return kReadEnd;
  const MergedHit h = m.hits[m.at++];
  run->readPos = m.at;
  const LogSourceHandle source = MergedSource(h.file);
  if (source == kNoLogSource) {
    ++m.unplaced;
    return kReadNothing;
  }
  SetReaderParseState(m.states[h.state]);
  SetReaderStateByCaller(true);
  uint64_t next = h.position;
  const uint16_t code = ReadNextHit(source, h.position, &run->hit, &next, kDefaultReadWindow);
  SetReaderStateByCaller(false);
  if (code != kReadHit || run->hit.HitTime != h.time) {
    if (code == kReadHit) FreeHitLine(&run->hit);
    ++m.unplaced;
    return kReadNothing;
  }
  run->pending = 1;
  return kReadHit;
}

// The run reads the merged order from its start.
void StartMergedReading(ReportHandle* run) {
  MergedOrder& m = g_run.merged;
  m.at = 0;
  m.unplaced = 0;
  StartRunCounts(0);
  g_run.lines = m.counted.lines;
  g_run.unrecognised = m.counted.unrecognised;
  g_run.skipped = m.counted.skipped;
  g_run.atEnd = true;
  run->fileStart = 0;
  run->fileEnd = m.hits.size();
  run->readPos = 0;
  run->pending = 0;
}

void SetError(uint16_t* errorWord, uint16_t value) {
  if (errorWord != nullptr) *errorWord = value;
}

void CopyBounded(char* field, size_t width, const char* text) {
  if (width == 0) return;
  size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
  if (n > 0) std::memcpy(field, text, n);
  field[n] = '\0';
}

bool FitsIn(const char* text, size_t width) { return text == nullptr || strnlen(text, width) < width; }

const std::string& SlotProfileDir(uint16_t slot) {
  if (slot < VRN_MAX_CLIENTS && g_engine.slots[slot].inUse) return g_engine.slots[slot].profileDir;
  return ProfileDirectory();
}

bool IsTextView(uint32_t kind) { return kind != kReportKindCount && kind != kReportKindAnalysis; }

// The run a thread locked last stays locked between its calls, so that a
// step (one a hit) need not look its handle up in the handle table and lock
// it afresh, a locked instruction that waits for all the step's writes
// before it. It is taken from here only while no run has been closed since
// it was looked up: a close, on any thread, makes every thread look its
// handle up again (and a closed handle is then refused).
struct KeptRun {
  uint32_t handle = 0;
  ReportHandle* run = nullptr;
  uint64_t closes = 0;
};
thread_local KeptRun t_keptRun;
std::atomic<uint64_t> g_runCloses{0};

// Lets go of the kept run's lock (a run closed meanwhile has none left).
void DropKeptRun() {
  KeptRun& kept = t_keptRun;
  if (kept.handle == 0) return;
  const uint32_t error = kv::GetLastError();
  kv::GlobalUnlock(kept.handle);
  kv::SetLastError(error);
  kept = KeptRun();
}

// The run behind a client handle, locked; null for anything else.
ReportHandle* LockRun(uint32_t handle) {
  if (handle == 0) return nullptr;
  KeptRun& kept = t_keptRun;
  const uint64_t closes = g_runCloses.load(std::memory_order_acquire);
  // Kept locked, the run cannot have moved since it was looked up.
  if (kept.handle == handle && kept.closes == closes) return kept.run;
  DropKeptRun();
  auto* run = static_cast<ReportHandle*>(kv::GlobalLockSized(handle, sizeof(ReportHandle)));
  if (run == nullptr) return nullptr;
  run->dns.handle = run;
  kept = KeptRun{handle, run, closes};
  return run;
}

// The lock stays with the kept run (LockRun).
void UnlockRun(uint32_t /*handle*/) {}

// Before a run's block is freed: no thread takes it from what it kept.
void ForgetClosedRun() {
  g_runCloses.fetch_add(1, std::memory_order_acq_rel);
  t_keptRun = KeptRun();
}

// Marks the run ended after a failure (the run stays locked).
int16_t FailStep(ReportHandle* run, uint16_t* errorWord, uint16_t error) {
  run->finished = 1;
  SetError(errorWord, error);
  return -1;
}

// The lookup stage answered stop (the per-hit step refused a hit): the run
// ends as a failure with percent 100 and the step's reason (a view that
// could not be written, or an analysis database that could not take the
// hit); an analysis run's database is finished and released, as it holds
// the log only up to the refused hit.
int16_t StopRun(ReportHandle* run, uint32_t* yieldWord, uint16_t* errorWord) {
  if (yieldWord != nullptr) *yieldWord = 1;
  run->donePercent = 100;
  const uint16_t error = run->dns.stopError != 0 ? run->dns.stopError : VRN_ERR_FILE;
  // The threads reading ahead may be preparing hits out of the database.
  EndReadAhead();
  if (run->kind == 6) CloseReportDatabase(run);
  return FailStep(run, errorWord, error);
}

std::string DisplayName(const std::string& name) {
  const size_t markerLength = sizeof kExtractedLogMarker - 1;
  if (name.compare(0, markerLength, kExtractedLogMarker) == 0) return name.substr(markerLength);
  return name;
}

}  // namespace

bool ReportRunReadsLessThan(uint64_t bytes) {
  return g_run.open && !g_run.odbc && !g_run.files.empty() && g_run.total < bytes;
}
uint16_t ReportRunFileCount() { return static_cast<uint16_t>(g_run.files.size()); }
LogSourceHandle ReportRunSource() { return g_run.source; }
void ResetReportRunCounters() {
  g_yieldCounter = 0;
  g_lastReloadChunk = 0;
}

namespace {

// The folder that holds a folder: without a trailing separator, cut just
// after the last "\", "/" or ":". A relative name without any separator
// lies in the current folder ("profiles" -> "./", "." -> "../").
std::string ParentFolder(std::string s) {
  if (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  if (s.empty()) return "/";
  const size_t at = s.find_last_of("\\/:");
  if (at != std::string::npos) {
    s.resize(at + 1);
    return s;
  }
  if (s == ".") return "../";
  if (s == "..") return "../../";
  return "./";
}

bool Holds(const std::string& folder, const char* name) { return kv::PathExists((folder + name).c_str()); }

}  // namespace

void SetReportWorkPaths(ReportHandle* run, const char* profileDir) {
  std::string dir = profileDir != nullptr ? profileDir : "";
  CopyBounded(run->profileDir, sizeof run->profileDir, dir.c_str());
  // The templates and report settings lie beside the profile folder when
  // they are there, else in the program's own kvm_log folder.
  const std::string parent = ParentFolder(run->profileDir);
  const std::string ownParent = Holds(parent, "Template") || Holds(parent, "REPORT.INI") ? parent : MainPath();
  CopyBounded(run->parentDir, sizeof run->parentDir, ownParent.c_str());
  // The search-engine file (and the pictures beside it): beside the profile
  // folder, or one folder further up as in the program folder's layout, else
  // the program folder.
  std::string grandparent = ParentFolder(parent);
  if (Holds(parent, "keywords.ini")) grandparent = parent;
  else if (!Holds(grandparent, "keywords.ini")) grandparent = EngineFolder();
  CopyBounded(run->grandparentDir, sizeof run->grandparentDir, grandparent.c_str());
}

uint16_t ReadLogRecord(uint64_t position, HitRecord* hit, uint64_t* next) {
  const ReaderLineCounts before = GetReaderLineCounts();
  const uint16_t code = ReadNextHit(g_run.source, position, hit, next, kDefaultReadWindow);
  if (position >= g_run.countedUpTo && *next > position) {
    const ReaderLineCounts after = GetReaderLineCounts();
    g_run.lines += after.lines - before.lines;
    g_run.unrecognised += after.unrecognised - before.unrecognised;
    g_run.skipped += after.skipped - before.skipped;
    g_run.countedUpTo = *next;
  }
  return code;
}

}  // namespace vrn

using namespace vrn;

// ---- inner layer --------------------------------------------------------

VORNIC_API int16_t RemoteADT_Cre8Report(uint16_t slot, DravelEntry* profile, const char* profileFile,
                                        uint32_t startTime, uint32_t endTime, uint64_t* fileStart,
                                        uint64_t* fileEnd, char* firstLocation, uint32_t clientTag,
                                        uint32_t* dnsOn, uint16_t* errorWord) {
  SetError(errorWord, 0);
  if (profile == nullptr || profileFile == nullptr || fileStart == nullptr || fileEnd == nullptr ||
      firstLocation == nullptr || dnsOn == nullptr || !FitsIn(profileFile, 260)) {
    SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::string profileDir = SlotProfileDir(slot);
  // The record is re-read: release what it held so nothing of it leaks.
  FreeFiltersForProfile(profile);
  FreeMorvane(profile->MorvaneIP);
  FreeMorvane(profile->MorvaneAuthUser);
  profile->MorvaneIP = profile->MorvaneAuthUser = nullptr;
  if (ReadDravelFile((profileDir + profileFile).c_str(), profile) != DRAVEL_READ_OK) return -1;
  *dnsOn = profile->DNSLookup;
  firstLocation[0] = '\0';

  char parsed[kLogNameWidth] = "";
  const uint16_t kind = ParseLogLocation(parsed, sizeof parsed, profile->LogFilePath, nullptr, 0, nullptr);
  std::string location;
  if (kind == kLocationLocal) {
    location = ResolveLocalLogPath(parsed, profileDir, kv::Now());
  } else if (kind == kLocationFtp || kind == kLocationHttp) {
    // A remote log is read from the local copy that VRN_OpenURL fetched
    // beforehand; taking it clears the copy's ready mark. The copies stay in
    // the profile's cache folder, where the next fetch continues from them.
    std::string copy;
    if (!TakeFetchedRemoteLog(&copy) || copy.empty()) {
      SetError(errorWord, VRN_ERR_NOT_AVAILABLE);
      return -1;
    }
    location = std::move(copy);
    CopyBounded(firstLocation, 81, std::string(FieldText(profile->LogFilePath, sizeof profile->LogFilePath)).c_str());
  } else {
    location = parsed;
  }

  g_run.odbc = kind == kLocationOdbc;
  SetLogFormatHint(profile->LogFileFormat);
  uint16_t count = 0;
  LogListSummary summary{};
  LogNameEntry** names = BuildLogFileList(clientTag, profile, location.c_str(), &count, &summary, 1);
  g_run.files.clear();
  g_run.cutLogs = 0;
  g_run.total = 0;
  g_run.current = 0;
  CloseRunSource();
  CloseMergedSources();
  g_run.merged = MergedOrder();
  if (names == nullptr) {
    if (LogListWasFull()) {
      DisplayReportError("The location holds more than 65,535 logs; a run reads at most that many. Name fewer.");
      SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    } else {
      SetError(errorWord, VRN_ERR_FILE);
    }
    return -1;
  }

  // With no window asked, every file is read whole: a search for the range
  // of a window could end early in a file whose lines change layout or time
  // order on the way.
  const bool wholeTime = startTime == 0 && endTime >= 0xFFFFFFFEu;
  bool allEmpty = false, anyBytes = false;
  uint32_t opened = 0, unopened = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    std::string name(names[i]->name, strnlen(names[i]->name, kLogNameWidth));
    if (IsCutShortLog(name)) ++g_run.cutLogs;
    LogSourceHandle source = OpenLogSourceForReading(name.c_str());
    if (source == kNoLogSource) {
      // Told with its reason, so that a log that cannot be read is not taken
      // for one that holds nothing.
      if (kind == kLocationLocal) {
        const std::string text =
            "The log " + DisplayName(name) + " cannot be opened: " + LogOpenFailure(name.c_str()) + ".";
        DisplayReportError(text.c_str());
        ++unopened;
      }
      continue;
    }
    ++opened;
    if (GetLogSourceSize(source) == 0) {
      if (!anyBytes) allEmpty = true;
    } else {
      allEmpty = false;
      anyBytes = true;
      LogFileEntry e;
      bool inWindow = false;
      const bool file = GetLogSourceKind(source) == kLogSourceFile;
      if (file && (wholeTime || !LogLooksOrdered(source, kOrderSlack, kOrderSamples))) {
        // Read whole: no window asked, or a log whose records are not in
        // time order enough to search it for a window (each record is then
        // kept or dropped by its own time).
        inWindow = ReadFirstHitTime(source, &e.firstTime);
        e.lastTime = e.firstTime;
        e.start = 0;
        e.end = GetLogSourceSize(source);
        e.whole = !wholeTime;
      } else {
        // The byte range of the window with the slack around it: a record
        // written late may lie before the first one of the window, or open
        // the log before records of an earlier time.
        const uint32_t low = startTime > kOrderSlack ? startTime - kOrderSlack : 0;
        const uint32_t high = endTime < 0xFFFFFFFEu - kOrderSlack ? endTime + kOrderSlack : 0xFFFFFFFEu;
        inWindow = FindLogTimeRange(source, profile, low, high, &e.start, &e.end, &e.firstTime, &e.lastTime) == 0;
      }
      if (inWindow) {
        if (kind == kLocationLocal && g_run.files.empty())
          CopyBounded(firstLocation, 260, DisplayName(name).c_str());
        e.name = std::move(name);
        e.bytesBefore = g_run.total;
        g_run.total += e.end - e.start + 1;
        g_run.files.push_back(std::move(e));
      }
    }
    CloseLogSource(source);
  }
  FreeLogFileList(names, count);

  // Ascending first times; files whose first records share a second keep
  // the list's (name) order.
  auto& f = g_run.files;
  std::stable_sort(f.begin(), f.end(),
                   [](const LogFileEntry& a, const LogFileEntry& b) { return a.firstTime < b.firstTime; });
  g_run.total = 0;
  for (auto& e : f) {
    e.bytesBefore = g_run.total;
    g_run.total += e.end - e.start + 1;
  }

  if (f.empty()) {
    // No listed log would open: a failure to read, not a log without records.
    SetError(errorWord, allEmpty ? VRN_ERR_NO_DATA : (opened == 0 && unopened != 0 ? VRN_ERR_FILE : 0));
    return -1;
  }
  g_run.current = 0;
  if (!OpenRunFile(f[0])) {
    SetError(errorWord, VRN_ERR_FILE);
    f.clear();
    return -1;
  }
  *fileStart = f[0].start;
  *fileEnd = f[0].end;

  if (!g_engine.networkBound) *dnsOn = 0;
  if (*dnsOn != 0) {
    if (!IsDNSCacheOpen()) OpenDNSCache(profileDir.c_str());
    if (g_engine.dnsFastMode == 0) CreateDNSWindow();
  }
  StartRunCounts(f[0].start);
  g_run.guessedEnds = false;
  g_run.open = true;
  return 0;
}

VORNIC_API int16_t RemoteADT_GetReportRecord(DravelEntry* /*profile*/, uint16_t /*slot*/, uint16_t* /*bufferSize*/,
                                             void* hit, int32_t* pending, uint64_t* position, uint32_t /*handle*/,
                                             uint16_t* /*errorWord*/) {
  if (hit == nullptr || pending == nullptr || position == nullptr) return kReadEnd;
  EndReadAhead();  // the reader is this call's alone
  uint64_t next = *position;
  const uint16_t code = ReadLogRecord(*position, static_cast<HitRecord*>(hit), &next);
  if (code == kReadHit) *pending = 1;
  *position = next;
  return static_cast<int16_t>(code);
}

VORNIC_API int16_t RemoteADT_CloseReport(uint16_t /*slot*/, uint16_t* errorWord) {
  SetError(errorWord, 0);
  if (g_run.odbc) {
    // Releases the table's statement and connection and its prepared rows,
    // so that the next run of the profile reads the rows added since.
    const bool open = g_run.source != kNoLogSource && GetLogSourceKind(g_run.source) == kLogSourceOdbc;
    VRN_CloseODBC(open ? g_run.source : -1);
    g_run.odbc = false;
  }
  CloseRunSource();
  CloseMergedSources();
  g_run.merged = MergedOrder();
  g_run.files.clear();
  g_run.files.shrink_to_fit();
  g_run.current = 0;
  g_run.total = 0;
  if (g_engine.dnsFastMode == 0) DestroyDNSWindow();
  g_run.open = false;
  return 0;
}

// ---- outer layer ----------------------------------------------------------

VORNIC_API int16_t VRN_Cre8Report(uint32_t clientTag, uint16_t slot, DravelEntry* profile, const char* profileFile,
                                  const char* viewCaption, char* viewFolder, uint32_t* outHandle,
                                  uint32_t lineWidth, uint16_t realtimeOption, uint32_t startTime,
                                  uint32_t endTime, uint32_t kind, uint32_t variant, const char* styleName,
                                  const char* language, const char* reportHeader, uint32_t sectionListHandle,
                                  uint16_t sectionCount, uint16_t* errorWord) {
  SetError(errorWord, 0);
  if (outHandle != nullptr) *outHandle = 0;
  if (outHandle == nullptr || profile == nullptr || profileFile == nullptr || !FitsIn(profileFile, 260) ||
      !FitsIn(viewFolder, 300) || !FitsIn(styleName, 260) || !FitsIn(language, 79) ||
      slot >= VRN_MAX_CLIENTS || !g_engine.slots[slot].inUse) {
    SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (g_run.open) {
    // One run at a time: the file list and source are engine-wide.
    SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    return -1;
  }
  // The run starts on an empty queue (one that stopped leaves entries
  // behind). A lookup thread of an earlier run that still hangs is not
  // waited for: it holds its own job and socket-module reference, ends on
  // its own, and its answer is never taken.
  CancelDNSFifo();

  const KvGlobal handle = kv::GlobalAlloc(kv::kGlobalMoveable | kv::kGlobalZeroInit, sizeof(ReportHandle));
  if (handle == 0) {
    SetError(errorWord, VRN_ERR_NO_MEMORY);
    return -1;
  }
  void* memory = kv::GlobalLock(handle);
  auto* run = new (memory) ReportHandle{};
  run->clientTag = clientTag;
  run->slot = slot;
  run->profile = profile;
  run->overrideMultiHome = profile->OverrideMultiHome;
  CopyBounded(run->language, sizeof run->language, language != nullptr ? language : "ENGLISH");

  const std::string& profileDir = SlotProfileDir(slot);
  SetReportWorkPaths(run, profileDir.c_str());
  std::string folder = viewFolder != nullptr ? NormalizeLogPath(viewFolder, profileDir, kv::Now()) : "";
  if (folder.size() >= sizeof run->viewFolder) {
    run->~ReportHandle();
    kv::GlobalUnlock(handle);
    kv::GlobalFree(handle);
    SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (viewFolder != nullptr) CopyBounded(viewFolder, 300, folder.c_str());
  run->dnsTimeout = GetDNSTimeout();

  CopyBounded(run->profileFile, sizeof run->profileFile, profileFile);
  // A longer caption is cut to the field, not refused (at a whole UTF-8
  // character).
  CopyBounded(run->viewCaption, sizeof run->viewCaption, viewCaption);
  for (size_t n = strlen(run->viewCaption); n > 0 && (run->viewCaption[n - 1] & 0xC0) == 0x80;) {
    size_t lead = n - 1;
    while (lead > 0 && (run->viewCaption[lead] & 0xC0) == 0x80) --lead;
    const unsigned char c = static_cast<unsigned char>(run->viewCaption[lead]);
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n - lead < need) run->viewCaption[lead] = '\0';
    break;
  }
  CopyBounded(run->styleName, sizeof run->styleName, styleName);
  run->kind = kind;
  run->variant = variant;
  run->realtimeOption = realtimeOption;
  run->startTime = startTime;
  run->endTime = endTime;
  run->lineWidth = lineWidth;
  run->sectionListHandle = sectionListHandle;
  run->sectionCount = sectionCount;
  run->headerLength = kViewTextSize;

  uint16_t error = 0;
  int16_t result = RemoteADT_Cre8Report(slot, profile, profileFile, startTime, endTime, &run->fileStart,
                                        &run->fileEnd, run->firstLocation, clientTag, &run->dnsOn, &error);
  auto release = [&]() {
    ReleaseViewBuffers(run, false);
    FreeReportContext(run);
    run->~ReportHandle();
    kv::GlobalUnlock(handle);
    kv::GlobalFree(handle);
  };
  if (result != 0) {
    release();
    SetError(errorWord, error);
    return result;
  }

  InitGSWLibrary(0, g_engine.impersonationToken);
  CopyBounded(run->viewFolder, sizeof run->viewFolder, folder.c_str());
  run->openViewFiles = 0;
  run->dns.handle = run;
  run->dns.lookupSetting = run->dnsOn;
  run->dns.timeoutMs = run->dnsTimeout;
  run->dns.runKind = kind;

  g_run.windowFrom = run->startTime;
  g_run.windowTo = run->endTime;
  const bool openEnds = run->startTime == 0 || run->endTime >= 0xFFFFFFFEu;
  if (!g_run.odbc && (kind != kReportKindAnalysis || AnyFileReadWhole() || !openEnds)) {
    // Hits are taken in time order. A log known not to be in time order,
    // or one found so by a read for the times of the window (for a window,
    // or for a run that writes hits as it takes them), is read hit by hit
    // in time order; an analysis of the whole time finds that out while it
    // reads (PeekStep).
    uint32_t first = 0, last = 0;
    bool disordered = AnyFileReadWhole();
    bool any = true;
    if (!disordered) any = ScanRunHitTimes(run->startTime, run->endTime, &first, &last, &disordered);
    if (disordered) {
      BuildMergedOrder(run->startTime, run->endTime);
      const MergedOrder& m = g_run.merged;
      any = !m.hits.empty();
      if (any) {
        if (run->startTime == 0) run->startTime = m.hits.front().time;
        if (run->endTime >= 0xFFFFFFFEu) run->endTime = m.hits.back().time;
      }
      StartMergedReading(run);
    }
    if (!any) {
      // The byte ranges around the window hold no record of it.
      RemoteADT_CloseReport(slot, nullptr);
      release();
      SetError(errorWord, 0);
      return -1;
    }
    if (!g_run.merged.on && !OpenRunFile(g_run.files[g_run.current])) {
      RemoteADT_CloseReport(slot, nullptr);
      release();
      SetError(errorWord, VRN_ERR_FILE);
      return -1;
    }
  }
  if (!g_run.merged.on && kind == kReportKindAnalysis && (run->startTime == 0 || run->endTime >= 0xFFFFFFFEu)) {
    // A window left open at an end (by default the whole of time) ends at
    // the earliest or latest hit of the logs there, so that the report's
    // time grid, range and per-day figures are those of the log, whatever
    // the order of its lines.
    uint32_t first = 0xFFFFFFFFu, last = 0;
    g_run.asked = HitTimeRange{run->startTime, run->endTime};
    g_run.guessedEnds = GuessRunHitTimes(run->startTime, run->endTime, &first, &last);
    if (g_run.guessedEnds || ScanRunHitTimes(run->startTime, run->endTime, &first, &last)) {
      if (run->startTime == 0) run->startTime = first;
      if (run->endTime >= 0xFFFFFFFEu) run->endTime = last;
    }
    if (!OpenRunFile(g_run.files[g_run.current])) {
      RemoteADT_CloseReport(slot, nullptr);
      release();
      SetError(errorWord, VRN_ERR_FILE);
      return -1;
    }
  }
  if (kind == kReportKindAnalysis && SetUpAnalysisContext(run, 1) == 0) {
    // The context holds the item tables every hit is added to.
    RemoteADT_CloseReport(slot, nullptr);
    release();
    SetError(errorWord, VRN_ERR_NO_MEMORY);
    return -1;
  }
  // The report header the template's "ReportHeader" shows.
  if (kind == kReportKindAnalysis && reportHeader != nullptr)
    CopyBounded(RunContext(run)->emptyText2, sizeof RunContext(run)->emptyText2, reportHeader);

  if (IsTextView(kind)) {
    // A series whose files do not exist yet, so that files kept by earlier
    // runs in the same folder are never overwritten.
    if (!ChooseViewSeries(run) || CreateViewBuffer(run) != 0) {
      RemoteADT_CloseReport(slot, nullptr);
      release();
      SetError(errorWord, VRN_ERR_FILE);
      return -1;
    }
  }
  if (!g_run.merged.on) run->readPos = run->fileStart;
  run->donePercent = 0;
  run->recordCount = 0;
  run->pending = 0;
  std::memset(run->lineArea, 0, sizeof run->lineArea);

  if (IsTextView(kind)) {
    // A header that cannot be written fails the run like any other failure.
    if (WriteViewHeader(run) != 0) {
      RemoteADT_CloseReport(slot, nullptr);
      release();
      SetError(errorWord, VRN_ERR_FILE);
      return -1;
    }
    SeekViewBuffer(run, 0);
  }
  // The report's charts read the client's section list while the run is
  // open (until VRN_CloseReport).
  g_engine.templateSectionList = sectionListHandle;
  g_engine.templateSectionCount = sectionCount;
  kv::GlobalUnlock(handle);
  *outHandle = handle;
  return 0;
}

namespace {

// Whether a run's log may be read ahead: a plain file.
bool MayReadAhead() {
  if (g_run.odbc) return false;
  const LogSource* source = LogSourceRecord(g_run.source);
  return source != nullptr && source->kind == kLogSourceFile && source->ops != nullptr &&
         source->ops->fetchLine == nullptr;
}

// What the threads reading ahead made of a hit (PrepareHitAhead): the
// filters' verdict and the record its tables queue.
struct StepPreparation {
  uint8_t verdict = kHitNotPrepared;
  const char* bytes = nullptr;
  uint32_t size = 0;
};

// The step's record, as the reopen every so many bytes and
// RemoteADT_GetReportRecord give it: from the thread reading ahead when the
// run may have one (started here at the run's position), else here.
// *sourceLost: the log would not open again (no record). *stepHit: the
// record the step works on, the run's own or, for a hit from the thread
// reading ahead, the thread's record itself with its line (they last until
// the next step reads; the step frees nothing of them and copies what it
// keeps), or, for a hit the thread let go of its record, one that holds its
// time and size word alone. *prepared: what was made of a hit of the
// thread's ahead of the step (nothing for any other record).
int16_t ReadStep(ReportHandle* run, const LogFileEntry& entry, uint32_t handle, uint16_t* errorWord,
                 bool* sourceLost, HitRecord** stepHit, StepPreparation* prepared) {
  *stepHit = &run->hit;
  *prepared = StepPreparation();
  if (g_readAhead != nullptr && g_readAhead->Expected() != run->readPos) EndReadAhead();
  // A thread costs more than it saves on a short file (a location of
  // thousands of small logs started one a file).
  constexpr uint64_t kReadAheadLeast = 64 * 1024;
  if (g_readAhead == nullptr && MayReadAhead() && run->fileEnd > run->readPos &&
      run->fileEnd - run->readPos >= kReadAheadLeast) {
    ReadReload reload;
    reload.size = g_engine.logFileReloadSize;
    reload.lastChunk = g_lastReloadChunk;
    reload.reopen = &ReopenRunLog;
    reload.name = entry.name;
    // While every hit goes straight to the step, the threads parsing the log
    // make the part of it that needs nothing of the run's state.
    HitPreparation preparation;
    if (HitsPassAtOnce(&run->dns)) {
      g_aheadRun.run = run;
      g_aheadRun.countedFromBytes = run->kind == 6 && StartHitCounting(run);
      preparation = HitPreparation{&PrepareHitAhead, &g_aheadRun};
    }
    g_readAhead = ReadAhead::Start(g_run.source, run->readPos, run->fileEnd, kDefaultReadWindow, std::move(reload),
                                   nullptr, preparation);
  }
  if (g_readAhead != nullptr) {
    if (const ReadResult* next = g_readAhead->Next()) {
      const ReadResult& r = *next;
      g_lastReloadChunk = r.chunk;
      if (r.reopened) {
        g_run.source = r.source;
        g_run.countedUpTo = 0;
        if (r.source == kNoLogSource) {
          *sourceLost = true;
          return kReadNothing;
        }
      }
      // The lines are counted as ReadLogRecord counts them.
      if (r.position >= g_run.countedUpTo && r.next > r.position) {
        g_run.lines += r.counted.lines;
        g_run.unrecognised += r.counted.unrecognised;
        g_run.skipped += r.counted.skipped;
        g_run.countedUpTo = r.next;
      }
      // A hit is worked on where the thread left it; any other record the
      // step keeps is the run's own copy, its line with it, as the reader
      // makes it.
      if (r.code == kReadHit && r.hit != nullptr) {
        *stepHit = r.hit;
        *prepared = StepPreparation{r.prepared, r.preparedBytes, r.preparedSize};
      } else if (r.code == kReadHit && r.prepared != kHitNotPrepared) {
        g_timedHit.HitTime = r.hitTime;
        g_timedHit.TimeCopy = r.hitTime;
        g_timedHit.RecordSize = kHitRecordSize;
        *stepHit = &g_timedHit;
        *prepared = StepPreparation{r.prepared, r.preparedBytes, r.preparedSize};
      } else if (!CopyHitRecord(&run->hit, &r.Hit())) {
        EndReadAhead();
        return kReadEnd;
      }
      if (r.code == kReadHit) run->pending = 1;
      run->readPos = r.next;
      return static_cast<int16_t>(r.code);
    }
    // The thread stopped with nothing more: the step reads on from here.
    EndReadAhead();
  }
  const uint32_t reloadSize = g_engine.logFileReloadSize;
  if (reloadSize != 0) {
    const auto chunk = static_cast<uint32_t>(run->readPos / reloadSize);
    if (run->readPos != 0 && chunk != g_lastReloadChunk) {
      g_lastReloadChunk = chunk;
      g_run.countedUpTo = 0;
      if (!ReopenRunLog(entry.name, run->readPos, &g_run.source)) {
        *sourceLost = true;
        return kReadNothing;
      }
    }
  }
  uint16_t bufferSize = 25600;
  return RemoteADT_GetReportRecord(run->profile, run->slot, &bufferSize, &run->hit, &run->pending, &run->readPos,
                                   handle, errorWord);
}

// The step's hit to the lookup stage (QueueAndCheckDNS). A hit that is the
// reading thread's (ReadStep) is passed on in place when it goes on at once;
// one to be queued goes as the run's own copy.
int PassOnStepHit(ReportHandle* run, HitRecord* hit) {
  if (hit == &run->hit) return QueueAndCheckDNS(&run->dns, hit);
  if (const int passed = PassHitOnAtOnce(&run->dns, hit); passed != 0) return passed;
  if (!CopyHitRecord(&run->hit, hit)) return 0;
  return QueueAndCheckDNS(&run->dns, &run->hit);
}

// The analysis starts again over [start, end]: its tables are made again
// and the logs read again from the start of the first file, or of the
// merged order when there is one. 0, or -1 when the run fails.
int16_t StartAnalysisAgain(ReportHandle* run, uint16_t* errorWord, uint32_t start, uint32_t end) {
  char header[sizeof AnalysisContext::emptyText2] = {};
  if (const AnalysisContext* context = RunContext(run)) CopyBounded(header, sizeof header, context->emptyText2);
  FreeReportContext(run);
  run->startTime = start;
  run->endTime = end;
  if (SetUpAnalysisContext(run, 1) == 0) return FailStep(run, errorWord, VRN_ERR_NO_MEMORY);
  CopyBounded(RunContext(run)->emptyText2, sizeof header, header);

  g_run.current = 0;
  if (g_run.merged.on) {
    StartMergedReading(run);
  } else {
    const LogFileEntry& first = g_run.files[0];
    if (!OpenRunFile(first)) return FailStep(run, errorWord, VRN_ERR_FILE);
    StartRunCounts(first.start);
    run->fileStart = first.start;
    run->fileEnd = first.end;
    run->readPos = first.start;
  }
  run->pending = 0;
  run->recordCount = 0;
  run->dns.runningTotal = 0;
  return 0;
}

// At the end of the logs of an analysis that ran with guessed window ends:
// 1 when the guesses were the earliest and latest times of the hits in the
// window asked (the tables are whole); else the tables are made again over
// those times and the logs read again from the start of the first file (0),
// or the run fails (-1).
int16_t RunAgainOverLogEnds(ReportHandle* run, uint16_t* errorWord) {
  const HitTimeRange& asked = g_run.asked;
  uint32_t start = asked.from, end = asked.to;
  if (asked.any) {
    if (start == 0) start = asked.earliest;
    if (end >= 0xFFFFFFFEu) end = asked.latest;
  }
  if (start == run->startTime && end == run->endTime) return 1;
  return StartAnalysisAgain(run, errorWord, start, end);
}

// At the end of the logs of an analysis whose hits came out of time order
// (or whose logs are read whole for the window): the hits are listed in
// time order and the analysis made again from them (0), or it fails (-1).
int16_t RunAgainInTimeOrder(ReportHandle* run, uint16_t* errorWord) {
  EndReadAhead();
  BuildMergedOrder(g_run.windowFrom, g_run.windowTo);
  const MergedOrder& m = g_run.merged;
  uint32_t start = g_run.windowFrom, end = g_run.windowTo;
  if (!m.hits.empty()) {
    if (start == 0) start = m.hits.front().time;
    if (end >= 0xFFFFFFFEu) end = m.hits.back().time;
  }
  g_run.guessedEnds = false;
  return StartAnalysisAgain(run, errorWord, start, end);
}

// One step of a locked run (VRN_PeekReport); the run stays locked.
int16_t PeekStep(ReportHandle* run, uint32_t handle, uint32_t* yieldWord, uint16_t* errorWord) {
  SetError(errorWord, 0);
  auto yield = [yieldWord]() {
    if (yieldWord != nullptr) *yieldWord = 1;
  };
  if (run->finished) return -1;
  if (IsTextView(run->kind)) SeekViewBuffer(run, 0);

  // File change.
  if (run->readPos > run->fileEnd) {
    if (DrainDNSFifo(&run->dns) == 3) return StopRun(run, yieldWord, errorWord);
    yield();
    CountLinesOutsideRange();
    if (g_run.merged.on || static_cast<size_t>(g_run.current) + 1 >= g_run.files.size()) {
      // Nothing reads ahead once the logs are read: no thread prepares hits
      // out of the tables settled, made again or reported from here on.
      EndReadAhead();
      // Text that waited for closed view files goes into them now: the run
      // ends well only when every hit is in its file.
      if (IsTextView(run->kind) && !FlushViewBuffers(run)) return StopRun(run, yieldWord, errorWord);
      // An analysis ends well only when every hit is in its tables.
      if (run->kind == kReportKindAnalysis && SettleHitTables(RunContext(run)) == 0) {
        run->dns.stopError = VRN_ERR_NO_MEMORY;
        return StopRun(run, yieldWord, errorWord);
      }
      // Hits that came out of time order are taken again in time order, so
      // that visits and paths are those of the same hits in one log in time
      // order.
      if (run->kind == kReportKindAnalysis && !g_run.odbc && !g_run.merged.on &&
          (g_run.outOfOrder != 0 || AnyFileReadWhole()))
        return RunAgainInTimeOrder(run, errorWord);
      if (g_run.guessedEnds) {
        g_run.guessedEnds = false;
        if (const int16_t again = RunAgainOverLogEnds(run, errorWord); again <= 0) return again;
      }
      run->donePercent = 100;
      run->finished = 1;
      if (g_run.merged.unplaced != 0) {
        const std::string text = std::to_string(g_run.merged.unplaced) +
                                 " log records could not be read again in time order; they are left out.";
        DisplayReportError(text.c_str());
        return FailStep(run, errorWord, VRN_ERR_FILE);
      }
      if (g_run.merged.behind != 0) {
        const std::string text = std::to_string(g_run.merged.behind) +
                                 " log records came after records of a later time; the hits were taken in time order.";
        DisplayReportError(text.c_str());
      } else if (g_run.outOfOrder != 0) {
        const std::string text = std::to_string(g_run.outOfOrder) +
                                 " log records came after records of a later time; each was taken at its own time.";
        DisplayReportError(text.c_str());
      }
      return -1;
    }
    CloseRunSource();
    ++g_run.current;
    const LogFileEntry& next = g_run.files[g_run.current];
    g_run.source = OpenLogSourceForReading(next.name.c_str());
    g_run.countedUpTo = 0;
    if (g_run.source == kNoLogSource) return FailStep(run, errorWord, VRN_ERR_FILE);
    if (!ReadColumnDirective(g_run.source)) {
      CloseRunSource();
      return FailStep(run, errorWord, 0);
    }
    run->fileStart = next.start;
    run->fileEnd = next.end;
    run->readPos = next.start;
    run->pending = 0;
    g_run.stoppedAt = next.start;
    g_run.atEnd = false;
  }

  if (run->pending == 0) {
    if (g_run.source == kNoLogSource && !g_run.merged.on) return FailStep(run, errorWord, VRN_ERR_FILE);

    // Every 301st read step asks the client to yield.
    if (g_yieldCounter++ == 300) {
      g_yieldCounter = 0;
      yield();
    }

    // Percent of the window bytes read, in kilobytes once there are 2048
    // bytes or more; capped at 100 and never falling during a run.
    const LogFileEntry& entry = g_run.files[g_run.current];
    uint64_t total = g_run.merged.on ? run->fileEnd : g_run.total;
    uint64_t done = g_run.merged.on ? run->readPos : (run->readPos - run->fileStart) + entry.bytesBefore;
    if (total >= 2048) {
      total /= 1024;
      done /= 1024;
    }
    if (total > 0) {
      uint64_t percent = (done > total ? total : done) * 100 / total;
      if (percent > 100) percent = 100;
      if (percent > run->donePercent) run->donePercent = static_cast<uint32_t>(percent);
    }

    g_dnsActivityFlag = 0;
    bool sourceLost = false;
    HitRecord* stepHit = &run->hit;
    StepPreparation prepared;
    const int16_t code = g_run.merged.on ? MergedStep(run)
                                         : ReadStep(run, entry, handle, errorWord, &sourceLost, &stepHit, &prepared);
    if (sourceLost) {
      // The log would not open again: the next step finds no source and
      // ends the run.
      CloseRunSource();
      return 0;
    }
    if (code == kReadHit || code == kReadNothing) {
      g_run.stoppedAt = run->readPos;
    } else {
      g_run.atEnd = true;
    }
    if (code == kReadNothing) return 0;
    if (code != kReadHit) {
      // End of this file: every queued hit is passed on before the next
      // step changes file or ends the run.
      if (DrainDNSFifo(&run->dns) == 3) return StopRun(run, yieldWord, errorWord);
      run->readPos = run->fileEnd + 1;
      return 0;
    }

    HitRecord& hit = *stepHit;
    const bool own = stepHit == &run->hit;
    // Each hit is kept or dropped by its own time: servers write a line when
    // its request ends, so a window's byte range may hold a few hits from
    // outside it.
    if (g_run.guessedEnds) g_run.asked.Take(hit.HitTime);
    if (hit.HitTime < run->startTime || hit.HitTime > run->endTime) {
      if (own) FreeHitLine(&hit);
      run->pending = 0;
      return 0;
    }
    if (hit.HitTime < g_run.latestHit) {
      ++g_run.outOfOrder;
    } else {
      g_run.latestHit = hit.HitTime;
    }
    int passed = 0;
    if (prepared.verdict != kHitNotPrepared) {
      passed = PassPreparedHitOn(&run->dns, &hit, prepared.verdict, prepared.bytes, prepared.size);
    } else {
      SetHitServer(&hit);
      passed = PassOnStepHit(run, &hit);
    }
    if (passed == 0) {
      // The queue has released the hit's line; the run cannot go on without
      // losing hits, so it stops and says so.
      FreeHitLine(&run->hit);
      DisplayReportError("A log record could not be queued for name resolution; the run stops.");
      return FailStep(run, errorWord, VRN_ERR_NO_MEMORY);
    }
    if (g_dnsActivityFlag == 1) yield();
    if (passed == 3) return StopRun(run, yieldWord, errorWord);
  }

  ++run->recordCount;
  --run->pending;
  return 0;
}

}  // namespace

VORNIC_API int16_t VRN_PeekReport(uint16_t /*slot*/, uint32_t handle, uint32_t* yieldWord, uint16_t* errorWord) {
  SetError(errorWord, 0);
  ReportHandle* run = LockRun(handle);
  if (run == nullptr) {
    SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    return -1;
  }
  const int16_t result = PeekStep(run, handle, yieldWord, errorWord);
  UnlockRun(handle);
  return result;
}

VORNIC_API int16_t VRN_CloseReport(uint16_t slot, uint32_t handle, uint16_t* errorWord) {
  SetError(errorWord, 0);
  ReportHandle* run = LockRun(handle);
  if (run == nullptr) {
    SetError(errorWord, VRN_ERR_BAD_ARGUMENT);
    return -1;
  }
  ReleaseGSWLibrary(0);
  // The section list is the client's again.
  g_engine.templateSectionList = 0;
  g_engine.templateSectionCount = 0;
  const int16_t result = RemoteADT_CloseReport(slot, nullptr);
  // Queued hits are dropped; a lookup still running is left to end on its
  // own (its answer is never taken), so that a hung name server cannot hold
  // the close for the lookup time-out.
  CancelDNSFifo();
  if (IsTextView(run->kind)) ReleaseViewBuffers(run, run->kind == kReportKindKeptView);
  FreeHitLine(&run->hit);
  FreeReportContext(run);
  run->~ReportHandle();
  ForgetClosedRun();
  kv::GlobalUnlock(handle);
  kv::GlobalFree(handle);
  return result;
}

// ---- accessors ------------------------------------------------------------

namespace {

template <typename T, typename F>
T WithRun(uint32_t handle, T fallback, F f) {
  ReportHandle* run = LockRun(handle);
  if (run == nullptr) return fallback;
  T value = f(run);
  UnlockRun(handle);
  return value;
}

// Makes index the viewed buffer and positions its file at its end.
uint32_t SelectBuffer(ReportHandle* run, int32_t index) {
  ViewBuffer* b = GetViewBuffer(run, index);
  if (b == nullptr) return 0;
  run->viewedBuffer = index;
  SeekViewBuffer(run, static_cast<uint16_t>(index));
  return b->attachedWord;
}

}  // namespace

VORNIC_API uint32_t ADT_GetReportDonePercent(uint32_t handle) {
  return WithRun<uint32_t>(handle, 0, [](ReportHandle* r) { return r->donePercent; });
}

VORNIC_API uint32_t ADT_GetReportRecCount(uint32_t handle) {
  return WithRun<uint32_t>(handle, 0, [](ReportHandle* r) { return r->recordCount; });
}

VORNIC_API int16_t ADT_GetReportLineCounts(uint32_t handle, uint64_t* lines, uint64_t* unrecognised,
                                           uint64_t* skipped) {
  if (lines == nullptr || unrecognised == nullptr || skipped == nullptr) return 0;
  *lines = *unrecognised = *skipped = 0;
  return WithRun<int16_t>(handle, 0, [&](ReportHandle*) -> int16_t {
    *lines = g_run.lines;
    *unrecognised = g_run.unrecognised;
    *skipped = g_run.skipped;
    return 1;
  });
}

VORNIC_API uint32_t ADT_GetReportCutLogCount(uint32_t handle) {
  return WithRun<uint32_t>(handle, 0, [](ReportHandle*) { return g_run.cutLogs; });
}

VORNIC_API intptr_t ADT_GetReportASCII_fh(uint32_t handle) {
  return WithRun<intptr_t>(handle, -1, [](ReportHandle* r) -> intptr_t {
    ViewBuffer* b = GetViewBuffer(r, r->viewedBuffer);
    if (b == nullptr || !ReopenViewBuffer(r, static_cast<uint16_t>(r->viewedBuffer))) return -1;
    return static_cast<intptr_t>(b->file);
  });
}

VORNIC_API void ADT_GetReportASCII_Filename(uint32_t handle, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  WithRun<int>(handle, 0, [&](ReportHandle* r) {
    ViewBuffer* b = GetViewBuffer(r, r->viewedBuffer);
    if (b != nullptr) CopyBounded(out, size, ViewBufferPath(r, b).c_str());
    return 0;
  });
}

VORNIC_API void ADT_AttachLongToReport(uint32_t handle, uint32_t value) {
  WithRun<int>(handle, 0, [&](ReportHandle* r) {
    ViewBuffer* b = GetViewBuffer(r, r->viewedBuffer);
    if (b != nullptr) b->attachedWord = value;
    return 0;
  });
}

VORNIC_API int32_t ADT_ViewReportCount(uint32_t handle) {
  return WithRun<int32_t>(handle, 0, [](ReportHandle* r) { return r->viewCount; });
}

VORNIC_API int32_t ADT_GetViewReportBufferNum(uint32_t handle) {
  return WithRun<int32_t>(handle, 0, [](ReportHandle* r) { return r->viewedBuffer; });
}

VORNIC_API const char* ADT_GetViewReportDescPtr(uint32_t handle, int32_t index) {
  return WithRun<const char*>(handle, nullptr, [&](ReportHandle* r) -> const char* {
    ViewBuffer* b = GetViewBuffer(r, index);
    return b != nullptr ? b->title : nullptr;
  });
}

VORNIC_API uint32_t ADT_SetViewReportBuffer(uint32_t handle, int32_t index) {
  return WithRun<uint32_t>(handle, 0, [&](ReportHandle* r) { return SelectBuffer(r, index); });
}

VORNIC_API uint32_t ADT_PreviousViewReportBuffer(uint32_t handle) {
  return WithRun<uint32_t>(handle, 0, [](ReportHandle* r) {
    if (r->viewCount <= 0) return 0u;
    int32_t index = r->viewedBuffer <= 0 ? r->viewCount - 1 : r->viewedBuffer - 1;
    return SelectBuffer(r, index);
  });
}

VORNIC_API uint32_t ADT_NextViewReportBuffer(uint32_t handle) {
  return WithRun<uint32_t>(handle, 0, [](ReportHandle* r) {
    if (r->viewCount <= 0) return 0u;
    int32_t index = r->viewedBuffer >= r->viewCount - 1 ? 0 : r->viewedBuffer + 1;
    return SelectBuffer(r, index);
  });
}
