// Set-up, cloning and release of the analysis context of a report run.
#include "engine/database/analysis_context.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <vornic/filter.h>
#include <vornic/profile.h>
#include <vornic/report.h>

#include "engine/core/engine_state.h"
#include "engine/core/file_types.h"
#include "engine/core/report_run.h"
#include "engine/core/search_keywords.h"
#include "engine/database/ad_views.h"
#include "engine/database/finishing.h"
#include "engine/database/item_tables.h"
#include "engine/database/org_lookup.h"
#include "engine/reports/report_paths.h"
#include "engine/reports/section_table.h"
#include "platform/base/files.h"
#include "platform/base/memory.h"

namespace vrn {

namespace {

// ---- small text helpers ------------------------------------------------------

void CopyBounded(char* dst, size_t size, const char* src) {
  // Copies at most size - 1 bytes and always writes a terminator, so dst needs room for at least
  // one byte. A null src gives an empty string. For example, size 4 with "abcdef" gives "abc".
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < size && src[n] != 0) {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = 0;
}

// A null text gives a freshly allocated empty string rather than null. A null result therefore
// means only that malloc failed, and the caller owns the copy and frees it with free.
char* DupText(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Splits text at any character of `separators`, skipping empty words.
std::vector<std::string> SplitText(const std::string& text, const char* separators) {
  // Each character found in separators ends the current word. Runs of separators and separators at
  // either end add no empty words: "com, edu;;net" split at " ;," gives com, edu and net.
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::strchr(separators, c) != nullptr) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// ---- the section table -----------------------------------------------------

constexpr uint16_t kTypeListRoom = FILE_TYPES_MAX;

// Frees the first count words and then the array itself. count must not exceed the number of
// allocated slots, and a null list is a no-op.
void FreeWordList(char** list, uint16_t count) {
  if (list == nullptr) return;
  for (uint16_t i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
}

// ---- context lists -------------------------------------------------------------

void FreeIntranetEntry(IntranetEntry* entry) {
  // Frees every text slot, the joined address parts and the entry itself. Slots that were never
  // filled must therefore be null, as they are in a partly built entry from LoadIntranetList or
  // the clone loop.
  if (entry == nullptr) return;
  for (char* text : entry->texts) std::free(text);
  std::free(entry->parts);
  std::free(entry);
}

// Appends a pointer to a counted array (grown by one slot).
template <typename T>
bool AppendPointer(T*** array, uint16_t* count, T* value) {
  // Stopping at 0xFFFF keeps *count + 1 inside uint16_t. On this failure, and on a failed realloc,
  // the old array and count stay valid, and the caller still owns value and must free it.
  if (*count == 0xFFFF) return false;
  auto** grown = static_cast<T**>(std::realloc(*array, (static_cast<size_t>(*count) + 1) * sizeof(T*)));
  if (grown == nullptr) return false;
  grown[*count] = value;
  *array = grown;
  // The count grows only after the slot is filled and the grown array stored, so count and array
  // always agree.
  ++*count;
  return true;
}

// Adds the words of `text` (split at blanks, empty words skipped,
// upper-cased) to a 50-byte word list; words that would not fit are dropped.
void FillWordList(const char* text, uint16_t* count, char* list, size_t room) {
  // Words are packed back to back, each with its own terminator, and *count is added to rather
  // than reset. A word that does not fit is skipped, but later shorter words may still fit.
  // Example with room 10 and "ab cdefghij xy": "AB" uses 3 bytes, "CDEFGHIJ" would need 3+9=12 and
  // is skipped, and "XY" brings used to 6, so the count rises by 2.
  size_t used = 0;
  for (const std::string& word : SplitText(text != nullptr ? text : "", " ")) {
    if (used + word.size() + 1 > room) continue;
    for (size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      // Only ASCII a–z are upper-cased, by subtracting 32; every other byte is copied as it is.
      list[used + i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    list[used + word.size()] = 0;
    used += word.size() + 1;
    ++*count;
  }
}

// The home page folder: the path cut at its last "\", "/" or ":" behind a
// scheme prefix; a ":" stays, a "\" or "/" goes; no separator leaves the
// prefix alone.
void CutHomePageFolder(char* path) {
  size_t prefix = 0;
  if (StartsWith(path, "http://")) prefix = 7;
  else if (StartsWith(path, "ftp://")) prefix = 6;
  else if (StartsWith(path, "file:///")) prefix = 8;
  size_t i = std::strlen(path);
  while (i > prefix) {
    --i;
    const char c = path[i];
    if (c == ':') {
      path[i + 1] = 0;
      return;
    }
    if (c == '\\' || c == '/') {
      path[i] = 0;
      return;
    }
  }
  path[prefix] = 0;
}

// Returns a pointer into path just past its last "\", "/" or ":". With no separator the result is
// the whole path, and when path ends in a separator it is an empty name. "C:\site\index.htm" gives
// "index.htm".
const char* AfterLastSeparator(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

// Allocates and locks a new context for the run; false (fields cleared) on failure.
bool AllocRunContext(ReportHandle* run) {
  // The run's fields are cleared first, so every failure path leaves them as zero and null.
  run->databaseHandle = 0;
  run->database = nullptr;
  const KvGlobal handle = AllocAnalysisDatabase();
  if (handle == 0) return false;
  // If the lock fails, the handle is freed here, because the run has not yet taken it over.
  auto* context = static_cast<AnalysisContext*>(kv::GlobalLock(handle));
  if (context == nullptr) {
    kv::GlobalFree(handle);
    return false;
  }
  // The file starts out invalid, so the first OpenOrganizationFile call, which closes any previous
  // file, closes nothing.
  context->orgFile = KV_INVALID_FILE;
  run->databaseHandle = handle;
  run->database = context;
  return true;
}

// Creates the 41 item tables and the session table (empty descriptors).
bool CreateContextTables(AnalysisContext* context) {
  // Only missing descriptors are allocated, so calling this again keeps tables that already exist.
  // TopTablesCount is set only together with a fresh allocation.
  TemplateRecord& t = context->templ;
  if (t.TopTablesPtr == nullptr) {
    t.TopTablesPtr = AllocTableDescriptors(kItemTableCount);
    if (t.TopTablesPtr == nullptr) return false;
    t.TopTablesCount = kItemTableCount;
  }
  if (t.TopUsersPtr == nullptr) {
    t.TopUsersPtr = AllocTableDescriptors(1);
    if (t.TopUsersPtr == nullptr) return false;
  }
  return true;
}

void SetDefaultLimits(AnalysisContext* context) {
  // The built-in values stand unless the profile's Defaults section gives a non-empty text, which
  // is cut to 50 characters. A non-numeric text such as "abc" still counts as given and makes
  // strtoul store 0.
  context->MaxTopCount = 500;
  context->MaxCachedCount = 4000;
  context->CachedTime = 1800;
  const char* keys[3] = {"MaxTopCount", "MaxCachedCount", "CachedTime"};
  uint32_t* values[3] = {&context->MaxTopCount, &context->MaxCachedCount, &context->CachedTime};
  for (int i = 0; i < 3; ++i) {
    std::string text = GetModuleProfileStr("Defaults", keys[i], "");
    if (text.size() > 50) text.resize(50);
    if (!text.empty()) *values[i] = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  }
}

// Reads the organisation suffixes with their type labels.
bool LoadOrganisationSuffixes(AnalysisContext* context) {
  struct SuffixKey {
    const char* key;
    const char* def;
  };
  // Each of the eight keys supplies a suffix list, with its own suffix as the default. Suffixes
  // from one key all share the label at kOptSuffixes + i.
  static const SuffixKey kKeys[8] = {{"gov_OrgType", "gov"}, {"mil_OrgType", "mil"}, {"net_OrgType", "net"},
                                     {"org_OrgType", "org"}, {"int_OrgType", "int"}, {"arpa_OrgType", "arpa"},
                                     {"edu_OrgType", "edu"}, {"com_OrgType", "com"}};
  // The previous lists are freed and cleared first, so a reload neither leaks memory nor adds
  // duplicates.
  FreeWordList(context->orgSuffixes, context->orgSuffixCount);
  std::free(context->orgSuffixLabels);
  context->orgSuffixes = nullptr;
  context->orgSuffixLabels = nullptr;
  context->orgSuffixCount = 0;
  for (int i = 0; i < 8; ++i) {
    std::string value = GetModuleProfileStr("Defaults", kKeys[i].key, kKeys[i].def);
    if (value.size() > 299) value.resize(299);
    // The label is a pointer into the report options and is not copied, so it lives only as long
    // as context->options. A missing label becomes the empty string.
    const char* label = context->options != nullptr ? context->options->texts[kOptSuffixes + i] : nullptr;
    if (!AddOrganisationSuffixes(label != nullptr ? label : "", context, value.c_str())) return false;
  }
  return true;
}

// The array gets at least kTypeListRoom slots even when count is smaller. *targetCount counts only
// the records copied so far, so after a failure midway the release frees exactly those. A null
// source slot becomes a fresh AllocZeroed record.
bool CopyTypeList(FileType*** target, uint16_t* targetCount, FileType* const* source, uint16_t count) {
  *targetCount = 0;
  *target = static_cast<FileType**>(AllocZeroed((count > kTypeListRoom ? count : kTypeListRoom) * sizeof(FileType*)));
  if (*target == nullptr) return false;
  for (uint16_t i = 0; i < count; ++i) {
    auto* copy = static_cast<FileType*>(AllocZeroed(sizeof(FileType)));
    if (copy == nullptr) return false;
    if (source[i] != nullptr) *copy = *source[i];
    (*target)[(*targetCount)++] = copy;
  }
  return true;
}

// Works like CopyTypeList for words. A null source word becomes an empty string through DupText,
// so only allocation failure stops the copy.
bool CopyWordList(char*** target, uint16_t* targetCount, char* const* source, uint16_t count) {
  *targetCount = 0;
  *target = static_cast<char**>(AllocZeroed((count > kTypeListRoom ? count : kTypeListRoom) * sizeof(char*)));
  if (*target == nullptr) return false;
  for (uint16_t i = 0; i < count; ++i) {
    char* copy = DupText(source[i]);
    if (copy == nullptr) return false;
    (*target)[(*targetCount)++] = copy;
  }
  return true;
}

// Releases the whole context through FreeReportContext, which also clears the run's handle and
// database pointer.
void ReleaseContextBlock(ReportHandle* run) {
  FreeReportContext(run);
}

}  // namespace

// ---- section table ---------------------------------------------------------------

SectionTableEntry g_sections[kItemTableCount];

// Only names that are still null are filled in. The used, empty and counter fields set by
// ResetSectionTable or template scanning are kept.
SectionTableEntry* GetSectionTable() {
  for (int i = 0; i < kItemTableCount; ++i) {
    if (g_sections[i].name == nullptr) g_sections[i].name = ItemTableName(static_cast<uint32_t>(i));
  }
  return g_sections;
}

// Every entry is reset to its table name, the given used flag, empty, and zero row and counter.
void ResetSectionTable(uint32_t used) {
  for (int i = 0; i < kItemTableCount; ++i) {
    g_sections[i].name = ItemTableName(static_cast<uint32_t>(i));
    g_sections[i].used = used;
    g_sections[i].empty = 1;
    g_sections[i].maxRow = 0;
    g_sections[i].counter = 0;
  }
}

// Indexes outside 0..kItemTableCount-1 are ignored.
void MarkTableUsed(int table) {
  if (table >= 0 && table < kItemTableCount) g_sections[table].used = 1;
}

// ---- report options --------------------------------------------------------------

int CloneReportOptions(ReportHandle* target, ReportHandle* source) {
  // Returns 0 when either run has no context or the source has no options.
  AnalysisContext* to = RunContext(target);
  AnalysisContext* from = RunContext(source);
  if (to == nullptr || from == nullptr || from->options == nullptr) return 0;
  auto* options = static_cast<ReportOptions*>(AllocZeroed(sizeof(ReportOptions)));
  if (options == nullptr) return 0;
  // The options block is attached to the target before it is filled. After a failure midway, the
  // target's release frees whatever was already copied.
  to->options = options;
  const ReportOptions* src = from->options;
  for (int i = 0; i < kOptTextCount; ++i) {
    if (src->texts[i] != nullptr && (options->texts[i] = DupText(src->texts[i])) == nullptr) return 0;
  }
  options->dateOrder = src->dateOrder;
  // The counts are capped at 24, while the whole fixed-size hour arrays are copied in full
  // whatever the counts are.
  options->workHourCount = src->workHourCount > 24 ? 24 : src->workHourCount;
  std::memcpy(options->workHours, src->workHours, sizeof options->workHours);
  options->afterHourCount = src->afterHourCount > 24 ? 24 : src->afterHourCount;
  std::memcpy(options->afterHours, src->afterHours, sizeof options->afterHours);
  // Intervals are copied only when both a count and an array are present. The count is set after
  // the allocation succeeds, so the count never points past allocated scales.
  if (src->intervalCount != 0 && src->intervals != nullptr) {
    options->intervals = static_cast<IntervalScale*>(AllocZeroed(src->intervalCount * sizeof(IntervalScale)));
    if (options->intervals == nullptr) return 0;
    options->intervalCount = src->intervalCount;
    for (uint16_t i = 0; i < src->intervalCount; ++i) {
      IntervalScale& s = options->intervals[i];
      s.secondsPerSlot = src->intervals[i].secondsPerSlot;
      s.slotCount = src->intervals[i].slotCount;
      if (src->intervals[i].slotLabelFormat != nullptr && (s.slotLabelFormat = DupText(src->intervals[i].slotLabelFormat)) == nullptr) return 0;
      if (src->intervals[i].intervalName != nullptr && (s.intervalName = DupText(src->intervals[i].intervalName)) == nullptr) return 0;
      if (src->intervals[i].periodDayFormat != nullptr && (s.periodDayFormat = DupText(src->intervals[i].periodDayFormat)) == nullptr) return 0;
    }
  }
  // Countries and states are copied by one loop over two parallel sets of destination, count and
  // source.
  NamedCode** lists[2] = {&options->countries, &options->states};
  uint16_t* counts[2] = {&options->countryCount, &options->stateCount};
  const NamedCode* srcLists[2] = {src->countries, src->states};
  const uint16_t srcCounts[2] = {src->countryCount, src->stateCount};
  for (int l = 0; l < 2; ++l) {
    if (srcCounts[l] == 0 || srcLists[l] == nullptr) continue;
    *lists[l] = static_cast<NamedCode*>(AllocZeroed(srcCounts[l] * sizeof(NamedCode)));
    if (*lists[l] == nullptr) return 0;
    *counts[l] = srcCounts[l];
    for (uint16_t i = 0; i < srcCounts[l]; ++i) {
      // The whole code field is copied and its last byte forced to zero, so the copy is terminated
      // even when the source is not.
      std::memcpy((*lists[l])[i].code, srcLists[l][i].code, sizeof(NamedCode::code));
      (*lists[l])[i].code[sizeof(NamedCode::code) - 1] = 0;
      if (srcLists[l][i].name != nullptr && ((*lists[l])[i].name = DupText(srcLists[l][i].name)) == nullptr) return 0;
    }
  }
  return 1;
}

// ---- lists -----------------------------------------------------------------------

int AddOrganisationSuffixes(const char* label, AnalysisContext* context, const char* text) {
  // Returns 1 without adding anything when text holds no words. Words are split at blank, ";" and
  // ",", so "gov, mil" adds two suffixes that share the same label pointer.
  if (context == nullptr || text == nullptr) return 0;
  for (const std::string& word : SplitText(text, " ;,")) {
    if (context->orgSuffixCount == 0xFFFF) return 0;
    const size_t n = static_cast<size_t>(context->orgSuffixCount) + 1;
    // The suffix array grows before the label array. If the second realloc fails, the suffix array
    // is one slot larger but the count is unchanged, so both arrays stay consistent.
    auto** suffixes = static_cast<char**>(std::realloc(context->orgSuffixes, n * sizeof(char*)));
    if (suffixes == nullptr) return 0;
    context->orgSuffixes = suffixes;
    auto** labels = static_cast<const char**>(std::realloc(context->orgSuffixLabels, n * sizeof(char*)));
    if (labels == nullptr) return 0;
    context->orgSuffixLabels = labels;
    char* copy = DupText(word.c_str());
    if (copy == nullptr) return 0;
    suffixes[n - 1] = copy;
    labels[n - 1] = label;
    context->orgSuffixCount = static_cast<uint16_t>(n);
  }
  return 1;
}

// Cuts text in place at each "." and returns the number of parts, counting empty ones. "10.0.1"
// becomes "10", "0", "1" and returns 3. "a..b" returns 3, and a trailing dot adds an empty last
// part.
uint16_t ParseIntranetAddress(char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  uint16_t parts = 1;
  for (char* p = text; *p != 0; ++p) {
    if (*p == '.') {
      *p = 0;
      if (parts < 0xFFFF) ++parts;
    }
  }
  return parts;
}

// The fields are cleared first, so a null or empty address succeeds with no parts. Otherwise parts
// must hold partCount terminated strings back to back, as ParseIntranetAddress leaves them.
int CopyIntranetAddress(IntranetEntry* target, const char* parts, uint16_t partCount) {
  if (target == nullptr) return 0;
  target->partCount = 0;
  target->parts = nullptr;
  if (parts == nullptr || partCount == 0) return 1;
  size_t length = 0;
  // Each step moves past one string and its terminator. For "10\0" "0\0" "1\0" with 3 parts, the
  // length is 3+2+2=7.
  for (uint16_t i = 0; i < partCount; ++i) length += std::strlen(parts + length) + 1;
  target->parts = static_cast<char*>(std::malloc(length));
  if (target->parts == nullptr) return 0;
  std::memcpy(target->parts, parts, length);
  target->partCount = partCount;
  return 1;
}

int LoadIntranetList(AnalysisContext* context, const char* path) {
  if (context == nullptr || path == nullptr) return 0;
  const KvFile file = kv::FileOpen(path, kv::kFileRead, kv::FileDisposition::kOpenExisting);
  if (file == KV_INVALID_FILE) return 0;
  std::string content;
  char chunk[4096];
  uint32_t done = 0;
  constexpr size_t kMaxList = 16u << 20;
  // Reading stops on a read failure, on a zero-byte read, or once the content reaches 16 MiB. The
  // check comes before each append, so the content can exceed that limit by up to one chunk.
  while (kv::FileRead(file, chunk, sizeof chunk, &done) && done != 0 && content.size() < kMaxList) {
    content.append(chunk, done);
  }
  kv::FileClose(file);

  constexpr size_t kLineRoom = 299;
  size_t position = 0;
  int result = 1;
  while (position < content.size()) {
    const size_t available = content.size() - position;
    if (available < 11) break;  // the last few bytes of a file are not a line
    // A line is at most 299 characters. Longer text is cut there, and what follows up to the line
    // end is skipped.
    const size_t window = available < kLineRoom ? available : kLineRoom;
    size_t end = 0;
    while (end < window && content[position + end] != '\r' && content[position + end] != '\n') ++end;
    std::string line = content.substr(position, end);
    size_t next = position + end;
    if (end == window) {
      // No line end within the room: the rest of the over-long line is
      // skipped rather than read as a line of its own.
      while (next < content.size() && content[next] != '\r' && content[next] != '\n') ++next;
    }
    // One line end is consumed, then a second if another CR or LF follows. "\r\n" is thus one end,
    // but "\n\n" also swallows a blank line.
    if (next < content.size()) ++next;
    if (next < content.size() && (content[next] == '\r' || content[next] == '\n')) ++next;
    position = next;

    std::vector<std::string> fields;
    size_t start = 0;
    // At most six comma-separated fields are taken. Any text after a sixth comma is dropped, and
    // lines with fewer than six fields are skipped.
    while (fields.size() < 6) {
      const size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (fields.size() < 6) continue;
    auto* entry = static_cast<IntranetEntry*>(AllocZeroed(sizeof(IntranetEntry)));
    bool ok = entry != nullptr;
    // The first five fields are kept as texts. The sixth is a dotted address, split in a scratch
    // buffer and then copied into the entry.
    for (int i = 0; ok && i < 5; ++i) ok = (entry->texts[i] = DupText(fields[i].c_str())) != nullptr;
    if (ok) {
      std::vector<char> sixth(fields[5].begin(), fields[5].end());
      sixth.push_back(0);
      const uint16_t parts = ParseIntranetAddress(sixth.data());
      ok = CopyIntranetAddress(entry, sixth.data(), parts) != 0;
    }
    // On any failure the unappended entry is freed and reading stops with 0. Entries already
    // appended stay in the list.
    if (!ok || !AppendPointer(&context->intranet, &context->intranetCount, entry)) {
      FreeIntranetEntry(entry);
      result = 0;
      break;
    }
  }
  return result;
}

// Any previous file is closed first. folder is joined directly to each name, so it must end with a
// separator. COMPANY.BIG is tried before COMPANY.SML, and files whose size cannot be read or
// exceeds 32 bits are skipped.
int OpenOrganizationFile(AnalysisContext* context, const char* folder) {
  if (context == nullptr || folder == nullptr) return 0;
  CloseOrganizationFile(context);
  const std::string base = folder;
  const char* names[2] = {"COMPANY.BIG", "COMPANY.SML"};
  for (int i = 0; i < 2; ++i) {
    const KvFile file = kv::FileOpen((base + names[i]).c_str(), kv::kFileRead, kv::FileDisposition::kOpenExisting);
    if (file == KV_INVALID_FILE) continue;
    const int64_t size = kv::FileSize(file);
    if (size < 0 || size > 0xFFFFFFFFLL) {
      kv::FileClose(file);
      continue;
    }
    context->orgFile = file;
    context->orgFileSize = static_cast<uint32_t>(size);
    // orgFileKind is 1 for the BIG file and 0 for the SML one.
    context->orgFileKind = i == 0 ? 1 : 0;
    // A file larger than kMaxOrgImageBytes is kept open without an image, so orgImage stays null
    // as CloseOrganizationFile left it.
    if (size <= kMaxOrgImageBytes) context->orgImage = LoadOrganizationImage(file, static_cast<uint32_t>(size));
    return 1;
  }
  context->orgFile = KV_INVALID_FILE;
  return 0;
}

void CloseOrganizationFile(AnalysisContext* context) {
  if (context == nullptr) return;
  // Both KV_INVALID_FILE and 0 count as no open file.
  if (context->orgFile != KV_INVALID_FILE && context->orgFile != 0) kv::FileClose(context->orgFile);
  context->orgFile = KV_INVALID_FILE;
  std::free(context->orgImage);
  context->orgImage = nullptr;
  FreeOrganizationMemo(context->orgMemo);
  context->orgMemo = nullptr;
}

// The name is truncated to its field. View words go to the first list and click words to the
// second, each starting from the entry's zero count.
int AddAdViewEntry(AnalysisContext* context, const char* name, const char* viewWords, const char* clickWords) {
  if (context == nullptr) return 0;
  auto* entry = static_cast<AdViewEntry*>(AllocZeroed(sizeof(AdViewEntry)));
  if (entry == nullptr) return 0;
  CopyBounded(entry->name, sizeof entry->name, name);
  FillWordList(viewWords, &entry->firstCount, entry->firstWords, sizeof entry->firstWords);
  FillWordList(clickWords, &entry->secondCount, entry->secondWords, sizeof entry->secondWords);
  // The entry owns no heap memory, so a plain free suffices when it cannot be appended.
  if (!AppendPointer(&context->adViews, &context->adViewCount, entry)) {
    std::free(entry);
    return 0;
  }
  return 1;
}

// Every pointer and count is reset after freeing, so a second call frees nothing twice. Suffix
// labels are freed only as an array, because the strings belong to the report options.
void FreeContextOwnedLists(AnalysisContext* context, int deleteTemplate) {
  if (context == nullptr) return;
  FreeFileTypesArray(context->documentTypes, context->documentTypeCount);
  context->documentTypes = nullptr;
  context->documentTypeCount = 0;
  FreeFileTypesArray(context->downloadTypes, context->downloadTypeCount);
  context->downloadTypes = nullptr;
  context->downloadTypeCount = 0;
  FreeWordList(context->titleTypes, context->titleTypeCount);
  context->titleTypes = nullptr;
  context->titleTypeCount = 0;
  FreeWordList(context->usDomains, context->usDomainCount);
  context->usDomains = nullptr;
  context->usDomainCount = 0;
  FreeWordList(context->orgSuffixes, context->orgSuffixCount);
  context->orgSuffixes = nullptr;
  std::free(context->orgSuffixLabels);
  context->orgSuffixLabels = nullptr;
  context->orgSuffixCount = 0;
  CloseOrganizationFile(context);
  if (context->intranet != nullptr) {
    for (uint16_t i = 0; i < context->intranetCount; ++i) FreeIntranetEntry(context->intranet[i]);
    std::free(context->intranet);
  }
  context->intranet = nullptr;
  context->intranetCount = 0;
  if (context->adViews != nullptr) {
    for (uint16_t i = 0; i < context->adViewCount; ++i) std::free(context->adViews[i]);
    std::free(context->adViews);
  }
  context->adViews = nullptr;
  context->adViewCount = 0;
  // The template file is deleted only when asked and a path is set. Clearing the path afterwards
  // keeps it from being deleted again.
  if (deleteTemplate != 0 && context->workingTemplatePath[0] != 0) {
    kv::FileDelete(context->workingTemplatePath);
    context->workingTemplatePath[0] = 0;
  }
}

AnalysisContext* RunContext(ReportHandle* run) {
  return run != nullptr ? static_cast<AnalysisContext*>(run->database) : nullptr;
}

// ---- set-up ----------------------------------------------------------------------

int SetUpAnalysisContext(ReportHandle* run, int withTables) {
  // The order of steps matters: options must exist before the suffix labels point into them, and
  // the time grid must be set before the date and range texts are formatted. Failures before the
  // time grid release the context. The organisation file, ad views and intranet list may fail
  // without failing the set-up.
  if (run == nullptr) return 0;
  if (!AllocRunContext(run)) return 0;
  AnalysisContext* context = RunContext(run);
  context->creationTime = static_cast<uint32_t>(std::time(nullptr));
  context->logKind = 1;

  // Report options.
  if (!LoadReportSettings(run, &context->options)) {
    ReleaseContextBlock(run);
    return 0;
  }

  // Classification lists of the module INI.
  const std::string moduleIni = ModuleIniPath();
  context->documentTypes =
      GetFileTypesFromIniFile(&context->documentTypeCount, "DocumentTypes", "htm txt mdl shtml htmls html");
  context->downloadTypes =
      GetFileTypesFromIniFile(&context->downloadTypeCount, "DownloadTypes", "exe com zip pdf arc bin sit tar gz z arj");
  context->usDomains = ReadDefaultFileTypes(moduleIni.c_str(), 0, &context->usDomainCount, "USDomains",
                                            "com edu net org gov mil int arpa");
  context->titleTypes =
      ReadDefaultFileTypes(moduleIni.c_str(), 0, &context->titleTypeCount, "FetchTitleTypes", "htm html asp cfm shtml");
  if (context->documentTypes == nullptr || context->downloadTypes == nullptr || context->usDomains == nullptr ||
      context->titleTypes == nullptr || !LoadOrganisationSuffixes(context)) {
    ReleaseContextBlock(run);
    return 0;
  }
  CopyBounded(context->Country, sizeof context->Country, GetBaseProfileStr("Language", "Country", "US").c_str());

  // Time grid.
  ChooseGraphInterval(run);
  context->reportStart = run->startTime;
  context->reportEnd = run->endTime;
  // Daily slots start at a multiple of 86400 seconds. A start of 90000 gives an origin of 86400,
  // while any other slot size starts at the report start itself.
  context->slotOrigin = context->secondsPerSlot == 86400 ? context->reportStart - context->reportStart % 86400
                                                          : context->reportStart;
  // The minimums start at the largest value, so the first count seen is always lower.
  context->templ.FewestHits = 0xFFFFFFFFu;
  context->templ.FewestUsers = 0xFFFFFFFFu;

  // The profile's description and home page.
  auto* profile = static_cast<DravelEntry*>(std::calloc(1, sizeof(DravelEntry)));
  if (profile != nullptr) {
    const std::string path = std::string(run->profileDir) + run->profileFile;
    if (ReadDravelFile(path.c_str(), profile) == DRAVEL_READ_OK) {
      CopyBounded(context->description, sizeof context->description, profile->Description);
      CopyBounded(context->homePage, sizeof context->homePage, profile->HomePageName);
      // The folder starts as a full copy of the home page name and is then cut to its folder.
      CopyBounded(context->homePageFolder, sizeof context->homePageFolder, profile->HomePageName);
      CopyBounded(context->HomePageUsername, sizeof context->HomePageUsername, profile->HomePageUsername);
      CopyBounded(context->HomePagePassword, sizeof context->HomePagePassword, profile->HomePagePassword);
      CutHomePageFolder(context->homePageFolder);
      const std::string expanded =
          NormalizeLogPath(context->homePage, std::string(run->profileDir), std::time(nullptr));
      CopyBounded(context->homePage, sizeof context->homePage, expanded.c_str());
      // The file name is taken from the profile's unexpanded home page name, not from the expanded
      // homePage.
      CopyBounded(context->homePageFileName, sizeof context->homePageFileName,
                  AfterLastSeparator(profile->HomePageName));
    }
    VRN_FreeSet(profile);
  }
  context->emptyText1[0] = 0;
  context->emptyText2[0] = 0;

  FormatReportDate(context);
  FormatRangeText(run);
  CopyBounded(context->outputPath, sizeof context->outputPath, run->viewFolder);
  // The working template decides which tables are filled; without one (no
  // section list from the client) every table is.
  if (BuildTemplatePaths(run, context) == 1) ScanTemplateSections(context->workingTemplatePath);
  else ResetSectionTable(1);

  SetDefaultLimits(context);
  OpenOrganizationFile(context, EngineFolder().c_str());
  LoadAdViewList(context);
  LoadIntranetList(context, (EngineFolder() + "KVINTRA.TXT").c_str());

  if (withTables != 0 && !CreateContextTables(context)) return 0;
  return 1;
}

// If the source has no context or the target cannot be allocated, both runs' contexts are
// released.
int CloneAnalysisContext(ReportHandle* target, ReportHandle* source, int withTables) {
  if (target == nullptr || source == nullptr) return 0;
  AnalysisContext* from = RunContext(source);
  if (from == nullptr || !AllocRunContext(target)) {
    FreeReportContext(target);
    FreeReportContext(source);
    return 0;
  }
  AnalysisContext* to = RunContext(target);
  to->creationTime = static_cast<uint32_t>(std::time(nullptr));
  to->logKind = 1;
  if (!CloneReportOptions(target, source)) {
    ReleaseContextBlock(target);
    return 0;
  }
  if (!CopyTypeList(&to->documentTypes, &to->documentTypeCount, from->documentTypes, from->documentTypeCount) ||
      !CopyTypeList(&to->downloadTypes, &to->downloadTypeCount, from->downloadTypes, from->downloadTypeCount) ||
      !CopyWordList(&to->titleTypes, &to->titleTypeCount, from->titleTypes, from->titleTypeCount) ||
      !CopyWordList(&to->usDomains, &to->usDomainCount, from->usDomains, from->usDomainCount) ||
      !CopyWordList(&to->orgSuffixes, &to->orgSuffixCount, from->orgSuffixes, from->orgSuffixCount)) {
    ReleaseContextBlock(target);
    return 0;
  }
  // The clone's organisation types point into its own report options.
  to->orgSuffixLabels = static_cast<const char**>(AllocZeroed((to->orgSuffixCount + 1u) * sizeof(char*)));
  if (to->orgSuffixLabels == nullptr) {
    ReleaseContextBlock(target);
    return 0;
  }
  // Labels are remapped by pointer identity. A label equal to the source's options text k becomes
  // the clone's text k, and any other label keeps pointing at the source's string. The source's
  // options are known to exist here, because CloneReportOptions has already succeeded.
  for (uint16_t i = 0; i < to->orgSuffixCount && from->orgSuffixLabels != nullptr; ++i) {
    const char* label = from->orgSuffixLabels[i];
    to->orgSuffixLabels[i] = label;
    for (int k = 0; k < kOptTextCount && label != nullptr; ++k) {
      if (from->options->texts[k] == label) to->orgSuffixLabels[i] = to->options->texts[k];
    }
  }
  std::memcpy(to->Country, from->Country, sizeof to->Country);
  to->slotCount = from->slotCount;
  to->intervalScaleIndex = from->intervalScaleIndex;
  to->secondsPerSlot = from->secondsPerSlot;
  to->reportStart = from->reportStart;
  to->slotOrigin = from->slotOrigin;
  to->reportEnd = from->reportEnd;
  to->templ.FewestHits = 0xFFFFFFFFu;
  to->templ.FewestUsers = 0xFFFFFFFFu;
  std::memcpy(to->description, from->description, sizeof to->description);
  std::memcpy(to->homePage, from->homePage, sizeof to->homePage);
  std::memcpy(to->homePageFolder, from->homePageFolder, sizeof to->homePageFolder);
  std::memcpy(to->HomePageUsername, from->HomePageUsername, sizeof to->HomePageUsername);
  std::memcpy(to->HomePagePassword, from->HomePagePassword, sizeof to->HomePagePassword);
  std::memcpy(to->homePageFileName, from->homePageFileName, sizeof to->homePageFileName);
  // The output path comes from the target run's view folder and is not copied from the source.
  CopyBounded(to->outputPath, sizeof to->outputPath, target->viewFolder);
  std::memcpy(to->imagesReference, from->imagesReference, sizeof to->imagesReference);
  std::memcpy(to->workingTemplatePath, from->workingTemplatePath, sizeof to->workingTemplatePath);
  to->MaxTopCount = from->MaxTopCount;
  to->MaxCachedCount = from->MaxCachedCount;
  to->CachedTime = from->CachedTime;
  // The clone opens its own organisation file handle and image instead of sharing the source's.
  OpenOrganizationFile(to, EngineFolder().c_str());
  // Each entry is appended while still empty and filled afterwards. Its names and word lists sit
  // inside the struct, so the plain struct copy is a full copy.
  for (uint16_t i = 0; i < from->adViewCount; ++i) {
    auto* entry = static_cast<AdViewEntry*>(AllocZeroed(sizeof(AdViewEntry)));
    if (entry == nullptr || !AppendPointer(&to->adViews, &to->adViewCount, entry)) {
      std::free(entry);
      ReleaseContextBlock(target);
      return 0;
    }
    *entry = *from->adViews[i];
  }
  // Texts and address parts are copied into new allocations, so each context frees its own
  // intranet list.
  for (uint16_t i = 0; i < from->intranetCount; ++i) {
    const IntranetEntry* src = from->intranet[i];
    auto* entry = static_cast<IntranetEntry*>(AllocZeroed(sizeof(IntranetEntry)));
    bool ok = entry != nullptr;
    for (int k = 0; ok && k < 5; ++k) ok = (entry->texts[k] = DupText(src->texts[k])) != nullptr;
    ok = ok && CopyIntranetAddress(entry, src->parts, src->partCount) != 0;
    if (!ok || !AppendPointer(&to->intranet, &to->intranetCount, entry)) {
      FreeIntranetEntry(entry);
      ReleaseContextBlock(target);
      return 0;
    }
  }
  if (withTables != 0 && !CreateContextTables(to)) return 0;
  return 1;
}

// Either the run's pointer or its handle is enough to reach the context: without the pointer, the
// handle is locked.
void FreeReportContext(ReportHandle* run, int deleteTemplate) {
  if (run == nullptr) return;
  AnalysisContext* context = RunContext(run);
  const KvGlobal handle = run->databaseHandle;
  if (context == nullptr && handle != 0) context = static_cast<AnalysisContext*>(kv::GlobalLock(handle));
  if (context != nullptr) {
    // The hit tables are ended before the options are freed.
    EndHitTables(context);
    // The path is forgotten, so that freeing the tables leaves the file.
    if (deleteTemplate == 0) context->workingTemplatePath[0] = 0;
    FreeSearchEngines(&context->searchEngines);
    FreeReportOptions(context->options);
    context->options = nullptr;
  }
  // The handle is freed and the run's fields cleared, so a second call on the same run does
  // nothing.
  if (handle != 0) FreeAnalysisDatabase(handle);
  run->databaseHandle = 0;
  run->database = nullptr;
}

}  // namespace vrn
