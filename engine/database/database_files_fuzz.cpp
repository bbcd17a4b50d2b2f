// The stored day files reopened and added to, held against what must be
// true of them whatever the code does inside. The first byte chooses:
//
// odd: the rest is two bytes of asked range and a master.dat as an update
// finds it, which is opened and widened to days around its first record.
// What the file held is read here on its own terms: a 448-byte header, then
// whole 64-byte records of consecutive days. A sound file must open and
// then be a header and whole records of consecutive days, from the earlier
// of its first day and the asked start to the later of its last day and the
// asked end and no further, every stored record unchanged. A damaged file
// (a torn tail, days out of step, a short header) is either refused and
// left byte for byte as it was, or repaired into such a file of no day
// beyond what it held whole and what was asked, whatever it kept unchanged.
//
// even: the rest is a day's period file, loaded into a run as an update
// loads it. A file the loader refuses stays as it was. A loaded day takes a
// new page and is saved: the saved file is a template offset, zeros up to
// 512 and a body ending with the 1840-byte template; it loads again with
// the new page, and saved once more it is the same file byte for byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/report_run.h"
#include "engine/database/analysis_context.h"
#include "engine/database/item_tables.h"
#include "engine/database/realtime_store.h"
#include "platform/base/paths.h"
#include "platform/ui/msgbox.h"

