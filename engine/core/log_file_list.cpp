// The log file list of a location, record starts, the time-window search by
// bisection over file offsets, and the profile's log status.
#include "engine/core/log_file_list.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/gzip_extract.h"
#include "engine/core/log_reader.h"
#include "engine/core/profile.h"
#include "engine/core/w3c_format.h"
#include "engine/core/zip_extract.h"
#include "engine/database/report_ranges.h"
#include "platform/base/files.h"

namespace vrn {

namespace {

// Bytes read per backward step when FindRecordStartInFile looks for the line end before an offset.
constexpr uint32_t kRecordChunk = 4096;
// Read window for the quick first and last time reads. QuickLastTime also stops stepping back once
// a record starts within the last 16384 bytes of the source.
constexpr uint32_t kQuickWindow = 16384;
// SeekCore stops bisecting once the remaining span is at most this many bytes, then reads forward
// record by record.
constexpr uint64_t kLinearSpan = 1024;
constexpr uint64_t kRowWidth = 100;  // positions per row of a row source

// Set by RegisterOdbcLogPreparer. While it is null, an ODBC location gets no list entry, so
// BuildLogFileList returns null for it.
OdbcLogPreparer g_odbcPreparer = nullptr;

// A name was refused because the list was full (BuildLogFileList).
thread_local bool t_listFull = false;

// Only the prefix's length is compared, ignoring case, so "ODBC:dsn" matches "odbc:". A null text
// never matches.
bool StartsWithNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Rounds up: 1 byte gives 1, 1024 gives 1 and 1025 gives 2. The result is clamped to UINT32_MAX.
uint32_t KilobytesOf(uint64_t bytes) {
  const uint64_t kb = (bytes + 1023) / 1024;
  return kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
}

// Clamps instead of wrapping: UINT32_MAX - 1 plus 5 gives UINT32_MAX.
uint32_t AddSaturated(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// A name in one letter case, for telling names met before apart from new
// ones in any case.
std::string FoldedName(const std::string& name) {
  // Only ASCII A-Z is lowered. Every other byte, including non-ASCII letters, is kept as is.
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return folded;
}

// Only codes 8-10 and 34-36 are handed to the reader as a date layout by SetLogFormatHint. Any
// other code resets the layout to 0.
bool IsDateLayoutCode(uint32_t code) { return (code >= 8 && code <= 10) || (code >= 34 && code <= 36); }

// Reads the first hit at or after pos, going on after answers of 2. The
// hit's offset is where the successful read began: reading from there again
// gives this hit first.
bool ReadHitFrom(LogSourceHandle source, HitRecord* hit, uint64_t pos, uint32_t window, uint64_t* hitStart,
                 uint64_t* next, uint32_t* time) {
  // An answer of kReadNothing that moved forward retries from the new position. Any other answer,
  // or no progress, ends the loop, so it cannot spin in place.
  for (;;) {
    uint64_t after = pos;
    const uint16_t r = ReadNextHit(source, pos, hit, &after, window);
    if (r == kReadHit) {
      *hitStart = pos;
      *next = after;
      *time = hit->HitTime;
      // The hit's line is released on each success. Only the time and the two offsets reach the
      // caller.
      FreeHitLine(hit);
      return true;
    }
    if (r != kReadNothing || after <= pos) return false;
    pos = after;
  }
}

// The last hit of the source: steps back record by record from the end until
// one reads, not below floor. One read window of 16384 bytes per step.
bool ReadLastHit(LogSourceHandle source, HitRecord* hit, uint64_t floor, uint64_t* hitStart, uint64_t* next,
                 uint32_t* time) {
  // Starts at the source's end. Each step takes the record start before pos, so it moves back one
  // record at a time.
  uint64_t pos = GetLogSourceSize(source);
  while (pos > 0) {
    uint64_t start = 0;
    // A start that is not below pos would read the same place again, so the search gives up.
    if (!FindRecordStart(source, pos, &start) || start >= pos) return false;
    uint64_t after = start;
    const uint16_t r = ReadNextHit(source, start, hit, &after, kQuickWindow);
    if (r == kReadHit) {
      *hitStart = start;
      *next = after;
      *time = hit->HitTime;
      FreeHitLine(hit);
      return true;
    }
    // The record at floor is still tried before stopping. A floor of 0 lets the walk go back to
    // the very first record.
    if (start == 0 || start <= floor) return false;
    pos = start;
  }
  return false;
}

// Opens a listed log for a scan: the W3C column directive is read as a run
// reads it. kNoLogSource when it does not open.
LogSourceHandle OpenForScan(const char* name) {
  const LogSourceHandle source = OpenLogSourceForReading(name);
  if (source == kNoLogSource) return source;
  int found = 0;
  // The W3C header is read only for file sources, since && short-circuits for other kinds.
  // ResetLogReader runs only when that read answers 1 and reports fields found.
  if (GetLogSourceKind(source) == kLogSourceFile && ReadW3CFieldsHeader(source, &found) == 1 && found != 0) {
    ResetLogReader();
  }
  return source;
}

// First and last record time of an open log within the quick read limits.
bool QuickFirstTime(LogSourceHandle source, uint32_t* time) {
  HitRecord hit;
  // Zeroed so the reader and FreeHitLine start from a cleared record.
  std::memset(&hit, 0, sizeof(hit));
  uint64_t next = 0;
  // A single read at offset 0. Unlike ReadHitFrom, an answer of kReadNothing is not retried
  // further on.
  const uint16_t r = ReadNextHit(source, 0, &hit, &next, kQuickWindow);
  if (r != kReadHit) return false;
  *time = hit.HitTime;
  FreeHitLine(&hit);
  return true;
}

bool QuickLastTime(LogSourceHandle source, uint32_t* time) {
  HitRecord hit;
  std::memset(&hit, 0, sizeof(hit));
  const uint64_t size = GetLogSourceSize(source);
  // With a 100000-byte source the floor is 83616. A source of 16384 bytes or less gets floor 0 and
  // may be walked back to its start.
  const uint64_t floor = size > kQuickWindow ? size - kQuickWindow : 0;
  uint64_t start = 0, next = 0;
  return ReadLastHit(source, &hit, floor, &start, &next, time);
}

struct SeekOutcome {
  bool found = false;
  uint64_t offset = 0;
  // In end mode, offset holds the start of the last admitted record, or the original upper bound
  // when that record reaches it.
  uint32_t time = 0;  // the record found (start) or the last record admitted (end)
};

// Start mode finds the first record in [lower, upper) whose time is at least time. End mode finds
// the last record whose time is at most time. Bisection narrows [lo, hi) using record starts, then
// a forward scan from lo settles the answer.
SeekOutcome SeekCore(LogSourceHandle source, int mode, HitRecord* hit, uint32_t time, uint64_t lower, uint64_t upper) {
  SeekOutcome out;
  HitRecord local;
  // Callers may pass no hit record. A zeroed local record is used instead.
  if (hit == nullptr) {
    std::memset(&local, 0, sizeof(local));
    hit = &local;
  }
  const bool findStart = mode == kSeekWindowStart;
  // hi shrinks during bisection, but the forward scan must still see records up to the caller's
  // bound. That bound is kept here.
  const uint64_t initialUpper = upper;
  uint64_t lo = lower, hi = upper;
  bool loAdmitted = false;  // the hit at lo lies in the window (end search)
  uint32_t loTime = 0;
  // If two midpoints fall to the same record start, the span cannot narrow further.
  uint64_t previous = UINT64_MAX;

  // 1. Bisection down to a span of 1024 bytes.
  while (hi > lo && hi - lo > kLinearSpan) {
    // For lo 0 and hi 10000, mid is 5000. The record start found before it becomes the probe.
    const uint64_t mid = lo + (hi - lo) / 2;
    uint64_t start = 0;
    if (!FindRecordStart(source, mid, &start)) return out;
    // Stops bisecting rather than probe the same record again.
    if (start == previous) break;
    previous = start;
    uint64_t hitStart = 0, next = 0;
    uint32_t t = 0;
    const uint64_t oldLo = lo, oldHi = hi;
    // If nothing reads from start onward, every wanted record lies before it, so hi drops to
    // start.
    if (!ReadHitFrom(source, hit, start, kDefaultReadWindow, &hitStart, &next, &t)) {
      // No record from here on: everything sought lies before.
      if (start < hi) hi = start;
    } else if (t < time || (t == time && !findStart)) {
      // lo moves only strictly inward, which keeps lo < hi.
      if (hitStart > lo && hitStart < hi) {
        lo = hitStart;
        loAdmitted = !findStart;
        loTime = t;
      }
    } else {
      if (hitStart < hi && hitStart >= lo) hi = hitStart;
    }
    // A probe that moved neither bound would repeat forever, so bisection ends here.
    if (lo == oldLo && hi == oldHi) break;
  }

  // 2. Linear scan from the lower bound.
  uint64_t pos = lo;
  // lastGood and lastTime start from the bisection's last admitted record. This lets end mode
  // answer even when the first scanned record is already past time.
  uint64_t lastGood = lo;
  bool admitted = loAdmitted;
  uint32_t lastTime = loTime;
  for (;;) {
    uint64_t hitStart = 0, next = 0;
    uint32_t t = 0;
    // The scan ends at the original upper bound or when no further record reads.
    if (pos >= initialUpper || !ReadHitFrom(source, hit, pos, kDefaultReadWindow, &hitStart, &next, &t) ||
        hitStart >= initialUpper) {
      // End mode reports the last admitted record. Start mode reports not found, because no record
      // reached time.
      if (!findStart && admitted) {
        out.found = true;
        out.offset = lastGood;
        out.time = lastTime;
      }
      return out;
    }
    if (findStart) {
      if (t >= time) {
        out.found = true;
        out.offset = hitStart;
        out.time = t;
        return out;
      }
      // The next record would start at or beyond the bound, so no match remains.
      if (next >= initialUpper) return out;
    } else {
      // The window's end second is inclusive: a record one second later
      // ends the window.
      if (t > time) {
        if (admitted) {
          out.found = true;
          out.offset = lastGood;
          out.time = lastTime;
        }
        return out;
      }
      lastGood = hitStart;
      lastTime = t;
      admitted = true;
      // The admitted record runs to the bound. The offset reported is the bound itself, not the
      // record's start.
      if (next >= initialUpper) {
        out.found = true;
        out.offset = initialUpper;
        out.time = t;
        return out;
      }
    }
    // Guards against a read that did not move forward.
    if (next <= pos) return out;
    pos = next;
  }
}

}  // namespace

// ---- locations -----------------------------------------------------------------

bool IsOdbcLocation(const char* location) { return StartsWithNoCase(location, "odbc:"); }

// An empty result, an absolute path (leading slash or backslash), a drive path ("C:...") or an
// empty folder comes back unchanged. Otherwise the folder is joined with '/': "a.log" under folder
// "/logs" gives "/logs/a.log".
std::string ResolveLocalLogPath(const char* path, const std::string& profileFolder, time_t now) {
  std::string full = NormalizeLogPath(path != nullptr ? path : "", profileFolder, now);
  const bool absolute = !full.empty() && (full[0] == '/' || full[0] == '\\');
  const bool drive = full.size() >= 2 && full[1] == ':';
  if (full.empty() || absolute || drive || profileFolder.empty()) return full;
  std::string folder = profileFolder;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + full;
}

uint16_t ParseLogLocation(char* outPath, size_t pathSize, const char* location, char* outHost, size_t hostSize,
                          uint16_t* outPort) {
  if (outHost != nullptr && hostSize > 0) outHost[0] = 0;
  const std::string text = location != nullptr ? location : "";
  // A second character of ':' or '\\' covers drive paths and paths starting with two backslashes.
  // A leading ".." marks a relative path. All of these are local and kept whole.
  if ((text.size() >= 2 && (text[1] == ':' || text[1] == '\\')) || text.compare(0, 2, "..") == 0) {
    CopyToField(outPath, pathSize, text);
    return kLocationLocal;
  }
  if (IsOdbcLocation(text.c_str())) {
    CopyToField(outPath, pathSize, text);
    return kLocationOdbc;
  }
  if (StartsWithNoCase(text.c_str(), "file:///")) {
    std::string rest = text.substr(8);
    if (rest.size() >= 2 && rest[1] == '|') {
      rest[1] = ':';
      for (char& c : rest) {
        if (c == '/') c = '\\';
      }
    } else if (!(rest.size() >= 2 && rest[1] == ':')) {
      // No drive: the third "/" starts an absolute path of this platform.
      rest = "/" + rest;
    }
    CopyToField(outPath, pathSize, rest);
    return kLocationLocal;
  }

  // Each scheme sets its kind, the length of its prefix and a default port.
  uint16_t kind = kLocationLocal;
  size_t prefix = 0;
  uint16_t port = 0;
  if (StartsWithNoCase(text.c_str(), "http://")) {
    kind = kLocationHttp;
    prefix = 7;
    port = 80;
  } else if (StartsWithNoCase(text.c_str(), "ftp://")) {
    kind = kLocationFtp;
    prefix = 6;
    port = 21;
  } else {
    // A local path, absolute or relative, is kept whole.
    CopyToField(outPath, pathSize, text);
    return kLocationLocal;
  }

  // With no path after the host, the path is "/".
  std::string path = "/";
  std::string host;
  // The host runs from after the scheme to the first ':', '/' or '\\'.
  const size_t hostEnd = text.find_first_of(":/\\", prefix);
  if (hostEnd != std::string::npos && text[hostEnd] == ':') {
    host = text.substr(prefix, hostEnd - prefix);
    const int32_t value = ParseIntText(text.c_str() + hostEnd + 1);
    if (value > 0 && value <= 65535) port = static_cast<uint16_t>(value);
    const size_t slash = text.find_first_of("/\\", hostEnd + 1);
    // With a port but no slash after it, the path stays "/".
    if (slash != std::string::npos) path = text.substr(slash);
  } else {
    host = text.substr(prefix, hostEnd == std::string::npos ? std::string::npos : hostEnd - prefix);
    if (hostEnd != std::string::npos) path = text.substr(hostEnd);
  }
  CopyToField(outPath, pathSize, path);
  if (outHost != nullptr) CopyToField(outHost, hostSize, host);
  if (outPort != nullptr) *outPort = port;
  return kind;
}

void RegisterOdbcLogPreparer(OdbcLogPreparer preparer) { g_odbcPreparer = preparer; }

// ---- the list -------------------------------------------------------------------

namespace {

// The last list built of plain logs alone: its location, what its elements
// named on disk and the names listed.
struct PlainList {
  // Location, profile name and extract flag, joined by newlines. A change to any of them misses
  // the cache.
  std::string key;
  // One listing per location element, in element order.
  std::vector<std::vector<kv::FileInfo>> found;
  struct Entry {
    std::string name;
    uint64_t size;
    uint32_t writeTime;
  };
  // Only the names that AppendLogNameEntry accepted, with the size and time passed to it.
  std::vector<Entry> names;
};
PlainList g_lastPlainList;
// Guards g_lastPlainList, which every thread's BuildLogFileList reads and replaces.
std::mutex g_lastPlainListLock;

// Compares in order. The same files listed in a different order count as a change.
bool SameFiles(const std::vector<std::vector<kv::FileInfo>>& a, const std::vector<std::vector<kv::FileInfo>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j) {
      const kv::FileInfo& x = a[i][j];
      const kv::FileInfo& y = b[i][j];
      if (x.name != y.name || x.size != y.size || x.writeTime != y.writeTime || x.folder != y.folder) return false;
    }
  }
  return true;
}

}  // namespace

