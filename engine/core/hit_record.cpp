// The hit record: creation, copies, completion and the small text helpers
// that every line parser uses.
#include "engine/core/hit_record.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine_state.h"

namespace vrn {

namespace {

// The one shared empty text that unset fields point at. IsHitEmptyText compares addresses, so any
// other empty string, even "", does not count as this one.
char g_emptyText[1] = {0};

// The field pointers in their fixed order.
char* HitRecord::*const kFieldMembers[kHitFieldCount] = {
    nullptr, nullptr, nullptr, nullptr,  // ReservedText1[0..3], reached by index below
    &HitRecord::Protocol,      &HitRecord::URL,          &HitRecord::ServerAddress, &HitRecord::UserName,
    &HitRecord::Referrer,      &HitRecord::UserAgent,    &HitRecord::Cookie,        &HitRecord::StatusText,
    &HitRecord::BytesReceivedText, &HitRecord::BytesSentText, &HitRecord::Method,  &HitRecord::ClientAddress,
    &HitRecord::DateText,      &HitRecord::ServerName,   &HitRecord::ReservedPtr19,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // ReservedText2[0..8]
};

// Only the ASCII digits 0 to 9 count, whatever the locale.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal number (after blanks), saturated to 32 bits.
uint32_t LeadingNumber(const char* text) {
  // A null text reads as 0, as does a text with no leading digits, such as "-".
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  // A 64-bit accumulator lets the overflow test run before anything is narrowed to 32 bits.
  uint64_t value = 0;
  while (IsDigit(*text)) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // The number saturates at once. For "99999999999", the value passes 4294967295 at the eleventh
    // digit, and 0xFFFFFFFF is returned without reading further.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    ++text;
  }
  return static_cast<uint32_t>(value);
}

// Byte offsets of the 28 field pointers in the record, in their order.
struct FieldOffsets {
  // Holds one byte offset per slot, in HitFieldSlot order. RebaseFields can then walk all 28
  // pointers as raw memory, without knowing which member each one is.
  size_t at[kHitFieldCount] = {};
  FieldOffsets() {
    // A zeroed probe record. Only the addresses of its slots are used, never their values.
    HitRecord probe{};
    const char* base = reinterpret_cast<const char*>(&probe);
    for (int i = 0; i < kHitFieldCount; ++i) {
      at[i] = static_cast<size_t>(reinterpret_cast<const char*>(HitFieldSlot(&probe, i)) - base);
    }
  }
};
// Built once during static initialisation. kFieldMembers is defined earlier in this translation
// unit, so it is already set up when HitFieldSlot runs here.
const FieldOffsets kFieldOffsets;

}  // namespace

void RebaseFields(HitRecord* hit, const char* oldLine, uint32_t oldLength, char* newLine) {
  // With no old line, no field can point into it, so every pointer stays where it is.
  if (oldLine == nullptr) return;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(oldLine);
  const uintptr_t to = reinterpret_cast<uintptr_t>(newLine);
  char* base = reinterpret_cast<char*>(hit);
  for (size_t offset : kFieldOffsets.at) {
    uintptr_t p;
    // The slot is read and written as raw bytes through memcpy, so the same loop serves every slot
    // whatever member it is.
    std::memcpy(&p, base + offset, sizeof p);
    // One unsigned comparison: a pointer below the line (null among them)
    // wraps around to a large distance.
    if (p - lo <= oldLength) {
      // A pointer keeps its offset inside the line. With oldLength 7, a pointer at oldLine+4
      // becomes newLine+4. The range includes oldLength itself, so a field pointing at the
      // terminating zero moves too.
      p = to + (p - lo);
      std::memcpy(base + offset, &p, sizeof p);
    }
  }
}

char* HitEmptyText() { return g_emptyText; }

// Index 0..3 gives ReservedText1 and 19..27 gives ReservedText2. Index 4..18 goes through the
// member-pointer table, so 5 is URL and 18 is ReservedPtr19. Callers must keep the index within
// 0..27.
char** HitFieldSlot(HitRecord* hit, int index) {
  if (index < 4) return &hit->ReservedText1[index];
  if (index >= 19) return &hit->ReservedText2[index - 19];
  return &(hit->*kFieldMembers[index]);
}

