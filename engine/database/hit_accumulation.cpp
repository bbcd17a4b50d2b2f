// One hit into the analysis database.
#include "engine/database/hit_accumulation.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <ctime>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/byte_scan.h"
#include "engine/core/engine_state.h"
#include "engine/core/filter_eval.h"
#include "engine/core/report_run.h"
#include "engine/core/search_keywords.h"
#include "engine/database/batch_worker.h"
#include "engine/database/finishing.h"
#include "engine/database/org_lookup.h"
#include "platform/base/thread_own.h"

namespace vrn {
namespace {

// ---- text helpers ------------------------------------------------------------------

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A hit text: null and a lone "-" are no value.
const char* Text(const char* text) {
  if (text == nullptr || (text[0] == '-' && text[1] == 0)) return "";
  return text;
}

// What the counting reads of a hit: its numbers and its texts as the record
// holds them (null where it has none). For a hit counted where it was read
// the texts point into the record itself, so that what the hit step writes
// into it (the domain of an intranet host) is seen; for a queued hit they
// point into its copy in the batch.
struct HitFacts {
  uint32_t time = 0;
  uint32_t bytes = 0;
  uint32_t status = 0;
  uint16_t formatCode = 0;
  uint16_t methodCode = 0;
  bool success = false;
  const char* clientHost = nullptr;
  const char* domain = nullptr;
  const char* cookie = nullptr;
  const char* url = nullptr;
  const char* server = nullptr;
  const char* referrer = nullptr;
  const char* agent = nullptr;
  const char* user = nullptr;
};

HitFacts FactsOf(const HitRecord* hit) {
  HitFacts f;
  f.time = hit->HitTime;
  f.bytes = hit->Bytes;
  f.status = hit->StatusCode;
  f.formatCode = hit->FormatCode;
  f.methodCode = hit->MethodCode;
  f.success = hit->Success != 0;
  f.clientHost = hit->ClientHost;
  f.domain = hit->Domain;
  f.cookie = hit->Cookie;
  f.url = hit->URL;
  f.server = hit->Server;
  f.referrer = hit->Referrer;
  f.agent = hit->UserAgent;
  f.user = hit->UserName;
  return f;
}

bool EqualsNoCase(const char* a, const char* b) {
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return a[i] == 0 && b[i] == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (text[i] == prefix[i]) continue;  // the common case: the same byte
    if (text[i] == 0 || Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// Returns the characters copied.
size_t CopyBounded(char* dst, size_t size, const char* src, size_t max = static_cast<size_t>(-1)) {
  size_t n = 0;
  if (src != nullptr && size > 1) {
    n = strnlen(src, std::min(size - 1, max));
    std::memcpy(dst, src, n);
  }
  dst[n] = 0;
  return n;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsNumericText(const char* text) {
  if (text[0] == 0) return false;
  for (const char* p = text; *p != 0; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return true;
}

const char* OptionText(const AnalysisContext* context, int index, const char* fallback) {
  if (context->options == nullptr || index < 0 || index >= kOptTextCount) return fallback;
  const char* text = context->options->texts[index];
  return text != nullptr ? text : fallback;
}

// ---- tables ------------------------------------------------------------------------

SummaryTableEntry* TableOf(AnalysisContext* context, uint32_t table) {
  TemplateRecord& t = context->templ;
  if (t.TopTablesPtr == nullptr || table >= t.TopTablesCount) return nullptr;
  return &t.TopTablesPtr[table];
}

NameTableEntry* ItemOf(SummaryTableEntry* table, uint32_t itemNumber) {
  if (table == nullptr) return nullptr;
  NameTableEntry** items = table->Items != nullptr ? table->Items : table->ItemBlock;
  if (items == nullptr || itemNumber >= table->Count + table->DeleteCount) return nullptr;
  return items[itemNumber];
}

// A table is filled when the report uses it and the analysis has it (an
// analysis loaded from an older database may hold fewer tables).
bool Used(const AnalysisContext* context, int table) {
  return IsTableUsed(table) && context->templ.TopTablesPtr != nullptr &&
         static_cast<uint32_t>(table) < context->templ.TopTablesCount;
}

// Adds `name` to table `number` (clearing its empty flag); the item and its
// number, or null when the table operation failed.
NameTableEntry* AddName(AnalysisContext* context, uint32_t number, const char* name, uint32_t* itemNumber = nullptr) {
  SummaryTableEntry* table = TableOf(context, number);
  if (table == nullptr) return nullptr;
  ClearTableEmpty(static_cast<int>(number));
  const uint32_t found = AddNameToTable(table, name);
  if (found == 0) return nullptr;
  if (itemNumber != nullptr) *itemNumber = found - 1;
  return ItemOf(table, found - 1);
}

// Adds and counts (CountItemHit); false when the table operation failed.
bool CountName(AnalysisContext* context, uint32_t number, const char* name, uint16_t slot, uint32_t newVisitor) {
  NameTableEntry* item = AddName(context, number, name);
  if (item == nullptr) return false;
  CountItemHit(item, slot, newVisitor);
  return true;
}

// The item a name of a few (an agent's names, a weekday, an hour) had in a
// table last time, asked again before the table is searched.
struct ItemMemo {
  const SummaryTableEntry* table = nullptr;
  uint32_t item = 0;
};

// CountName through `memo`.
bool CountNameMemo(AnalysisContext* context, uint32_t number, const char* name, uint16_t slot, uint32_t newVisitor,
                   ItemMemo* memo) {
  SummaryTableEntry* table = TableOf(context, number);
  if (table != nullptr && memo->table == table && IsLiveItemNamedIn(table, memo->item, name)) {
    ClearTableEmpty(static_cast<int>(number));
    CountItemHit(ItemOf(table, memo->item), slot, newVisitor);
    return true;
  }
  uint32_t itemNumber = 0;
  NameTableEntry* item = AddName(context, number, name, &itemNumber);
  if (item == nullptr) return false;
  memo->table = table;
  memo->item = itemNumber;
  CountItemHit(item, slot, newVisitor);
  return true;
}

// AddName through the guess `memo` (may be null), which then holds the
// item added: a live item of the name is the one the table's search gives.
NameTableEntry* AddNameVia(AnalysisContext* context, uint32_t number, const char* name, uint32_t* memo,
                           uint32_t* itemNumber = nullptr) {
  if (memo != nullptr && *memo != kNoItem) {
    SummaryTableEntry* table = TableOf(context, number);
    if (table != nullptr && IsLiveItemNamedIn(table, *memo, name)) {
      ClearTableEmpty(static_cast<int>(number));
      if (itemNumber != nullptr) *itemNumber = *memo;
      return ItemOf(table, *memo);
    }
  }
  uint32_t found = 0;
  NameTableEntry* item = AddName(context, number, name, &found);
  if (item == nullptr) return nullptr;
  if (memo != nullptr) *memo = found;
  if (itemNumber != nullptr) *itemNumber = found;
  return item;
}

thread_local uint32_t t_bandwidthItem = kNoItem;
// The thread's own memos of items by item (kv::ThreadOwn).
thread_local ItemsByItem* t_entryByDocument = nullptr;
thread_local ItemsByItem* t_directoryByDocument = nullptr;
thread_local ItemsByItem* t_entryByForm = nullptr;
// The items of the successful and the failed forms.
thread_local uint32_t t_formOutcomeItems[2] = {kNoItem, kNoItem};

// Users of `item` rise only the first time the visit touches it (list `list`).
void CountUserByList(AnalysisContext* context, NameTableEntry* visit, uint16_t list, NameTableEntry* item,
                     uint32_t itemNumber, uint16_t slot) {
  if (visit == nullptr || item == nullptr) return;
  if (AddTopName(context, visit, list, itemNumber) == 1) CountItemUser(item, slot);
}

uint32_t ListCount(const NameTableEntry* visit, uint16_t list) {
  if (visit == nullptr || visit->TopNames == nullptr || visit->TopNamesCount <= list) return 0;
  return TopNameItemCount(visit->Lists()[list]);
}

void AppendTrail(AnalysisContext* context, NameTableEntry* visit, uint32_t itemNumber, uint16_t isForm) {
  if (visit == nullptr || itemNumber > 0xFFFF) return;
  if (visit->TopNames == nullptr && CreateItemTopNames(visit) == 0) return;
  TopNameList& trail = visit->Lists()[kListTrail];
  AppendVisitTrail(context, &trail.count, &trail.trail, static_cast<uint16_t>(itemNumber), isForm);
}

// ---- the search tables ---------------------------------------------------------------

class ContextSearchTables : public SearchTables {
 public:
  explicit ContextSearchTables(AnalysisContext* context) : context_(context) {}
  bool CountItem(uint32_t table, const char* name, uint16_t slot, uint32_t newVisit, SearchItemRef* ref) override {
    NameTableEntry* item = AddName(context_, table, name);
    if (item == nullptr) return false;
    CountItemHit(item, slot, newVisit);
    if (ref != nullptr) {
      ref->name = item->String;
      ref->detailCount = &item->TopNamesCount;
      ref->details = reinterpret_cast<decltype(ref->details)>(&item->TopNames);
    }
    return true;
  }

 private:
  AnalysisContext* context_;
};

// ---- agents ------------------------------------------------------------------------

struct Row {
  const char* pattern;
  const char* second;
  const char* name;
};

const Row kBrowserRows[] = {
    {"WEBTV", nullptr, "WebTV"},
    {"NCSA MOSAIC", nullptr, "NCSA Mosaic"},
    {"QMOSAIC", nullptr, "Quarterdeck Mosaic"},
    {"OMNIWEB", nullptr, "OmniWeb"},
    {"IBM WEBEXPLORER", nullptr, "IBM WebExplorer"},
    {"LYNX", nullptr, "Lynx"},
    {"MICROSOFT INTERNET EXPLORER", nullptr, "Microsoft Internet Explorer"},
    {"MSIE", nullptr, "Microsoft Internet Explorer"},
    {"SCOUTGET", nullptr, "Scoutget"},
    {"KELVARON", nullptr, "Kelvaron"},
    {"AIR_MOSAIC", nullptr, "Spry AIR Mosaic"},
    {"SPRY_MOSAIC", nullptr, "Spry AIR Mosaic"},
    {"SPYGLASS_MOSAIC", nullptr, "SpyGlass Mosaic"},
    {"ENHANCED_MOSAIC", nullptr, "SpyGlass Mosaic"},
    {"COMPUSERVE", nullptr, "Compuserve"},
    {"AOLBROWSER", nullptr, "America Online Browser"},
    {"NETCRUISER", nullptr, "NetCruiser"},
    {"IWENG", nullptr, "IWENG"},
    {"GNNWORK", nullptr, "GNNworks"},
    {"FFINET", nullptr, "FFiNet DLL"},
};

const Row kPlatformRows[] = {
    {"WIN95", nullptr, "Windows 95"},
    {"WINDOWS 95", nullptr, "Windows 95"},
    {"WINNT", nullptr, "Windows NT"},
    {"WINDOWS NT", nullptr, "Windows NT"},
    {"WINDOWS X86", nullptr, "Windows 3.x"},
    {"WIN16", nullptr, "Windows 3.x"},
    {"WIN32", nullptr, "Windows Win32s"},
    {"WINDOWS", "16BIT", "Windows 3.x"},
    {"WINDOWS", "32BIT", "Windows Win32s"},
    {"WINDOWS", "32-BIT", "Windows Win32s"},
    {"MACINTOSH", nullptr, "Macintosh"},
    {"LINUX", nullptr, "Linux"},
    {"AIR_MOSAIC", "16BIT", "Windows 3.x"},
    {"AIR_MOSAIC", "32BIT", "Windows Win32s"},
    {"SUN", nullptr, "SunOS"},
    {"HP-UX", nullptr, "Hewlett Packard Unix (HP9000)"},
    {"X WINDOW", nullptr, "X Windows"},
    {"OS/2", nullptr, "OS/2"},
};

const char* const kRobotWords[] = {"SPYDER",  "SPIDER",  "SLURP",         "SCOOTER", "INFOSEEK",  "GULLIVER", "LYCOS",
                                   "FIDO",    "NETSITE", "SURFBOT",       "WWW-COLLECTOR", "BACKRUB", "CRAWLER",
                                   "ENIGMABOT", "LINKBOT", "WEBFIND", "HAPPYBOT", "DOCUMAGIX", "WHACKER", "OBOT"};

const char* FindRow(const Row* rows, size_t count, std::string_view upper) {
  for (size_t i = 0; i < count; ++i) {
    if (upper.find(rows[i].pattern) == std::string_view::npos) continue;
    if (rows[i].second != nullptr && upper.find(rows[i].second) == std::string_view::npos) continue;
    return rows[i].name;
  }
  return nullptr;
}

// What an agent text names in the agent tables. It depends on the text
// alone, so it is worked out once for each text the log holds; the "Others"
// option is put in where the agent names nothing.
struct AgentNames {
  bool othersBrowser = false;  // browser: the "Others" text instead of `browser`
  std::string browser;
  std::string netscape;  // table 33 name when the browser is "Netscape"
  std::string explorer;  // table 34 name when the browser is "Microsoft Internet Explorer"
  const char* platform = nullptr;  // null: "Others"
  bool robot = false;
  std::string spider;
  // The items of those names: browser, Netscape, Explorer, platform, spider.
  ItemMemo items[5];
};

void DescribeAgent(std::string_view agent, AgentNames* out) {
  // The upper-cased first 99 characters decide.
  char upperText[99];
  const size_t upperLength = std::min<size_t>(agent.size(), sizeof upperText);
  for (size_t i = 0; i < upperLength; ++i) upperText[i] = Upper(agent[i]);
  const std::string_view upper(upperText, upperLength);
  const bool mozilla = upper.find("MOZILLA") != std::string_view::npos;
  const bool compatible = upper.find("COMPATIBLE") != std::string_view::npos;

  out->othersBrowser = false;
  if (agent.empty()) {
    out->othersBrowser = true;
    out->browser.clear();
  } else if (mozilla && !compatible) {
    out->browser = "Netscape";
  } else if (const char* name = FindRow(kBrowserRows, std::size(kBrowserRows), upper)) {
    out->browser = name;
  } else if (mozilla && compatible) {
    out->browser = "Other Netscape Compatible";
  } else {
    out->browser.assign(agent);
  }

  out->netscape = "Netscape";
  const size_t slash = agent.find('/');
  const size_t dot = slash == std::string_view::npos ? std::string_view::npos : agent.find('.', slash + 1);
  if (dot != std::string_view::npos) {
    out->netscape += ' ';
    out->netscape.append(agent.substr(slash + 1, dot - slash));
    out->netscape += 'x';
  }

  std::string fullUpper(agent);
  for (char& c : fullUpper) c = Upper(c);
  out->explorer = "Explorer ";
  const size_t msie = fullUpper.find("MSIE ");
  if (fullUpper.find("MICROSOFT INTERNET EXPLORER/4") != std::string::npos) {
    out->explorer += "4.";
  } else if (msie != std::string::npos) {
    out->explorer.append(agent.substr(msie + 5, 2));
  } else {
    out->explorer += "1.";
  }
  out->explorer += 'x';

  out->platform = FindRow(kPlatformRows, std::size(kPlatformRows), upper);

  out->robot = false;
  for (const char* word : kRobotWords) out->robot = out->robot || upper.find(word) != std::string_view::npos;
  out->spider.clear();
  if (out->robot) {
    std::string_view name = agent.substr(0, 99);
    if (name.substr(0, 7) != "Mozilla") {
      const size_t cut = name.find('/');
      if (cut != std::string_view::npos) name = name.substr(0, cut);
    }
    out->spider.assign(name);
  }
}

// Agent texts run to a hundred bytes and more: they are hashed eight bytes
// a step.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    if (i < n) {
      uint64_t w = 0;
      for (size_t k = i; k < n; ++k) w = (w << 8) | static_cast<unsigned char>(p[k]);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    }
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
};

// The names of the agent texts met so far on this thread; emptied when it
// grows past kAgentCacheSize texts.
constexpr size_t kAgentCacheSize = 4096;
using AgentNameMap = std::unordered_map<std::string, AgentNames, TextHash, std::equal_to<>>;
thread_local AgentNameMap* t_agentNames = nullptr;  // kv::ThreadOwn
// The entry of the agent looked up last (hits of one visit come together);
// elements of the map stay where they are until it is emptied.
thread_local AgentNameMap::value_type* t_lastAgent = nullptr;

AgentNames& NamesOfAgent(std::string_view agent) {
  if (t_lastAgent != nullptr && t_lastAgent->first == agent) return t_lastAgent->second;
  AgentNameMap& names = kv::ThreadOwn(t_agentNames);
  auto found = names.find(agent);
  if (found == names.end()) {
    if (names.size() >= kAgentCacheSize) names.clear();
    found = names.emplace(std::string(agent), AgentNames{}).first;
    DescribeAgent(agent, &found->second);
  }
  t_lastAgent = &*found;
  return found->second;
}

// The length of an agent text cut at its first double blank. The agent
// met last is tried first: it holds no double blank, so a text that starts
// with it is cut at its end when the text ends there or a double blank
// starts there (and not one blank before).
size_t AgentLength(const char* text) {
  if (t_lastAgent != nullptr) {
    const std::string& last = t_lastAgent->first;
    const size_t n = last.size();
    if (std::strncmp(text, last.c_str(), n) == 0 &&
        (text[n] == '\0' || (text[n] == ' ' && text[n + 1] == ' ' && (n == 0 || last[n - 1] != ' ')))) {
      return n;
    }
  }
  const char* doubleBlank = std::strstr(text, "  ");
  return doubleBlank != nullptr ? static_cast<size_t>(doubleBlank - text) : std::strlen(text);
}

bool UpdateAgentTables(AnalysisContext* context, const char* userAgent, uint16_t slot, uint32_t newVisitor) {
  const bool browsers = Used(context, kTopBrowsers);
  const bool platforms = Used(context, kTopPlatforms);
  const bool spiders = Used(context, kTopSpiders);
  const bool netscape = Used(context, kTopNetscape);
  const bool explorer = Used(context, kTopExplorer);
  if (!browsers && !platforms && !spiders && !netscape && !explorer) return true;
  // The agent, cut at its first double blank.
  const char* text = Text(userAgent);
  const std::string_view agent(text, AgentLength(text));
  AgentNames& names = NamesOfAgent(agent);
  const char* others = OptionText(context, kOptOthers, "Others");

  const char* browser = names.othersBrowser ? others : names.browser.c_str();
  if (browsers && !CountNameMemo(context, kTopBrowsers, browser, slot, newVisitor, &names.items[0])) return false;
  if (netscape && std::strcmp(browser, "Netscape") == 0 &&
      !CountNameMemo(context, kTopNetscape, names.netscape.c_str(), slot, newVisitor, &names.items[1])) {
    return false;
  }
  if (explorer && std::strcmp(browser, "Microsoft Internet Explorer") == 0 &&
      !CountNameMemo(context, kTopExplorer, names.explorer.c_str(), slot, newVisitor, &names.items[2])) {
    return false;
  }
  if (platforms &&
      !CountNameMemo(context, kTopPlatforms, names.platform != nullptr ? names.platform : others, slot, newVisitor,
                     &names.items[3])) {
    return false;
  }
  if (spiders && names.robot &&
      !CountNameMemo(context, kTopSpiders, names.spider.c_str(), slot, newVisitor, &names.items[4])) {
    return false;
  }
  return true;
}

// ---- page tables ---------------------------------------------------------------------

// The first-level directory of a page, or false when there is none to count.
bool DirectoryOf(const AnalysisContext* context, const char* page, char* out, size_t size) {
  size_t restStart = 0;
  const size_t folderLength = std::strlen(context->homePageFolder);
  // Pages mostly start with the folder as it is written.
  if (folderLength != 0 && (std::strncmp(page, context->homePageFolder, folderLength) == 0 ||
                            StartsWithNoCase(page, context->homePageFolder))) {
    restStart = folderLength;
  } else {
    // A page built without a site base (no home page and no server field)
    // is the request path itself: its directory is taken from the path.
    const char* scheme = std::strstr(page, "://");
    if (scheme != nullptr) {
      restStart = static_cast<size_t>(scheme - page) + 3;
      while (page[restStart] != 0 && !IsSeparator(page[restStart])) ++restStart;
    }
  }
  const char* rest = page + restStart;
  size_t cut = 0;
  if (IsSeparator(rest[0])) {
    cut = 1 + std::strcspn(rest + 1, "/\\");
    if (rest[cut] == 0) cut = 0;  // no further separator: up to the first one
  } else {
    cut = std::strcspn(rest, "/\\");
    if (rest[cut] == 0) return false;
  }
  CopyBounded(out, size, page, restStart + cut + 1);
  return true;
}

bool IsHomePageHit(ReportHandle* run, const AnalysisContext* context, const HitFacts& hit, const char* page,
                   const char* pagePart) {
  if (hit.formatCode == 3 && g_engine.overrideIISHomePage == 0) {
    const char* p = pagePart;
    while (IsSeparator(*p)) ++p;
    return context->homePageFileName[0] != 0 && StartsWithNoCase(p, context->homePageFileName);
  }
  const bool rootOrDefault = ((IsSeparator(pagePart[0]) && pagePart[1] == 0) ||
                              (pagePart[0] != 0 && EqualsNoCase(pagePart + 1, context->homePageFileName)));
  if (!rootOrDefault) return false;
  return Text(hit.server)[0] == 0 || (run != nullptr && run->overrideMultiHome != 0) ||
         (context->homePageFolder[0] != 0 && StartsWithNoCase(page, context->homePageFolder));
}

// The text after the first "." met from the end that is followed by more
// than two characters (the whole text when none).
const char* DomainSuffix(const char* domain) {
  const size_t length = std::strlen(domain);
  for (size_t i = length; i > 0; --i) {
    if (domain[i - 1] == '.' && length - i > 2) return domain + i;
  }
  return nullptr;
}

bool UpdateAds(AnalysisContext* context, const HitFacts& hit, NameTableEntry* visit, uint16_t slot) {
  if (context->adViewCount == 0 || context->adViews == nullptr) return true;
  if (!Used(context, kTopAds) && !Used(context, kTopAdClicks) && !Used(context, kTopAdViews)) return true;
  // The upper-cased first 1023 characters of the address.
  char url[1024];
  {
    const char* text = Text(hit.url);
    size_t n = 0;
    for (; n + 1 < sizeof url && text[n] != 0; ++n) url[n] = Upper(text[n]);
    url[n] = 0;
  }
  auto allContained = [&url](uint16_t count, const char* words) {
    if (count == 0) return false;
    const char* w = words;
    for (uint16_t i = 0; i < count; ++i) {
      if (std::strstr(url, w) == nullptr) return false;
      w += std::strlen(w) + 1;
    }
    return true;
  };
  for (uint16_t i = 0; i < context->adViewCount; ++i) {
    const AdViewEntry* entry = context->adViews[i];
    if (entry == nullptr) continue;
    const bool view = allContained(entry->firstCount, entry->firstWords);
    const bool click = allContained(entry->secondCount, entry->secondWords);
    if (!view && !click) continue;
    char name[sizeof entry->name + 1];
    CopyBounded(name, sizeof name, entry->name, sizeof entry->name);
    const int kinds[2] = {view ? static_cast<int>(kTopAdViews) : -1, click ? static_cast<int>(kTopAdClicks) : -1};
    for (int table : kinds) {
      if (table < 0) continue;
      if (Used(context, kTopAds) && !CountName(context, kTopAds, name, slot, 0)) return false;
      if (Used(context, table)) {
        uint32_t number = 0;
        NameTableEntry* item = AddName(context, static_cast<uint32_t>(table), name, &number);
        if (item == nullptr) return false;
        CountItemHits(item, slot);
        CountUserByList(context, visit, table == kTopAdViews ? kListAdViews : kListAdClicks, item, number, slot);
      }
    }
    break;
  }
  return true;
}

// Reused for the city names, so that it keeps its room.
thread_local std::string* t_cityText = nullptr;  // kv::ThreadOwn

// Geography and organisation of a new visitor.
// The run's counters the side tables count: the new visitors' origins by
// time slot and the failed hits by status. A side tables' thread keeps its
// own until the run settles (the run's lie beside the counters the visit
// thread writes for every hit).
struct SideCounts {
  uint32_t unknown[kTimeSlots] = {};
  uint32_t domestic[kTimeSlots] = {};
  uint32_t international[kTimeSlots] = {};
  uint32_t failed5xx[4] = {};  // 500-503
  uint32_t failed4xx[5] = {};  // 400-404

  // Adds them to the run's and starts again from zero.
  void MoveTo(TemplateRecord* t) {
    for (int s = 0; s < kTimeSlots; ++s) {
      t->SlotUnknownCountry[s] += unknown[s];
      t->SlotDomestic[s] += domestic[s];
      t->SlotInternational[s] += international[s];
    }
    uint32_t* to5xx[4] = {&t->Failed500, &t->Failed501, &t->Failed502, &t->Failed503};
    uint32_t* to4xx[5] = {&t->Failed400, &t->Failed401, &t->Failed402, &t->Failed403, &t->Failed404};
    for (int i = 0; i < 4; ++i) *to5xx[i] += failed5xx[i];
    for (int i = 0; i < 5; ++i) *to4xx[i] += failed4xx[i];
    *this = SideCounts{};
  }
};

bool UpdateGeography(AnalysisContext* context, const char* domain, const OrganizationRecord* org, bool found,
                     uint16_t slot, SideCounts* counts) {
  std::string code;
  if (found && org->country[0] != 0) {
    code = org->country;
  } else if (!found && !IsNumericText(domain)) {
    const char* dot = std::strrchr(domain, '.');
    const char* last = dot != nullptr ? dot + 1 : domain;
    bool us = false;
    // Names of another first letter are passed over without a call.
    const char first = Lower(last[0]);
    for (uint16_t i = 0; i < context->usDomainCount && context->usDomains != nullptr && !us; ++i) {
      const char* name = context->usDomains[i];
      if (name != nullptr && Lower(name[0]) == first && EqualsNoCase(name, last)) us = true;
    }
    if (us) code = "US";
    else if (last[0] != 0 && std::strlen(last) < 3) code = last;
  }
  for (char& c : code) c = Upper(c);

  const bool homeAny = std::strcmp(context->Country, "*") == 0;
  const bool unknown = code.empty();
  const bool domestic = !unknown && (homeAny || EqualsNoCase(code.c_str(), context->Country));
  if (unknown) ++counts->unknown[slot];
  else if (domestic) ++counts->domestic[slot];
  else ++counts->international[slot];

  if (!unknown && Used(context, kTopCountries) && !CountName(context, kTopCountries, code.c_str(), slot, 1)) return false;
  if (Used(context, kTopVisitors)) {
    const char* origin = nullptr;
    if (unknown) origin = OptionText(context, kOptLegendUnknown, "Unknown");
    else if (homeAny) origin = GetCountryName(context, "*");
    else if (domestic) origin = code.c_str();
    else origin = OptionText(context, kOptLegendInternational, "International");
    if (!CountName(context, kTopVisitors, origin, slot, 1)) return false;
  }
  if (found && Used(context, kTopStates) && org->state[0] != 0 && (code == "US" || code == "CA")) {
    if (!CountName(context, kTopStates, org->state, slot, 1)) return false;
  }
  if (found && domestic && Used(context, kTopCities) && org->city[0] != 0 && std::strcmp(org->city, "N/A") != 0) {
    // The country and state names have a buffer each.
    const char* country = GetCountryName(context, code.c_str());
    std::string& city = kv::ThreadOwn(t_cityText);
    city = org->city;
    if (org->state[0] != 0) {
      city += ", ";
      city += GetStateName(context, org->state);
    }
    city += ", ";
    city += country;
    if (!CountName(context, kTopCities, city.c_str(), slot, 1)) return false;
  }
  return true;
}

const char* const kHourNames[24] = {"00:00-00:59", "01:00-01:59", "02:00-02:59", "03:00-03:59", "04:00-04:59",
                                    "05:00-05:59", "06:00-06:59", "07:00-07:59", "08:00-08:59", "09:00-09:59",
                                    "10:00-10:59", "11:00-11:59", "12:00-12:59", "13:00-13:59", "14:00-14:59",
                                    "15:00-15:59", "16:00-16:59", "17:00-17:59", "18:00-18:59", "19:00-19:59",
                                    "20:00-20:59", "21:00-21:59", "22:00-22:59", "23:00-23:59"};
const char* const kWeekdayFallback[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The thread's memos of the weekday and hour items (kv::ThreadOwn).
struct CalendarMemos {
  ItemMemo weekdays[7];
  ItemMemo hours[24];
};
thread_local CalendarMemos* t_calendarMemos = nullptr;

bool UpdateCalendar(AnalysisContext* context, uint32_t time, uint16_t slot, uint32_t newVisitor) {
  // UTC weekday (1 January 1970 was a Thursday) and hour.
  const uint32_t days = time / 86400;
  const int weekday = static_cast<int>((days + 4) % 7);
  const int hour = static_cast<int>(time % 86400 / 3600);
  CalendarMemos& memos = kv::ThreadOwn(t_calendarMemos);
  if (Used(context, kTopWeekdays)) {
    SummaryTableEntry* table = TableOf(context, kTopWeekdays);
    if (table == nullptr) return false;
    auto name = [context](int day) { return OptionText(context, kOptShortWeekdays + day, kWeekdayFallback[day]); };
    if (table->Count == 0) {
      for (int d = 0; d < 7; ++d) {
        if (AddName(context, kTopWeekdays, name(d)) == nullptr) return false;
      }
    }
    if (!CountNameMemo(context, kTopWeekdays, name(weekday), slot, newVisitor, &memos.weekdays[weekday])) return false;
  }
  if (Used(context, kTopHours)) {
    SummaryTableEntry* table = TableOf(context, kTopHours);
    if (table == nullptr) return false;
    if (table->Count == 0) {
      for (const char* name : kHourNames) {
        if (AddName(context, kTopHours, name) == nullptr) return false;
      }
    }
    if (!CountNameMemo(context, kTopHours, kHourNames[hour], slot, newVisitor, &memos.hours[hour])) return false;
  }
  return true;
}

// Referrer texts of tables 11 and 23.
void ReferrerKey(const char* referrer, std::string* key) {
  const char* q = std::strchr(referrer, '?');
  if (q == nullptr) {
    key->assign(referrer);
    return;
  }
  key->assign(referrer, static_cast<size_t>(q - referrer) + 1);
  key->append(q + 1, strnlen(q + 1, 35));
}

void ReferringSite(const char* referrer, std::string* site) {
  site->assign(referrer, strnlen(referrer, 199));
  if (StartsWithNoCase(site->c_str(), "file:///")) return;
  size_t from = 0;
  if (StartsWithNoCase(site->c_str(), "http://")) from = 7;
  else if (StartsWithNoCase(site->c_str(), "https://")) from = 8;
  else if (StartsWithNoCase(site->c_str(), "ftp://")) from = 6;
  // The first "/", "\\" or ":" from there (a look at each character; a
  // search of the three for each would cost a call per character).
  const char* text = site->c_str();
  size_t cut = from;
  while (cut < site->size() && text[cut] != '/' && text[cut] != '\\' && text[cut] != ':') ++cut;
  if (cut >= site->size()) return;
  (*site)[cut] = '/';
  site->resize(cut + 1);
}

// Reused for the referrer names, so that they keep their room.
thread_local std::string* t_referrerText = nullptr;  // kv::ThreadOwn

char g_pageBuffer[1024];
char g_countryName[256];
char g_stateName[256];

const char* NamedCodeName(const NamedCode* list, uint16_t count, const char* code, char* buffer, size_t size) {
  const char* name = code;
  for (uint16_t i = 0; list != nullptr && i < count; ++i) {
    if (list[i].name != nullptr && Lower(list[i].code[0]) == Lower(code[0]) && EqualsNoCase(list[i].code, code)) {
      name = list[i].name;
      break;
    }
  }
  CopyBounded(buffer, size, name);
  return buffer;
}

}  // namespace

// ---- counters ------------------------------------------------------------------------

void CountItemHits(NameTableEntry* item, uint16_t slot) {
  if (item == nullptr) return;
  ++item->SlotHits[slot % kTimeSlots];
  ++item->TotalByHits;
}

void CountItemUser(NameTableEntry* item, uint16_t slot) {
  if (item == nullptr) return;
  ++item->SlotUsers[slot % kTimeSlots];
  ++item->TotalByUsers;
}

void CountItemHit(NameTableEntry* item, uint16_t slot, uint32_t isNewVisitor) {
  CountItemHits(item, slot);
  if (isNewVisitor == 1) CountItemUser(item, slot);
}

void EnableReferrerTables() {
  MarkTableUsed(kTopReferers);
  MarkTableUsed(kTopReferingSites);
}

void EnableAgentTables() {
  for (int table : {kTopBrowsers, kTopPlatforms, kTopSpiders, kTopNetscape, kTopExplorer}) MarkTableUsed(table);
}

void FormatStatusText(char* out, size_t size, const char* format, uint32_t status) {
  if (out == nullptr || size == 0) return;
  std::string text;
  bool used = false;
  const char* p = format != nullptr ? format : "";
  while (*p != 0) {
    if (*p != '%') {
      text.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      text.push_back('%');
      p += 2;
      continue;
    }
    // %[flags][width][l]conversion
    const char* q = p + 1;
    while (*q != 0 && std::strchr("-+ #0", *q) != nullptr) ++q;
    int widthDigits = 0;
    while (*q >= '0' && *q <= '9' && widthDigits < 3) {
      ++q;
      ++widthDigits;
    }
    if (*q == 'l') ++q;
    if (!used && (*q == 'd' || *q == 'i' || *q == 'u')) {
      std::string spec(p, static_cast<size_t>(q - p));
      spec.erase(std::remove(spec.begin(), spec.end(), 'l'), spec.end());
      spec += 'u';
      char number[64];
      std::snprintf(number, sizeof number, spec.c_str(), static_cast<unsigned>(status));
      text += number;
      used = true;
      p = q + 1;
      continue;
    }
    text.push_back(*p++);  // anything else stays as text
  }
  CopyBounded(out, size, text.c_str());
}

// ---- pages -----------------------------------------------------------------------------

namespace {

// BuildPageName, with the page's length in *pageLength.
// The page is made in `buffer` (sizeof g_pageBuffer).
const char* BuildPage(ReportHandle* run, AnalysisContext* context, HitRecord* hit, int isFtp, const char** pagePart,
                      const char** extension, size_t* pageLength, char* buffer) {
  const size_t room = sizeof g_pageBuffer;
  const char* server = Text(hit->Server);
  size_t length = 0;
  if (server[0] == 0 || (run != nullptr && run->overrideMultiHome != 0)) {
    length = CopyBounded(buffer, room, context->homePageFolder);
  } else {
    const char* scheme = isFtp ? "ftp://" : "http://";
    length = CopyBounded(buffer, room, scheme);
    length += CopyBounded(buffer + length, room - length, server, strnlen(server, sizeof hit->Server));
  }
  const size_t partStart = length;
  const char* path = Text(hit->URL);
  if (isFtp && !IsSeparator(path[0]) && !(length > 0 && IsSeparator(buffer[length - 1])) && length + 1 < room) {
    buffer[length++] = '/';
    buffer[length] = 0;
  }
  length += CopyBounded(buffer + length, room - length, path, kMaxPagePath);

  // The extension: after the last "." of the last path segment, before "?".
  const char* question = FindByteIn(buffer + partStart, buffer + length, '?');
  const char* segmentEnd = question;
  if (question == buffer + length) question = nullptr;
  const char* ext = nullptr;
  for (const char* p = segmentEnd; p > buffer + partStart;) {
    --p;
    if (IsSeparator(*p)) break;
    if (*p == '.') {
      ext = p + 1;
      break;
    }
  }
  if (ext == nullptr && question == nullptr) {
    // A folder: the default document.
    if (length == 0 || !IsSeparator(buffer[length - 1])) {
      if (length + 1 < room) {
        buffer[length++] = '/';
        buffer[length] = 0;
      }
    }
    const size_t nameStart = length;
    length += CopyBounded(buffer + length, room - length, context->homePageFileName);
    const char* dot = std::strrchr(buffer + nameStart, '.');
    ext = dot != nullptr ? dot + 1 : nullptr;
  }
  if (pagePart != nullptr) *pagePart = buffer + partStart;
  if (extension != nullptr) *extension = ext != nullptr ? ext : buffer + length;
  *pageLength = length;
  return buffer;
}

}  // namespace

const char* BuildPageName(ReportHandle* run, AnalysisContext* context, HitRecord* hit, int isFtp,
                          const char** pagePart, const char** extension) {
  size_t length = 0;
  return BuildPage(run, context, hit, isFtp, pagePart, extension, &length, g_pageBuffer);
}

namespace {

// An extension as the file types see it: its first 511 characters before
// any "?", and whether it has a "?".
struct ExtensionKey {
  std::string_view name;
  bool query = false;
};

ExtensionKey KeyOfExtension(const char* extension) {
  const char* question = std::strchr(extension, '?');
  const size_t length = strnlen(extension, question != nullptr ? static_cast<size_t>(question - extension) : 511);
  return {std::string_view(extension, length < 511 ? length : 511), question != nullptr};
}

// Whether the key's name is the type's, letters compared without case.
bool NamesType(std::string_view name, const FileType& type) {
  constexpr size_t kRoom = sizeof type.Name;
  size_t i = 0;
  for (; i < name.size(); ++i) {
    if (i == kRoom || type.Name[i] == 0 || Lower(name[i]) != Lower(type.Name[i])) return false;
  }
  return i == kRoom || type.Name[i] == 0;
}

bool MatchesFileType(const ExtensionKey& key, const FileType* fileType) {
  if (fileType == nullptr || !NamesType(key.name, *fileType)) return false;
  if (fileType->Number == 2) return true;
  if (fileType->Number == 1) return key.query;
  if (fileType->Number == 0) return !key.query;
  return false;
}

}  // namespace

int MatchFileType(const char* extension, const FileType* fileType) {
  if (extension == nullptr || fileType == nullptr) return 0;
  return MatchesFileType(KeyOfExtension(extension), fileType) ? 1 : 0;
}

int IsFormHit(const HitRecord* hit) {
  if (hit == nullptr) return 0;
  return hit->MethodCode == kMethodPost || (hit->MethodCode == kMethodGet && std::strchr(Text(hit->URL), '?') != nullptr);
}

int IsUploadHit(const HitRecord* hit) { return hit != nullptr && hit->MethodCode == kMethodPut ? 1 : 0; }

int IsDocumentHit(const AnalysisContext* context, const HitRecord* /*hit*/, const char* page, const char* extension) {
  if (extension != nullptr && extension[0] != 0) {
    const ExtensionKey key = KeyOfExtension(extension);
    for (uint16_t i = 0; i < context->documentTypeCount && context->documentTypes != nullptr; ++i) {
      if (MatchesFileType(key, context->documentTypes[i])) return 1;
    }
    return 0;
  }
  return page != nullptr && std::strchr(page, '?') == nullptr ? 1 : 0;
}

int MapHostToDomain(const AnalysisContext* context, const char* clientHost, char* domain) {
  if (context == nullptr || clientHost == nullptr || domain == nullptr) return 0;
  if (context->intranetCount == 0 || context->intranet == nullptr) return 0;
  // The host's labels.
  std::string_view labels[64];
  size_t labelCount = 0;
  {
    const char* start = clientHost;
    for (const char* p = clientHost;; ++p) {
      if (*p == '.' || *p == 0) {
        if (labelCount == 64) return 0;
        labels[labelCount++] = std::string_view(start, static_cast<size_t>(p - start));
        if (*p == 0) break;
        start = p + 1;
      }
    }
  }
  for (uint16_t e = 0; e < context->intranetCount; ++e) {
    const IntranetEntry* entry = context->intranet[e];
    if (entry == nullptr || entry->texts[0] == nullptr || entry->parts == nullptr) continue;
    if (entry->partCount != labelCount) continue;
    const char* pattern = entry->parts;
    bool all = true;
    for (size_t i = 0; i < labelCount && all; ++i) {
      const size_t plen = std::strlen(pattern);
      const std::string_view label = labels[i];
      if (plen > 0 && pattern[0] == '*') {
        all = label.size() + 1 >= plen && EqualsNoCase(label.substr(label.size() + 1 - plen), {pattern + 1, plen - 1});
      } else if (plen > 0 && pattern[plen - 1] == '*') {
        all = label.size() + 1 >= plen && EqualsNoCase(label.substr(0, plen - 1), {pattern, plen - 1});
      } else {
        all = EqualsNoCase(label, {pattern, plen});
      }
      pattern += plen + 1;
    }
    if (all) {
      CopyBounded(domain, sizeof(HitRecord::Domain), entry->texts[0]);
      return 1;
    }
  }
  return 0;
}

int TimeOnPage(SummaryTableEntry* sessionTable, SummaryTableEntry* directory, uint32_t isForm, NameTableEntry* visit,
               uint32_t pageItem, uint32_t time) {
  (void)sessionTable;
  if (visit == nullptr) return 0;
  int added = 0;
  uint32_t when = time;
  if (visit->LastPageTime != 0) {
    when = time > visit->LastPageTime ? time : visit->LastPageTime;
    const uint32_t spent = when - visit->LastPageTime;
    visit->TimeOnPages += spent;
    ++visit->TimeOnPagesCount;
    if (directory != nullptr) {
      NameTableEntry* previous =
          ItemOf(&directory[visit->LastPageWasForm != 0 ? kTopForms : kTopDocuments], visit->LastPageEntryItem);
      if (previous != nullptr) {
        previous->TimeOnPages += spent;
        ++previous->TimeOnPagesCount;
      }
    }
    added = 1;
  }
  visit->LastPageWasForm = isForm;
  visit->LastPageTime = when;
  visit->LastPageEntryItem = pageItem;
  return added;
}

const char* GetCountryName(const AnalysisContext* context, const char* code) {
  const ReportOptions* options = context != nullptr ? context->options : nullptr;
  return NamedCodeName(options != nullptr ? options->countries : nullptr, options != nullptr ? options->countryCount : 0,
                       code != nullptr ? code : "", g_countryName, sizeof g_countryName);
}

const char* GetStateName(const AnalysisContext* context, const char* code) {
  const ReportOptions* options = context != nullptr ? context->options : nullptr;
  return NamedCodeName(options != nullptr ? options->states : nullptr, options != nullptr ? options->stateCount : 0,
                       code != nullptr ? code : "", g_stateName, sizeof g_stateName);
}

// ---- one hit ---------------------------------------------------------------------------

// ---- the tables counted beside the visit ------------------------------------------
// The tables a hit reaches through its address, referrer, agent, user,
// extension, status and time alone (client hosts, search engines and
// phrases, extensions, referrers and referring sites, authenticated users,
// browsers, platforms and spiders, errors, weekdays and hours; domain
// suffixes, countries, visitor origins, states, cities and organisations)
// depend on the visit only through whether it is new. A run counts them on
// two threads of their own (the request's group and the visitor's), hit by
// hit in log order, while another keeps the visits; each table is only ever
// touched by one thread during a run, so every table ends as it would
// counted in one line.

namespace {

// What those tables need of a hit.
struct SideHit {
  uint32_t time = 0;
  uint32_t bytes = 0;
  uint32_t status = 0;
  uint16_t slot = 0;
  uint16_t formatCode = 0;
  bool success = false;
  uint32_t newVisitor = 0;
  bool methodOther = false;  // counted up to the organisation only
  bool isUpload = false;
  const char* clientHost = nullptr;
  const char* domain = nullptr;
  const char* referrer = nullptr;
  const char* agent = nullptr;
  const char* user = nullptr;
  const char* extension = nullptr;
};

// The side tables fall in two groups: the visitor's (organisation, domain
// suffix, origin, organisation table) and the request's (client hosts,
// search engines and phrases, extensions, referrers, authenticated users,
// agents, weekdays and hours; its hosts and searches are CountHostSide's);
// each group is counted on a thread of its own during a run.
// False when a table operation failed.
bool CountVisitorSide(AnalysisContext* context, const SideHit& h, SideCounts* counts) {
  const uint16_t slot = h.slot;
  const uint32_t newVisitor = h.newVisitor;
  const char* clientHost = Text(h.clientHost);
  if (h.methodOther) return true;

  // Organisation of a new visitor (the record is read only when found).
  OrganizationRecord org;
  bool orgFound = false;
  if (newVisitor == 1 && (Used(context, kTopCountries) || Used(context, kTopCompanies) || Used(context, kTopCities) ||
                          Used(context, kTopStates) || Used(context, kTopVisitors))) {
    std::memset(&org, 0, sizeof org);
    orgFound = FindOrganization(context, context->orgFileSize, 0, h.domain, &org) == 1;
  }
  if (!h.success) return true;

  const char* domain = Text(h.domain);
  if (Used(context, kTopSuffixes)) {
    const char* suffix = DomainSuffix(domain);
    if (suffix != nullptr && !IsNumericText(suffix)) {
      for (uint16_t i = 0; i < context->orgSuffixCount && context->orgSuffixes != nullptr; ++i) {
        if (context->orgSuffixes[i] == nullptr || !EqualsNoCase(context->orgSuffixes[i], suffix)) continue;
        const char* label = context->orgSuffixLabels != nullptr ? context->orgSuffixLabels[i] : nullptr;
        if (label != nullptr && !CountName(context, kTopSuffixes, label, slot, newVisitor)) return false;
        break;
      }
    }
  }

  if (newVisitor == 1 && !UpdateGeography(context, domain, &org, orgFound, slot, counts)) return false;

  if (Used(context, kTopCompanies)) {
    const char* name = domain;
    if (name[0] == 0 || g_engine.unresolvedDomain == name) {
      name = clientHost[0] != 0 ? clientHost : g_engine.unresolvedCountry.c_str();
    }
    SummaryTableEntry* table = TableOf(context, kTopCompanies);
    ClearTableEmpty(kTopCompanies);
    const uint32_t found = AddTimedItemToTable(0, nullptr, context, table, name, nullptr, h.time,
                                               context->CachedTime, context->MaxCachedCount, context->MaxTopCount);
    if (found == 0) return false;
    CountItemHit(ItemOf(table, found - 1), slot, newVisitor);
  }

  return true;
}

// The host's part of the request's group, counted on a thread of its own
// during a run: client hosts, search engines and phrases. `folder` is the
// run's folder for the search engine list; null when there is no run (no
// search then).
bool CountHostSide(AnalysisContext* context, const char* folder, const SideHit& h) {
  const uint16_t slot = h.slot;
  const uint32_t newVisitor = h.newVisitor;
  const char* clientHost = Text(h.clientHost);

  // Client hosts.
  if (h.success && Used(context, kTopUsers)) {
    SummaryTableEntry* table = TableOf(context, kTopUsers);
    ClearTableEmpty(kTopUsers);
    const uint32_t found = AddItemToTable(0, nullptr, context, table, clientHost, nullptr, h.time, 0,
                                          context->MaxCachedCount, context->MaxTopCount, 0);
    if (found == 0) return false;
    CountItemHit(ItemOf(table, found - 1), slot, newVisitor);
  }

  // Search engines and keywords. A run without any search engine
  // definitions (no keywords.ini) counts none and goes on.
  if (folder != nullptr) {
    ContextSearchTables tables(context);
    if (ProcessSearchReferrerIn(folder, &context->searchEngines, &tables, h.referrer, slot, newVisitor) == 0 &&
        context->searchEngines != nullptr) {
      return false;
    }
  }
  return true;
}

// The rest of the request's group.
bool CountRequestSide(AnalysisContext* context, const SideHit& h, SideCounts* counts) {
  const uint16_t slot = h.slot;
  const uint32_t newVisitor = h.newVisitor;

  // Failed hits by status.
  if (!h.success) {
    const uint32_t status = h.status;
    if (Used(context, kTopServerErrors) && status >= 500 && status <= 503) {
      ++counts->failed5xx[status - 500];
      const char* name = OptionText(context, kOptReturnCode500 + static_cast<int>(status - 500), "");
      if (!CountName(context, kTopServerErrors, name, slot, 0)) return false;
    } else if (Used(context, kTopClientErrors)) {
      char name[256];
      if (status >= 400 && status <= 404) {
        ++counts->failed4xx[status - 400];
        CopyBounded(name, sizeof name, OptionText(context, kOptReturnCode400 + static_cast<int>(status - 400), ""));
      } else {
        FormatStatusText(name, sizeof name, OptionText(context, kOptReturnCodeOther, "%03d"), status);
      }
      if (!CountName(context, kTopClientErrors, name, slot, 0)) return false;
    }
  }

  if (h.methodOther || !h.success) return true;

  if (!h.isUpload && Used(context, kTopExtensions) && h.status != 304) {
    // The extension before any "?", or "*." and the default document's.
    const char* extension = Text(h.extension);
    char type[sizeof g_pageBuffer + 2];
    if (extension[0] != 0) {
      CopyBounded(type, sizeof type, extension, std::strcspn(extension, "?"));
    } else {
      const char* dot = std::strrchr(context->homePageFileName, '.');
      type[0] = '*';
      type[1] = '.';
      CopyBounded(type + 2, sizeof type - 2, dot != nullptr ? dot + 1 : "");
    }
    NameTableEntry* item = AddName(context, kTopExtensions, type);
    if (item == nullptr) return false;
    CountItemHits(item, slot);
    item->TotalBytes += static_cast<double>(h.bytes);
  }

  if (newVisitor == 1 || h.formatCode == 7) {
    const char* referrer = Text(h.referrer);
    const char* none = OptionText(context, kOptNoReferrer, "No Referrer");
    std::string& key = kv::ThreadOwn(t_referrerText);
    if (Used(context, kTopReferers)) {
      if (referrer[0] != 0) ReferrerKey(referrer, &key);
      if (!CountName(context, kTopReferers, referrer[0] != 0 ? key.c_str() : none, slot, 1)) return false;
    }
    if (Used(context, kTopReferingSites)) {
      if (referrer[0] != 0) ReferringSite(referrer, &key);
      if (!CountName(context, kTopReferingSites, referrer[0] != 0 ? key.c_str() : none, slot, 1)) return false;
    }
  }

  const char* user = Text(h.user);
  if (Used(context, kTopAuthUsers) && user[0] != 0 && !CountName(context, kTopAuthUsers, user, slot, newVisitor)) {
    return false;
  }

  if (!UpdateAgentTables(context, h.agent, slot, newVisitor)) return false;

  return UpdateCalendar(context, h.time, slot, newVisitor);
}

bool CountSideTables(AnalysisContext* context, const char* folder, const SideHit& h, SideCounts* counts) {
  return CountRequestSide(context, h, counts) && CountHostSide(context, folder, h) &&
         CountVisitorSide(context, h, counts);
}

}  // namespace

namespace {

// What the hit step works out from a hit and the run's settings alone: the
// run's own thread does it for a queued hit, so that the visit thread
// starts from it.
struct PreparedHit {
  uint16_t slot = 0;
  char day[kDayTextSize] = {};  // the day's text (DayTextOf)
  bool fullAddress = false;     // the URL starts with "http://"
  bool isFtp = false;
  bool isForm = false;
  bool isDocument = false;
  bool isUpload = false;
  // The run's referrer filters' answer for the hit (HitPassesReferrerFilters),
  // asked only of a new visit's first hit; -1 when not asked yet.
  int8_t referrerVerdict = -1;
  const char* page = "";       // the page (BuildPageName)
  const char* part = "";       // its part after the base
  const char* extension = "";  // its extension
  size_t pageLength = 0;       // the page's (the run's thread's)
};

// The day text of the run's hit before, kept while the report's day format
// gives every second of a day the same text.
struct DayMemo {
  bool wholeDay = false;
  uint32_t day = 0xFFFFFFFFu;
  char text[kDayTextSize] = {};
};

// Fills `prepared` for `hit`, the page in `page` (sizeof g_pageBuffer);
// maps the client host's domain (MapHostToDomain) in the hit. `memo` (may
// be null) keeps the day text from one hit to the next.
void PrepareHit(ReportHandle* run, AnalysisContext* context, HitRecord* hit, char* page, PreparedHit* prepared,
                DayMemo* memo = nullptr) {
  prepared->slot = static_cast<uint16_t>(TimeSlotOf(context, hit->HitTime) % kTimeSlots);
  const uint32_t dayNumber = hit->HitTime / 86400;
  if (memo != nullptr && memo->wholeDay && hit->HitTime != 0 && memo->day == dayNumber) {
    std::memcpy(prepared->day, memo->text, kDayTextSize);
  } else {
    DayTextOf(context, hit->HitTime, prepared->day);
    if (memo != nullptr && hit->HitTime != 0) {
      memo->day = dayNumber;
      std::memcpy(memo->text, prepared->day, kDayTextSize);
    }
  }
  MapHostToDomain(context, hit->ClientHost, hit->Domain);
  if (hit->MethodCode == kMethodOther) return;
  prepared->fullAddress = StartsWithNoCase(Text(hit->URL), "http://");
  prepared->isFtp = StartsWithNoCase(Text(hit->Protocol), "FTP");
  const char* pagePart = nullptr;
  const char* extensionPtr = nullptr;
  size_t pageLength = 0;
  BuildPage(run, context, hit, prepared->isFtp ? 1 : 0, &pagePart, &extensionPtr, &pageLength, page);
  prepared->page = page;
  prepared->pageLength = pageLength;
  prepared->part = pagePart != nullptr ? pagePart : "";
  prepared->extension = extensionPtr != nullptr ? extensionPtr : "";
  prepared->isForm = IsFormHit(hit) != 0;
  prepared->isDocument = IsDocumentHit(context, hit, page, prepared->extension) != 0;
  prepared->isUpload = IsUploadHit(hit) != 0;
}

// What the side tables need of the hit (but whether its visit is new).
SideHit SideHitOf(const HitFacts& hit, const PreparedHit& prepared) {
  SideHit side;
  side.time = hit.time;
  side.bytes = hit.bytes;
  side.status = hit.status;
  side.slot = prepared.slot;
  side.formatCode = hit.formatCode;
  side.success = hit.success;
  side.clientHost = hit.clientHost;
  side.domain = hit.domain;
  side.referrer = hit.referrer;
  side.agent = hit.agent;
  side.user = hit.user;
  side.methodOther = hit.methodCode == kMethodOther;
  if (!side.methodOther) {
    side.isUpload = prepared.isUpload;
    side.extension = prepared.extension;
  }
  return side;
}

// A visit batch once the visit thread has it: the side tables' threads read
// its hits where they lie, with the visit thread's verdict on each, and the
// last of them to let go of it frees it.
struct LentHits {
  std::string records;
  // Per hit: 0 not for the side tables (dropped, banned, counted in line),
  // 1 counted, 2 counted as a new visitor. Room for every hit is made at
  // once: the visit thread writes a hit's verdict while the side tables'
  // threads read those of the hits lent before it.
  std::unique_ptr<uint8_t[]> verdicts;
  size_t verdictCount = 0;
  std::atomic<int> holders{0};
  // The visit thread's worker, which takes the batch's room back.
  BatchWorker* owner = nullptr;
};

void Release(LentHits* lent) {
  if (lent->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (lent->owner != nullptr) lent->owner->Recycle(std::move(lent->records));
  delete lent;
}

// A stretch of a lent batch handed to a side tables' thread: its hits from
// byte `begin` to `end`, the first of them with verdict `firstVerdict`.
struct LentRange {
  LentHits* lent;
  uint32_t begin;
  uint32_t end;
  uint32_t firstVerdict;
  uint32_t pad;
};

}  // namespace

// A run's counting threads: the visits (visits, pages and the run's
// counters) and the side tables' two. The run's own thread hands each
// hit it read, with what it worked out of it, to the visit thread in
// batches; the visit thread lends each batch it is done with, and its
// verdict on every hit, to every side tables' thread. All keep log order.
struct HitCounting {
  AnalysisContext* context = nullptr;
  ReportHandle* run = nullptr;
  // The visitor's side thread's own: its deferral of the organisation
  // table's index, kept from batch to batch until the side tables settle or
  // it has taken in kVisitScopeBatches batches (EndVisitorBatches). Made
  // before the threads, so that it outlives them.
  std::unique_ptr<DeferredIndexScope> visitorScope;
  unsigned visitorScopeBatches = 0;
  std::unique_ptr<BatchWorker> visits;
  // The side tables' groups (CountRequestSide and CountHostSide; CountVisitorSide).
  std::unique_ptr<BatchWorker> requestSide;
  std::unique_ptr<BatchWorker> visitorSide;
  // The groups' own run counters, added to the context's when the run
  // settles. Each thread's fields lie on cache lines of their own.
  alignas(64) SideCounts requestCounts;
  alignas(64) SideCounts visitorCounts;
  // The visit thread's own: the batch it works through, how far it has been
  // lent to the side tables, where its hit at hand starts, and that hit's
  // verdict (LentHits).
  alignas(64) LentHits* lending = nullptr;
  size_t lentUpTo = 0;
  unsigned lends = 0;  // lent since the side tables' threads were last handed their ranges
  size_t lentVerdicts = 0;
  size_t current = 0;
  uint8_t verdict = 0;
  // The visits' index changes are deferred from batch to batch while the
  // visit thread has more waiting (EndVisitBatches), for at most
  // kVisitScopeBatches batches: what a deferral keeps grows with the visits
  // it takes in.
  std::unique_ptr<DeferredIndexScope> visitScope;
  unsigned visitScopeBatches = 0;
  // The run's thread's: the day text of its hit before.
  alignas(64) DayMemo day;
};

namespace {

int AccumulateHitIn(ReportHandle* run, AnalysisContext* context, HitRecord* record, const HitFacts* queued,
                    bool ahead, const PreparedHit* prepared = nullptr);

// Bytes of a visit batch: some 700 hits, so that a small log's last batch
// keeps the counting threads busy for no longer than it takes to fill one.
constexpr size_t kVisitBatchBytes = 256 * 1024;
// Batches whose changes to a deferred index one deferral takes in: the
// visits' on the visit thread, the organisation table's on the visitor's
// side thread.
constexpr unsigned kVisitScopeBatches = 16;
// Visit batches lent to the side tables' threads before they are woken:
// each wake-up costs them a sleep and a wake, and a batch apiece cost the
// run a tenth more processor time. What is lent is handed over at the
// latest when the side tables settle.
constexpr unsigned kLendsPerWake = 4;
// Bytes of a side tables' batch: the ranges lent to it between two wake-ups
// (a LentRange each), not the hits themselves. A batch of the workers' usual
// megabyte made the visit thread's heap grow by a megabyte at a time.
constexpr size_t kSideBatchBytes = 4096;

// A hit in a batch of the visit thread: a head with its numbers and what
// was prepared for it, then the texts the counting reads, each with its
// zero, the record padded to 8 bytes. A batch is read in place by the visit
// thread and then by both side tables' threads, so it holds no more of a
// hit than they read.
enum QueuedText : uint8_t {
  kQueuedClientHost,
  kQueuedDomain,
  kQueuedCookie,
  kQueuedUrl,
  kQueuedServer,
  kQueuedReferrer,
  kQueuedAgent,
  kQueuedUser,
  kQueuedPage,
  kQueuedTextCount
};
constexpr uint32_t kNoText = 0xFFFFFFFFu;

struct QueuedHead {
  uint32_t size;  // of the whole record, padded
  uint32_t time;
  uint32_t bytes;
  uint32_t status;
  uint16_t formatCode;
  uint16_t methodCode;
  uint16_t slot;
  uint8_t success;
  uint8_t flags;  // 1 ftp, 2 form, 4 document, 8 upload, 16 full address
  int8_t referrerVerdict;
  uint8_t pad[3];
  uint32_t partAt;       // in the page; kNoText: none
  uint32_t extensionAt;  // in the page; kNoText: none
  uint32_t text[kQueuedTextCount];  // offset in the record; 0: none (null)
  char day[kDayTextSize];
  uint8_t pad2[4];
};
constexpr size_t kQueuedAlign = 8;
static_assert(sizeof(QueuedHead) % kQueuedAlign == 0);

// `bytes` rounded up to the records' alignment.
size_t Padded(size_t bytes) { return (bytes + kQueuedAlign - 1) / kQueuedAlign * kQueuedAlign; }

// A hit's texts to queue, and their lengths.
struct QueuedTexts {
  const char* text[kQueuedTextCount];
  size_t length[kQueuedTextCount];
  size_t total = 0;  // bytes with their zeros
};

// The page's length is known (PrepareHit).
QueuedTexts TextsToQueue(const HitRecord& hit, const char* page, size_t pageLength) {
  QueuedTexts q;
  const char* texts[kQueuedTextCount] = {hit.ClientHost, hit.Domain, hit.Cookie,    hit.URL, hit.Server,
                                         hit.Referrer,   hit.UserAgent, hit.UserName, page};
  // The texts the record holds in its own arrays end there at the latest.
  const size_t bounds[kQueuedTextCount] = {sizeof hit.ClientHost, sizeof hit.Domain, 0, 0, sizeof hit.Server,
                                           0, 0, 0, 0};
  for (int i = 0; i < kQueuedTextCount; ++i) {
    q.text[i] = texts[i];
    q.length[i] = 0;
    if (texts[i] == nullptr) continue;
    if (i == kQueuedPage) {
      q.length[i] = pageLength;
    } else {
      q.length[i] = bounds[i] != 0 ? strnlen(texts[i], bounds[i]) : std::strlen(texts[i]);
    }
    q.total += q.length[i] + 1;
  }
  return q;
}

// Bytes AppendHit adds for the hit.
size_t HitBytes(const QueuedTexts& texts) { return Padded(sizeof(QueuedHead) + texts.total); }

// What a queued hit carries: `prepared` (PrepareHit, with the referrer
// filters' answer, the hit's own: asked here, it is ready should the hit
// begin a visit) and the texts to queue.
QueuedTexts PrepareQueuedHit(ReportHandle* run, AnalysisContext* context, HitRecord* hit, char* page,
                             PreparedHit* prepared, DayMemo* memo) {
  PrepareHit(run, context, hit, page, prepared, memo);
  prepared->referrerVerdict = HitPassesReferrerFilters(run, hit) != 0 ? 1 : 0;
  return TextsToQueue(*hit, prepared->page, prepared->pageLength);
}

// Appends the hit to the batch, which must have room for it (HitBytes).
void AppendHit(std::string* batch, const HitRecord& hit, const PreparedHit& prepared, const QueuedTexts& texts) {
  const size_t at = batch->size();
  const size_t size = HitBytes(texts);
  QueuedHead head{};
  head.size = static_cast<uint32_t>(size);
  head.time = hit.HitTime;
  head.bytes = hit.Bytes;
  head.status = hit.StatusCode;
  head.formatCode = hit.FormatCode;
  head.methodCode = hit.MethodCode;
  head.slot = prepared.slot;
  head.success = hit.Success != 0 ? 1 : 0;
  head.flags = static_cast<uint8_t>((prepared.isFtp ? 1 : 0) | (prepared.isForm ? 2 : 0) |
                                    (prepared.isDocument ? 4 : 0) | (prepared.isUpload ? 8 : 0) |
                                    (prepared.fullAddress ? 16 : 0));
  head.referrerVerdict = prepared.referrerVerdict;
  head.partAt = prepared.part[0] != 0 ? static_cast<uint32_t>(prepared.part - prepared.page) : kNoText;
  head.extensionAt = prepared.extension[0] != 0 ? static_cast<uint32_t>(prepared.extension - prepared.page) : kNoText;
  std::memcpy(head.day, prepared.day, kDayTextSize);
  size_t offset = sizeof head;
  for (int i = 0; i < kQueuedTextCount; ++i) {
    head.text[i] = texts.text[i] != nullptr ? static_cast<uint32_t>(offset) : 0;
    if (texts.text[i] != nullptr) offset += texts.length[i] + 1;
  }
  // The batch has the room (HitBytes): the record's bytes are made zero at
  // once, which gives every text its zero and the padding, and the head and
  // texts are copied over them.
  batch->resize(at + size);
  char* record = batch->data() + at;
  std::memcpy(record, &head, sizeof head);
  for (int i = 0; i < kQueuedTextCount; ++i) {
    if (texts.text[i] != nullptr) std::memcpy(record + head.text[i], texts.text[i], texts.length[i]);
  }
}

// A hit's record in a visit batch, read where it lies.
struct QueuedRecord {
  const char* bytes;
  const QueuedHead* head;
  // A text of the record; null when it has none.
  const char* Text(int i) const { return head->text[i] != 0 ? bytes + head->text[i] : nullptr; }
  // The page's text from `offset` on (partAt, extensionAt); "" for none.
  const char* InPage(uint32_t offset) const {
    const char* page = Text(kQueuedPage);
    return page != nullptr && offset != kNoText ? page + offset : "";
  }
};

// The record of a visit batch at `at`; `at` moves on to the next one.
QueuedRecord TakeQueuedRecord(const char* bytes, size_t* at) {
  const QueuedRecord record{bytes + *at, reinterpret_cast<const QueuedHead*>(bytes + *at)};
  *at += record.head->size;
  return record;
}

// The hit of a visit batch at `at` and what was prepared for it; `at`
// moves on to the next hit.
HitFacts ReadBatchHit(const char* bytes, size_t* at, PreparedHit* prepared) {
  const QueuedRecord record = TakeQueuedRecord(bytes, at);
  const QueuedHead* head = record.head;
  auto text = [&record](int i) { return record.Text(i); };
  HitFacts hit;
  hit.time = head->time;
  hit.bytes = head->bytes;
  hit.status = head->status;
  hit.formatCode = head->formatCode;
  hit.methodCode = head->methodCode;
  hit.success = head->success != 0;
  hit.clientHost = text(kQueuedClientHost);
  hit.domain = text(kQueuedDomain);
  hit.cookie = text(kQueuedCookie);
  hit.url = text(kQueuedUrl);
  hit.server = text(kQueuedServer);
  hit.referrer = text(kQueuedReferrer);
  hit.agent = text(kQueuedAgent);
  hit.user = text(kQueuedUser);
  const char* page = text(kQueuedPage);
  prepared->slot = head->slot;
  prepared->isFtp = (head->flags & 1) != 0;
  prepared->isForm = (head->flags & 2) != 0;
  prepared->isDocument = (head->flags & 4) != 0;
  prepared->isUpload = (head->flags & 8) != 0;
  prepared->fullAddress = (head->flags & 16) != 0;
  prepared->referrerVerdict = head->referrerVerdict;
  std::memcpy(prepared->day, head->day, kDayTextSize);
  prepared->page = page != nullptr ? page : "";
  prepared->part = record.InPage(head->partAt);
  prepared->extension = record.InPage(head->extensionAt);
  return hit;
}

// SideHitOf the hit of a visit batch at `at`, read from the record alone
// (what else ReadBatchHit makes, the day's text above all, the side tables
// never read); `at` moves on to the next hit.
SideHit ReadSideHit(const char* bytes, size_t* at) {
  const QueuedRecord record = TakeQueuedRecord(bytes, at);
  const QueuedHead* head = record.head;
  auto text = [&record](int i) { return record.Text(i); };
  SideHit side;
  side.time = head->time;
  side.bytes = head->bytes;
  side.status = head->status;
  side.slot = head->slot;
  side.formatCode = head->formatCode;
  side.success = head->success != 0;
  side.clientHost = text(kQueuedClientHost);
  side.domain = text(kQueuedDomain);
  side.referrer = text(kQueuedReferrer);
  side.agent = text(kQueuedAgent);
  side.user = text(kQueuedUser);
  side.methodOther = head->methodCode == kMethodOther;
  if (!side.methodOther) {
    side.isUpload = (head->flags & 8) != 0;
    side.extension = record.InPage(head->extensionAt);
  }
  return side;
}

// Hands the hits of the batch at hand that the visit thread is done with,
// and has not lent yet, to both side tables' threads.
void LendDone(HitCounting* counting) {
  LentHits* lent = counting->lending;
  if (lent == nullptr || counting->current <= counting->lentUpTo) return;
  LentRange range{};
  range.lent = lent;
  range.begin = static_cast<uint32_t>(counting->lentUpTo);
  range.end = static_cast<uint32_t>(counting->current);
  range.firstVerdict = static_cast<uint32_t>(counting->lentVerdicts);
  lent->holders.fetch_add(2, std::memory_order_relaxed);
  const bool handOver = ++counting->lends >= kLendsPerWake;
  if (handOver) counting->lends = 0;
  for (BatchWorker* side : {counting->requestSide.get(), counting->visitorSide.get()}) {
    side->Filling().append(reinterpret_cast<const char*>(&range), sizeof range);
    if (handOver) side->HandOver();
  }
  counting->lentUpTo = counting->current;
  counting->lentVerdicts = lent->verdictCount;
}

// Asks for the bytes of a batch some way ahead of the hit at hand, each
// cache line once: the batch was written on another core.
class Prefetcher {
 public:
  Prefetcher(const char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  void Ahead(size_t at) {
    const size_t until = std::min(at + kDistance, size_);
    if (next_ < at) next_ = at;
    for (; next_ < until; next_ += 64) __builtin_prefetch(bytes_ + next_);
  }

 private:
  static constexpr size_t kDistance = 2048;
  const char* bytes_;
  size_t size_;
  size_t next_ = 0;
};

// Asks for the lines of one table's lookups some hits ahead of the hit
// counted, a step at a time (WarmNameSlot and the steps after it).
class LookupWarmer {
 public:
  explicit LookupWarmer(const SummaryTableEntry* table) : table_(table) {}
  bool Active() const { return table_ != nullptr; }
  // The name of the hit kAhead hits ahead of the one counted next; null:
  // none looked up.
  void Ahead(const char* name) {
    const uint32_t hash = name != nullptr ? NameLookupHash(name) : 0;
    ring_[pushed_++ % kRing] = {hash, name != nullptr};
    if (name != nullptr) WarmNameSlot(table_, hash);
  }
  // Before each hit counted: the later steps of the hits nearer to it.
  void Step() {
    if (const Entry& e = At(kItemAhead); e.named) WarmNameItem(table_, e.hash);
    if (const Entry& e = At(kRecordAhead); e.named) WarmNameRecord(table_, e.hash);
    if (const Entry& e = At(kTextAhead); e.named) WarmNameText(table_, e.hash);
  }
  static constexpr size_t kAhead = 12;

 private:
  static constexpr size_t kItemAhead = 8;
  static constexpr size_t kRecordAhead = 5;
  static constexpr size_t kTextAhead = 2;
  static constexpr size_t kRing = 16;
  struct Entry {
    uint32_t hash = 0;
    bool named = false;
  };
  const Entry& At(size_t ahead) const { return ring_[(pushed_ - (kAhead - ahead)) % kRing]; }
  const SummaryTableEntry* table_;
  Entry ring_[kRing];
  size_t pushed_ = kRing;
};

// What the visit thread keeps from one hit of a batch to the next: the
// batch's hits are one run's, whose settings stay as they are meanwhile.
struct BatchMemo {
  // Extensions asked whether they name a download, and the answers: the
  // last few met (a page's files come in a handful of kinds).
  struct Download {
    std::string extension;
    bool query = false;
    bool download = false;
  };
  static constexpr size_t kDownloads = 16;
  Download downloads[kDownloads];
  size_t downloadCount = 0;
  size_t nextDownload = 0;  // the one to replace when all are taken

  const Download* FindDownload(const ExtensionKey& key) const {
    for (size_t i = 0; i < downloadCount; ++i) {
      if (downloads[i].query == key.query && downloads[i].extension == key.name) return &downloads[i];
    }
    return nullptr;
  }
  void KeepDownload(const ExtensionKey& key, bool download) {
    Download& d = downloads[downloadCount < kDownloads ? downloadCount++ : nextDownload++ % kDownloads];
    d.extension.assign(key.name);
    d.query = key.query;
    d.download = download;
  }

  // The run's counters that lie beside the table directory in the context
  // (which every counting thread reads for every hit), counted here and
  // added to the run's once the batch is through: a write there for each
  // hit took the line from the other threads.
  uint32_t slotOtherMethod[kTimeSlots] = {};
  uint32_t formHits = 0;
  uint32_t failedFormHits = 0;
  void MoveTo(TemplateRecord* t) {
    for (int s = 0; s < kTimeSlots; ++s) t->SlotOtherMethod[s] += slotOtherMethod[s];
    t->FormHits += formHits;
    t->FailedFormHits += failedFormHits;
  }
};
thread_local BatchMemo* t_batchMemo = nullptr;

// The visit thread has no batch waiting, or has taken in enough: the
// visits' index is brought up to date, so that it is whole when the tables
// settle.
void EndVisitBatches(void* owner) {
  auto* counting = static_cast<HitCounting*>(owner);
  counting->visitScope.reset();
  counting->visitScopeBatches = 0;
}

bool CountHitBatch(void* owner, std::string* batch) {
  auto* counting = static_cast<HitCounting*>(owner);
  BatchMemo memo;
  t_batchMemo = &memo;
  struct MemoEnd {
    BatchMemo& memo;
    TemplateRecord& t;
    ~MemoEnd() {
      memo.MoveTo(&t);
      t_batchMemo = nullptr;
    }
  } memoEnd{memo, counting->context->templ};
  // The batch's hits are worked on in place and then lent to the side
  // tables' threads.
  auto* lent = new (std::nothrow) LentHits;
  if (lent == nullptr) return false;
  lent->records = std::move(*batch);
  lent->owner = counting->visits.get();
  lent->verdicts.reset(new (std::nothrow) uint8_t[lent->records.size() / sizeof(QueuedHead) + 1]);
  if (!lent->verdicts) {
    delete lent;
    return false;
  }
  lent->holders.store(1, std::memory_order_relaxed);
  const bool lending =
      counting->requestSide != nullptr && counting->visitorSide != nullptr;
  if (lending) {
    counting->lending = lent;
    counting->lentUpTo = 0;
    counting->lentVerdicts = 0;
  }
  const char* bytes = lent->records.data();
  const size_t size = lent->records.size();
  bool ok = true;
  Prefetcher prefetch(bytes, size);
  // The visits are this thread's alone: their index is brought up to date
  // once no batch waits (EndVisitBatches), not after each batch.
  if (counting->visitScope == nullptr)
    counting->visitScope.reset(new (std::nothrow) DeferredIndexScope(counting->context->templ.TopUsersPtr));
  for (size_t at = 0; ok && at + sizeof(QueuedHead) <= size;) {
    counting->current = at;
    counting->verdict = 0;
    prefetch.Ahead(at);
    PreparedHit prepared;
    const HitFacts hit = ReadBatchHit(bytes, &at, &prepared);
    ok = AccumulateHitIn(counting->run, counting->context, nullptr, &hit, true, &prepared) != 0;
    lent->verdicts[lent->verdictCount++] = counting->verdict;
    counting->current = at;
  }
  if (lending) {
    LendDone(counting);
    counting->lending = nullptr;
  }
  Release(lent);
  if (++counting->visitScopeBatches >= kVisitScopeBatches) EndVisitBatches(counting);
  return ok;
}

// Lets go of the lent batches of a side tables' batch.
void DropLentRanges(void* /*owner*/, const char* records, size_t size) {
  for (size_t at = 0; at + sizeof(LentRange) <= size; at += sizeof(LentRange)) {
    LentRange range;
    std::memcpy(&range, records + at, sizeof range);
    Release(range.lent);
  }
}

// Works through a side tables' batch with `count` (SideHit -> bool); with
// `warmer`, the names `name` gives of the hits (SideHit -> name, null for
// none) are looked up ahead.
template <typename Count, typename Name = const char* (*)(const SideHit&)>
bool CountLentRanges(std::string* batch, Count count, LookupWarmer* warmer = nullptr, Name name = nullptr) {
  const char* records = batch->data();
  const size_t size = batch->size();
  bool ok = true;
  const bool warm = warmer != nullptr && warmer->Active();
  for (size_t at = 0; at + sizeof(LentRange) <= size; at += sizeof(LentRange)) {
    LentRange range;
    std::memcpy(&range, records + at, sizeof range);
    const char* bytes = range.lent->records.data();
    Prefetcher prefetch(bytes, range.end);
    uint32_t verdict = range.firstVerdict;
    size_t aheadAt = range.begin;
    uint32_t aheadVerdict = range.firstVerdict;
    auto warmNext = [&] {
      const char* next = nullptr;
      if (aheadAt < range.end) {
        const SideHit ahead = ReadSideHit(bytes, &aheadAt);
        if (range.lent->verdicts[aheadVerdict++] != 0) next = name(ahead);
      }
      warmer->Ahead(next);
    };
    if (warm) {
      for (size_t i = 0; i < LookupWarmer::kAhead; ++i) warmNext();
    }
    for (size_t hitAt = range.begin; ok && hitAt < range.end; ++verdict) {
      prefetch.Ahead(hitAt);
      if (warm) {
        warmNext();
        warmer->Step();
      }
      SideHit side = ReadSideHit(bytes, &hitAt);
      const uint8_t v = range.lent->verdicts[verdict];
      if (v == 0) continue;
      side.newVisitor = v == 2 ? 1 : 0;
      ok = count(side);
    }
    Release(range.lent);
  }
  return ok;
}

bool CountRequestBatch(void* owner, std::string* batch) {
  auto* counting = static_cast<HitCounting*>(owner);
  const char* folder = counting->run->grandparentDir;
  LookupWarmer hosts(Used(counting->context, kTopUsers) ? TableOf(counting->context, kTopUsers) : nullptr);
  return CountLentRanges(
      batch,
      [&](const SideHit& h) {
        return CountRequestSide(counting->context, h, &counting->requestCounts) &&
               CountHostSide(counting->context, folder, h);
      },
      &hosts, [](const SideHit& hit) -> const char* { return hit.success ? Text(hit.clientHost) : nullptr; });
}

// The visitor's side thread's idle call: the organisation table's index is
// brought up to date.
void EndVisitorBatches(void* owner) {
  auto* counting = static_cast<HitCounting*>(owner);
  counting->visitorScope.reset();
  counting->visitorScopeBatches = 0;
}

bool CountVisitorBatch(void* owner, std::string* batch) {
  auto* counting = static_cast<HitCounting*>(owner);
  // The organisation table is this thread's alone while the run counts.
  if (counting->visitorScope == nullptr)
    counting->visitorScope.reset(new (std::nothrow) DeferredIndexScope(TableOf(counting->context, kTopCompanies)));
  const bool ok = CountLentRanges(
      batch, [&](const SideHit& h) { return CountVisitorSide(counting->context, h, &counting->visitorCounts); });
  if (++counting->visitorScopeBatches >= kVisitScopeBatches) EndVisitorBatches(counting);
  return ok;
}

// Waits for the side tables alone and takes their threads' counters into
// the context. On the visit thread, the hits of its batch that it is done
// with go to the side tables first.
int SettleSide(AnalysisContext* context) {
  HitCounting* counting = context->hitCounting;
  if (counting == nullptr) return 1;
  LendDone(counting);
  bool ok = counting->requestSide == nullptr || counting->requestSide->Settle();
  if (counting->visitorSide != nullptr && !counting->visitorSide->Settle()) ok = false;
  counting->requestCounts.MoveTo(&context->templ);
  counting->visitorCounts.MoveTo(&context->templ);
  return ok ? 1 : 0;
}

// Counts the hit's side tables: on their threads when `ahead` and there are
// some, else here and now, after what those threads still hold. 0 when a
// table operation failed, here or on those threads.
int CountSide(ReportHandle* run, AnalysisContext* context, const HitFacts& hit, const PreparedHit& prepared,
              uint32_t newVisitor, bool ahead) {
  HitCounting* counting = context->hitCounting;
  if (ahead && counting != nullptr && counting->lending != nullptr) {
    // On the visit thread: the side tables' threads read the hit from the
    // lent batch; the verdict is all they need from here.
    if (counting->requestSide->Failed() || counting->visitorSide->Failed()) return 0;
    counting->verdict = newVisitor == 1 ? 2 : 1;
    return 1;
  }
  if (SettleSide(context) == 0) return 0;
  SideHit side = SideHitOf(hit, prepared);
  side.newVisitor = newVisitor;
  SideCounts counts;
  const bool ok = CountSideTables(context, run != nullptr ? run->grandparentDir : nullptr, side, &counts);
  counts.MoveTo(&context->templ);
  return ok ? 1 : 0;
}

}  // namespace

int SettleHitTables(AnalysisContext* context) {
  if (context == nullptr || context->hitCounting == nullptr) return 1;
  HitCounting* counting = context->hitCounting;
  // The visits first: their thread fills the side tables' batches.
  bool ok = counting->visits == nullptr || counting->visits->Settle();
  if (SettleSide(context) == 0) ok = false;
  return ok ? 1 : 0;
}

void EndHitTables(AnalysisContext* context) {
  if (context == nullptr || context->hitCounting == nullptr) return;
  SettleHitTables(context);
  HitCounting* counting = context->hitCounting;
  context->hitCounting = nullptr;
  // The threads end side by side: each one's end costs the system a while.
  for (BatchWorker* worker : {counting->visits.get(), counting->requestSide.get(), counting->visitorSide.get()}) {
    if (worker != nullptr) worker->AskToEnd();
  }
  delete counting;
}

int AddHitToDatabase(ReportHandle* run, HitRecord* hit) {
  AnalysisContext* context = RunContext(run);
  if (context == nullptr || hit == nullptr) return 0;
  if (SettleHitTables(context) == 0) return 0;
  return AccumulateHit(run, context, hit);
}

namespace {

// A run whose logs hold less than this counts in line: its three threads
// would cost more to start and end than they save on its few hits.
constexpr uint64_t kCountingThreadsLeast = 64 * 1024;

// The context's counting threads, started for `run` when there are none yet
// (null when they could not be made or the run is small: it counts in line).
HitCounting* CountingFor(ReportHandle* run, AnalysisContext* context) {
  HitCounting* counting = context->hitCounting;
  if (counting != nullptr) return counting;
  counting = new (std::nothrow) HitCounting;
  if (counting != nullptr) {
    counting->context = context;
    counting->run = run;
    counting->day.wholeDay = DayTextIsWholeDay(context);
    if (!ReportRunReadsLessThan(kCountingThreadsLeast)) {
      counting->requestSide = BatchWorker::Start(&CountRequestBatch, counting, &DropLentRanges, kSideBatchBytes);
      counting->visitorSide = BatchWorker::Start(&CountVisitorBatch, counting, &DropLentRanges, kSideBatchBytes,
                                                 &EndVisitorBatches, BatchWorker::IdleWhen::kSettled);
      counting->visits = BatchWorker::Start(&CountHitBatch, counting, nullptr, kVisitBatchBytes, &EndVisitBatches);
    }
    context->hitCounting = counting;
  }
  return counting;
}

}  // namespace

bool StartHitCounting(ReportHandle* run) {
  AnalysisContext* context = RunContext(run);
  if (context == nullptr) return false;
  const HitCounting* counting = CountingFor(run, context);
  return counting != nullptr && counting->visits != nullptr && counting->run == run;
}

int QueueHitForTables(ReportHandle* run, HitRecord* hit) {
  AnalysisContext* context = RunContext(run);
  if (context == nullptr || hit == nullptr) return 0;
  // The run's first hit starts its counting threads; a run that cannot
  // have them counts here.
  HitCounting* counting = CountingFor(run, context);
  if (counting != nullptr && counting->visits != nullptr && counting->run == run) {
    if (counting->visits->Failed()) return 0;
    char page[sizeof g_pageBuffer];
    PreparedHit prepared;
    const QueuedTexts texts = PrepareQueuedHit(run, context, hit, page, &prepared, &counting->day);
    AppendHit(&counting->visits->FillingWithRoom(HitBytes(texts)), *hit, prepared, texts);
    counting->visits->HandOverWhenFull();
    return 1;
  }
  if (SettleHitTables(context) == 0) return 0;
  return AccumulateHitIn(run, context, hit, nullptr, true);
}

int AccumulateHit(ReportHandle* run, AnalysisContext* context, HitRecord* hit) {
  return AccumulateHitIn(run, context, hit, nullptr, false);
}

bool EncodeHitForTables(ReportHandle* run, HitRecord* hit, std::string* out) {
  AnalysisContext* context = RunContext(run);
  if (context == nullptr || hit == nullptr || out == nullptr) return false;
  char page[sizeof g_pageBuffer];
  PreparedHit prepared;
  const QueuedTexts texts = PrepareQueuedHit(run, context, hit, page, &prepared, nullptr);
  out->resize(Padded(out->size()));
  AppendHit(out, *hit, prepared, texts);
  return true;
}

int QueueEncodedHit(ReportHandle* run, HitRecord* hit, const char* record, size_t size) {
  AnalysisContext* context = RunContext(run);
  HitCounting* counting = context != nullptr ? context->hitCounting : nullptr;
  // The record goes as it is to the visits' batch; a run without its
  // counting threads yet (its first hit), or counting in line, takes the
  // hit itself (a hit comes without its record only once StartHitCounting
  // said the threads count it).
  if (record == nullptr || size == 0 || counting == nullptr || counting->visits == nullptr || counting->run != run)
    return QueueHitForTables(run, hit);
  if (counting->visits->Failed()) return 0;
  counting->visits->FillingWithRoom(size).append(record, size);
  counting->visits->HandOverWhenFull();
  return 1;
}

namespace {

int AccumulateHitIn(ReportHandle* run, AnalysisContext* context, HitRecord* record, const HitFacts* queued,
                    bool ahead, const PreparedHit* prepared) {
  if (context == nullptr || (record == nullptr && queued == nullptr)) return 0;
  TemplateRecord& t = context->templ;
  SummaryTableEntry* sessionTable = t.TopUsersPtr;
  if (t.TopTablesPtr == nullptr || sessionTable == nullptr) return 0;

  // 1. The hit's time slot, its page and the rest of what is worked out
  // from the hit alone (prepared already for a queued hit); the domain the
  // intranet host patterns name is set in the hit then too.
  char ownPage[sizeof g_pageBuffer];
  PreparedHit preparedHere;
  if (prepared == nullptr) {
    if (record == nullptr) return 0;
    PrepareHit(run, context, record, ownPage, &preparedHere);
    prepared = &preparedHere;
  }
  const HitFacts facts = queued != nullptr ? *queued : FactsOf(record);
  const HitFacts& hit = facts;
  const uint16_t slot = prepared->slot;

  // 2. Log kind: referrer and agent logs are analysed alone.
  if (hit.formatCode == 7 || hit.formatCode == 8) {
    // These switch the tables in use, which the side tables' threads read:
    // they finish first, and the hit is counted here.
    if (SettleSide(context) == 0) return 0;
    ahead = false;
    if (context->logKind != 1 && context->logKind != hit.formatCode) return 1;
    context->logKind = hit.formatCode;
    if (hit.formatCode == 7) EnableReferrerTables();
    else EnableAgentTables();
  } else if (context->logKind != hit.formatCode) {
    // Written on a change only: the side tables' threads read the table
    // directory beside it for every hit.
    context->logKind = hit.formatCode;
  }

  // 3. Day change. A hit of a day closed already counts on that day.
  const bool today = CloseDayOf(context, hit.time, prepared->day) != 0;

  // 4. Hits that transferred bytes.
  if (Used(context, kTopBandwidth) && hit.bytes != 0) {
    NameTableEntry* item = AddNameVia(context, kTopBandwidth, " ", &t_bandwidthItem);
    if (item == nullptr) return 0;
    CountItemHits(item, slot);
  }

  const bool success = hit.success;
  const char* clientHost = hit.clientHost;

  // 5. The visit.
  NameTableEntry* visit = nullptr;
  uint32_t newVisitor = 0;
  if (success) {
    uint32_t isNew = 0;
    const uint32_t found = AddTimedItemToTable(1, &isNew, context, sessionTable, clientHost, hit.cookie,
                                               hit.time, context->CachedTime, context->MaxCachedCount, 0);
    if (found == 0) return 0;
    visit = ItemOf(sessionTable, found - 1);
    if (visit == nullptr) return 0;
    // A banned visitor stays banned: none of its hits is counted.
    if (isNew == 0 && visit->Banned == 1) return 1;
    if (isNew == 1 || hit.formatCode == 7) {
      const int passes = prepared->referrerVerdict >= 0 ? prepared->referrerVerdict
                                                        : (run != nullptr && record != nullptr ? HitPassesReferrerFilters(run, record) : 1);
      if (run != nullptr && passes == 0) {
        visit->Banned = 1;
        return 1;
      }
      if (today) ++t.TodaysUsers;
      else CountOnEarlierDay(context, prepared->day, 0, 1);
      ++t.SlotUsers[slot];
    }
    ++visit->SlotHits[slot];
    ++visit->TotalByHits;
    visit->TotalBytes += static_cast<double>(hit.bytes);
    newVisitor = isNew;
  }

  // 11. General counters.
  BatchMemo* const batchMemo = t_batchMemo;
  if (hit.methodCode == kMethodOther) ++(batchMemo != nullptr ? batchMemo->slotOtherMethod : t.SlotOtherMethod)[slot];
  if (success) {
    if (today) ++t.TodaysHits;
    else CountOnEarlierDay(context, prepared->day, 1, 0);
  }
  ++t.SlotHits[slot];
  if (hit.status == 304) ++t.SlotNotModified[slot];
  else if (success) t.SlotBytes[slot] += static_cast<double>(hit.bytes);
  if (!success) ++t.SlotFailed[slot];

  if (hit.methodCode == kMethodOther) return CountSide(run, context, hit, *prepared, newVisitor, ahead);

  // 12. What the hit asked for.
  const char* page = prepared->page;
  const char* part = prepared->part;
  const char* extension = prepared->extension;
  const bool isForm = prepared->isForm;
  const bool isDocument = prepared->isDocument;
  const bool isUpload = prepared->isUpload;
  SummaryTableEntry* directory = t.TopTablesPtr;
  // The hit's item in the documents table, when it has one.
  uint32_t documentNumber = kNoItem;

  if (success) {
    if (!UpdateAds(context, hit, visit, slot)) return 0;

    if (!isUpload && IsHomePageHit(run, context, hit, page, part)) ++t.SlotHomePageHits[slot];

    if (isDocument && (Used(context, kTopDocuments) || Used(context, kTopBottom) || Used(context, kTopEntry) ||
                       Used(context, kTopExit) || Used(context, kTopSinglePage) || Used(context, kTopPaths))) {
      ++t.DocumentHits;
      ClearTableEmpty(kTopBottom);
      uint32_t number = 0;
      NameTableEntry* item = AddName(context, kTopDocuments, page, &number);
      if (item == nullptr) return 0;
      documentNumber = number;
      CountItemHits(item, slot);
      if (Used(context, kTopPaths)) AppendTrail(context, visit, number, 0);
      TimeOnPage(sessionTable, directory, 0, visit, number, hit.time);
      const bool firstTouch = visit != nullptr && AddTopName(context, visit, kListDocuments, number) == 1;
      if (firstTouch) CountItemUser(item, slot);
      if (firstTouch && ListCount(visit, kListDocuments) == 1 && ListCount(visit, kListForms) == 0 &&
          Used(context, kTopEntry)) {
        uint32_t* memo =
            kv::ThreadOwn(t_entryByDocument).At(TableOf(context, kTopDocuments), TableOf(context, kTopEntry), number);
        NameTableEntry* entry = AddNameVia(context, kTopEntry, page, memo);
        if (entry == nullptr) return 0;
        CountItemHit(entry, slot, 1);
      }
    }

    if (isUpload) {
      if (Used(context, kTopUploads)) {
        uint32_t number = 0;
        NameTableEntry* item = AddName(context, kTopUploads, page, &number);
        if (item == nullptr) return 0;
        CountItemHits(item, slot);
        CountUserByList(context, visit, kListUploads, item, number, slot);
      }
    } else if (extension[0] != 0 && Used(context, kTopDownloads)) {
      bool download = false;
      const ExtensionKey key = KeyOfExtension(extension);
      BatchMemo* memo = t_batchMemo;
      if (const BatchMemo::Download* known = memo != nullptr ? memo->FindDownload(key) : nullptr) {
        download = known->download;
      } else {
        for (uint16_t i = 0; i < context->downloadTypeCount && context->downloadTypes != nullptr && !download; ++i) {
          download = MatchesFileType(key, context->downloadTypes[i]);
        }
        if (memo != nullptr) memo->KeepDownload(key, download);
      }
      if (download) {
        uint32_t number = 0;
        NameTableEntry* item = AddName(context, kTopDownloads, page, &number);
        if (item == nullptr) return 0;
        CountItemHits(item, slot);
        CountUserByList(context, visit, kListDownloads, item, number, slot);
      }
    }

    if (Used(context, kTopDirectory) && !prepared->fullAddress) {
      char folder[sizeof g_pageBuffer];
      if (DirectoryOf(context, page, folder, sizeof folder)) {
        uint32_t number = 0;
        uint32_t* memo = nullptr;
        if (documentNumber != kNoItem) {
          memo = kv::ThreadOwn(t_directoryByDocument)
                     .At(TableOf(context, kTopDocuments), TableOf(context, kTopDirectory), documentNumber);
        }
        NameTableEntry* item = AddNameVia(context, kTopDirectory, folder, memo, &number);
        if (item == nullptr) return 0;
        CountItemHits(item, slot);
        CountUserByList(context, visit, kListDirectories, item, number, slot);
        if (hit.status != 304) {
          ++item->NonCachedTotalByHits;
          item->TotalBytes += static_cast<double>(hit.bytes);
        }
      }
    }

  }

  // Forms, successful or failed.
  if (isForm) {
    ++(batchMemo != nullptr ? batchMemo->formHits : t.FormHits);
    if (!success) ++(batchMemo != nullptr ? batchMemo->failedFormHits : t.FailedFormHits);
    if (success && (Used(context, kTopForms) || Used(context, kTopEntry) || Used(context, kTopExit) ||
                    Used(context, kTopSinglePage) || Used(context, kTopPaths))) {
      char form[512];
      CopyBounded(form, sizeof form, page, std::strcspn(page, "?"));
      uint32_t number = 0;
      NameTableEntry* item = AddName(context, kTopForms, form, &number);
      if (item == nullptr) return 0;
      CountItemHits(item, slot);
      if (!isDocument) {
        if (Used(context, kTopPaths)) AppendTrail(context, visit, number, 1);
        TimeOnPage(sessionTable, directory, 1, visit, number, hit.time);
        const bool firstTouch = visit != nullptr && AddTopName(context, visit, kListForms, number) == 1;
        if (firstTouch) CountItemUser(item, slot);
        if (firstTouch && ListCount(visit, kListDocuments) == 0 && ListCount(visit, kListForms) == 1 &&
            Used(context, kTopEntry)) {
          uint32_t* memo =
              kv::ThreadOwn(t_entryByForm).At(TableOf(context, kTopForms), TableOf(context, kTopEntry), number);
          NameTableEntry* entry = AddNameVia(context, kTopEntry, form, memo);
          if (entry == nullptr) return 0;
          CountItemHit(entry, slot, 1);
        }
      }
    }
    if (Used(context, kTopFormErrors)) {
      const char* name = success ? OptionText(context, kOptSuccessfulForms, "Successful Forms Submitted")
                                 : OptionText(context, kOptFailedForms, "Failed Forms Submitted");
      NameTableEntry* item = AddNameVia(context, kTopFormErrors, name, &t_formOutcomeItems[success ? 0 : 1]);
      if (item == nullptr) return 0;
      CountItemHit(item, slot, newVisitor);
    }
  }
  return CountSide(run, context, hit, *prepared, newVisitor, ahead);
}

}  // namespace

}  // namespace vrn