// Splits a '|'-separated location into elements sharing the first element's folder. It lists each
// element's files and appends plain logs, extracting zip and gzip archives when extract is
// nonzero. It returns null with count 0 when nothing was listed or the list filled up. The summary
// gets the count, total kilobytes and the range of nonzero write times.
LogNameEntry** BuildLogFileList(uint32_t callerValue, DravelEntry* profile, const char* location, uint16_t* count,
                                LogListSummary* summary, uint32_t extract) {
  LogListSummary localSummary;
  if (summary == nullptr) summary = &localSummary;
  std::memset(summary, 0, sizeof(*summary));
  uint16_t localCount = 0;
  if (count == nullptr) count = &localCount;
  *count = 0;
  // The flag is thread_local, so it reflects only this thread's latest build.
  t_listFull = false;
  if (location == nullptr || location[0] == 0) return nullptr;

  LogNameEntry** list = nullptr;
  const std::string profileName =
      profile != nullptr ? std::string(FieldText(profile->Name, sizeof(profile->Name))) : std::string();

  if (IsOdbcLocation(location)) {
    if (profile != nullptr) profile->LogKindFlags |= kLogKindOdbc;
    // Skips the five characters of "odbc:". The profile's own data source name replaces the rest
    // when it is set.
    std::string connection = location + 5;
    if (profile != nullptr && profile->ODBCDataSource[0] != 0) {
      connection = std::string(FieldText(profile->ODBCDataSource, sizeof(profile->ODBCDataSource)));
    }
    // An entry is made only when extracting, with a preparer registered that answers 1.
    if (extract != 0 && g_odbcPreparer != nullptr && g_odbcPreparer(connection.c_str()) == 1) {
      summary->ArchiveKind = kArchiveOdbc;
      AppendLogNameEntry(&list, count, "odbc:" + connection, 0, 0);
    }
  } else {
    const std::string text = location;
    // The folder of the first element is shared: "C:\\logs\\a.log|b.log" gives the elements
    // "C:\\logs\\a.log" and "C:\\logs\\b.log".
    const std::string first = text.substr(0, text.find('|'));
    const size_t cut = first.find_last_of(":\\/");
    const std::string folderPrefix = cut == std::string::npos ? std::string() : first.substr(0, cut + 1);

    std::vector<std::string> elements;
    size_t from = folderPrefix.size();
    // The loop runs up to text.size() inclusive so the last element is taken. Empty elements from
    // "||" or a trailing bar are dropped.
    while (from <= text.size()) {
      size_t bar = text.find('|', from);
      if (bar == std::string::npos) bar = text.size();
      const std::string element = text.substr(from, bar - from);
      if (!element.empty()) {
        const bool alone =
            element[0] == '\\' || element[0] == '/' || (element.size() >= 2 && element[1] == ':');
        elements.push_back(alone ? element : folderPrefix + element);
      }
      from = bar + 1;
    }

    // The files each element names now. A listing that names the same
    // files (sizes and write times) as the last one of plain logs gives the
    // same list without a look into any of them: an update reads its
    // location's list at every day step.
    std::vector<std::vector<kv::FileInfo>> found;
    found.reserve(elements.size());
    for (const std::string& element : elements) found.push_back(kv::FindFiles(element.c_str()));
    const std::string key = location + std::string("\n") + profileName + (extract != 0 ? "\n1" : "\n0");
    {
      const std::lock_guard<std::mutex> hold(g_lastPlainListLock);
      // On a hit the cached names are replayed and both vectors are emptied. The scan below then
      // does nothing, and onlyPlain stays false, so the cache is not rewritten.
      if (g_lastPlainList.key == key && SameFiles(g_lastPlainList.found, found)) {
        for (const PlainList::Entry& e : g_lastPlainList.names) AppendLogNameEntry(&list, count, e.name, e.size, e.writeTime);
        if (*count != 0) summary->ArchiveKind = kArchivePlain;
        found.clear();
        elements.clear();
      }
    }
    bool onlyPlain = !elements.empty();
    std::vector<PlainList::Entry> names;

    std::unordered_set<std::string> seen;  // every name met (folded), archives included
    for (size_t e = 0; e < elements.size(); ++e) {
      const std::string& element = elements[e];
      const size_t sep = element.find_last_of("\\/:");
      const std::string folder = sep == std::string::npos ? std::string() : element.substr(0, sep + 1);
      for (const kv::FileInfo& info : found[e]) {
        // Folders are skipped. Once the list is full, each element's loop stops at once.
        if (info.folder) continue;
        if (t_listFull) break;
        const std::string full = folder + info.name;
        // Names too long for an entry, or met before in any letter case, are dropped: "A.LOG"
        // after "a.log".
        if (full.size() >= kLogNameWidth || !seen.insert(FoldedName(full)).second) continue;
        // Without extraction, no name is classified and every file counts as plain.
        const uint16_t kind = extract != 0 ? ClassifyLogArchive(full.c_str()) : static_cast<uint16_t>(kArchivePlain);
        if (kind != kArchivePlain) onlyPlain = false;
        if (kind == kArchiveZip) {
          summary->ArchiveKind = kArchiveZip;
          if (profile != nullptr) profile->LogKindFlags |= kLogKindZip;
          // The extractor takes the list and returns it, possibly grown or moved, with count
          // updated.
          list = ExtractZipLog(profileName.c_str(), callerValue, full.c_str(), list, count);
        } else if (kind == kArchiveGzip) {
          summary->ArchiveKind = kArchiveGzip;
          if (profile != nullptr) profile->LogKindFlags |= kLogKindGzip;
          list = ExtractGzipLog(profileName.c_str(), callerValue, full.c_str(), list, count);
        } else {
          summary->ArchiveKind = kArchivePlain;
          // The cache records only the entries that were actually appended.
          if (AppendLogNameEntry(&list, count, full, info.size, LogWriteTime(info.writeTime)))
            names.push_back(PlainList::Entry{full, info.size, LogWriteTime(info.writeTime)});
        }
      }
    }
    // Only listings made entirely of plain files are cached, and only when the list did not fill.
    if (onlyPlain && !t_listFull) {
      const std::lock_guard<std::mutex> hold(g_lastPlainListLock);
      g_lastPlainList.key = key;
      g_lastPlainList.found = std::move(found);
      g_lastPlainList.names = std::move(names);
    }
  }

  // FreeLogFileList returns early for a count of 0, so the array itself is freed on the next line
  // in that case.
  if (*count == 0 || t_listFull) {
    // A list that cannot hold every log would read some of them as all.
    FreeLogFileList(list, *count);
    if (*count == 0) std::free(list);
    *count = 0;
    return nullptr;
  }
  // Entries with write time 0 add to the size but not to the time range. Times of 100, 0 and 300
  // give earliest 100 and latest 300.
  int32_t earliest = 0, latest = 0;
  bool any = false;
  uint32_t kilobytes = 0;
  for (uint16_t i = 0; i < *count; ++i) {
    const LogNameEntry* e = list[i];
    kilobytes = AddSaturated(kilobytes, KilobytesOf(e->size));
    if (e->writeTime == 0) continue;
    const int32_t t = static_cast<int32_t>(e->writeTime);
    if (!any || t < earliest) earliest = t;
    if (!any || t > latest) latest = t;
    any = true;
  }
  summary->FileCount = *count;
  summary->EarliestWriteTime = static_cast<uint32_t>(earliest);
  summary->LatestWriteTime = static_cast<uint32_t>(latest);
  summary->TotalSizeKB = kilobytes;
  return list;
}