// The text may contain zero bytes: exactly `length` bytes are copied. After them come a
// terminating zero and kHitLineSlack more zeros.
char* InitHitRecord(HitRecord* hit, const char* text, uint32_t length) {
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1 + kHitLineSlack));
  // Nothing in the record has been written yet, so a failed allocation leaves it as it was.
  if (copy == nullptr) return nullptr;
  // With length 0, text is never read, so it may be null.
  if (length > 0) std::memcpy(copy, text, length);
  std::memset(copy + length, 0, 1 + kHitLineSlack);
  hit->LineLength = length;
  hit->Line = copy;
  for (char*& p : hit->ReservedText1) p = g_emptyText;
  hit->Protocol = hit->URL = hit->ServerAddress = hit->UserName = hit->Referrer = hit->UserAgent = hit->Cookie =
      hit->StatusText = hit->BytesReceivedText = hit->BytesSentText = hit->Method = hit->ClientAddress =
          hit->DateText = hit->ServerName = g_emptyText;
  // ReservedPtr19 (slot 18) is the only slot left null. Every other slot gets the shared empty
  // text.
  hit->ReservedPtr19 = nullptr;
  for (char*& p : hit->ReservedText2) p = g_emptyText;
  return copy;
}

bool CopyHitRecord(HitRecord* copy, const HitRecord* source) {
  // The bitwise copy brings across every field, including Line. Until it is replaced below, the
  // copy's Line and field pointers still refer to the source's line.
  std::memcpy(static_cast<void*>(copy), source, sizeof(HitRecord));
  // Without a line there is nothing to duplicate or rebase. The copy then shares the source's
  // field pointers as they are.
  if (source->Line == nullptr) return true;
  char* line = static_cast<char*>(std::malloc(static_cast<size_t>(source->LineLength) + 1 + kHitLineSlack));
  if (line == nullptr) {
    copy->Line = nullptr;
    copy->LineLength = 0;
    return false;
  }
  // The copy gets the same LineLength bytes and the same zero tail. The field offsets therefore
  // stay meaningful in the new buffer.
  std::memcpy(line, source->Line, source->LineLength);
  std::memset(line + source->LineLength, 0, 1 + kHitLineSlack);
  copy->Line = line;
  // The rebase runs with the source's line address, which is still what the copied pointers hold.
  RebaseFields(copy, source->Line, source->LineLength, line);
  return true;
}

HitRecord* DuplicateHitRecord(HitRecord* source, bool freeSource, bool freeSourceLine) {
  if (source == nullptr) return nullptr;
  auto* copy = static_cast<HitRecord*>(std::malloc(sizeof(HitRecord)));
  if (copy == nullptr) return nullptr;
  // On failure the half-made copy is freed, and the source has not been touched.
  if (!CopyHitRecord(copy, source)) {
    std::free(copy);
    return nullptr;
  }
  // Freeing the source record also frees its line first, since the record holds the only pointer
  // to it.
  if (freeSourceLine || freeSource) {
    std::free(source->Line);
    source->Line = nullptr;
    source->LineLength = 0;
  }
  if (freeSource) std::free(source);
  return copy;
}

HitRecord* TakeHitRecord(HitRecord* source) {
  if (source == nullptr) return nullptr;
  auto* copy = static_cast<HitRecord*>(std::malloc(sizeof(HitRecord)));
  if (copy == nullptr) return nullptr;
  // The copy keeps the same Line address, so no pointer needs moving. The source then gives up the
  // line, so a later FreeHitLine on the source cannot free the copy's text.
  std::memcpy(copy, source, sizeof(HitRecord));
  source->Line = nullptr;
  source->LineLength = 0;
  return copy;
}

