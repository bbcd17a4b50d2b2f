#include "linkanalysis/crawl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linkanalysis/crawlhttp.h"
#include "linkanalysis/foldfind.h"
#include "linkanalysis/linkurl.h"
#include "linkanalysis/profiles_files.h"
#include "platform/base/ini.h"
#include "platform/base/lasterror.h"
#include "platform/sync/sync.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace kvla {

namespace {

// The number of error pseudo-URLs made in this process (names them apart).
std::atomic<int32_t> g_errorUrls{0};

constexpr size_t npos = std::string::npos;

// ASCII letters in lower case (host names and schemes compare so).
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// How much of an inline data URI its record keeps.
constexpr size_t kDataUriKept = 255;

// Reads the quoted URL of an attribute: optional name, '=', '"', text, '"'.
// 0 with the URL, or an own status of the syntax fault.
int32_t ReadAttributeUrl(std::string_view text, int32_t kind, std::string* url) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
  while (p < text.size() && std::isalpha(static_cast<unsigned char>(text[p]))) ++p;
  while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  if (p >= text.size()) return kStatusUnexpectedEnd;
  if (text[p] != '=') return kStatusNoEquals;
  ++p;
  while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  if (p >= text.size()) return kStatusUnexpectedEnd;
  if (kind == 9) {
    // A refresh names its target inside the CONTENT attribute's value,
    // quoted or not.
    if (text[p] == '"' || text[p] == '\'') ++p;
    size_t end = text.find_first_of("\"'> \t\r\n", p);
    if (end == npos) return kStatusUnexpectedEnd;
    *url = std::string(text.substr(p, end - p));
    return url->size() >= 1024 ? kStatusUrlTooLong : 0;
  }
  if (text[p] != '"') return kStatusNoLeadingQuote;
  ++p;
  if (text.size() - p >= 5 && EqualNoCase(text.substr(p, 5), "data:")) {
    // Inline data is never requested: its first characters name it, however
    // long it is.
    size_t end = text.find('"', p);
    *url = std::string(text.substr(p, std::min<size_t>(end == npos ? text.size() - p : end - p, kDataUriKept)));
    return 0;
  }
  size_t end = text.find_first_of("\"<>", p);
  if (end == npos) return kStatusUnexpectedEnd;
  if (text[end] != '"') return kStatusNoTrailingQuote;
  *url = std::string(text.substr(p, end - p));
  if (url->size() >= 1024) return kStatusUrlTooLong;
  return 0;
}

// The named references of the Latin-1 characters 160-255, in order.
constexpr std::string_view kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Appends a character as UTF-8.
void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the character references of an attribute value as a browser
// does ("&amp;", "&#38;", "&#x26;", "&eacute;", "&#233;"), characters above
// 0x7F as UTF-8; an unknown or unterminated reference stays as written.
std::string DecodeEntities(std::string_view in) {
  if (in.find('&') == npos) return std::string(in);
  static const std::pair<std::string_view, char> named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out += in[i];
      continue;
    }
    size_t semi = in.find(';', i + 1);
    if (semi == npos || semi - i > 10) {
      out += in[i];
      continue;
    }
    std::string_view name = in.substr(i + 1, semi - i - 1);
    int64_t code = -1;
    if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (!digits.empty() && digits.size() <= 7 &&
          std::all_of(digits.begin(), digits.end(), [hex](char c) {
            return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
          }))
        code = std::strtol(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
    } else {
      for (const auto& [n, c] : named)
        if (EqualNoCase(name, n)) code = static_cast<unsigned char>(c);
      for (size_t k = 0; k < std::size(kLatin1Names) && code < 0; ++k)
        if (name == kLatin1Names[k]) code = static_cast<int64_t>(160 + k);
    }
    // No NUL, no surrogate, nothing beyond Unicode.
    if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out += in[i];
      continue;
    }
    AppendUtf8(&out, static_cast<uint32_t>(code));
    i = semi;
  }
  return out;
}