// With count 0 the array is left for the caller to free.
void FreeLogFileList(LogNameEntry** list, uint16_t count) {
  if (list == nullptr || count == 0) return;
  for (uint16_t i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
}

bool AppendLogNameEntry(LogNameEntry*** list, uint16_t* count, const std::string& name, uint64_t size,
                        uint32_t writeTime) {
  // The flag is set only when an append is tried with 65535 entries already held.
  if (count != nullptr && *count == UINT16_MAX) t_listFull = true;
  if (list == nullptr || count == nullptr || *count == UINT16_MAX || name.size() >= kLogNameWidth) return false;
  // calloc zeroes the entry, so the name copied below stays terminated: its length is below
  // kLogNameWidth.
  auto* entry = static_cast<LogNameEntry*>(std::calloc(1, sizeof(LogNameEntry)));
  if (entry == nullptr) return false;
  // The pointer array grows by one slot per append. On failure the old array and count are left as
  // they were.
  auto** grown =
      static_cast<LogNameEntry**>(std::realloc(*list, (static_cast<size_t>(*count) + 1) * sizeof(LogNameEntry*)));
  if (grown == nullptr) {
    std::free(entry);
    return false;
  }
  std::memcpy(entry->name, name.data(), name.size());
  entry->size = size;
  entry->writeTime = writeTime;
  grown[*count] = entry;
  *list = grown;
  ++*count;
  return true;
}

bool LogListWasFull() { return t_listFull; }

// Times of 0 or less, or beyond 32 bits, become 0. The summary then leaves them out of its time
// range.
uint32_t LogWriteTime(std::time_t t) {
  return t > 0 && t <= static_cast<std::time_t>(UINT32_MAX) ? static_cast<uint32_t>(t) : 0;
}

// Returns 1 when the code was taken as the reader's date layout. Otherwise the layout is cleared
// and 0 is returned.
int SetLogFormatHint(uint32_t code) {
  if (IsDateLayoutCode(code)) {
    SetReaderDateLayout(code);
    return 1;
  }
  SetReaderDateLayout(0);
  return 0;
}

// ---- record starts ---------------------------------------------------------------

bool FindRecordStart(LogSourceHandle source, uint64_t offset, uint64_t* start) {
  uint64_t dummy = 0;
  if (start == nullptr) start = &dummy;
  *start = 0;
  LogSource* src = LogSourceRecord(source);
  if (src == nullptr || src->ops == nullptr) return false;
  // ODBC sources and sources with a line fetcher are addressed as rows kRowWidth positions apart,
  // not by bytes.
  if (src->kind == kLogSourceOdbc || src->ops->fetchLine != nullptr) {
    // Rows are kRowWidth positions apart: the row before the one at offset.
    const uint64_t rows = GetLogSourceSize(source) / kRowWidth;
    // With size 1000 there are 10 rows. Offset 250 gives row 2 and start 100. Offset 50 gives
    // start 0. Offset 5000, past the rows, gives the last row's start, 900.
    const uint64_t row = offset / kRowWidth;
    if (row <= rows) {
      *start = row == 0 ? 0 : (row - 1) * kRowWidth;
    } else {
      *start = rows == 0 ? 0 : (rows - 1) * kRowWidth;
    }
    return true;
  }
  return FindRecordStartInFile(source, offset, start);
}

// Scans backward from offset in chunks. The start is the byte after the nearest line end that has
// non-blank content between it and offset. For "ab\ncd\n" with offset 6, the trailing line end is
// passed over and the start is 3.
bool FindRecordStartInFile(LogSourceHandle source, uint64_t offset, uint64_t* start) {
  uint64_t dummy = 0;
  if (start == nullptr) start = &dummy;
  *start = 0;
  if (LogSourceRecord(source) == nullptr) return false;
  // Offset 0 is always a record start.
  if (offset == 0) return true;
  std::vector<unsigned char> chunk(kRecordChunk);
  uint64_t end = offset;
  bool content = false;  // a byte other than a blank or a line end was seen
  for (;;) {
    const uint64_t begin = end > kRecordChunk ? end - kRecordChunk : 0;
    const uint32_t want = static_cast<uint32_t>(end - begin);
    if (SeekLogSource(source, begin, 0) != begin) return false;
    uint32_t got = 0;
    if (ReadLogSource(source, chunk.data(), want, &got) == 0 || got == 0) return false;
    // Never trusts more bytes than were asked for.
    if (got > want) got = want;
    for (uint32_t i = got; i-- > 0;) {
      const unsigned char c = chunk[i];
      if (c == '\r' || c == '\n') {
        if (content) {
          *start = begin + i + 1;
          return true;
        }
      } else if (c != ' ' && c != '\t' && c != 0) {
        content = true;
      }
    }
    // When no qualifying line end is found back to the first byte, the record starts at 0.
    if (begin == 0) return true;  // the record (or only blanks) from the start
    end = begin;
  }
}

// ---- the time window ------------------------------------------------------------

bool ReadFirstHitTime(LogSourceHandle source, uint32_t* time) {
  if (LogSourceRecord(source) == nullptr || time == nullptr) return false;
  HitRecord hit;
  std::memset(&hit, 0, sizeof(hit));
  uint64_t start = 0, next = 0;
  return ReadHitFrom(source, &hit, 0, kDefaultReadWindow, &start, &next, time);
}

// Reads the first record, then samples evenly spaced records and finally the last. It fails when a
// time falls more than slack seconds behind the latest seen: with slack 60 and latest 1000, 950
// passes and 930 fails. A source that is missing or has no record counts as ordered.
bool LogLooksOrdered(LogSourceHandle source, uint32_t slack, uint32_t samples) {
  if (LogSourceRecord(source) == nullptr) return true;
  HitRecord hit;
  std::memset(&hit, 0, sizeof(hit));
  const uint64_t size = GetLogSourceSize(source);
  uint32_t latest = 0;
  bool any = false;
  auto take = [&](uint32_t t) {
    if (any && t + uint64_t{slack} < latest) return false;
    if (!any || t > latest) latest = t;
    any = true;
    return true;
  };
  uint64_t start = 0, next = 0;
  uint32_t t = 0;
  if (!ReadHitFrom(source, &hit, 0, kDefaultReadWindow, &start, &next, &t)) return true;
  take(t);
  uint64_t reached = next;  // records before this were taken already
  for (uint32_t i = 1; i <= samples; ++i) {
    // Size 1000 with 4 samples probes 200, 400, 600 and 800.
    const uint64_t at = size / (uint64_t{samples} + 1) * i;
    // Points inside records already read are skipped, so no record is taken twice.
    if (at < reached) continue;
    uint64_t from = 0;
    // When no record start is found, or it lies before what was read, the scan resumes where the
    // last read ended.
    if (!FindRecordStart(source, at, &from) || from < reached) from = reached;
    // Lines that a read from here does not recognise may be of a layout
    // whose directive lies before (a W3C part inside a log that does not
    // begin as one): such a log is read whole.
    const uint64_t unrecognised = GetReaderLineCounts().unrecognised;
    // No record from here on: sampling ends and only the last record is checked.
    if (!ReadHitFrom(source, &hit, from, kDefaultReadWindow, &start, &next, &t)) break;
    if (GetReaderLineCounts().unrecognised != unrecognised || !take(t)) return false;
    reached = next;
  }
  uint64_t lastStart = 0, afterLast = 0;
  // The last record is checked only when it lies past everything sampled.
  if (ReadLastHit(source, &hit, 0, &lastStart, &afterLast, &t) && lastStart >= reached && !take(t)) return false;
  return true;
}

// A thin wrapper over SeekCore. It returns 1 and sets offset when found. Otherwise it returns 0
// and leaves offset untouched.
int SeekLogToTime(LogSourceHandle source, const DravelEntry* /*profile*/, int mode, HitRecord* hit, uint32_t time,
                  uint64_t* offset, uint64_t lower, uint64_t upper) {
  const SeekOutcome out = SeekCore(source, mode, hit, time, lower, upper);
  if (!out.found) return 0;
  if (offset != nullptr) *offset = out.offset;
  return 1;
}

int16_t FindLogTimeRange(LogSourceHandle source, const DravelEntry* /*profile*/, uint32_t startTime, uint32_t endTime,
                         uint64_t* startOffset, uint64_t* endOffset, uint32_t* firstTime, uint32_t* lastTime) {
  // On failure the outputs keep the requested window times.
  if (firstTime != nullptr) *firstTime = startTime;
  if (lastTime != nullptr) *lastTime = endTime;
  if (LogSourceRecord(source) == nullptr || endTime < startTime) return -1;
  HitRecord hit;
  std::memset(&hit, 0, sizeof(hit));

  // The first record.
  uint64_t firstStart = 0, afterFirst = 0;
  uint32_t t0 = 0;
  if (!ReadHitFrom(source, &hit, 0, kDefaultReadWindow, &firstStart, &afterFirst, &t0)) return -1;
  if (t0 > endTime) return -1;  // every record lies after the window
  // When the first record falls exactly on startTime, no search is needed and the start offset
  // stays 0.
  const bool startSettled = t0 == startTime;

  // The last record, stepping back from the end.
  uint64_t lastStart = 0, afterLast = 0;
  uint32_t tn = 0;
  if (!ReadLastHit(source, &hit, 0, &lastStart, &afterLast, &tn)) return -1;
  if (tn < startTime) return -1;  // every record lies before the window
  // When the last record falls exactly on endTime, the end offset is the end of that record.
  const bool endSettled = tn == endTime;

  uint64_t from = 0;
  uint32_t first = startTime;
  if (!startSettled) {
    // The start search covers the whole file up to the end of the last record.
    const SeekOutcome s = SeekCore(source, kSeekWindowStart, &hit, startTime, 0, afterLast);
    if (!s.found) return -1;
    from = s.offset;
    first = s.time;
  }
  // The first record at or after startTime already lies past endTime, so the window holds no
  // record.
  if (first > endTime) return -1;  // the window falls between two records

  uint64_t to = afterLast;
  uint32_t last = endTime;
  if (!endSettled) {
    // The end search begins at the start found, so the end can never come before it.
    const SeekOutcome e = SeekCore(source, kSeekWindowEnd, &hit, endTime, from, afterLast);
    if (!e.found) return -1;
    to = e.offset;
    last = e.time;
  }
  if (startOffset != nullptr) *startOffset = from;
  if (endOffset != nullptr) *endOffset = to;
  if (firstTime != nullptr) *firstTime = first;
  if (lastTime != nullptr) *lastTime = last;
  return 0;
}

// ---- log status ----------------------------------------------------------------

int UpdateProfileLogTimes(DravelEntry* profile, const char* location) {
  // Lists without extraction and sums the sizes into LogSizeKB. It reads the first time of the
  // earliest-written file and the last time of the latest-written one. When either of those names
  // is an archive, times are not read and 1 is still returned. It returns 0 for an empty list or a
  // failed read.
  if (profile == nullptr) return 0;
  SetLogFormatHint(profile->LogFileFormat);
  uint16_t count = 0;
  LogListSummary summary;
  LogNameEntry** list = BuildLogFileList(0, profile, location, &count, &summary, 0);
  if (list == nullptr) {
    SetReaderDateLayout(0);
    return 0;
  }
  // Both indices start at entry 0. If no entry has a write time, both files are entry 0.
  uint16_t earliest = 0, latest = 0;
  uint32_t kilobytes = 0;
  for (uint16_t i = 0; i < count; ++i) {
    kilobytes = AddSaturated(kilobytes, KilobytesOf(list[i]->size));
    const uint32_t t = list[i]->writeTime;
    if (t == 0) continue;
    if (list[earliest]->writeTime == 0 || t < list[earliest]->writeTime) earliest = i;
    if (list[latest]->writeTime == 0 || t > list[latest]->writeTime) latest = i;
  }
  profile->LogSizeKB = kilobytes;

  int result = 1;
  if (ClassifyLogArchive(list[earliest]->name) == kArchivePlain &&
      ClassifyLogArchive(list[latest]->name) == kArchivePlain) {
    uint32_t first = 0, last = 0;
    bool ok = false;
    LogSourceHandle source = OpenForScan(list[earliest]->name);
    if (source != kNoLogSource) {
      ok = QuickFirstTime(source, &first);
      // A second file is opened only when the earliest and latest entries differ. Otherwise one
      // handle serves both reads.
      if (ok && latest != earliest) {
        CloseLogSource(source);
        source = OpenForScan(list[latest]->name);
        ok = source != kNoLogSource;
      }
      if (ok) ok = QuickLastTime(source, &last);
      if (source != kNoLogSource) CloseLogSource(source);
    }
    if (ok) {
      // A time read as 0 leaves the profile's stored time unchanged.
      if (first != 0) profile->FirstLogTime = first;
      if (last != 0) profile->LastLogTime = last;
    } else {
      result = 0;
    }
  }
  FreeLogFileList(list, count);
  SetReaderDateLayout(0);
  return result;
}

// Files that do not open are skipped without counting as bad. A file is bad when its first or last
// time does not read, or its first time is after its last. Zero in the outputs means not yet set,
// so times merge across files. The return is 0 only for a null list with a nonzero count, or on a
// bad file when stopAtBad is set.
int ScanLogTimes(const DravelEntry* /*profile*/, LogNameEntry* const* list, uint16_t count, bool stopAtBad,
                 uint32_t* firstTime, uint32_t* lastTime, uint32_t* kilobytes, uint32_t* bad) {
  uint32_t dummyFirst = 0, dummyLast = 0, dummyKb = 0, dummyBad = 0;
  if (firstTime == nullptr) firstTime = &dummyFirst;
  if (lastTime == nullptr) lastTime = &dummyLast;
  if (kilobytes == nullptr) kilobytes = &dummyKb;
  if (bad == nullptr) bad = &dummyBad;
  *bad = 0;
  // A null list counts as complete only when it should hold no entries.
  if (list == nullptr) return count == 0 ? 1 : 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;
    const LogSourceHandle source = OpenForScan(list[i]->name);
    if (source == kNoLogSource) continue;
    uint32_t first = 0, last = 0;
    bool good = QuickFirstTime(source, &first);
    if (good) good = QuickLastTime(source, &last);
    if (good && first > last) good = false;
    const uint64_t size = GetLogSourceSize(source);
    CloseLogSource(source);
    if (!good) {
      ++*bad;
      if (stopAtBad) return 0;
      continue;
    }
    if (*firstTime == 0 || *firstTime > first) *firstTime = first;
    if (*lastTime == 0 || *lastTime < last) *lastTime = last;
    *kilobytes = AddSaturated(*kilobytes, KilobytesOf(size));
  }
  return 1;
}