char* ResizeHitLine(HitRecord* hit, char* oldLine, uint32_t newSize, bool freeOld) {
  // A size below LineLength would drop text that fields may point into. 0xFFFFFFFF is refused
  // outright.
  if (hit == nullptr || newSize < hit->LineLength || newSize == 0xFFFFFFFFu) return nullptr;
  // calloc zero-fills the whole new buffer. Every byte past the old text therefore reads as zero,
  // up to and including the slack.
  char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(newSize) + 1 + kHitLineSlack, 1));
  if (copy == nullptr) return nullptr;
  if (oldLine != nullptr && hit->LineLength > 0) std::memcpy(copy, oldLine, hit->LineLength);
  // This must run before LineLength changes. The range of pointers to move is the old text length,
  // measured against `oldLine` rather than hit->Line.
  RebaseFields(hit, oldLine, hit->LineLength, copy);
  hit->Line = copy;
  hit->LineLength = newSize;
  // With freeOld false, the old buffer stays the caller's to free.
  if (freeOld) std::free(oldLine);
  return copy;
}

void FreeHitLine(HitRecord* hit) {
  if (hit == nullptr) return;
  std::free(hit->Line);
  hit->Line = nullptr;
  hit->LineLength = 0;
}

// Only for records allocated with std::malloc or calloc, such as those from DuplicateHitRecord or
// TakeHitRecord.
void FreeHitRecord(HitRecord* hit) {
  if (hit == nullptr) return;
  std::free(hit->Line);
  std::free(hit);
}

bool IsVisitorId(const char* text) {
  if (text == nullptr) return false;
  // digits . digits . digits . digits - digits . digits
  static const char kSeparators[] = {'.', '.', '.', '-', '.', 0};
  const char* p = text;
  for (int group = 0; group < 6; ++group) {
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
    if (group < 5) {
      if (*p != kSeparators[group]) return false;
      ++p;
    }
  }
  return true;
}

void CompleteHitCookie(HitRecord* hit, bool enable, bool validate) {
  char* cookie = hit->Cookie;
  if (cookie == nullptr) return;
  // "-" becomes the empty text before any other rule, so it ends up empty whether or not cookies
  // are enabled.
  if (cookie[0] == '-' && cookie[1] == 0) {
    hit->Cookie = g_emptyText;
    cookie = g_emptyText;
  }
  if (!enable) {
    hit->Cookie = g_emptyText;
    return;
  }
  // Without validation, a non-empty cookie is kept exactly as logged.
  if (!validate || cookie[0] == 0) return;
  char* eq = std::strchr(cookie, '=');
  if (eq == nullptr) {
    // A bare value with no "=" is kept only when it is a visitor id. Otherwise it becomes the
    // empty text, not null.
    if (!IsVisitorId(cookie)) hit->Cookie = g_emptyText;
    return;
  }
  if (std::strchr(cookie, ';') == nullptr) {
    // A single name=value pair keeps only its value, and becomes null (not the empty text) when
    // that value is no visitor id.
    hit->Cookie = IsVisitorId(eq + 1) ? eq + 1 : nullptr;
    return;
  }
  // Split at every ";" and take the first part whose value is a visitor id.
  char* found = nullptr;
  char* part = cookie;
  while (part != nullptr) {
    char* semi = std::strchr(part, ';');
    if (semi != nullptr) *semi = 0;
    if (found == nullptr) {
      char* partEq = std::strchr(part, '=');
      if (partEq != nullptr && IsVisitorId(partEq + 1)) found = partEq + 1;
    }
    part = semi != nullptr ? semi + 1 : nullptr;
  }
  // The result is null when no part's value is a visitor id.
  hit->Cookie = found;
}