namespace {

using namespace vrn;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kDay = 86400;
constexpr size_t kHeader = 448;
constexpr size_t kRecord = 64;

uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

Bytes ReadFile(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) std::abort();
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// In memory where the system offers it: every save is flushed to the disk.
// Never destroyed: the folder is removed at exit, after the statics go.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kvdbfilesfuzzXXXXXX" : "/tmp/kvdbfilesfuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new std::string(pattern + "/");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

// ---- master.dat -------------------------------------------------------------------------

uint64_t DayOf(uint64_t t) { return t - t % kDay; }
uint64_t LastSecond(uint64_t start) { return start + kDay - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : start + kDay - 1; }

// The records of a master.dat image that hold together, as the format
// has them: whole records at their places, the first one starting a day,
// each the day after the one before, ending where its day ends, named
// "%08x.dat" of its start (NUL-padded) and added to no later than just
// after its end.
struct Chain {
  bool sound = false;     // a header (format word, then zeros) and such records only
  size_t records = 0;     // whole records that hold together, from the first
  uint64_t first = 0, last = 0;  // their first and last day (records > 0)
};

bool RecordHolds(const uint8_t* r, uint64_t start) {
  char name[21] = {};
  std::snprintf(name, sizeof name, "%08x.dat", static_cast<uint32_t>(start));
  const uint64_t end = Word(r + 24), added = Word(r + 28);
  return Word(r + 20) == start && start % kDay == 0 && end == LastSecond(start) &&
         std::memcmp(r, name, 20) == 0 && (end == 0xFFFFFFFFu || added <= end + 1);
}

Chain ReadChain(const Bytes& b) {
  Chain c;
  if (b.size() < kHeader + kRecord) return c;
  const size_t whole = (b.size() - kHeader) / kRecord;
  for (size_t i = 0; i < whole; ++i) {
    const uint8_t* r = b.data() + kHeader + i * kRecord;
    const uint64_t start = i == 0 ? Word(r + 20) : c.last + kDay;
    if (!RecordHolds(r, start)) break;
    if (i == 0) c.first = start;
    c.last = start;
    c.records = i + 1;
  }
  bool header = Word(b.data()) == kMasterFormatWord;
  for (size_t i = 4; header && i < kHeader; ++i) header = b[i] == 0;
  c.sound = header && c.records == whole && (b.size() - kHeader) % kRecord == 0;
  return c;
}

void MasterFile(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "master.dat";
  if (size < 2) return;
  const uint32_t back = data[0] % 16;
  const uint32_t ahead = data[1] % 64;
  const Bytes before(data + 2, data + size);
  if (before.empty()) {
    std::filesystem::remove(path);
  } else {
    WriteFile(path, before.data(), before.size());
  }
  const Chain held = ReadChain(before);

  // The asked range lies around the first day the file holds together (an
  // update asks for the days of its logs, mostly those stored or the next).
  const uint64_t anchor = held.records ? held.first : 0x60000000u - 0x60000000u % kDay;
  const uint64_t start64 = anchor > back * kDay ? anchor - back * kDay + (data[0] >> 4) * 3600 : 0;
  const uint64_t end64 = std::min<uint64_t>(anchor + ahead * kDay + (data[1] >> 6) * 7200, 0xFFFFFFFFu);
  const uint32_t start = static_cast<uint32_t>(start64), end = static_cast<uint32_t>(end64);

  const int opened = OpenOrCreateMasterFile(path.c_str(), start, end);
  const Bytes after = ReadFile(path);
  const Chain now = ReadChain(after);

  if (before.empty()) {
    // A new file: the asked days (at least the first).
    if (!opened || !now.sound || now.first != DayOf(start) || now.last != std::max(DayOf(start), DayOf(end))) {
      std::abort();
    }
    return;
  }
  if (!opened) {
    // Refused: the file stays as it was, and only a damaged one is refused.
    if (after != before || held.sound) std::abort();
    return;
  }
  // Opened: a header and whole records of consecutive days.
  if (!now.sound) std::abort();
  // No day before the asked start or the first day held, none after the
  // asked end or the last day held.
  const uint64_t lowest = held.records ? std::min(held.first, DayOf(start)) : DayOf(start);
  const uint64_t highest = held.records ? std::max(held.last, DayOf(end)) : std::max(DayOf(start), DayOf(end));
  if (now.first < lowest || now.last > highest) std::abort();
  if (held.sound && (now.first != lowest || now.last != highest)) std::abort();
  // The asked days are there.
  if (now.first > DayOf(start) || now.last < DayOf(end)) std::abort();
  // Every record held together is kept as it was, or (a repair only) left
  // out; a sound file keeps them all.
  for (size_t i = 0; i < held.records; ++i) {
    const uint64_t day = held.first + i * kDay;
    if (day < now.first || day > now.last) {
      if (held.sound) std::abort();
      continue;
    }
    const size_t at = kHeader + static_cast<size_t>((day - now.first) / kDay) * kRecord;
    if (!std::equal(before.begin() + static_cast<std::ptrdiff_t>(kHeader + i * kRecord),
                    before.begin() + static_cast<std::ptrdiff_t>(kHeader + (i + 1) * kRecord),
                    after.begin() + static_cast<std::ptrdiff_t>(at))) {
      std::abort();
    }
  }
}

// ---- period files -----------------------------------------------------------------------

constexpr uint32_t kStoredDay = 0x67000000u - 0x67000000u % 86400;
constexpr size_t kTemplateImage = 1840;

struct PeriodPlace {
  DravelEntry profile{};
  std::string dataFile, profileFile, dayFile;
  RealtimeStore* store = nullptr;
  MasterRecord record{};
};

PeriodPlace* Place() {
  static PeriodPlace* place = [] {
    auto* p = new PeriodPlace;
    const std::string& f = Folder();
    SetApplicationPath(f + "libVornic.so");
    std::filesystem::create_directories(f + "profiles");
    std::filesystem::create_directories(f + "kvm_log");
    const std::string ini = "[Interval]\nCount=1\nScale1=Hours,24,3600,%H,%D\n";
    WriteFile(f + "REPORT.INI", reinterpret_cast<const uint8_t*>(ini.data()), ini.size());
    const std::string defaults = "[Defaults]\n";
    WriteFile(f + "kvm_log/kvm_log.ini", reinterpret_cast<const uint8_t*>(defaults.data()), defaults.size());
    const std::string site = "[Profile]\r\nVersion=4\r\nDescription=Fuzz\r\n";
    p->profileFile = f + "profiles/site.wlp";
    WriteFile(p->profileFile, reinterpret_cast<const uint8_t*>(site.data()), site.size());
    p->profile.PellavarFlag = kStoreFiles;
    p->dataFile = f + "site.wlp";
    p->store = OpenRealtimeStore(&p->profile, p->dataFile.c_str(), kStoredDay, kStoredDay + 86399, 0);
    if (!p->store) std::abort();
    p->record = MakeMasterRecord(kStoredDay + 100);
    p->record.lastAdded = kStoredDay + 7200;
    p->dayFile = kv::ResolvePath(std::string(p->store->folder) + "\\" + p->record.fileName);
    return p;
  }();
  return place;
}

ReportHandle* NewRun() {
  auto* run = static_cast<ReportHandle*>(std::calloc(1, sizeof(ReportHandle)));
  if (!run) std::abort();
  run->kind = kReportKindAnalysis;
  run->startTime = kStoredDay;
  run->endTime = kStoredDay + 86399;
  return run;
}

void EndRun(ReportHandle* run) {
  FreeReportContext(run);
  std::free(run);
}

// The names of a table's items, in their stored order.
std::vector<std::string> Names(const SummaryTableEntry& t) {
  std::vector<std::string> names;
  NameTableEntry** items = t.Items ? t.Items : t.ItemBlock;
  for (uint64_t i = 0; items && i < uint64_t{t.Count} + t.DeleteCount; ++i) {
    names.push_back(items[i] && items[i]->String ? items[i]->String : "");
  }
  return names;
}

void CheckSavedLayout(const Bytes& b) {
  if (b.size() < kPeriodHeaderSize + kTemplateImage) std::abort();
  const uint32_t templ = Word(b.data());
  if (templ < kPeriodHeaderSize || uint64_t{templ} + kTemplateImage != b.size()) std::abort();
  for (size_t i = 4; i < kPeriodHeaderSize; ++i) {
    if (b[i] != 0) std::abort();
  }
}

void PeriodFile(const uint8_t* data, size_t size) {
  PeriodPlace* p = Place();
  WriteFile(p->dayFile, data, size);
  ReportHandle* run = NewRun();
  const int loaded = LoadPeriodDatabase(&p->record, p->store, run, nullptr, p->profileFile.c_str());
  if (loaded != kDbLoaded) {
    // Refused (an empty file counts as damaged: a save never leaves one).
    if (loaded != kDbBad) std::abort();
    EndRun(run);
    if (ReadFile(p->dayFile) != Bytes(data, data + size)) std::abort();
    return;
  }
  AnalysisContext* context = RunContext(run);
  if (!context || !context->templ.TopTablesPtr || context->templ.TopTablesCount != static_cast<uint32_t>(kItemTableCount) ||
      !context->templ.TopUsersPtr) {
    std::abort();
  }
  SummaryTableEntry* pages = &context->templ.TopTablesPtr[kTopDocuments];
  const uint32_t added = AddNameToTable(pages, "/fuzz-added.htm");
  if (added == 0) std::abort();
  const std::vector<std::string> names = Names(*pages);
  if (SavePeriodDatabase(&p->record, p->store, run) != kDbDone) std::abort();
  EndRun(run);
  const Bytes saved = ReadFile(p->dayFile);
  CheckSavedLayout(saved);

  run = NewRun();
  if (LoadPeriodDatabase(&p->record, p->store, run, nullptr, p->profileFile.c_str()) != kDbLoaded) std::abort();
  context = RunContext(run);
  if (Names(context->templ.TopTablesPtr[kTopDocuments]) != names) std::abort();
  if (SavePeriodDatabase(&p->record, p->store, run) != kDbDone) std::abort();
  EndRun(run);
  if (ReadFile(p->dayFile) != saved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::ui::SetMessageBoxHandler([](const kv::ui::MessageBoxInfo&) { return 0; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    PeriodFile(data + 1, size - 1);
  } else {
    MasterFile(data + 1, size - 1);
  }
  return 0;
}