// Lists with extraction and may first copy the status of another profile at the same location
// whose summary matches. It then scans every log under up to three date layouts and keeps the
// first scan without bad files. Failing that, it keeps a complete scan by the fallback rules. A
// fallback layout that wins is written to the profile and saved.
int GetProfileLogStatus(uint32_t callerValue, DravelEntry* profile, const char* location,
                        const DravelEntry* profiles, uint16_t count, uint32_t /*unused*/) {
  if (profile == nullptr) return 0;
  uint16_t listed = 0;
  LogListSummary summary;
  LogNameEntry** list = BuildLogFileList(callerValue, profile, location, &listed, &summary, 1);
  if (list == nullptr) return 0;

  // Another profile of the same location whose logs look unchanged lends its
  // status; the scan below refreshes it in any case.
  if (profiles != nullptr && location != nullptr) {
    for (uint16_t i = 0; i < count; ++i) {
      const DravelEntry& other = profiles[i];
      if (&other == profile) continue;
      char parsed[DRAVEL_PATH_WIDTH + 1];
      const std::string otherPath(FieldText(other.LogFilePath, sizeof(other.LogFilePath)));
      // The other profile's stored path is parsed the same way, then compared with this location
      // ignoring case.
      ParseLogLocation(parsed, sizeof(parsed), otherPath.c_str(), nullptr, 0, nullptr);
      if (strcasecmp(parsed, location) != 0) continue;
      const LogListSummary& s = other.LogStatus;
      if (s.FileCount == summary.FileCount && s.TotalSizeKB == summary.TotalSizeKB &&
          s.EarliestWriteTime == summary.EarliestWriteTime && s.LatestWriteTime == summary.LatestWriteTime) {
        profile->LogSizeKB = other.LogSizeKB;
        profile->FirstLogTime = other.FirstLogTime;
        profile->LastLogTime = other.LastLogTime;
        profile->LogStatus = other.LogStatus;
      }
      // Only the first profile at the same location is considered, whether or not its summary
      // matched.
      break;
    }
  }

  const uint32_t ownFormat = profile->LogFileFormat;
  const uint32_t ownLayout = SetLogFormatHint(ownFormat) == 1 ? ownFormat : 0;
  // LogStatus takes this list's summary whether or not a status was borrowed.
  profile->LogStatus = summary;

  struct Attempt {
    uint32_t layout = 0;
    int complete = 0;
    uint32_t bad = 0, first = 0, last = 0, kilobytes = 0;
  };
  Attempt attempts[3];
  attempts[0].layout = ownLayout;
  // With logIDate 1 the fallbacks are 8 then 10. With 2 they are 8 then 9. With any other value
  // they are 9 then 10.
  attempts[1].layout = (g_engine.logIDate == 1 || g_engine.logIDate == 2) ? 8 : 9;
  attempts[2].layout = g_engine.logIDate == 2 ? 9 : 10;
  int clean = -1;
  bool anyComplete = false;
  for (int a = 0; a < 3; ++a) {
    // A profile whose own format is a date layout code is scanned only with that layout.
    if (a > 0 && IsDateLayoutCode(ownFormat)) break;
    SetReaderDateLayout(attempts[a].layout);
    // Once an earlier scan has completed, a later one can only win by being clean, so it stops at
    // its first bad file.
    const bool stop = a > 0 && anyComplete;
    Attempt& at = attempts[a];
    at.complete = ScanLogTimes(profile, list, listed, stop, &at.first, &at.last, &at.kilobytes, &at.bad);
    if (at.complete == 1) anyComplete = true;
    if (at.complete == 1 && at.bad == 0) {
      clean = a;
      break;
    }
  }

  int chosen = clean;
  if (chosen < 0) {
    // Without a clean scan, the own layout's complete scan is preferred. The second layout is used
    // only for a profile without its own date code. The third layout is chosen only when clean.
    if (attempts[0].complete == 1) {
      chosen = 0;
    } else if (!IsDateLayoutCode(ownFormat) && attempts[1].complete == 1) {
      chosen = 1;
    }
  }
  int result = 0;
  if (chosen >= 0) {
    const Attempt& at = attempts[chosen];
    profile->FirstLogTime = at.first;
    profile->LastLogTime = at.last;
    profile->LogSizeKB = at.kilobytes;
    // A fallback layout is chosen only for a profile without its own date code. It becomes the
    // profile's format and is saved.
    if (chosen > 0) {
      profile->LogFileFormat = at.layout;
      VRN_UpdateDravelEntry(profile);
    }
    result = 1;
  } else {
    profile->FirstLogTime = 0;
    profile->LastLogTime = 0;
    profile->LogSizeKB = 0;
  }
  GetRealtimeDateRange(profile);
  // The reader's hint is reset to the profile's format, which may have just changed.
  SetLogFormatHint(profile->LogFileFormat);
  FreeLogFileList(list, listed);
  return result;
}

}  // namespace vrn