void CompleteHitRecord(HitRecord* hit) {
  if (hit->Referrer != nullptr && hit->Referrer[0] == '-' && hit->Referrer[1] == 0) hit->Referrer = g_emptyText;
  // Validation only counts when cookies are enabled.
  CompleteHitCookie(hit, g_engine.cookieEnable != 0, g_engine.cookieEnable != 0 && g_engine.cookieValidate != 0);

  hit->StatusCode = LeadingNumber(hit->StatusText);
  const uint32_t status = hit->StatusCode;
  // An informational answer (101 Switching Protocols opens every
  // WebSocket) is no failure.
  if (status >= 100 && status <= 399) {
    hit->Success = 1;
  } else if (status <= 99) {
    const char* protocol = hit->Protocol != nullptr ? hit->Protocol : "";
    hit->Success = (protocol[0] == 'F' || protocol[0] == 'f') && (protocol[1] == 'T' || protocol[1] == 't') &&
                           (protocol[2] == 'P' || protocol[2] == 'p')
                       ? 1
                       : 0;
  } else {
    hit->Success = 0;
  }

  // A PUT is counted by the bytes received. Every other method is counted by the bytes sent.
  const char* bytes = hit->MethodCode == kMethodPut ? hit->BytesReceivedText : hit->BytesSentText;
  // A null text or one starting with "-" counts 0 bytes. Other values saturate at 0xFFFFFFFF
  // through LeadingNumber.
  hit->Bytes = (bytes == nullptr || bytes[0] == '-') ? 0 : LeadingNumber(bytes);

  hit->RecordSize = kHitRecordSize;
  hit->RecordKind = 0;
  // TimeCopy mirrors HitTime as it stands at completion, so HitTime must already be set.
  hit->TimeCopy = hit->HitTime;
}

namespace {
// Characters of a numeric address: digits and ".".
struct NumericChars {
  // A 256-entry lookup table indexed by unsigned byte, built at compile time.
  bool in[256] = {};
  constexpr NumericChars() {
    for (int c = '0'; c <= '9'; ++c) in[c] = true;
    in[static_cast<unsigned char>('.')] = true;
  }
};
constexpr NumericChars kNumericChars;
}  // namespace

bool IsNumericAddress(const char* text) {
  // A null text counts as numeric, just like "". "::1" fails at the first ":".
  if (text == nullptr) return true;
  while (kNumericChars.in[static_cast<unsigned char>(*text)]) ++text;
  return *text == 0;
}

// tm_year 93 or later means 1993 onward, with no upper year bound. Day 31 passes for every month,
// since the month's length is not checked.
bool IsValidHitTime(const struct tm& t) {
  // Negative fields are refused too: they would silently move the date into
  // a neighbouring month or day.
  return t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_mon >= 0 && t.tm_mon <= 11 && t.tm_year >= 93 &&
         t.tm_hour >= 0 && t.tm_hour <= 23 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_sec >= 0 && t.tm_sec <= 59;
}

// ---- hit times -----------------------------------------------------------

namespace {

// Logs hold long runs of lines of one day: keep the last day's base.
struct DayCache {
  // A year of -1 never matches, so the first call on a thread always computes a base.
  int year = -1, mon = -1, mday = -1;
  int64_t base = 0;
};

// The zone offset of the last quarter hour converted. Modern zone offsets
// and their changes fall on UTC quarter hours, so the offset is constant
// within one.
struct ZoneCache {
  // INT64_MIN marks "nothing cached", so the first conversion looks up the zone.
  int64_t bucket = INT64_MIN;
  int64_t offset = 0;
};

// Each thread that reads lines keeps its own; ResetHitTimeCache makes every
// thread's stale by a new generation.
std::atomic<uint64_t> g_timeCacheGeneration{0};
struct TimeCaches {
  uint64_t generation = 0;
  DayCache day;
  ZoneCache zone;
};
thread_local TimeCaches t_timeCaches;

TimeCaches& Caches() {
  TimeCaches& caches = t_timeCaches;
  const uint64_t generation = g_timeCacheGeneration.load(std::memory_order_acquire);
  // A stale generation replaces both caches at once. The old day and zone are never reused after
  // ResetHitTimeCache.
  if (caches.generation != generation) caches = TimeCaches{generation, DayCache(), ZoneCache()};
  return caches;
}

}  // namespace

