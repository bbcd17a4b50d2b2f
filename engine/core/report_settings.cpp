// The report vocabulary read from REPORT.INI.
#include "engine/core/report_settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/file_types.h"
#include "engine/core/report_run.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"

namespace vrn {

// Each entry pairs a key of the ReturnCodes section with the text used when that key is absent;
// ReadTextGroup copies them in this order into the texts starting at kReturnCodeTexts, so the
// order and the count of 21 must match that range.
const OptionTextKey kReturnCodeKeys[21] = {
    {"200", "200 OK"},
    {"201", "201 Created"},
    {"202", "202 Accepted"},
    {"203", "203 Partial Info"},
    {"204", "204 No Response"},
    {"205", "205 Cached"},
    {"300", "300 Redirection"},
    {"301", "301 Moved"},
    {"302", "302 Found"},
    {"303", "303 Method"},
    {"304", "304 Cached"},
    {"400", "400 Bad Request"},
    {"401", "401 Unauthorized Access"},
    {"402", "402 Payment Required"},
    {"403", "403 Forbidden Access"},
    {"404", "404 Page or File Not Found"},
    {"500", "500 Internal Error"},
    {"501", "501 Not Implemented"},
    {"502", "502 Temporarily Overloaded"},
    {"503", "503 Gateway Timeout"},
    {"UK", "%03d Incomplete / Undefined"},
};

// Keys and defaults of the Generic section, copied in order into the five texts from
// kGenericTexts.
const OptionTextKey kGenericKeys[5] = {
    {"NoReferrer", "No Referrer"},
    {"UnknownBrowser", "Unknown Browser"},
    {"Others", "Others"},
    {"FailedForms", "Failed Forms Submitted"},
    {"SuccessfulForms", "Successful Forms Submitted"},
};

// Keys and defaults of the "IP Types" section, copied into the four texts from kIpTypeTexts.
const OptionTextKey kIpTypeKeys[4] = {
    {"NumericIP", "Numeric IP"},
    {"None", "None"},
    {"Unknown", "Unknown"},
    {"CountryCode", "Country Code"},
};

// Keys and defaults of the Suffixes section, copied into the nine texts from kSuffixTexts.
const OptionTextKey kSuffixKeys[9] = {
    {"gov", "Government (.gov)"}, {"mil", "Military (.mil)"},   {"net", "Network (.net)"},
    {"org", "Organization (.org)"}, {"int", "Company (.int)"},  {"arpa", "Arpanet (.arpa)"},
    {"edu", "Education (.edu)"},  {"com", "Company (.com)"},    {"us", "United States (.us)"},
};

// Keys and defaults of the Legends section, copied into the nine texts from kLegendTexts.
const OptionTextKey kLegendKeys[9] = {
    {"Total", "Total"},
    {"Unknown", "Unknown"},
    {"International", "International"},
    {"Domestic", "Domestic"},
    {"UserSessions", "User Sessions"},
    {"Percent", "Percent of Total Hits"},
    {"Hits", "Total Hits"},
    {"Bytes", "Total K Bytes"},
    {"TopItems", "Top Items"},
};

// The intl defaults: the date and time separators and two time formats, copied into the four texts
// from kIntlTexts.
const OptionTextKey kIntlKeys[4] = {
    {"sDate", "/"},
    {"sTime", ":"},
    {"ReportGeneratedOnTimeFmt", "%A %B %d, %Y - %T"},
    {"ReportActivityTimeFmt", "%B %d, %Y"},
};

namespace {

// A keyed text keeps at most 249 characters, both before and after its references are expanded.
constexpr size_t kOptionTextSize = 250;   // keyed texts
// A list value keeps at most 299 characters; words past that length are lost before splitting.
constexpr size_t kListTextSize = 300;     // name lists, hour lists, scales, items

// Both hooks start null, so until SetRplVariableSource is called no variable file is loaded and
// every <name> reference expands to nothing.
RplVariableSource g_rpl{nullptr, nullptr};

// The copy includes the terminator and belongs to the caller, who releases it with std::free; null
// means memory was short.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The value of key as a buffer of size characters would hold it, expanded.
std::string ReadExpanded(const char* iniPath, const char* section, const char* key, const char* def,
                         size_t size) {
  // The raw value is cut to size - 1 before expansion, and ExpandRplReferences cuts the result
  // again. For example, with size 250 a 300-character value keeps its first 249 characters, and a
  // reference that lengthens it is cut back to 249.
  std::string value = kv::IniString(section, key, def, iniPath);
  if (value.size() > size - 1) value.resize(size - 1);
  ExpandRplReferences(&value, size);
  return value;
}

// The same for a key of a section read once.
std::string ReadExpanded(const IniSectionMap& section, const std::string& key, const char* def, size_t size) {
  std::string value = section.Get(key, def);
  if (value.size() > size - 1) value.resize(size - 1);
  ExpandRplReferences(&value, size);
  return value;
}

// Whatever ParseLongText returns is narrowed to 32 bits by the cast.
uint32_t DecimalValue(const std::string& text) {
  return static_cast<uint32_t>(ParseLongText(text.c_str()));
}

// Fills count name slots from the words of a list; slots the list leaves
// unnamed get the empty text, so that every slot holds a text.
bool ReadNameGroup(ReportOptions* options, uint32_t first, uint32_t count, const IniSectionMap& section,
                   const char* key, const char* def) {
  // Spaces and commas both separate words, so "Sun, Mon" yields two words; words beyond count are
  // ignored.
  const std::vector<std::string> words = SplitWords(ReadExpanded(section, key, def, kListTextSize), " ,");
  for (uint32_t i = 0; i < count; ++i) {
    // A short list leaves later slots with an empty text rather than null. For example,
    // Short="Sun, Mon" fills two weekday slots and empties the other five. If memory runs out, the
    // slots filled so far stay in options.
    char* text = CopyText(i < words.size() ? words[i] : std::string());
    if (text == nullptr) return false;
    options->texts[first + i] = text;
  }
  return true;
}

// A group of keyed texts of one section, the section read once.
bool ReadTextGroup(ReportOptions* options, uint32_t first, const OptionTextKey* keys, uint32_t count,
                   const IniSectionMap& section) {
  for (uint32_t i = 0; i < count; ++i) {
    // Each key is looked up in the section already read, and its default applies when the key is
    // missing; slot first + i receives keys[i].
    char* copy = CopyText(ReadExpanded(section, keys[i].key, keys[i].defaultText, kOptionTextSize));
    if (copy == nullptr) return false;
    options->texts[first + i] = copy;
  }
  return true;
}

// Hours may be separated by spaces, semicolons or commas. At most kMaxReportHours values are kept
// and later ones are dropped. For example, the default WorkHours gives a count of 9 with hours 8
// through 16.
void ReadHours(uint16_t* count, uint16_t* hours, const IniSectionMap& intl, const char* key, const char* def) {
  *count = 0;
  for (const std::string& word : SplitWords(ReadExpanded(intl, key, def, kListTextSize), " ;,")) {
    if (*count == kMaxReportHours) break;
    hours[(*count)++] = static_cast<uint16_t>(DecimalValue(word));
  }
}

// Counts are stored in 16 bits, so a Count of "-3" or "0" gives 0 and a Count of "70000" gives
// 65535.
uint16_t ReadCount(const IniSectionMap& section) {
  const long value = ParseLongText(section.Get("Count", "0").c_str());
  if (value <= 0) return 0;
  return value > 65535 ? 65535 : static_cast<uint16_t>(value);
}

// Spaces, tabs and double quotes are stripped from both ends, so "\" 15 min\"" becomes "15 min"; a
// value made only of these characters becomes empty.
std::string TrimScaleValue(const std::string& text) {
  const char* strip = " \t\"";
  const size_t first = text.find_first_not_of(strip);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(strip) - first + 1);
}

// Reads Count and then Scale1 to ScaleN of the Interval section. A zero count leaves intervals
// null and succeeds. The scales are zeroed by calloc, so a scale left unread on failure holds null
// texts that FreeReportOptions can release.
bool ReadIntervalScales(ReportOptions* options, const char* iniPath) {
  const IniSectionMap section("Interval", iniPath);
  const uint16_t count = ReadCount(section);
  if (count == 0) return true;
  options->intervals = static_cast<IntervalScale*>(std::calloc(count, sizeof(IntervalScale)));
  if (options->intervals == nullptr) return false;
  options->intervalCount = count;
  for (uint32_t n = 1; n <= count; ++n) {
    IntervalScale& scale = options->intervals[n - 1];
    const std::string key = "Scale" + std::to_string(n);
    const std::string value = ReadExpanded(section, key, "", kListTextSize);
    std::vector<std::string> parts;
    size_t at = 0;
    // Splits the value at commas into at most five fields, and anything after a fifth comma is
    // dropped. For example, "Hourly,24,3600,a,b" gives the name "Hourly", 24 slots, 3600 seconds
    // per slot, the label format "a" and the day format "b".
    while (parts.size() < 5) {
      const size_t comma = value.find(',', at);
      parts.push_back(TrimScaleValue(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    // A value with fewer than five fields gets empty fields for the rest, which become empty texts
    // or a number of 0.
    parts.resize(5);
    const uint32_t slots = DecimalValue(parts[1]);
    // An item holds kMaxScaleSlots time slots; a scale never claims more.
    scale.slotCount = static_cast<uint16_t>(slots > kMaxScaleSlots ? kMaxScaleSlots : slots);
    scale.secondsPerSlot = DecimalValue(parts[2]);
    scale.intervalName = CopyText(parts[0]);
    scale.slotLabelFormat = CopyText(parts[3]);
    scale.periodDayFormat = CopyText(parts[4]);
    if (scale.intervalName == nullptr || scale.slotLabelFormat == nullptr || scale.periodDayFormat == nullptr)
      return false;
  }
  return true;
}

// Reads Count and then Item1 to ItemN, each of the form "name,code". The split is at the last
// comma, so a name may contain commas: "Korea, Republic of,kr" gives the name "Korea, Republic of"
// and the code "kr". Without a comma the whole value is the name and the zeroed code stays empty.
bool ReadNamedCodes(uint16_t* countOut, NamedCode** listOut, const char* iniPath, const char* sectionName) {
  const IniSectionMap section(sectionName, iniPath);
  const uint16_t count = ReadCount(section);
  if (count == 0) return true;
  *listOut = static_cast<NamedCode*>(std::calloc(count, sizeof(NamedCode)));
  if (*listOut == nullptr) return false;
  *countOut = count;
  for (uint32_t n = 1; n <= count; ++n) {
    NamedCode& entry = (*listOut)[n - 1];
    const std::string key = "Item" + std::to_string(n);
    std::string value = ReadExpanded(section, key, "", kListTextSize);
    const size_t comma = value.rfind(',');
    if (comma != std::string::npos) {
      // The code is cut to kNamedCodeSize - 1 characters so that it and its terminator fit in the
      // fixed field.
      const std::string code = value.substr(comma + 1, kNamedCodeSize - 1);
      std::memcpy(entry.code, code.c_str(), code.size() + 1);
      value.resize(comma);
    }
    entry.name = CopyText(value);
    if (entry.name == nullptr) return false;
  }
  return true;
}

// The list pointer may be null; each entry's name is freed, and then the array itself.
void FreeNamedCodes(NamedCode* list, uint16_t count) {
  if (list == nullptr) return;
  for (uint16_t i = 0; i < count; ++i) std::free(list[i].name);
  std::free(list);
}

}  // namespace

// LoadReportSettings compares its kept source with this one, so installing a different source
// forces the next load to read the files again.
void SetRplVariableSource(const RplVariableSource& source) { g_rpl = source; }

// The text is cut to capacity - 1 characters (none when capacity is 0), and each <name> is
// replaced by the lookup's value. The value is empty when no lookup is set or the lookup returns
// false, and a stray '>' is dropped. For example, "Hi <user>!" with user giving "Ann" becomes "Hi
// Ann!". The result is cut to the same limit, and the return value is 1 in every case.
int ExpandRplReferences(std::string* text, size_t capacity) {
  if (text == nullptr) return 1;
  const size_t limit = capacity == 0 ? 0 : capacity - 1;
  const std::string source = text->size() > limit ? text->substr(0, limit) : *text;
  std::string out;
  size_t at = 0;
  while (at < source.size()) {
    const char c = source[at];
    if (c == '<') {
      const size_t close = source.find('>', at + 1);
      if (close == std::string::npos) break;  // an unclosed "<" drops the rest
      std::string value;
      if (g_rpl.lookup != nullptr) {
        const std::string name = source.substr(at + 1, close - at - 1);
        if (!g_rpl.lookup(name.c_str(), &value)) value.clear();
      }
      out += value;
      at = close + 1;
    } else {
      if (c != '>') out += c;
      ++at;
    }
  }
  if (out.size() > limit) out.resize(limit);
  *text = std::move(out);
  return 1;
}

// Reads a single key straight from the file instead of through a section map. On success *out owns
// the copy; when memory is short, *out is left untouched and 0 is returned.
int ReadOptionText(char** out, const OptionTextKey& entry, const char* iniPath, const char* section) {
  char* copy = CopyText(ReadExpanded(iniPath, section, entry.key, entry.defaultText, kOptionTextSize));
  if (copy == nullptr) return 0;
  *out = copy;
  return 1;
}

// Each of these wrappers binds one section name to ReadOptionText; the IP types section name
// contains a space.
int ReadReturnCodeText(char** out, const OptionTextKey& entry, const char* iniPath) {
  return ReadOptionText(out, entry, iniPath, "ReturnCodes");
}
int ReadGenericText(char** out, const OptionTextKey& entry, const char* iniPath) {
  return ReadOptionText(out, entry, iniPath, "Generic");
}
int ReadIpTypeText(char** out, const OptionTextKey& entry, const char* iniPath) {
  return ReadOptionText(out, entry, iniPath, "IP Types");
}
int ReadSuffixText(char** out, const OptionTextKey& entry, const char* iniPath) {
  return ReadOptionText(out, entry, iniPath, "Suffixes");
}
int ReadLegendText(char** out, const OptionTextKey& entry, const char* iniPath) {
  return ReadOptionText(out, entry, iniPath, "Legends");
}
int ReadIntlText(char** out, const OptionTextKey& entry, const char* iniPath) {
  return ReadOptionText(out, entry, iniPath, "intl");
}

// The zeroed options block is stored in *out before anything is read. After a 0 return, *out
// therefore holds a partly filled block whose unset pointers are null, and FreeReportOptions can
// release it. appFolder is joined directly to the file names, so it must end with its separator.
int LoadReportSettingsFrom(const char* appFolder, const char* language, ReportOptions** out) {
  if (out == nullptr) return 0;
  auto* options = static_cast<ReportOptions*>(std::calloc(1, sizeof(ReportOptions)));
  *out = options;
  if (options == nullptr) return 0;

  const std::string folder = appFolder != nullptr ? appFolder : "";
  const std::string lang = language != nullptr && *language != '\0' ? language : "ENGLISH";
  const std::string ini = folder + "REPORT.INI";
  const char* iniPath = ini.c_str();
  // The language's variable file is loaded before any key is read, because every value read below
  // is expanded with its variables.
  if (g_rpl.load != nullptr) {
    // A missing variable file leaves every reference empty; the load says so.
    g_rpl.load((folder + "Template\\" + lang + ".RPL").c_str());
  }

  // Each section of the file is read once.
  const IniSectionMap weekdays("Weekdays", iniPath);
  const IniSectionMap months("Months", iniPath);
  if (!ReadNameGroup(options, kShortWeekdays, 7, weekdays, "Short", "Sun, Mon, Tue, Wed, Thu, Fri, Sat") ||
      !ReadNameGroup(options, kLongWeekdays, 7, weekdays, "Long",
                     "Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday") ||
      !ReadNameGroup(options, kShortMonths, 12, months, "Short",
                     "Jan, Feb, Mar, Apr, May, Jun, Jul, Aug, Sep, Oct, Nov, Dec") ||
      !ReadNameGroup(options, kLongMonths, 12, months, "Long",
                     "January, February, March, April, May, June, July, August, September, October, "
                     "November, December"))
    return 0;

  // The intl section is read once and shared by its text group, iDate and both hour lists.
  const IniSectionMap intl("intl", iniPath);
  if (!ReadTextGroup(options, kReturnCodeTexts, kReturnCodeKeys, 21, IniSectionMap("ReturnCodes", iniPath)) ||
      !ReadTextGroup(options, kGenericTexts, kGenericKeys, 5, IniSectionMap("Generic", iniPath)) ||
      !ReadTextGroup(options, kIpTypeTexts, kIpTypeKeys, 4, IniSectionMap("IP Types", iniPath)) ||
      !ReadTextGroup(options, kSuffixTexts, kSuffixKeys, 9, IniSectionMap("Suffixes", iniPath)) ||
      !ReadTextGroup(options, kLegendTexts, kLegendKeys, 9, IniSectionMap("Legends", iniPath)) ||
      !ReadTextGroup(options, kIntlTexts, kIntlKeys, 4, intl))
    return 0;

  // The date order comes from iDate and defaults to 0.
  options->dateOrder = static_cast<uint16_t>(DecimalValue(ReadExpanded(intl, "iDate", "0", kListTextSize)));
  ReadHours(&options->afterHourCount, options->afterHours, intl, "AfterHours", "1,2,3,4,5,6,7,17,18,19,20,21,22,23,0");
  ReadHours(&options->workHourCount, options->workHours, intl, "WorkHours", "8,9,10,11,12,13,14,15,16");

  // Scales, countries and US states each read their own section; the first of them to fail ends
  // the load with 0.
  if (!ReadIntervalScales(options, iniPath)) return 0;
  if (!ReadNamedCodes(&options->countryCount, &options->countries, iniPath, "Countries")) return 0;
  if (!ReadNamedCodes(&options->stateCount, &options->states, iniPath, "US States")) return 0;
  return 1;
}

namespace {

// A templates folder without report settings of its own takes the program's.
std::string SettingsFolder(const ReportHandle* run) {
  // parentDir is joined directly to the file name; without a REPORT.INI there, the folder from
  // MainPath() is used instead.
  std::string folder = run->parentDir;
  if (!kv::PathExists((folder + "REPORT.INI").c_str())) folder = MainPath();
  return folder;
}

// Appends the device, inode, size and modification time down to nanoseconds, or "|-" when stat
// fails. A file that is edited, replaced, created or removed therefore changes the stamp.
void AddFileStamp(std::string* stamp, const std::string& path) {
  struct stat st {};
  if (::stat(kv::ResolvePath(path).c_str(), &st) != 0) {
    *stamp += "|-";
    return;
  }
  *stamp += "|" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
            ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// What a load reads: the folder, the language, and the state of both files.
std::string SettingsStamp(const ReportHandle* run) {
  // The stamp starts with the folder and language, e.g. "dir|ENGLISH", followed by one part for
  // REPORT.INI and one for the language's .RPL file.
  const std::string folder = SettingsFolder(run);
  const std::string lang = run->language[0] != '\0' ? run->language : "ENGLISH";
  std::string stamp = folder + "|" + lang;
  AddFileStamp(&stamp, folder + "REPORT.INI");
  AddFileStamp(&stamp, folder + "Template\\" + lang + ".RPL");
  return stamp;
}

// The stamp of the last load that succeeded (empty: none, or one failed).
std::string g_lastLoad;
// A copy of what that load made, and the variable source it expanded with:
// while neither the stamp nor the source changes, a run takes a copy of it
// instead of reading the two files again section by section.
ReportOptions* g_keptOptions = nullptr;
// The source that was current when g_keptOptions was made; reuse also requires the current source
// to be the same.
RplVariableSource g_keptRpl{nullptr, nullptr};

// A null text stays null in the copy, so a null field is not mistaken for a failed allocation.
char* CopyKeptText(const char* text) { return text != nullptr ? CopyText(text) : nullptr; }

// A copy of every text and list of `from`; null when memory is short.
ReportOptions* CopyReportOptions(const ReportOptions& from) {
  // This is a deep copy: ok records any allocation that failed while the matching source pointer
  // was not null, and the partial copy is then released.
  auto* to = static_cast<ReportOptions*>(std::calloc(1, sizeof(ReportOptions)));
  if (to == nullptr) return nullptr;
  bool ok = true;
  for (uint32_t i = 0; i < kReportTextCount; ++i) {
    to->texts[i] = CopyKeptText(from.texts[i]);
    if (from.texts[i] != nullptr && to->texts[i] == nullptr) ok = false;
  }
  to->dateOrder = from.dateOrder;
  to->workHourCount = from.workHourCount;
  std::memcpy(to->workHours, from.workHours, sizeof to->workHours);
  to->afterHourCount = from.afterHourCount;
  std::memcpy(to->afterHours, from.afterHours, sizeof to->afterHours);
  if (from.intervals != nullptr && from.intervalCount != 0) {
    to->intervals = static_cast<IntervalScale*>(std::calloc(from.intervalCount, sizeof(IntervalScale)));
    if (to->intervals == nullptr) {
      ok = false;
    } else {
      to->intervalCount = from.intervalCount;
      for (uint16_t i = 0; i < from.intervalCount; ++i) {
        const IntervalScale& a = from.intervals[i];
        IntervalScale& b = to->intervals[i];
        b.secondsPerSlot = a.secondsPerSlot;
        b.slotCount = a.slotCount;
        b.slotLabelFormat = CopyKeptText(a.slotLabelFormat);
        b.intervalName = CopyKeptText(a.intervalName);
        b.periodDayFormat = CopyKeptText(a.periodDayFormat);
        if ((a.slotLabelFormat != nullptr && b.slotLabelFormat == nullptr) ||
            (a.intervalName != nullptr && b.intervalName == nullptr) ||
            (a.periodDayFormat != nullptr && b.periodDayFormat == nullptr))
          ok = false;
      }
    }
  }
  // The whole fixed code field is copied; each name gets its own allocation.
  auto copyCodes = [&ok](const NamedCode* list, uint16_t count, NamedCode** listOut, uint16_t* countOut) {
    if (list == nullptr || count == 0) return;
    *listOut = static_cast<NamedCode*>(std::calloc(count, sizeof(NamedCode)));
    if (*listOut == nullptr) {
      ok = false;
      return;
    }
    *countOut = count;
    for (uint16_t i = 0; i < count; ++i) {
      std::memcpy((*listOut)[i].code, list[i].code, kNamedCodeSize);
      (*listOut)[i].name = CopyKeptText(list[i].name);
      if (list[i].name != nullptr && (*listOut)[i].name == nullptr) ok = false;
    }
  };
  copyCodes(from.countries, from.countryCount, &to->countries, &to->countryCount);
  copyCodes(from.states, from.stateCount, &to->states, &to->stateCount);
  if (!ok) {
    FreeReportOptions(to);
    return nullptr;
  }
  return to;
}

}  // namespace

// The settings are reused only when a kept copy exists, the last load succeeded with the same
// stamp, and the variable source is unchanged. The caller receives its own copy, which it frees
// independently of the kept one.
int LoadReportSettings(ReportHandle* run, ReportOptions** out) {
  if (run == nullptr) {
    if (out != nullptr) *out = nullptr;
    return 0;
  }
  if (out == nullptr) return 0;
  const std::string stamp = SettingsStamp(run);
  const std::string folder = SettingsFolder(run);
  if (g_keptOptions != nullptr && !g_lastLoad.empty() && g_lastLoad == stamp && g_keptRpl.load == g_rpl.load &&
      g_keptRpl.lookup == g_rpl.lookup) {
    // If memory is short for the copy, the code falls through to a full read instead of failing.
    if (ReportOptions* copy = CopyReportOptions(*g_keptOptions)) {
      // The language's variable file is made the current one as a load does.
      if (g_rpl.load != nullptr) {
        const std::string lang = run->language[0] != '\0' ? run->language : "ENGLISH";
        // The loader keeps its own current file, so the language's file is loaded here even though
        // no key is read.
        g_rpl.load((folder + "Template\\" + lang + ".RPL").c_str());
      }
      *out = copy;
      return 1;
    }
  }
  const int loaded = LoadReportSettingsFrom(folder.c_str(), run->language, out);
  // A failed load clears the stamp, so the next call reads the files again.
  g_lastLoad = loaded != 0 ? stamp : std::string();
  FreeReportOptions(g_keptOptions);
  // The kept copy is separate from *out, so freeing the caller's options leaves it intact; it is
  // null after a failed load or when copying ran short of memory.
  g_keptOptions = loaded != 0 && *out != nullptr ? CopyReportOptions(**out) : nullptr;
  g_keptRpl = g_rpl;
  return loaded;
}

// True only when the last load succeeded and the folder, language and both files still give the
// same stamp; the variable source is not compared here.
bool ReportSettingsUnchanged(const ReportHandle* run) {
  return run != nullptr && !g_lastLoad.empty() && g_lastLoad == SettingsStamp(run);
}

// This also accepts a partly filled block, because its zeroed pointers and counts make each free
// here either a no-op or a release of what was allocated.
void FreeReportOptions(ReportOptions* options) {
  if (options == nullptr) return;
  for (char* text : options->texts) std::free(text);
  if (options->intervals != nullptr) {
    for (uint16_t i = 0; i < options->intervalCount; ++i) {
      std::free(options->intervals[i].slotLabelFormat);
      std::free(options->intervals[i].intervalName);
      std::free(options->intervals[i].periodDayFormat);
    }
    std::free(options->intervals);
  }
  FreeNamedCodes(options->countries, options->countryCount);
  FreeNamedCodes(options->states, options->stateCount);
  std::free(options);
}

// Returns null for a null options block, one without scales, or an index at or beyond
// intervalCount.
const IntervalScale* IntervalScaleAt(const ReportOptions* options, uint32_t index) {
  if (options == nullptr || options->intervals == nullptr || index >= options->intervalCount) return nullptr;
  return &options->intervals[index];
}

}  // namespace vrn
