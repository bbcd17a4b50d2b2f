// Period arithmetic, report ranges and the time span of a profile's data.
#include "engine/database/report_ranges.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <map>
#include <ctime>
#include <string>

#include <vornic/realtime.h>
#include <vornic/periodfiles.h>
#include <vornic/settings.h>

#include "engine/core/engine_state.h"
#include "engine/core/hit_record.h"
#include "engine/core/log_file_list.h"
#include "engine/core/log_reader.h"
#include "engine/core/log_source.h"
#include "engine/core/report_settings.h"
#include "engine/core/w3c_format.h"
#include "engine/database/analysis_context.h"
#include "engine/database/finishing.h"
#include "engine/database/realtime_store.h"
#include "platform/base/paths.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"

namespace vrn {

namespace {

// Days per month, January first; kLeapYear differs only in February. MonthLength picks between the
// two tables.
constexpr int16_t kCommonYear[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int16_t kLeapYear[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Month names used when the resource module is absent or lacks a text.
const char* const kEnglishFullMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

// Month names of period names: texts 5628.. (day names) and 5640.. (month
// names); kept once they came from the client's texts.
struct PeriodNames {
  // Set only when the names came from the resource module. Without a module the names are rebuilt
  // on every call to Names().
  bool loaded = false;
  std::string dayMonths[12];
  std::string monthMonths[12];
};
// Filled lazily by Names(). ResetIntervalNames replaces it with a default value so the next call
// reads the texts again.
PeriodNames g_periodNames;

// Builds both name tables together. A text counts as missing when it is null or IsTextNotFound
// says so; the day table then falls back to ShortMonthName and the month table to
// kEnglishFullMonths.
const PeriodNames& Names() {
  if (!g_periodNames.loaded) {
    const bool fromTexts = g_engine.resourceModule != nullptr;
    for (int m = 0; m < 12; ++m) {
      const char* a = fromTexts ? LoadResString(5628 + static_cast<uint32_t>(m)) : nullptr;
      const char* b = fromTexts ? LoadResString(5640 + static_cast<uint32_t>(m)) : nullptr;
      g_periodNames.dayMonths[m] = (a != nullptr && !IsTextNotFound(a)) ? a : ShortMonthName(m);
      g_periodNames.monthMonths[m] = (b != nullptr && !IsTextNotFound(b)) ? b : kEnglishFullMonths[m];
    }
    // Only a load from texts is remembered, so a module that appears later is still picked up.
    g_periodNames.loaded = fromTexts;
  }
  return g_periodNames;
}

// The daylight flag is forced to 0 so the fields describe plain UTC.
struct tm UtcFields(uint32_t t) {
  struct tm f{};
  kv::UtcTime(static_cast<time_t>(t), &f);
  f.tm_isdst = 0;
  return f;
}

struct tm LocalFields(time_t t) {
  struct tm f{};
  kv::LocalTime(t, &f);
  return f;
}

// UTC fields with the daylight-saving flag of the local fields.
struct tm StoredTimeFields(uint32_t t) {
  struct tm f = UtcFields(t);
  f.tm_isdst = LocalFields(static_cast<time_t>(t)).tm_isdst;
  return f;
}

// Hit times count the log's own clock as if it were UTC; so do period
// boundaries and ranges, whatever the machine's time zone.
uint32_t ToTime(struct tm f) {
  // Clamps to the uint32_t range: a negative result gives 0, and anything above 0xFFFFFFFF gives
  // 0xFFFFFFFF.
  const int64_t t = WallClockSeconds(f);
  return t < 0 ? 0 : t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

// The machine's clock now, in the time of the hits.
uint32_t WallClockNow() {
  // The local wall-clock fields are read as if they were UTC. A local 10:00 gives the count of
  // 10:00 UTC, matching how hit times are stored.
  const struct tm f = LocalFields(kv::Now());
  return ToTime(f);
}

// Day + n with one carry into the next month (month 12 -> 0 of the next year).
void AddDaysWithCarry(struct tm* f, int n) {
  // Carries at most once, so n must not exceed the next month's length. Example: 30 January + 6
  // gives 36 > 31, so the date becomes 5 February.
  f->tm_mday += n;
  const int length = MonthLength(f->tm_mon, f->tm_year);
  if (f->tm_mday > length) {
    f->tm_mday -= length;
    if (++f->tm_mon > 11) {
      f->tm_mon = 0;
      ++f->tm_year;
    }
  }
}

void ClearTime(struct tm* f) { f->tm_sec = f->tm_min = f->tm_hour = 0; }
void EndOfDay(struct tm* f) {
  f->tm_sec = 59;
  f->tm_min = 59;
  f->tm_hour = 23;
}

// Converts a copy, so only tm_isdst of *f changes. The flag becomes the local flag of the time the
// fields give.
void RefreshDst(struct tm* f) {
  struct tm copy = *f;
  const time_t t = Y2K_mktime(&copy);
  f->tm_isdst = LocalFields(t).tm_isdst;
}

// Also clears the time of day. Borrowing happens at most once, so n must be below the previous
// month's length plus the day. Example: 3 March in a common year, back 6, gives 28 + 3 − 6 = 25
// February.
void BackDays(struct tm* f, int n) {
  ClearTime(f);
  if (f->tm_mday <= n) {
    if (--f->tm_mon < 0) {
      f->tm_mon = 11;
      --f->tm_year;
    }
    f->tm_mday = MonthLength(f->tm_mon, f->tm_year) + f->tm_mday - n;
  } else {
    f->tm_mday -= n;
  }
  RefreshDst(f);
}

// The end is the last second of the n-th day counted from a. Example: Sunday 30 January with n = 7
// ends Saturday 5 February 23:59:59.
void SpanDays(const struct tm& a, struct tm* b, int n) {
  *b = a;
  AddDaysWithCarry(b, n - 1);
  EndOfDay(b);
  RefreshDst(b);
}

void FirstOfMonth(struct tm* f) {
  ClearTime(f);
  f->tm_mday = 1;
  RefreshDst(f);
}
void LastOfMonth(struct tm* f) {
  EndOfDay(f);
  f->tm_mday = MonthLength(f->tm_mon, f->tm_year);
  RefreshDst(f);
}
void FirstOfYear(struct tm* f) {
  f->tm_mon = 0;
  FirstOfMonth(f);
}
void LastOfYear(struct tm* f) {
  f->tm_mon = 11;
  LastOfMonth(f);
}

void PreviousMonth(struct tm* f) {
  if (--f->tm_mon < 0) {
    f->tm_mon = 11;
    --f->tm_year;
  }
}

// s moves to the first month of its quarter and e to the last day of the quarter's third month.
// Example: August (7) gives July 1 through September 30.
void QuarterOf(struct tm* s, struct tm* e) {
  s->tm_mon = s->tm_mon / 3 * 3;
  FirstOfMonth(s);
  *e = *s;
  e->tm_mon += 2;
  LastOfMonth(e);
}

// s moves to January or July, and e lies five months later on that month's last day.
void HalfYearOf(struct tm* s, struct tm* e) {
  s->tm_mon = s->tm_mon >= 6 ? 6 : 0;
  FirstOfMonth(s);
  *e = *s;
  e->tm_mon += 5;
  LastOfMonth(e);
}

void YearOf(struct tm* s, struct tm* e) {
  FirstOfYear(s);
  *e = *s;
  LastOfYear(e);
}

// Twelve month boundaries of the year of `start` and the next 1 January;
// with twoYears the 24 months of that year and the next.
uint32_t BuildMonthBoundaries(uint32_t start, bool twoYears) {
  MonthSlotState& state = MonthSlots();
  struct tm base = UtcFields(start);
  ClearTime(&base);
  base.tm_mday = 1;
  // The loop derives month and year from i. For example, i = 14 gives month 2 of base year + 1.
  const int count = twoYears ? 24 : 13;
  uint32_t last = 0;
  for (int i = 0; i < count; ++i) {
    struct tm f = base;
    f.tm_mon = i % 12;
    f.tm_year = base.tm_year + i / 12;
    last = ToTime(f);
    state.boundaries[i] = last;
  }
  return last;
}

}  // namespace

// Testing yearsSince1900 % 4 equals testing the full year, since 1900 is divisible by 4. Example:
// 100 (2000) is a leap year; 200 (2100) is not.
int IsLeapYear(uint16_t yearsSince1900) {
  const unsigned full = unsigned{yearsSince1900} + 1900u;
  return (yearsSince1900 % 4 == 0 && (full % 100 != 0 || full % 400 == 0)) ? 1 : 0;
}

int MonthLength(int month, int yearsSince1900) {
  // Any month number is folded into 0..11 first. −1 becomes 11 and 13 becomes 1.
  const int m = ((month % 12) + 12) % 12;
  return IsLeapYear(static_cast<uint16_t>(yearsSince1900)) ? kLeapYear[m] : kCommonYear[m];
}

// Works on the hit-clock UTC fields with the time cleared to midnight. Unknown kinds return t
// unchanged.
uint32_t GetIntervalStart(uint32_t kind, uint32_t t) {
  struct tm f = UtcFields(t);
  ClearTime(&f);
  switch (kind) {
    case kPeriodDay: return ToTime(f);
    // Weeks start on Sunday (tm_wday 0). A Wednesday is moved back 3 × 86400 seconds.
    case kPeriodWeek: return ToTime(f) - static_cast<uint32_t>(f.tm_wday) * 86400u;
    case kPeriodMonth: f.tm_mday = 1; return ToTime(f);
    case kPeriodQuarter:
      f.tm_mday = 1;
      f.tm_mon = f.tm_mon / 3 * 3;
      return ToTime(f);
    case kPeriodYear:
      f.tm_mday = 1;
      f.tm_mon = 0;
      return ToTime(f);
    default: return t;
  }
}

// Every kind ends at 23:59:59 of its last day.
uint32_t GetIntervalEnd(uint32_t kind, uint32_t t) {
  struct tm f = UtcFields(t);
  EndOfDay(&f);
  switch (kind) {
    case kPeriodDay: return ToTime(f);
    // Moves forward to Saturday. A single carry is enough, because at most 6 days are added.
    case kPeriodWeek: AddDaysWithCarry(&f, 6 - f.tm_wday); return ToTime(f);
    case kPeriodMonth: f.tm_mday = MonthLength(f.tm_mon, f.tm_year); return ToTime(f);
    case kPeriodQuarter:
      f.tm_mon = f.tm_mon / 3 * 3 + 2;
      f.tm_mday = MonthLength(f.tm_mon, f.tm_year);
      return ToTime(f);
    case kPeriodYear:
      f.tm_mon = 11;
      // December always has 31 days, so no MonthLength call is needed.
      f.tm_mday = 31;
      return ToTime(f);
    default: return t;
  }
}

// Returns midnight of the first day after the period.
uint32_t GetNextIntervalStart(uint32_t kind, uint32_t t) {
  struct tm f = UtcFields(t);
  ClearTime(&f);
  switch (kind) {
    case kPeriodDay:
      AddDaysWithCarry(&f, 1);
      return ToTime(f);
    // A Sunday moves a full 7 days, to the next Sunday.
    case kPeriodWeek: AddDaysWithCarry(&f, 7 - f.tm_wday); return ToTime(f);
    case kPeriodMonth:
      f.tm_mday = 1;
      if (++f.tm_mon > 11) {
        f.tm_mon = 0;
        ++f.tm_year;
      }
      return ToTime(f);
    case kPeriodQuarter:
      f.tm_mday = 1;
      // Months 9..11 belong to the last quarter, whose successor is January of the next year.
      if (f.tm_mon >= 9) {
        f.tm_mon = 0;
        ++f.tm_year;
      } else {
        f.tm_mon = f.tm_mon / 3 * 3 + 3;
      }
      return ToTime(f);
    case kPeriodYear:
      f.tm_mday = 1;
      f.tm_mon = 0;
      ++f.tm_year;
      return ToTime(f);
    default: return t;
  }
}

// Leaves the context unchanged when it is null or the kind is above kPeriodYear.
void SetIntervalSlots(uint32_t kind, AnalysisContext* context) {
  if (context == nullptr) return;
  static constexpr struct {
    uint16_t slots;
    uint32_t seconds;
    uint16_t scale;
  } kLayouts[5] = {{24, 3600, 19}, {7, 86400, 20}, {16, 172800, 21}, {14, 604800, 22}, {13, 2419200, 23}};
  if (kind > kPeriodYear) return;
  context->slotCount = kLayouts[kind].slots;
  context->secondsPerSlot = kLayouts[kind].seconds;
  context->intervalScaleIndex = kLayouts[kind].scale;
}

// The output is always terminated, even for unknown kinds, which leave it empty. snprintf cuts a
// long name to size − 1 characters.
void FormatIntervalName(uint32_t kind, uint32_t t, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  const struct tm f = UtcFields(t);
  const int year = f.tm_year + 1900;
  switch (kind) {
    case kPeriodDay: {
      const char* month = Names().dayMonths[f.tm_mon].c_str();
      // displayIDate chooses the field order. 1 gives day/month/year, 2 gives year/month/day, and
      // any other value gives month/day/year. Example: 5 March 2024 with value 1 gives
      // "5/<name>/2024".
      if (g_engine.displayIDate == 1) {
        std::snprintf(out, size, "%d/%s/%d", f.tm_mday, month, year);
      } else if (g_engine.displayIDate == 2) {
        std::snprintf(out, size, "%d/%s/%d", year, month, f.tm_mday);
      } else {
        std::snprintf(out, size, "%s/%d/%d", month, f.tm_mday, year);
      }
      break;
    }
    // The week shows the four-digit year like every other name.
    case kPeriodWeek: std::snprintf(out, size, "Week of %d/%d/%d", f.tm_mon + 1, f.tm_mday, year); break;
    case kPeriodMonth: std::snprintf(out, size, "%s, %d", Names().monthMonths[f.tm_mon].c_str(), year); break;
    // The quarter number is month / 3 + 1, so August (7) gives "Q3".
    case kPeriodQuarter: std::snprintf(out, size, "Q%d, %d", f.tm_mon / 3 + 1, year); break;
    case kPeriodYear: std::snprintf(out, size, "%d", year); break;
    default: break;
  }
}

void ResetIntervalNames() { g_periodNames = PeriodNames{}; }

// Slot indexes wrap every 12, so slot 14 shows the third month. The output stays empty without
// options or without a text.
void GetMonthLabel(uint16_t index, const AnalysisContext* context, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  const int m = index % 12;
  if (context == nullptr || context->options == nullptr) return;
  const char* name = context->options->texts[kShortMonths + m];
  if (name == nullptr) return;
  std::snprintf(out, size, "%s", name);
}

// Codes below 25 take the machine's clock now as their base. Codes 25..41 take the data's last
// time E, and higher codes take the data's first time S. Codes 6, 8, 26 and 28 first step back one
// day or one week.
uint32_t CalculateReportRange(uint16_t code, uint32_t* startIo, uint32_t* endIo) {
  // A null pointer counts as time 0 and receives no result.
  const uint32_t S = startIo != nullptr ? *startIo : 0;
  const uint32_t E = endIo != nullptr ? *endIo : 0;
  const time_t now = kv::Now();
  struct tm base{};
  if (code == 6) {
    base = LocalFields(now - 86400);
  } else if (code == 8) {
    base = LocalFields(now - 604800);
  } else if (code < 25) {
    base = LocalFields(now);
  } else if (code == 26) {
    base = StoredTimeFields(E - 86400u);
  } else if (code == 28) {
    base = StoredTimeFields(E - 604800u);
  } else if (code <= 41) {
    base = StoredTimeFields(E);
  } else {
    base = StoredTimeFields(S);
  }
  struct tm s = base;
  struct tm e = base;
  bool direct = false;
  uint32_t start = 0, end = 0;

  // The window starts on the step boundary at or before now, minus back. Example: step 60, back
  // 840, now 10:07:30 gives 09:53:00 to 10:07:30. The window is used only when it does not start
  // before S. Otherwise s and e keep the base time, so start and end both equal it.
  auto lastMinutes = [&](uint32_t step, uint32_t back) {
    const uint32_t n = WallClockNow();
    const uint32_t w = n - (n % step) - back;
    if (w >= S) {
      start = w;
      end = n;
      direct = true;
    }
  };
  // The span runs from 00:00:00 of the day `back` days earlier to 23:59:59 of the base day. For
  // example, back 6 covers seven days.
  auto lastDays = [&](int back) {
    e = s;
    EndOfDay(&e);
    BackDays(&s, back);
  };

  switch (code) {
    case 2: lastMinutes(60, 840); break;
    case 3: lastMinutes(300, 3300); break;
    case 4: lastMinutes(3600, 39600); break;
    case 5: case 25: case 42:
    case 6: case 26:
      // One whole day, 00:00:00 to 23:59:59. For codes 6 and 26 that is the day before the base.
      e = s;
      ClearTime(&s);
      EndOfDay(&e);
      break;
    case 7: case 27: case 43:
    case 8: case 28:
      // Sunday to Saturday of the base's week. Codes 8 and 28 had their base moved back 7 days,
      // which gives the week before.
      BackDays(&s, s.tm_wday);
      SpanDays(s, &e, 7);
      break;
    case 9: case 29: lastDays(6); break;
    case 12: case 32: lastDays(13); break;
    case 15: case 35: lastDays(29); break;
    case 10: case 30: case 44:
      // Starts on the Sunday one week before the current week's Sunday and spans 14 days. Codes 11
      // and 31 below start one more week earlier.
      BackDays(&s, s.tm_wday + 7);
      SpanDays(s, &e, 14);
      break;
    case 11: case 31:
      BackDays(&s, s.tm_wday + 14);
      SpanDays(s, &e, 14);
      break;
    case 13: case 33: case 45:
      e = s;
      FirstOfMonth(&s);
      LastOfMonth(&e);
      break;
    case 14: case 34:
      // Only the month changes here. FirstOfMonth then sets day 1, so a base of 31 March never
      // meets a 31 February.
      PreviousMonth(&s);
      FirstOfMonth(&s);
      e = s;
      LastOfMonth(&e);
      break;
    case 16: case 36: case 46: QuarterOf(&s, &e); break;
    case 17: case 37:
      // Steps to the previous quarter. January..March goes to October of the year before.
      // Otherwise the quarter index drops by one, so May (4) gives January.
      if (s.tm_mon <= 2) {
        s.tm_mon = 9;
        --s.tm_year;
      } else {
        s.tm_mon = (s.tm_mon / 3 - 1) * 3;
      }
      QuarterOf(&s, &e);
      break;
    case 18: HalfYearOf(&s, &e); break;
    case 19:
      // Steps to the previous half year. A base in January..June gives July..December of the year
      // before.
      if (s.tm_mon < 6) {
        s.tm_mon = 6;
        --s.tm_year;
      } else {
        s.tm_mon = 0;
      }
      HalfYearOf(&s, &e);
      break;
    case 20: case 21: case 38: case 39: case 47: case 48: YearOf(&s, &e); break;
    case 22: case 23: case 40: case 41:
      --s.tm_year;
      YearOf(&s, &e);
      break;
    case 24:
      // Runs from 1 January of the previous year to 31 December of the base year.
      --s.tm_year;
      FirstOfYear(&s);
      e = s;
      ++e.tm_year;
      LastOfYear(&e);
      break;
    default: break;
  }
  // Ranges from the minute windows are already hit-clock counts. Every other range is converted
  // from its fields here.
  if (!direct) {
    start = ToTime(s);
    end = ToTime(e);
  }
  if (startIo != nullptr) *startIo = start;
  if (endIo != nullptr) *endIo = end;

  // Both month-slot modes are cleared first, so only the year codes listed below leave one
  // switched on.
  MonthSlotState& state = MonthSlots();
  state.twelveMonths = 0;
  state.twentyFourMonths = 0;
  switch (code) {
    case 21: case 23: case 39: case 41: case 48:
      state.twelveMonths = 1;
      // With these codes, start is 1 January from YearOf, so the boundaries cover that year.
      return BuildMonthBoundaries(start, false);
    case 24:
      state.twentyFourMonths = 1;
      return BuildMonthBoundaries(start, true);
    default: return code;
  }
}

namespace {
// Reads four bytes as a little-endian 32-bit value, whatever the machine's byte order.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
}  // namespace

bool ParseMasterImage(const uint8_t* data, size_t size, std::vector<MasterRecordFields>* records) {
  if (records == nullptr) return false;
  records->clear();
  // Rejects a null image, one shorter than the header, or one whose first word is not the format
  // word.
  if (data == nullptr || size < kMasterFileHeaderBytes || Le32(data) != kMasterFileFormatWord) return false;
  // At starts at the header size, and size is at least that size, so size − at never wraps. A tail
  // shorter than one record is left out.
  for (size_t at = kMasterFileHeaderBytes; size - at >= kMasterFileRecordBytes; at += kMasterFileRecordBytes) {
    const uint8_t* image = data + at;
    MasterRecordFields r{};
    // The name takes the record's first 20 bytes and is terminated at index 20. The three times
    // follow at offsets 20, 24 and 28.
    std::memcpy(r.fileName, image, 20);
    r.fileName[20] = '\0';
    r.start = Le32(image + 20);
    r.end = Le32(image + 24);
    r.lastAdded = Le32(image + 28);
    records->push_back(r);
  }
  return true;
}

bool ReadMasterFile(const std::string& path, std::vector<MasterRecordFields>* records) {
  if (records == nullptr) return false;
  records->clear();
  const KvFile file = kv::FileOpen(path.c_str(), kv::kFileRead, kv::FileDisposition::kOpenExisting);
  if (file == KV_INVALID_FILE) return false;
  std::vector<uint8_t> image;
  uint8_t chunk[16384];
  uint32_t done = 0;
  bool ok = true;
  while ((ok = kv::FileRead(file, chunk, sizeof chunk, &done)) && done > 0) image.insert(image.end(), chunk, chunk + done);
  kv::FileClose(file);
  return ok && ParseMasterImage(image.data(), image.size(), records);
}

std::string ProfileMasterPath(const DravelEntry* profile) {
  char dataFile[VRN_REALTIME_DIR_SIZE + 64] = "";
  if (profile == nullptr) return "";
  // A profile with its own repository needs no data file path.
  if (GenerateDravelFilePath(dataFile, sizeof dataFile, profile) == nullptr) dataFile[0] = '\0';
  char base[VRN_REALTIME_DIR_SIZE] = "";
  char daily[VRN_REALTIME_DIR_SIZE] = "";
  // Only a return of 1 counts as success. The master file is in the daily directory, joined with a
  // backslash.
  if (ConvertDravelFileToRealTimeDir(profile, dataFile, base, daily, 0) != 1) return "";
  return std::string(daily) + "\\master.dat";
}

bool ReadProfileMasterRecords(DravelEntry* profile, std::vector<MasterRecordFields>* records) {
  if (profile == nullptr || records == nullptr) return false;
  records->clear();
  // With file storage, a valid file with no records still returns true. With ODBC storage, false
  // is returned when no row was read.
  if (profile->PellavarFlag == kStoreFiles) return ReadMasterFile(ProfileMasterPath(profile), records);
  if (profile->PellavarFlag != kStoreOdbc) return false;
  // The ODBC store's master rows, read without extending them.
  char dataFile[VRN_REALTIME_DIR_SIZE + 64] = "";
  if (GenerateDravelFilePath(dataFile, sizeof dataFile, profile) == nullptr) dataFile[0] = '\0';
  // The store is released again once all rows are read.
  RealtimeStore* store = OpenRealtimeStore(profile, dataFile, 0, 0, 0);
  if (store == nullptr) return false;
  MasterRecord record{};
  while (ReadMasterRecord(store, &record) == 1) {
    MasterRecordFields r{};
    std::memcpy(r.fileName, record.fileName, sizeof record.fileName);
    r.start = record.start;
    r.end = record.end;
    r.lastAdded = record.lastAdded;
    records->push_back(r);
  }
  ReleaseRealtimeStore(store);
  return !records->empty();
}

void WidenRealtimeDateRange(DravelEntry* profile, uint32_t recordStart, uint32_t recordEnd, uint32_t lastAdded) {
  if (profile == nullptr || lastAdded == 0) return;
  // The last time is capped at the record's end: the earlier of lastAdded and recordEnd.
  const uint32_t v = lastAdded < recordEnd ? lastAdded : recordEnd;
  // An unset first time (0) always takes recordStart. Otherwise only a non-zero, earlier
  // recordStart replaces it.
  if (profile->RealtimeFirstTime == 0 || (recordStart != 0 && recordStart < profile->RealtimeFirstTime))
    profile->RealtimeFirstTime = recordStart;
  if (profile->RealtimeLastTime == 0 || v > profile->RealtimeLastTime) profile->RealtimeLastTime = v;
}

void GetRealtimeDateRange(DravelEntry* profile) {
  if (profile == nullptr) return;
  profile->RealtimeFirstTime = 0;
  profile->RealtimeLastTime = 0;
  // Both times are cleared first, so a profile without realtime analysis or without records
  // reports 0 and 0.
  if (profile->RealtimeAnalysis == 0) return;
  std::vector<MasterRecordFields> records;
  if (!ReadProfileMasterRecords(profile, &records)) return;
  uint32_t first = 0, last = 0;
  // The first time comes from the first record, in stored order, whose lastAdded is non-zero. The
  // last time is the largest lastAdded from that record on. Records before it with lastAdded 0 are
  // skipped.
  for (const MasterRecordFields& r : records) {
    if (first == 0) {
      if (r.lastAdded != 0) {
        first = r.start;
        last = r.lastAdded;
      }
    } else if (r.lastAdded > last) {
      last = r.lastAdded;
    }
  }
  profile->RealtimeFirstTime = first;
  profile->RealtimeLastTime = last;
}

namespace {

// The first and last dated record of one log (false when it has none).
bool ReadLogFileTimes(const char* path, uint32_t* first, uint32_t* last) {
  const LogSourceHandle source = OpenLogSourceForReading(path);
  if (source == kNoLogSource) return false;
  HitRecord hit;
  std::memset(&hit, 0, sizeof hit);
  int found = 0;
  // When a file source has a W3C fields header, the log reader is reset before any hit is read.
  if (GetLogSourceKind(source) == kLogSourceFile && ReadW3CFieldsHeader(source, &found) == 1 && found != 0)
    ResetLogReader();
  // The first hit from the start.
  bool any = false;
  uint64_t pos = 0;
  // Reading goes forward while results are "nothing" and the position advances. Any other result,
  // or a position that fails to move, ends the search.
  for (;;) {
    uint64_t next = pos;
    const uint16_t r = ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow);
    if (r == kReadHit) {
      *first = hit.HitTime;
      *last = hit.HitTime;
      FreeHitLine(&hit);
      any = true;
      break;
    }
    if (r != kReadNothing || next <= pos) break;
    pos = next;
  }
  if (any) {
    // The last hit, record by record back from the end.
    uint64_t at = GetLogSourceSize(source);
    while (at > 0) {
      uint64_t recordStart = 0;
      // A record start not below `at` would not move the search, so it ends the walk.
      if (!FindRecordStart(source, at, &recordStart) || recordStart >= at) break;
      uint64_t next = recordStart;
      if (ReadNextHit(source, recordStart, &hit, &next, 16384) == kReadHit) {
        *last = hit.HitTime;
        FreeHitLine(&hit);
        break;
      }
      at = recordStart;
    }
  }
  CloseLogSource(source);
  return any;
}

// The times of the local log files read so far by this process, with what
// the file was when they were read: an update reads the times of every file
// of its location at each day step, and a file that has not changed since
// is not read again.
struct KnownLogTimes {
  // Device, inode, size and modification time in nanoseconds identify the version of the file
  // whose times were read.
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified = 0;
  bool any = false;
  uint32_t first = 0, last = 0;
  // The bounds are read lazily, on the first LogFileBounds call for this version.
  bool boundsKnown = false;
  LogTimeBounds bounds;
};
std::map<std::string, KnownLogTimes> g_knownLogTimes;

// How far a log's records may stand out of time order and it still be read
// as in order (a report's byte ranges allow as much), and how many places of
// it are looked at to tell.
constexpr uint32_t kBoundsSlack = 3600;
// The count of sample points given to LogLooksOrdered.
constexpr uint32_t kBoundsSamples = 32;

// The bounds of the hit times of one local log (see LogTimeBounds).
LogTimeBounds ReadLogTimeBounds(const char* path, uint32_t first, uint32_t last) {
  LogTimeBounds b;
  b.any = true;
  b.first = first;
  b.last = last;
  // The hour is added with saturation. A first time of 1800 gives earliest 0, and a last time near
  // 0xFFFFFFFF gives 0xFFFFFFFF.
  b.earliest = first > kBoundsSlack ? first - kBoundsSlack : 0;
  b.latest = last < 0xFFFFFFFFu - kBoundsSlack ? last + kBoundsSlack : 0xFFFFFFFFu;
  const LogSourceHandle source = OpenLogSourceForReading(path);
  if (source == kNoLogSource) return b;
  int found = 0;
  // A source that is not a file, or whose header read does not return 1, keeps the widened
  // in-order bounds.
  if (GetLogSourceKind(source) != kLogSourceFile || ReadW3CFieldsHeader(source, &found) != 1) {
    CloseLogSource(source);
    return b;
  }
  if (found != 0) ResetLogReader();
  if (!LogLooksOrdered(source, kBoundsSlack, kBoundsSamples)) {
    // Every record is read for its time.
    const TimesAloneScope timesAlone;
    HitRecord hit;
    std::memset(&hit, 0, sizeof hit);
    b.ordered = false;
    // The starting values make the first hit read set both fields.
    b.earliest = 0xFFFFFFFFu;
    b.latest = 0;
    uint64_t pos = 0;
    for (;;) {
      uint64_t next = pos;
      const uint16_t r = ReadNextHit(source, pos, &hit, &next, kDefaultReadWindow);
      if (r == kReadHit) {
        const uint32_t t = hit.HitTime;
        FreeHitLine(&hit);
        if (t < b.earliest) b.earliest = t;
        if (t > b.latest) b.latest = t;
      } else if (r != kReadNothing) {
        break;
      }
      if (next <= pos) break;
      pos = next;
    }
    // When no hit was read, both fields become first.
    if (b.earliest > b.latest) b.earliest = b.latest = first;
  }
  CloseLogSource(source);
  return b;
}

}  // namespace

// Strips the extracted-log marker when the name starts with it, then resolves what remains.
std::string LocalLogFile(const char* name) {
  constexpr size_t kMarker = sizeof kExtractedLogMarker - 1;
  if (std::strncmp(name, kExtractedLogMarker, kMarker) == 0) name += kMarker;
  return kv::ResolvePath(name);
}

bool LogFileTimes(const char* path, uint32_t* first, uint32_t* last) {
  *first = 0;
  *last = 0;
  if (path == nullptr) return false;
  struct stat info {};
  const std::string native = LocalLogFile(path);
  // Paths that cannot be stat'ed, or are not regular files, are read every time and never cached.
  if (::stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadLogFileTimes(path, first, last);
  KnownLogTimes now;
  now.device = static_cast<uint64_t>(info.st_dev);
  now.inode = static_cast<uint64_t>(info.st_ino);
  now.size = static_cast<uint64_t>(info.st_size);
  now.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  auto known = g_knownLogTimes.find(native);
  // Any change in device, inode, size or modification time means a new read. insert_or_assign
  // replaces the whole entry, which also drops cached bounds.
  if (known == g_knownLogTimes.end() || known->second.device != now.device || known->second.inode != now.inode ||
      known->second.size != now.size || known->second.modified != now.modified) {
    now.any = ReadLogFileTimes(path, &now.first, &now.last);
    known = g_knownLogTimes.insert_or_assign(native, now).first;
  }
  *first = known->second.first;
  *last = known->second.last;
  return known->second.any;
}

// Only regular files have a cache entry after LogFileTimes. A missing entry therefore marks a log
// that is not a plain file.
bool LogFileBounds(const char* path, LogTimeBounds* bounds) {
  *bounds = LogTimeBounds();
  uint32_t first = 0, last = 0;
  if (!LogFileTimes(path, &first, &last)) return false;
  const std::string native = LocalLogFile(path);
  auto known = g_knownLogTimes.find(native);
  if (known == g_knownLogTimes.end()) {
    // Not a plain file: taken as in order, as read.
    bounds->any = true;
    bounds->first = bounds->earliest = first;
    bounds->last = bounds->latest = last;
    bounds->plain = false;
    return true;
  }
  // The first call for a file version reads the bounds. Later calls reuse them until LogFileTimes
  // replaces the entry.
  if (!known->second.boundsKnown) {
    known->second.bounds = ReadLogTimeBounds(path, first, last);
    known->second.boundsKnown = true;
  }
  *bounds = known->second.bounds;
  return bounds->any;
}

int LogFilesTimeSpan(DravelEntry* profile, const char* location, uint32_t* firstOut, uint32_t* lastOut) {
  // The span starts inverted, with first at the maximum and last at 0, so the first log that
  // yields times sets both. Logs without a dated record are skipped.
  uint32_t first = 0xFFFFFFFFu, last = 0;
  uint16_t count = 0;
  LogListSummary summary{};
  LogNameEntry** list = location != nullptr ? BuildLogFileList(0, profile, location, &count, &summary, 1) : nullptr;
  for (uint16_t i = 0; list != nullptr && i < count; ++i) {
    if (list[i] == nullptr) continue;
    // A log out of time order (joined newest first, two servers' logs one
    // after the other) spans the times of all its records.
    LogTimeBounds bounds;
    if (!LogFileBounds(list[i]->name, &bounds)) continue;
    // An ordered log contributes its first and last record unwidened. An unordered one contributes
    // its scanned earliest and latest times.
    const uint32_t a = bounds.ordered ? bounds.first : bounds.earliest;
    const uint32_t b = bounds.ordered ? bounds.last : bounds.latest;
    if (a < first) first = a;
    if (b > last) last = b;
  }
  FreeLogFileList(list, count);
  if (firstOut != nullptr) *firstOut = first;
  if (lastOut != nullptr) *lastOut = last;
  // Returns 1 only when some log gave a time. The outputs are written either way, and with no logs
  // they hold 0xFFFFFFFF and 0.
  return (first < 0xFFFFFFFFu && last != 0) ? 1 : 0;
}

void ReportDatabaseWriteError(const char* text) {
  // Nothing is shown when the client has set no display callback.
  if (glpfnDisplayReportError != nullptr) glpfnDisplayReportError(0, nullptr, text, 5675, 5675, 0);
}

}  // namespace vrn

extern "C" {

// C entry point that forwards unchanged to CalculateReportRange.
VORNIC_API uint32_t VRN_CalculateRealtimeReportRange(uint16_t code, uint32_t* start, uint32_t* end) {
  return vrn::CalculateReportRange(code, start, end);
}

// C entry point that forwards unchanged to LogFilesTimeSpan.
VORNIC_API int32_t GetLogFileStartAndEndTimes(DravelEntry* profile, const char* location, uint32_t* first,
                                              uint32_t* last) {
  return vrn::LogFilesTimeSpan(profile, location, first, last);
}

}  // extern "C"