int64_t HitWallClock(const struct tm& t) {
  int year = t.tm_year;
  // Two-digit years 00..69 are moved to 2000..2069. For example, tm_year 3 becomes 103, which is
  // 2003.
  if (year < 70) year += 100;
  int64_t base;
  DayCache& dayCache = Caches().day;
  if (year == dayCache.year && t.tm_mon == dayCache.mon && t.tm_mday == dayCache.mday) {
    base = dayCache.base;
  } else {
    struct tm day = {};
    day.tm_year = year;
    day.tm_mon = t.tm_mon;
    day.tm_mday = t.tm_mday;
    // Only the midnight base of a new day goes through WallClockSeconds. Later lines of the same
    // day just add hours, minutes and seconds.
    base = WallClockSeconds(day);
    dayCache.year = year;
    dayCache.mon = t.tm_mon;
    dayCache.mday = t.tm_mday;
    dayCache.base = base;
  }
  const int64_t seconds = base + static_cast<int64_t>(t.tm_hour) * 3600 + t.tm_min * 60 + t.tm_sec;
  // The result must lie in 0..0xFFFFFFFE. For example, 2106-02-07 06:28:15 gives -1, the failure
  // value.
  if (seconds < 0 || seconds > kMaxHitTime) return -1;
  return seconds;
}

int64_t UtcToLocalWallClock(int64_t utcSeconds) {
  // Floor division keeps instants just before 1970 in their own quarter hour. For -1, (-1 - 899) /
  // 900 gives bucket -1, where plain division would give 0.
  const int64_t bucket = utcSeconds >= 0 ? utcSeconds / 900 : (utcSeconds - 899) / 900;
  ZoneCache& zoneCache = Caches().zone;
  if (bucket != zoneCache.bucket) {
    // The offset is looked up at the start of the bucket, which is a UTC quarter hour.
    const time_t instant = static_cast<time_t>(bucket * 900);
    struct tm local = {};
    // On failure -1 is returned and the cache stays as it was.
    if (localtime_r(&instant, &local) == nullptr) return -1;
    zoneCache.bucket = bucket;
    // tm_gmtoff is the local zone's offset east of UTC, daylight saving included. For example,
    // Berlin in July gives 7200.
    zoneCache.offset = local.tm_gmtoff;
  }
  const int64_t seconds = utcSeconds + zoneCache.offset;
  if (seconds < 0 || seconds > kMaxHitTime) return -1;
  return seconds;
}

// Each thread notices the new generation the next time it calls Caches and then drops its own day
// and zone.
void ResetHitTimeCache() { g_timeCacheGeneration.fetch_add(1, std::memory_order_acq_rel); }

// ---- text helpers --------------------------------------------------------

int DashToEmpty(const char* text, char** out) {
  // Only the exact text "-" matches. "--" and "" both fall through to the comparison.
  if (text[0] == '-' && text[1] == 0) {
    *out = g_emptyText;
    return 0;
  }
  const int r = std::strcmp(text, "-");
  // The comparison can no longer be 0 here. The guard still makes sure that 0 means only "was a
  // dash".
  return r != 0 ? r : 1;
}