// Whether a link names a scheme this crawler does not request
// ("javascript:", "tel:", "data:"...): such a link is recorded as written,
// never resolved against the page.
bool HasForeignScheme(std::string_view link) {
  size_t colon = link.find(':');
  if (colon == npos || colon < 2) return false;  // "c:" is no scheme worth naming
  if (!std::isalpha(static_cast<unsigned char>(link[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = link[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The default port of a web link type.
int32_t DefaultPort(int32_t linkType) { return linkType == kLinkHttps ? 443 : 80; }

void ShowSystemError(LinkAnalysisDataStruct* ctx) {
  if (ctx->unattended) {
    ReportLinkError(ctx, "Couldn't create a worker thread.");
    return;
  }
  char text[128];
  std::snprintf(text, sizeof text, "The system could not create a thread (error %u).", kv::GetLastError());
  kv::ui::MessageBox(ctx->ownerWindow, text, "Vodo Darevudo", kv::ui::MbOk | kv::ui::MbIconError);
}

bool Requested(const LinkAnalysisDataStruct* ctx, const PageRecord& rec) {
  switch (rec.linkType) {
    case kLinkHttp:
    case kLinkHttps:
      // The file-type rule: the profile may leave out whole categories.
      return rec.category < 0 || rec.category >= kCategoryCount ||
             !(ctx->excludedCategories & (1u << static_cast<uint32_t>(rec.category)));
    case kLinkFtp:
    case kLinkMailto:
    case kLinkGopher:
    case kLinkNews:
      return true;
    default:
      return false;
  }
}

// The extension lists of the content categories from LINKANLZ.INI
// [FileTypes] "Category1" ... "Category14"; a category the file does not
// name keeps its shipped list.
bool LoadCategoryLists(LinkAnalysisDataStruct* ctx) {
  const std::string file = ctx->settingsFile.empty() ? ProfileFolder() + "LINKANLZ.INI" : ctx->settingsFile;
  try {
    CategoryLists lists = DefaultCategoryLists();
    for (int32_t c = 1; c < kCategoryCount; ++c) {
      const std::string key = "Category" + std::to_string(c);
      const std::string text = kv::IniString("FileTypes", key.c_str(), "\x01", file.c_str());
      if (text != "\x01") lists.extensions[c] = SplitExtensionList(text);
    }
    ctx->categories = std::move(lists);
  } catch (const std::bad_alloc&) {
    ctx->outOfMemory = true;
    return false;
  }
  return true;
}

bool IsWeb(const PageRecord& rec) { return rec.linkType == kLinkHttp || rec.linkType == kLinkHttps; }

// Two records name one URL when scheme, host (in any case), port (the
// default one given or not) and path agree.
bool SameUrl(const PageRecord& r, int32_t linkType, std::string_view host, int32_t port, const char* path) {
  // A link to a fragment is recorded without its link type (it is never
  // requested): its host and path name it.
  const bool fragment = r.linkType == 0 && std::strchr(r.path, '#') != nullptr;
  if (!fragment && r.linkType != linkType) return false;
  if (!EqualNoCase(r.host, host) || std::strcmp(r.path, path) != 0) return false;
  if (linkType != kLinkHttp && linkType != kLinkHttps) return true;
  return (r.port > 0 ? r.port : DefaultPort(linkType)) == (port > 0 ? port : DefaultPort(linkType));
}

// SameUrl for record i of the array, held whole or compactly.
bool SameUrl(const RecordStore& records, int32_t i, int32_t linkType, std::string_view host, int32_t port,
             std::string_view path) {
  const auto [recordType, recordPort] =
      records.Visit(i, [](const auto& r) { return std::pair<int32_t, int32_t>(r.linkType, r.port); });
  const std::string_view recordPath = records.Path(i);
  const bool fragment = recordType == 0 && recordPath.find('#') != std::string_view::npos;
  if (!fragment && recordType != linkType) return false;
  if (recordPath != path || !EqualNoCase(records.Host(i), host)) return false;
  if (linkType != kLinkHttp && linkType != kLinkHttps) return true;
  return (recordPort > 0 ? recordPort : DefaultPort(linkType)) == (port > 0 ? port : DefaultPort(linkType));
}

}  // namespace

std::string UrlKey(int32_t linkType, std::string_view host, int32_t port, std::string_view path) {
  std::string key = std::to_string(linkType) + "|";
  for (char c : host) key += LowerAscii(c);
  const bool web = linkType == kLinkHttp || linkType == kLinkHttps;
  key += "|" + std::to_string(web ? (port > 0 ? port : DefaultPort(linkType)) : 0) + "|";
  key += path;
  return key;
}

std::string UrlKey(const PageRecord& record) {
  return UrlKey(record.linkType, std::string_view(record.host, strnlen(record.host, sizeof record.host)),
                record.port, std::string_view(record.path, strnlen(record.path, sizeof record.path)));
}

void RememberRedirectedUrl(LinkAnalysisDataStruct* ctx, const std::string& original, const PageRecord& record) {
  if (!ctx || original == UrlKey(record)) return;
  if (!LockMutex(ctx, ctx->databaseMutex)) return;
  try {
    ctx->redirectedFrom.emplace(original, record.index);
  } catch (const std::bad_alloc&) {
    ctx->outOfMemory = true;
  }
  ReleaseLock(ctx->databaseMutex);
}

bool RegisterLedClass() {
  if (kv::ui::IsWindowClassRegistered(kLedClass)) return true;
  return kv::ui::RegisterWindowClass(kLedClass, &LedWindowProc, 1);
}

void UnregisterLedClass() { kv::ui::UnregisterWindowClass(kLedClass); }

namespace {
std::atomic<bool> g_attachFailed{false};
}  // namespace

bool AttachLinkAnalysis() {
  if (kv::ui::RegisterWindowClass(kLedClass, &LedWindowProc, 1)) {
    g_attachFailed = false;
    return true;
  }
  g_attachFailed = true;
  kv::ui::MessageBox(0, "Unable to register LED window class.", "Vodo Darevudo", kv::ui::MbOk | kv::ui::MbIconError);
  return false;
}

bool AttachFailed() { return g_attachFailed.load(); }

void DetachLinkAnalysis() { UnregisterLedClass(); }

int CreateWorkerThread(uint32_t (*procedure)(void*), LinkAnalysisDataStruct* ctx, int32_t index) {
  if (!ctx || index < 0 || index >= kMaxThreads) return 0;
  ThreadSlot& slot = ctx->slots[index];
  uint32_t id = 0;
  slot.thread = KvCreateThread(procedure, &slot, 0x10000, &id);
  slot.threadId = id;
  if (!slot.thread) {
    ShowSystemError(ctx);
    return 0;
  }
  return 1;
}

int32_t TakeNextInlistUrl(LinkAnalysisDataStruct* ctx, ThreadSlot* slot, PageRecord* out) {
  for (;;) {
    if (!LockMutex(ctx, ctx->databaseMutex)) return -1;
    int32_t found = -1;
    int32_t i = ctx->firstUntaken;
    for (; i < ctx->count; ++i) {
      if (!(ctx->records.Flags(i) & kFlagTaken)) {
        found = i;
        break;
      }
    }
    ctx->firstUntaken = found < 0 ? ctx->count : found;
    if (found >= 0) {
      ctx->records.Visit(found, [](auto& r) { r.flags |= kFlagTaken; });
      ctx->records.Load(found, out);
      slot->state |= kSlotHoldsRecord;
    }
    // Read under the array lock: a record added after this look is counted
    // after it too.
    const uint64_t seen = ctx->workGeneration.load();
    ReleaseLock(ctx->databaseMutex);
    if (found >= 0) return found;
    // Nothing to take: sleep until a record is added or the run stops, and
    // pump now and then for the slot's window.
    {
      std::unique_lock<std::mutex> lock(ctx->workLock);
      ctx->workReady.wait_for(lock, std::chrono::milliseconds(100),
                              [ctx, seen] { return ctx->workGeneration.load() != seen || ctx->stop.load(); });
    }
    if (!PumpMessages(ctx)) return -1;
  }
}

namespace {

// A link read from a page and resolved, ready to be looked up and recorded:
// all that needs no lock.
struct FoundLink {
  int32_t checkBits = 0;
  int32_t kind = 0;
  int32_t preset = 0;
  int32_t linkType = 0, port = 0, flags = 0;
  int32_t hash = 0;
  bool fits = false;
  bool skip = false;  // an empty link: nothing to record
  std::string host, stored, user, password, linkText, key;
  // A link to a fragment of a web page: the page's stored path, hash and key.
  bool fragment = false;
  int32_t pageHash = 0;
  std::string pageStored, pageKey;
};

// Reads and resolves the link whose attribute text starts at `text`.
// `base`: the text of the parent's base folder when the caller has it.
void PrepareFoundLink(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const char* text, size_t size,
                      int32_t checkBits, int32_t kind, const std::string* base, FoundLink* out) {
  out->checkBits = checkBits;
  out->kind = kind;
  std::string_view attr(text ? text : "", std::min<size_t>(size, 4096));
  std::string link;
  int32_t preset = ReadAttributeUrl(attr, kind, &link);
  std::string& host = out->host;
  std::string path;
  std::string& user = out->user;
  std::string& password = out->password;
  int32_t linkType = 0, port = 0, flags = 0;
  std::string& linkText = out->linkText;
  if (preset) {
    // A syntax fault becomes a record of its own, named apart by a number.
    host = parent->host;
    path = "ERROR" + std::to_string(++g_errorUrls);
    linkText = std::string(attr.substr(0, std::min<size_t>(attr.find('>') == npos ? attr.size() : attr.find('>') + 1, 255)));
  } else {
    link = DecodeEntities(link);
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.pop_back();
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front()))) link.erase(link.begin());
    if (link.empty()) {
      out->skip = true;
      return;
    }
    linkText = link;
    std::replace(linkText.begin(), linkText.end(), '\0', ' ');
    UrlParts parts = SplitUrl(NetworkPathUrl(link, IsWeb(*parent) ? parent->linkType : kLinkHttp));
    const bool foreign = parts.linkType == 0 && HasForeignScheme(link);
    if (foreign) {
      // Recorded as written and never requested.
      parts.path = link;
    } else if (parts.linkType == 0) {
      UrlParts baseParts = SplitUrl(base ? *base : parent->baseDir ? GetText(ctx, parent->baseDir) : std::string());
      if (baseParts.linkType == kLinkHttp || baseParts.linkType == kLinkHttps) {
        parts.linkType = baseParts.linkType;
        parts.host = baseParts.host;
        parts.port = baseParts.port;
        parts.path = ResolveRelative(baseParts.path, link);
      } else {
        parts.linkType = IsWeb(*parent) ? parent->linkType : kLinkHttp;
        parts.host = parent->host;
        parts.port = parent->port;
        // A base without a scheme ("/q/sub/", "sub/") names a folder of
        // the page's own server.
        const std::string folder = baseParts.linkType == 0 && !baseParts.path.empty() && !HasForeignScheme(baseParts.path)
                                       ? ResolveRelative(parent->path, baseParts.path)
                                       : std::string(parent->path);
        parts.path = ResolveRelative(folder, link);
      }
    }
    linkType = parts.linkType;
    host = parts.host;
    port = parts.port;
    path = parts.path;
    user = parts.user;
    password = parts.password;
    if (port < 0) {
      preset = kStatusConnect;  // a port above 65535 names no server
      port = 0;
    }
    if (host.size() >= 256) {
      preset = kStatusUrlTooLong;
      host.clear();
    }
    bool web = linkType == kLinkHttp || linkType == kLinkHttps;
    bool outside = IsOutsideLink(ctx, linkType, host, port);
    if (outside) {
      flags |= kFlagOutside;
      if (!ctx->outsideLinks) flags |= kFlagTaken;
    } else if (web && ctx->stayBelow) {
      std::string below = ctx->startPage.substr(0, ctx->startPage.rfind('/') + 1);
      if (below.empty()) below = "/";
      if (path.compare(0, below.size(), below) != 0) flags |= kFlagTaken;
    }
  }
  // The path as stored: escaped, so that "a b.html" and "a%20b.html" (and a
  // NUL inside a link) name one record and hash alike.
  char encoded[1024];
  bool fits = preset ? path.size() < sizeof encoded : EncodePath(path, encoded, sizeof encoded);
  if (preset && fits) std::strcpy(encoded, path.c_str());
  out->stored = fits ? std::string(encoded) : path;
  out->hash = HashUrl(host, out->stored);
  if (fits && !preset) out->key = UrlKey(linkType, host, port, out->stored);
  if (fits && !preset && (linkType == kLinkHttp || linkType == kLinkHttps)) {
    // The page is requested without the fragment, once for all its
    // fragments.
    if (const size_t hash = out->stored.find('#'); hash != npos) {
      out->fragment = true;
      out->pageStored = out->stored.substr(0, hash);
      out->pageHash = HashUrl(host, out->pageStored);
      out->pageKey = UrlKey(linkType, host, port, out->pageStored);
    }
  }
  out->fits = fits;
  out->preset = preset;
  out->linkType = linkType;
  out->port = port;
  out->flags = flags;
}

// Looks a prepared link up and records it (the caller holds DatabaseMutex).
// 1 on success, 0 when the database could not take it; *added counts the
// new records that wait to be taken, and `linked` gets the record the
// parent links to, whose references are added afterwards.
int AddPreparedLink(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const FoundLink& link, int32_t* added,
                    std::vector<int32_t>* linked) {
  if (link.skip) return 1;
  const bool fits = link.fits;
  const int32_t preset = link.preset, linkType = link.linkType, port = link.port, flags = link.flags;
  const int32_t hash = link.hash, checkBits = link.checkBits, kind = link.kind;
  const std::string& host = link.host;
  const std::string& stored = link.stored;
  const std::string& key = link.key;
  const std::string& linkText = link.linkText;
  int result = 1;
  int32_t duplicate = -1;
  // Whether a new record for the link would be requested (a fragment's
  // record is answered from its page).
  const bool requestable = fits && !preset && !(flags & kFlagTaken) && stored.find('#') == npos;
  if (fits && !preset) {
    duplicate = ctx->byHash.findNewest(
        hash, [&](int32_t index) { return SameUrl(ctx->records, index, linkType, host, port, stored); });
    // A record that was redirected still stands for the URL it was found as.
    if (duplicate < 0 && !ctx->redirectedFrom.empty()) {
      auto it = ctx->redirectedFrom.find(key);
      if (it != ctx->redirectedFrom.end()) duplicate = it->second;
    }
  }
  ++ctx->linksFound;
  // The record of the page a fragment lies in: made (to be requested, with
  // no reference of its own) when the page has none yet.
  int32_t page = -1;
  if (link.fragment && !(flags & kFlagTaken)) {
    const char* pagePath = link.pageStored.c_str();
    if (parent->index >= 0 && SameUrl(*parent, linkType, host, port, pagePath)) {
      page = parent->index;
    } else {
      page = ctx->byHash.findNewest(link.pageHash, [&](int32_t index) {
        return SameUrl(ctx->records, index, linkType, host, port, link.pageStored);
      });
      if (page < 0 && !ctx->redirectedFrom.empty()) {
        auto it = ctx->redirectedFrom.find(link.pageKey);
        if (it != ctx->redirectedFrom.end()) page = it->second;
      }
    }
    if (page < 0 && !(ctx->maxRecords > 0 && ctx->requestableCount >= ctx->maxRecords)) {
      if (flags & kFlagOutside) ++ctx->outsideTaken;
      const int32_t before = ctx->count;
      if (!NewPageRecordOnly(ctx, parent, host.c_str(), pagePath, flags, link.pageHash, linkType, 0, 0, "", checkBits,
                             port, link.user.c_str(), link.password.c_str(), kind))
        return 0;
      if (ctx->count > before) {
        page = before;
        ++ctx->requestableCount;
        ++*added;
      }
    }
  }
  if (duplicate >= 0) {
    // A record that keeps its link's text (one never requested) keeps the
    // least of the texts it is found by, whichever page is scanned first.
    ctx->records.Visit(static_cast<size_t>(duplicate), [&](auto& known) {
      // An image found without ALT (WIDTH, HEIGHT) on any page says so, in
      // whatever order the pages were scanned.
      known.checkBits |= checkBits;
      if (known.linkText && !linkText.empty()) {
        const std::string text = linkText.substr(0, 255);
        if (text < GetText(ctx, known.linkText)) SetText(ctx, &known.linkText, text.c_str());
      }
    });
    if (parent->index >= 0) linked->push_back(duplicate);
  } else if (requestable && ctx->maxRecords > 0 && ctx->requestableCount >= ctx->maxRecords) {
    // The crawl holds as many records to request as the profile allows: the
    // link is counted, not recorded.
    if (!ctx->recordLimitReached.exchange(true))
      ReportLinkError(ctx, "The crawl reached its limit of " + std::to_string(ctx->maxRecords) +
                               " records; further links were not followed.");
  } else {
    if ((flags & kFlagOutside) && !(flags & kFlagTaken)) ++ctx->outsideTaken;
    const int32_t before = ctx->count;
    result = NewPageRecordOnly(ctx, parent, host.c_str(), stored.c_str(), flags, hash, linkType, 0, preset,
                               linkText.c_str(), checkBits, port, link.user.c_str(), link.password.c_str(), kind);
    if (ctx->count > before && parent->index >= 0) linked->push_back(before);
    if (ctx->count > before && requestable) ++ctx->requestableCount;
    if (ctx->count > before && !(ctx->records.Flags(static_cast<size_t>(before)) & kFlagTaken)) ++*added;
    if (ctx->count > before && link.fragment) {
      // It answers as its page does, known at the save; a page not requested
      // answers nothing.
      ctx->records.Visit(static_cast<size_t>(before), [](auto& r) { r.status = 0; });
      if (page >= 0) ctx->fragmentPages.emplace_back(before, page);
    }
  }
  return result;
}

// Records prepared links in their order: the records under one hold of
// DatabaseMutex, then their references under one hold of InlistMutex (so
// that one worker adds references while another looks its links up); then
// wakes the idle workers for the new records. 1 when every link was
// recorded, 0 when one could not be (the rest are not).
int AddPreparedLinks(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const FoundLink* links, size_t count) {
  if (count == 0) return 1;
  if (!LockMutex(ctx, ctx->databaseMutex)) return 0;
  int result = 1;
  int32_t added = 0;
  std::vector<int32_t> linked;
  try {
    linked.reserve(count);
  } catch (const std::bad_alloc&) {
    ReleaseLock(ctx->databaseMutex);
    return 0;
  }
  // While one link is looked up, the lines that links a few ahead will
  // want are asked for: the table's line for the link kAhead on, and for
  // the link half as far on the lines of the record it most likely names
  // (what its URL is compared with, and what a duplicate changes).
  constexpr size_t kAhead = 8, kRecordAhead = kAhead / 2;
  auto askRecord = [ctx](int32_t hash) {
    const int32_t index = ctx->byHash.firstUnder(hash);
    if (index < 0) return;
    ctx->records.Prefetch(static_cast<size_t>(index));
  };
  for (size_t k = 0; k < std::min(count, kAhead); ++k) ctx->byHash.prefetch(links[k].hash);
  for (size_t k = 0; k < std::min(count, kRecordAhead); ++k) askRecord(links[k].hash);
  for (size_t k = 0; k < count && result; ++k) {
    if (k + kAhead < count) ctx->byHash.prefetch(links[k + kAhead].hash);
    if (k + kRecordAhead < count) askRecord(links[k + kRecordAhead].hash);
    result = AddPreparedLink(ctx, parent, links[k], &added, &linked);
  }
  if (added) {
    // Counted under the array lock: a worker that found nothing to take
    // there sleeps only until these.
    std::lock_guard<std::mutex> lock(ctx->workLock);
    ctx->workGeneration += static_cast<uint64_t>(added);
  }
  const size_t records = static_cast<size_t>(ctx->count);
  ReleaseLock(ctx->databaseMutex);
  // The records linked, each once with its number of links, in the order
  // first linked: the lists come out as if every link were added in turn.
  std::vector<RefEntry> counted;
  try {
    std::unordered_map<int32_t, size_t> at;
    at.reserve(linked.size());
    counted.reserve(linked.size());
    for (int32_t index : linked) {
      auto [it, fresh] = at.emplace(index, counted.size());
      if (fresh)
        counted.push_back(RefEntry{index, 1});
      else
        ++counted[it->second].links;
    }
  } catch (const std::bad_alloc&) {
    ctx->outOfMemory = true;
    result = 0;
  }
  // Every record made needs its lists before the save, also when the run
  // stops meanwhile: this lock is taken whatever the stop flag says.
  if (KvWaitForSingleObject(ctx->inlistMutex, KV_INFINITE) == KV_WAIT_FAILED) return 0;
  if (!ExtendReferenceLists(ctx, records)) result = 0;
  for (size_t k = 0; k < counted.size() && result; ++k) {
    const RefEntry& e = counted[k];
    result = AddReferenceHeld(ctx, e.index, parent->index, 0, e.links) &&
             AddReferenceHeld(ctx, parent->index, e.index, 1, e.links);
  }
  ReleaseLock(ctx->inlistMutex);
  if (added == 1)
    ctx->workReady.notify_one();
  else if (added > 1)
    ctx->workReady.notify_all();
  return result;
}

}  // namespace

int AddFoundLink(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const char* text, size_t size,
                 int32_t checkBits, int32_t kind) {
  if (!ctx || !parent || (!text && size)) return 0;
  auto link = std::make_unique<FoundLink>();
  PrepareFoundLink(ctx, parent, text, size, checkBits, kind, nullptr, link.get());
  return AddPreparedLinks(ctx, parent, link.get(), 1);
}

namespace {
int ScanPageBounded(LinkAnalysisDataStruct* ctx, ThreadSlot* slot, const PageRecord* record, const char* data,
                    size_t size);
}  // namespace

int ScanPage(LinkAnalysisDataStruct* ctx, ThreadSlot* slot, const PageRecord* record, const char* data,
             size_t size) {
  try {
    return ScanPageBounded(ctx, slot, record, data, std::min<size_t>(size, kMaxScanBytes));
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

namespace {

// The tags whose attribute holds a link, the link kind each gives, and the
// order in which a page's links are recorded: its anchors first, then its
// images, and so on.
struct LinkTag {
  std::string_view name;       // upper case
  std::string_view attribute;  // upper case
  int32_t kind;
  int32_t order;
};
constexpr LinkTag kLinkTags[] = {
    {"A", "HREF", 0, 0},       {"LINK", "HREF", 0, 0},        {"IMG", "SRC", 1, 1},    {"FRAME", "SRC", 2, 2},
    {"IFRAME", "SRC", 2, 2},   {"BODY", "BACKGROUND", 5, 3},  {"AREA", "HREF", 6, 4},  {"FORM", "ACTION", 7, 5},
    {"INPUT", "SRC", 8, 6},    {"META", "CONTENT", 9, 7},     {"TABLE", "BACKGROUND", 10, 8},
    {"EMBED", "SRC", 11, 9},
};
constexpr size_t kLinkOrders = 10;

// White space between a tag's parts; a NUL counts as a blank.
inline bool TagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

struct Attribute {
  size_t name = 0, nameLen = 0;
  size_t value = 0, valueLen = 0;
  bool hasValue = false;
};

// Reads the tag that opens at `lt`: where its name ends and its attributes.
// The position behind its '>', or npos when it does not end: the page ends
// first, or a '<' comes first outside a quoted value.
size_t ReadTag(std::string_view page, size_t lt, size_t* nameEnd, std::vector<Attribute>* attrs) {
  const size_t n = page.size();
  size_t p = lt + 1;
  while (p < n && !TagSpace(page[p]) && page[p] != '>' && page[p] != '/' && page[p] != '<') ++p;
  *nameEnd = p;
  attrs->clear();
  for (;;) {
    while (p < n && (TagSpace(page[p]) || page[p] == '/')) ++p;
    if (p >= n || page[p] == '<') return npos;
    if (page[p] == '>') return p + 1;
    Attribute a;
    a.name = p;
    if (page[p] == '=') ++p;  // a name may begin with '='
    while (p < n && !TagSpace(page[p]) && page[p] != '=' && page[p] != '>' && page[p] != '<' && page[p] != '/') ++p;
    a.nameLen = p - a.name;
    size_t q = p;
    while (q < n && TagSpace(page[q])) ++q;
    if (q < n && page[q] == '=') {
      ++q;
      while (q < n && TagSpace(page[q])) ++q;
      if (q >= n) return npos;
      a.hasValue = true;
      if (page[q] == '"' || page[q] == '\'') {
        const size_t close = page.find_first_of(page[q] == '"' ? std::string_view("\"<") : std::string_view("'<"), q + 1);
        if (close == npos) return npos;
        if (page[close] == '<') {
          // No closing quote before the next tag: the value runs to the
          // first '>' (or that '<').
          const size_t stop = page.find_first_of("<>", q + 1);
          a.value = q + 1;
          a.valueLen = stop - q - 1;
          p = stop;
        } else {
          a.value = q + 1;
          a.valueLen = close - q - 1;
          p = close + 1;
        }
      } else {
        a.value = q;
        while (q < n && !TagSpace(page[q]) && page[q] != '>' && page[q] != '<') ++q;
        a.valueLen = q - a.value;
        p = q;
      }
    }
    attrs->push_back(a);
  }
}

// The attribute of a tag with the given name (upper case), or null.
const Attribute* FindAttribute(std::string_view page, const std::vector<Attribute>& attrs, std::string_view name) {
  for (const Attribute& a : attrs)
    if (a.nameLen == name.size() && MatchesFolded(page, a.name, name)) return &a;
  return nullptr;
}

// Where the URL of a refresh's CONTENT value ("5; URL=next.html") is named:
// the position of "URL", or npos.
size_t RefreshUrlAt(std::string_view page, const Attribute& content) {
  const std::string_view value = page.substr(content.value, content.valueLen);
  for (size_t u = FindFolded(value, "URL"); u != npos; u = FindFolded(value, "URL", u + 1)) {
    if (u > 0 && !TagSpace(value[u - 1]) && value[u - 1] != ';' && value[u - 1] != ',') continue;
    size_t q = u + 3;
    while (q < value.size() && TagSpace(value[q])) ++q;
    if (q < value.size() && value[q] == '=') return content.value + u;
  }
  return npos;
}

int ScanPageBounded(LinkAnalysisDataStruct* ctx, ThreadSlot* slot, const PageRecord* record, const char* data,
                    size_t size) {
  if (!data || size == 0) return 1;
  if (ctx && ctx->stop.load()) return 0;
  // The page is read tag by tag as received; names match in any case.
  const std::string_view page(data, size);
  struct Place {
    size_t at;  // where the attribute's text begins
    int32_t kind;
    int32_t bits;
  };
  std::vector<Place> places[kLinkOrders];
  std::vector<Attribute> attrs;
  size_t pos = 0;
  uint32_t tags = 0;
  while (pos < size) {
    const void* hit = std::memchr(data + pos, '<', size - pos);
    if (!hit) break;
    const size_t lt = static_cast<size_t>(static_cast<const char*>(hit) - data);
    pos = lt + 1;
    if (slot) slot->ledState = slot->ledState % 6 + 1;
    if ((++tags & 0xFFF) == 0 && ctx && ctx->stop.load()) return 0;
    if (page.substr(lt, 4) == "<!--") {
      // A comment hides what it holds; one never closed hides nothing.
      const size_t end = page.find("-->", lt + 4);
      if (end != npos) pos = end + 3;
      continue;
    }
    if (pos >= size || !std::isalpha(static_cast<unsigned char>(page[pos]))) continue;
    size_t nameEnd = 0;
    const size_t tagEnd = ReadTag(page, lt, &nameEnd, &attrs);
    if (tagEnd == npos) continue;
    const std::string_view name = page.substr(lt + 1, nameEnd - lt - 1);
    if (EqualNoCase(name, "SCRIPT") || EqualNoCase(name, "APPLET") || EqualNoCase(name, "COMMENT")) {
      // A block hides what it holds up to its closing tag; one never closed
      // hides nothing.
      std::string close = "</";
      for (char c : name) close += FoldByte(c);
      const size_t end = FindFolded(page, close, tagEnd);
      pos = end == npos ? tagEnd : end;
      continue;
    }
    pos = tagEnd;
    for (const LinkTag& t : kLinkTags) {
      if (name.size() != t.name.size() || !MatchesFolded(page, lt + 1, t.name)) continue;
      const Attribute* link = FindAttribute(page, attrs, t.attribute);
      if (!link) break;
      size_t at = link->name;
      if (t.kind == 9) {
        // Only a refresh names a page to go on to.
        const Attribute* equiv = FindAttribute(page, attrs, "HTTP-EQUIV");
        if (!equiv || !EqualNoCase(page.substr(equiv->value, equiv->valueLen), "refresh") || !link->hasValue) break;
        at = RefreshUrlAt(page, *link);
        if (at == npos) break;
      }
      int32_t bits = 0;
      if (t.kind == 1 || t.kind == 5 || t.kind == 8 || t.kind == 10) {
        auto has = [&](std::string_view attribute) {
          const Attribute* a = FindAttribute(page, attrs, attribute);
          return a && a->hasValue;
        };
        bits = (has("ALT") ? 0 : 1) | (has("WIDTH") ? 0 : 2) | (has("HEIGHT") ? 0 : 4);
      }
      places[static_cast<size_t>(t.order)].push_back(Place{at, t.kind, bits});
      break;
    }
  }
  bool any = false;
  for (const auto& list : places) any = any || !list.empty();
  if (!any) return 1;
  if (!ctx || !record) return 0;
  // The links found are resolved and recorded a batch at a time, in their
  // order, under one hold of the database's locks.
  constexpr size_t kBatch = 256;
  std::vector<FoundLink> batch;
  size_t pending = 0;
  std::string base;
  if (record->baseDir) base = GetText(ctx, record->baseDir);
  auto flush = [&] {
    const int ok = AddPreparedLinks(ctx, record, batch.data(), pending);
    pending = 0;
    return ok;
  };
  uint32_t done = 0;
  for (const auto& list : places) {
    for (const Place& place : list) {
      if ((++done & 0xFFF) == 0 && ctx->stop.load()) return 0;
      if (pending == batch.size()) batch.emplace_back();
      batch[pending] = FoundLink();
      PrepareFoundLink(ctx, record, data + place.at, size - place.at, place.bits, place.kind, &base, &batch[pending]);
      if (++pending == kBatch && !flush()) return 0;
    }
  }
  return flush();
}

}  // namespace

namespace {

// Whether the profile's "stay below the start page" keeps a record from
// being visited.
bool BelowOnlyTaken(const LinkAnalysisDataStruct* ctx, const PageRecord& r) {
  if (!ctx->stayBelow || (r.flags & kFlagOutside)) return false;
  std::string below = ctx->startPage.substr(0, ctx->startPage.rfind('/') + 1);
  if (below.empty()) below = "/";
  return std::strncmp(r.path, below.c_str(), below.size()) != 0;
}

// Whether a record other than `index`, found by a link and not redirected,
// names the URL that a redirected record reached.
bool FoundByLink(LinkAnalysisDataStruct* ctx, int32_t index, const PageRecord& rec) {
  if (!LockMutex(ctx, ctx->databaseMutex)) return false;
  const std::string_view host(rec.host, strnlen(rec.host, sizeof rec.host));
  PageRecord scratch;
  const int32_t other = ctx->byHash.findNewest(HashUrl(host, rec.path), [&](int32_t i) {
    const PageRecord& r = ctx->records.Peek(static_cast<size_t>(i), &scratch);
    // The other record must be one that is sure to be requested and scanned.
    return i != index && r.redirectCount == 0 && r.linkType == rec.linkType && r.category == kCategoryHtml &&
           Requested(ctx, r) && (!(r.flags & kFlagOutside) || ctx->outsideLinks) && !BelowOnlyTaken(ctx, r) &&
           SameUrl(r, rec.linkType, host, rec.port, rec.path);
  });
  ReleaseLock(ctx->databaseMutex);
  return other >= 0;
}

// Writes a worker's record back into the array, keeping the check bits that
// links found meanwhile added to it.
int WriteBack(LinkAnalysisDataStruct* ctx, int32_t index, PageRecord* rec) {
  if (!LockMutex(ctx, ctx->databaseMutex)) return 0;
  const bool ok = index >= 0 && index < ctx->count && static_cast<size_t>(index) < ctx->records.size();
  if (ok) {
    rec->checkBits |= ctx->records.Visit(static_cast<size_t>(index), [](const auto& r) { return r.checkBits; });
    ctx->records.Store(static_cast<size_t>(index), *rec);
  }
  ReleaseLock(ctx->databaseMutex);
  return ok ? 1 : 0;
}

}  // namespace

uint32_t LinkWorkerThread(void* argument) {
  auto* slot = static_cast<ThreadSlot*>(argument);
  LinkAnalysisDataStruct* ctx = slot->ctx;
  slot->state |= kSlotRunning;
  if (!slot->led) {
    slot->led = kv::ui::CreateWindow(kLedClass, "", 0, 0, reinterpret_cast<intptr_t>(slot));
    slot->ownsLed = slot->led != 0;
  }
  PageRecord rec;
  std::memset(&rec, 0, sizeof rec);
  int32_t index = -1;
  while (PumpMessages(ctx)) {
    slot->record = &rec;
    slot->hostShown.clear();
    slot->pathShown.clear();
    slot->ledState = 1;
    index = TakeNextInlistUrl(ctx, slot, &rec);
    if (index < 0) break;
    slot->hostShown = rec.host;
    slot->pathShown = rec.path;
    slot->flagsShown = rec.flags;
    slot->linkTypeShown = rec.linkType;

    const std::string foundAs = UrlKey(rec);
    int ok = 0;
    int scanned = 1;
    try {
      if (Requested(ctx, rec)) {
        do {
          ok = SendHttpRequest(ctx, &rec, slot, kModeHead);
        } while (ok && (rec.flags & kFlagRedirected) && IsWeb(rec));
        ++ctx->requestsMade;
        if (rec.status == 404) ++ctx->pages404;
        // A redirect chain cut off at RedirectCutoff ends without a further request.
        bool wantGet = ok && !(rec.flags & kFlagBody) && IsWeb(rec) && rec.redirectCount < ctx->redirectCutoff &&
                       (rec.status == 200 || rec.status == 405 || rec.status == 500 ||
                        (rec.status == 204 && !(rec.flags & kFlagOutside)));
        if (wantGet && rec.category >= 2 && rec.category <= 14 && !ctx->downloadEverything) wantGet = false;
        if (wantGet) {
          slot->pathShown = rec.path;
          do {
            ok = SendHttpRequest(ctx, &rec, slot, kModeGet);
          } while (ok && (rec.flags & kFlagRedirected) && IsWeb(rec));
        }
      }
      if (ok && (rec.flags & kFlagBody) && rec.category == kCategoryHtml && IsWeb(rec) &&
          !(rec.flags & kFlagOutside) && rec.status == 200) {
        // A page reached through a redirect that a link found too is scanned
        // for that link's record (the save keeps its links there).
        if (rec.redirectCount == 0 || !FoundByLink(ctx, index, rec))
          scanned = ScanPage(ctx, slot, &rec, slot->receive.data(), slot->received);
        // A page longer than what was kept and scanned says how much of its
        // body was.
        const size_t kept = std::min<size_t>(slot->received, kMaxScanBytes);
        if (slot->bodyCut || slot->received > kMaxScanBytes)
          rec.scannedBytes = static_cast<int32_t>(kept > slot->bodyStart ? kept - slot->bodyStart : 0);
      }
    } catch (const std::bad_alloc&) {
      scanned = -1;
    }
    if (scanned < 0) {
      // The page could not be held or scanned; the run goes on.
      rec.status = kStatusMemory;
      rec.flags &= ~kFlagBody;
    }
    // A large body does not keep its room once the page is done.
    if (slot->receive.size() > 2 * static_cast<size_t>(kReceiveChunk)) {
      std::vector<char>().swap(slot->receive);
      try {
        slot->receive.assign(kReceiveChunk, 0);
      } catch (const std::bad_alloc&) {
      }
    }
    slot->received = 0;
    if (scanned == 0) break;
    RememberRedirectedUrl(ctx, foundAs, rec);
    rec.flags |= kFlagAnalysed;
    ++ctx->pagesAnalysed;
    if (!WriteBack(ctx, index, &rec)) break;
    slot->state &= ~kSlotHoldsRecord;
    index = -1;
    if (ctx->notifyWindow && kv::ui::IsWindow(ctx->notifyWindow))
      kv::ui::PostMessage(ctx->notifyWindow, ctx->notifyMessage, static_cast<KvWParam>(rec.index), 0);
  }
  if ((slot->state & kSlotHoldsRecord) && index >= 0) {
    // Written back under the plain lock: the stop flag refuses LockMutex.
    if (ctx->databaseMutex && KvWaitForSingleObject(ctx->databaseMutex, KV_INFINITE) != KV_WAIT_FAILED) {
      if (index < ctx->count) {
        rec.checkBits |= ctx->records.Visit(index, [](const auto& r) { return r.checkBits; });
        ctx->records.Store(index, rec);
      }
      KvReleaseMutex(ctx->databaseMutex);
    }
    slot->state &= ~kSlotHoldsRecord;
  }
  if (slot->ownsLed) {
    kv::ui::DestroyWindow(slot->led);
    slot->led = 0;
    slot->ownsLed = false;
  }
  slot->record = nullptr;
  slot->ledState = 1;
  slot->state &= ~kSlotRunning;
  return 0;
}

bool IsCrawlIdle(LinkAnalysisDataStruct* ctx) {
  if (!ctx || !ctx->databaseMutex) return true;
  if (KvWaitForSingleObject(ctx->databaseMutex, KV_INFINITE) == KV_WAIT_FAILED) return false;
  bool idle = true;
  for (int32_t i = ctx->firstUntaken; i < ctx->count && idle; ++i)
    if (!(ctx->records.Flags(i) & kFlagTaken)) idle = false;
  for (int32_t s = 0; s < ctx->numThreads && idle; ++s)
    if (ctx->slots[s].state & kSlotHoldsRecord) idle = false;
  KvReleaseMutex(ctx->databaseMutex);
  return idle;
}

void StopWorkers(LinkAnalysisDataStruct* ctx) {
  if (!ctx) return;
  {
    std::lock_guard<std::mutex> lock(ctx->workLock);
    ctx->stop = true;
  }
  ctx->workReady.notify_all();
  for (ThreadSlot& slot : ctx->slots) {
    if (slot.thread) KvWaitForSingleObject(slot.thread, KV_INFINITE);
  }
}

}  // namespace kvla

using namespace kvla;

extern "C" int KVLA_AnalysisEngineStartUp(intptr_t, LinkAnalysisDataStruct* ctx) {
  if (!ctx) return 0;
  ctx->stop = false;
  ctx->outOfMemory = false;
  ctx->recordLimitReached = false;
  ctx->numThreads = std::clamp(ctx->numThreads <= 0 ? kDefaultThreads : ctx->numThreads, 1, kMaxThreads);
  if (ctx->debugMode) {
    std::string folder = ctx->pluginFolder.empty() ? ctx->dataFolder : ctx->pluginFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    ctx->debugLogPath = folder + "DEBUG.TXT";
    // The log holds the requests sent: readable by the user alone.
    std::FILE* log = nullptr;
    int fd = ::open(ctx->debugLogPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) == 0) log = ::fdopen(fd, "w+b");
    if (!log && fd >= 0) ::close(fd);
    {
      std::lock_guard<std::mutex> lock(ctx->debugLogLock);
      ctx->debugLog = log;
    }
    if (!log) {
      ReportLinkError(ctx, "Couldn't create the debug log file.");
      return 0;
    }
  }
  g_errorUrls = 0;
  ctx->startHostAddress = 0;
  try {
    ctx->records.clear();
    ctx->refs.clear();
    ctx->byHash.clear();
    ctx->redirectedFrom.clear();
    ctx->fragmentPages.clear();
    ctx->records.reserve(kBlockRecords);
    ctx->refs.reserve(kBlockRecords);
    ctx->count = 0;
    ctx->requestableCount = 0;
    ctx->firstUntaken = 0;
    ctx->blocks = 1;
    for (int32_t i = 0; i < ctx->numThreads; ++i) {
      ThreadSlot& s = ctx->slots[i];
      s.index = i;
      s.ctx = ctx;
      s.request.assign(kRequestBufferSize, 0);
      s.hostEntry.assign(WS_MAXGETHOSTSTRUCT, 0);
      s.pathShown.reserve(1024);
    }
  } catch (const std::bad_alloc&) {
    ctx->outOfMemory = true;
    return 0;
  }
  if (!LoadCategoryLists(ctx)) return 0;
  // The server name: no scheme, lower case, no trailing '/'.
  std::string server = ctx->serverName;
  if (server.size() >= 7 && EqualNoCase(std::string_view(server).substr(0, 7), "http://")) server.erase(0, 7);
  while (!server.empty() && server.back() == '/') server.pop_back();
  for (char& c : server) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ctx->serverName = server;
  size_t colon = server.find(':');
  ctx->serverHost = server.substr(0, colon);
  ctx->serverPort = colon == npos ? 0 : std::atoi(server.c_str() + colon + 1);
  size_t dot1 = server.find('.');
  size_t dot2 = dot1 == npos ? npos : server.find('.', dot1 + 1);
  if (dot1 == npos)
    ctx->siteKey = server;
  else if (dot2 == npos)
    ctx->siteKey = server.substr(0, dot1);
  else
    ctx->siteKey = server.substr(dot1 + 1, dot2 - dot1 - 1);
  ctx->siteKey = ctx->siteKey.substr(0, 63);

  if (ctx->localFilePath.rfind("file://", 0) == 0) ctx->localFilePath.erase(0, 7);
  if (ctx->searchMode == 1) {
    size_t cut = ctx->localFilePath.find_last_of("/\\");
    ctx->startPage = "/" + ctx->localFilePath.substr(cut == npos ? 0 : cut + 1);
    ctx->outsideLinks = false;
    ctx->stayBelow = false;
    ctx->localFilePath = cut == npos ? std::string() : ctx->localFilePath.substr(0, cut);
  }

  ctx->databaseMutex = KvCreateMutex("DatabaseMutex", 0, 0);
  ctx->inlistMutex = KvCreateMutex("InlistMutex", 0, 0);
  ctx->cookieMutex = KvCreateMutex("CookieMutex", 0, 0);
  ctx->dnsMutex = KvCreateMutex("DNSLookupMutex", 0, 0);
  ctx->dnsMutex2 = KvCreateMutex("DNSLookupMutex", 0, 0);
  if (!ctx->databaseMutex || !ctx->inlistMutex || !ctx->cookieMutex || !ctx->dnsMutex || !ctx->dnsMutex2) {
    ReportLinkError(ctx, "Couldn't create a mutex object.");
    return 0;
  }
  if (!BindSocketCalls(&ctx->sockets)) {
    ReportLinkError(ctx, "Couldn't load the Windows Sockets DLL.");
    return 0;
  }
  if (ctx->dontUseProxy) ctx->httpProxy.clear();
  if (!RegisterLedClass()) {
    ReportLinkError(ctx, "Unable to register LED window class.");
    return 0;
  }
  ctx->running = true;
  for (int32_t i = 0; i < ctx->numThreads; ++i) {
    ThreadSlot& s = ctx->slots[i];
    try {
      s.receive.assign(kReceiveChunk, 0);
    } catch (const std::bad_alloc&) {
      ctx->outOfMemory = true;
      return 0;
    }
    s.ledState = 1;
    if (!CreateWorkerThread(&LinkWorkerThread, ctx, i)) return 0;
  }
  // Seed the crawl with the start page as a link found on a pseudo-parent.
  PageRecord seed;
  std::memset(&seed, 0, sizeof seed);
  std::strncpy(seed.host, ctx->serverHost.c_str(), sizeof seed.host - 1);
  seed.index = -1;
  seed.linkType = kLinkHttp;
  std::string start = JoinUrl(ctx->serverName, ctx->startPage, ctx->searchMode);
  std::string text = "=\"" + start + "\">";
  return AddFoundLink(ctx, &seed, text.data(), text.size(), 0, 0);
}

extern "C" int KVLA_AnalysisEngineCleanUp(intptr_t, LinkAnalysisDataStruct* ctx) {
  if (!ctx) return 1;
  // No buffer is freed under a running worker.
  StopWorkers(ctx);
  if (ctx->cookieMutex && KvWaitForSingleObject(ctx->cookieMutex, KV_INFINITE) != KV_WAIT_FAILED) {
    ctx->cookies.clear();
    KvReleaseMutex(ctx->cookieMutex);
  }
  for (ThreadSlot& s : ctx->slots) {
    s.receive.clear();
    s.receive.shrink_to_fit();
    s.request.clear();
    s.hostEntry.clear();
    s.pathShown.clear();
    if (s.thread) KvCloseHandle(s.thread);
    s.thread = 0;
  }
  ReleaseSocketCalls(&ctx->sockets);
  for (KvHandle* h : {&ctx->databaseMutex, &ctx->inlistMutex, &ctx->cookieMutex, &ctx->dnsMutex, &ctx->dnsMutex2}) {
    if (*h) KvCloseHandle(*h);
    *h = 0;
  }
  if (ctx->running) {
    // A run that was not saved: its records and texts go.
    ctx->records.clear();
    ctx->refs.clear();
    ctx->running = false;
    ctx->count = 0;
  }
  {
    std::lock_guard<std::mutex> lock(ctx->debugLogLock);
    if (ctx->debugLog) std::fclose(ctx->debugLog);
    ctx->debugLog = nullptr;
  }
  ctx->stop = false;
  return 1;
}