void TrimTrailingBlanks(char* text, size_t n) {
  // The buffer must hold at least n+1 bytes. For "ab   cd" with n 5, a zero goes at 5, then at 4,
  // 3 and 2, leaving "ab".
  text[n] = 0;
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

size_t SkipBlanks(const char* text, size_t n) {
  while (text[n + 1] == ' ') ++n;
  return n;
}

namespace {
// Where to cut a text that goes on past n bytes so that no UTF-8 character is
// split: n, or the start of the character that n falls inside.
size_t CharacterCut(const char* text, size_t n) {
  auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // A byte at n that is no UTF-8 continuation byte starts a character (or is the terminator), so
  // cutting there splits nothing.
  if ((byte(n) & 0xC0) != 0x80) return n;
  size_t lead = n;
  while (lead > 0 && n - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
  if (lead == 0) return n;
  --lead;
  const unsigned char c = byte(lead);
  const size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // The cut moves back only for a real lead byte whose character runs past n. For 259 'a' then C3
  // A9, the lead sits at 259 with length 2, so the cut is at 259. Stray continuation bytes are cut
  // at n.
  return c >= 0xC0 && c < 0xF8 && lead + length > n ? lead : n;
}
}  // namespace

void CutLongURL(char* text) {
  if (text == nullptr || IsHitEmptyText(text)) return;
  // A zero within the first 261 bytes means the text is 260 characters or fewer.
  const void* tail = std::memchr(text, 0, kMaxUrlLength + 1);
  if (tail != nullptr) return;  // 260 characters or fewer
  if (std::strchr(text, '?') != nullptr) {
    // "..." and its zero are written at the cut, at most at index 256. For "/x?" followed by 258
    // 'b', the result is "/x?", 253 'b' and "...", 259 characters. The "?" may lie anywhere in the
    // text, even past 260.
    std::memcpy(text + CharacterCut(text, kMaxUrlLength - 4), "...", 4);
  } else {
    text[CharacterCut(text, kMaxUrlLength)] = 0;
  }
}

namespace {
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void DecodePercentEscapes(char* text) {
  if (text == nullptr) return;
  // Without any "%", the text is not touched at all.
  char* p = std::strchr(text, '%');
  if (p == nullptr) return;
  // The output never grows longer than the input, so writing behind the read position is enough to
  // decode in place.
  char* out = p;
  while (*p) {
    if (*p == '%') {
      const int hi = HexValue(p[1]);
      // The second digit is checked only when the first is hex. "%%41" copies the first "%", then
      // decodes "%41" to "A".
      const int lo = hi >= 0 ? HexValue(p[2]) : -1;
      // "%00" stays as written: a decoded zero byte would end the text there.
      if (lo >= 0 && (hi | lo) != 0) {
        *out++ = static_cast<char>(hi * 16 + lo);
        p += 3;
        continue;
      }
    }
    *out++ = *p++;
  }
  *out = 0;
}

void CopyHitText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  // The length is bounded by size - 1, so the result always ends with a zero. A null source gives
  // an empty text.
  const size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = 0;
}

void SetHitServer(HitRecord* hit) {
  // The field is cleared first, so a null or "-" address leaves it empty.
  std::memset(hit->Server, 0, sizeof hit->Server);
  if (hit->ServerAddress != nullptr && std::strcmp(hit->ServerAddress, "-") != 0)
    CopyHitText(hit->Server, sizeof hit->Server, hit->ServerAddress);
}

void SetClientHostTexts(HitRecord* hit) {
  hit->ClientHost[0] = 0;
  const char* address = hit->ClientAddress != nullptr ? hit->ClientAddress : "";
  const size_t length = strnlen(address, 60);
  // Fewer than 60 characters are copied whole, together with the zero.
  if (length < 60) {
    std::memcpy(hit->ClientHost, address, length + 1);
  } else {
    const size_t length = std::strlen(address);
    // Keep the right-hand labels: walk the dots from the end and stop at the
    // first one from which the rest would be longer than 55 characters.
    const char* remembered = nullptr;
    // The loop walks the dots from the end. `remembered` holds the leftmost dot whose remainder is
    // still 55 characters or fewer, and the copy starts at that dot, dot included. For 70
    // characters with dots at 10 and 40, the 30 characters from index 40 are kept. With no dot at
    // all, nothing is copied.
    for (size_t i = length; i-- > 0;) {
      if (address[i] != '.') continue;
      if (length - i > 55) {
        // When even the last dot leaves more than 55, the copy starts at the text's beginning and
        // is cut to 59 characters.
        CopyHitText(hit->ClientHost, 60, remembered != nullptr ? remembered : address);
        break;
      }
      remembered = address + i;
    }
  }
  if (hit->ClientHost[0] == 0) {
    // A host left empty, from an empty address or a long one without dots, takes the
    // unresolved-country text.
    CopyHitText(hit->ClientHost, sizeof(hit->ClientHost), g_engine.unresolvedCountry.c_str());
  }
  CopyUnresolvedTexts(hit);
}

void CopyUnresolvedTexts(HitRecord* hit) {
  auto put = [](char* dst, size_t size, const std::string& text) {
    // Texts longer than the field are cut to size - 1, so each field stays zero-terminated.
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
  };
  put(hit->Domain, sizeof(hit->Domain), g_engine.unresolvedDomain);
  put(hit->AddressType, sizeof(hit->AddressType), g_engine.unresolvedAddressType);
  put(hit->Country, sizeof(hit->Country), g_engine.unresolvedCountry);
}

}  // namespace vrn
