// The control layer of remote log copies: the process-wide fetch state, the
// exports that start, poll and end a fetch, the hidden "URL Window" that the
// transfer runs from, the list file of a profile's cache folder, the network
// settings and the URL error texts.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <vornic/filter.h>
#include <vornic/profile.h>
#include <vornic/remote.h>

#include "engine/core/engine_state.h"
#include "engine/core/log_file_list.h"
#include "engine/network/remote_logs.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/memory.h"
#include "platform/base/paths.h"
#include "platform/module/module.h"
#include "platform/ftp4w32/ftp4w32.h"
#include "platform/netbind/netbind.h"
#include "platform/ui/window.h"

namespace vrn {

// Holds the process-wide state of one remote log fetch and the calls that drive it: VRN_OpenURL
// reads a profile, sets up its cache folder beside the profile, and either resolves a local log
// path or starts an FTP or HTTP transfer. The transfer runs from a hidden window whose one-second
// timer enforces the transfer timeout and whose messages carry the module and socket notices.
// Callers poll with VRN_PeekURL and VRN_GetURLDonePercent, then must call VRN_CloseURL, which ends
// any running transfer, reports log availability and frees the handle. A list file beside the
// cache folder records each copy's name, remote path and listing line so a later open can reuse
// whole copies.
FetchState g_fetch;
FetchFileList g_currentList;
FetchFileList g_previousList;
NetworkSettings g_netSettings;

namespace {

namespace ui = kv::ui;

constexpr const char kUrlClass[] = "VORNIC";
constexpr const char kUrlTitle[] = "URL Window";
constexpr uint32_t kUrlStyle = 0x80CA0000u;
constexpr uintptr_t kUrlTimer = 1;
constexpr size_t kStatusTextWidth = 80;  // each status text, terminator included

std::string g_urlError;

// Texts of the URL errors (the engine's own ids).
constexpr uint32_t kTextNoFiles = 5708;
constexpr uint32_t kTextTimeout = 5709;
constexpr uint32_t kTextLogonRefused = 5710;
constexpr uint32_t kTextHostNotFound = 5711;
constexpr uint32_t kTextConnectFailed = 5712;
constexpr uint32_t kTextFileUnavailable = 5713;
constexpr uint32_t kTextOtherError = 5714;
constexpr uint32_t kTextShort = 5715;
constexpr uint32_t kTextAnswer = 5720;
constexpr uint32_t kTextLocalFile = 5721;
constexpr uint32_t kTextListing = 5722;
constexpr uint32_t kTextMissingEntry = 5723;
constexpr uint32_t kTextTransferFailed = 5724;
constexpr uint32_t kTextConnectionLost = 5725;
constexpr uint32_t kTextRedirect = 5726;
constexpr uint32_t kTextSeveral = 5727;
constexpr uint32_t kTextNoRange = 5728;
constexpr uint32_t kTextStatus = 5729;
constexpr uint32_t kTextDataConnection = 5730;
constexpr uint32_t kTextServerSaid = 5731;
constexpr uint32_t kTextNoServerOnPort = 5732;
constexpr uint32_t kTextNoAnswer = 5733;
constexpr uint32_t kTextListingUnanswered = 5734;
constexpr uint32_t kTextNotFtp = 5735;
constexpr uint32_t kTextFolder = 5736;
constexpr uint32_t kTextLengths = 5737;
constexpr uint32_t kTextLong = 5741;

// Keeps text shorter than width and otherwise its first width - 1 characters, matching a buffer of
// width bytes with its terminator; with width 80 a 100-character text keeps 79. Width must not be
// zero.
std::string Cut(const std::string& text, size_t width) {
  return text.size() < width ? text : text.substr(0, width - 1);
}

// Replaces each "%s" of a resource format by the next argument ("%%" gives
// "%"); other conversions are kept as they stand, so the text never drives a
// formatter.
std::string FormatTexts(const char* format, const char* first, const char* second) {
  // Missing arguments count as empty texts, so a "%s" with no argument still disappears from the
  // output.
  const char* args[2] = {first != nullptr ? first : "", second != nullptr ? second : ""};
  int used = 0;
  std::string out;
  for (const char* p = format != nullptr ? format : ""; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // A third or later "%s" is dropped, not copied: "a %s b %s c %s" with "x", "y" gives "a x b
      // y c ".
      if (used < 2) out += args[used++];
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      // A lone '%' before any other character, such as "%d", is copied as it stands.
      out += *p;
    }
  }
  return out;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Last-write time of a file in nanoseconds since the epoch (0 when unknown).
int64_t WriteTimeNs(const std::string& path) {
  struct stat st {};
  if (stat(kv::ResolvePath(path).c_str(), &st) != 0) return 0;
  // Seconds and nanoseconds are combined into one count so the value compares directly with
  // NowNs().
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Both the socket module and the FTP module must be bound, even for HTTP locations.
bool NetworkAvailable() { return g_networkBinding.socketModule != nullptr && g_networkBinding.ftpModule != nullptr; }

void CloseLocalFile() {
  if (g_fetch.localFile != KV_INVALID_FILE) kv::FileClose(g_fetch.localFile);
  // Resetting to the invalid value lets this be called again, and on a file never opened, without
  // effect.
  g_fetch.localFile = KV_INVALID_FILE;
}

// The handle given to the caller is a moveable global block holding only a copy of the status
// window; zero means allocation failed.
KvGlobal AllocFetchHandle(KvWindow statusWindow) {
  const KvGlobal handle = kv::GlobalAlloc(kv::kGlobalMoveable, sizeof(KvWindow));
  if (handle == 0) return 0;
  if (auto* window = static_cast<KvWindow*>(kv::GlobalLock(handle)); window != nullptr) {
    *window = statusWindow;
    kv::GlobalUnlock(handle);
  }
  return handle;
}

// The status window a handle holds; false for a handle that is not one.
bool HandleWindow(KvGlobal handle, KvWindow* window) {
  // The size check rejects blocks smaller than a window value before they are locked and read.
  if (handle == 0 || kv::GlobalSize(handle) < sizeof(KvWindow)) return false;
  auto* held = static_cast<KvWindow*>(kv::GlobalLock(handle));
  if (held == nullptr) return false;
  *window = *held;
  kv::GlobalUnlock(handle);
  return true;
}

// Dispatches the messages waiting for the URL window.
void PumpUrlWindow() {
  ui::Message m;
  while (g_fetch.windowCreated != 0 && ui::PeekMessage(&m, g_fetch.window)) ui::DispatchMessage(&m);
}

void OnTimeout() {
  // Only a transfer that is still running can time out; a finished one
  // keeps its outcome however long the caller waits before closing it.
  if (g_fetch.busy == 0) return;
  // The abort below dispatches this window's messages, timer ticks among them.
  static bool ending = false;
  // Guards against re-entry: AbortURLTransfer pumps this window, and a timer tick arriving
  // meanwhile would call OnTimeout again.
  if (ending) return;
  ending = true;
  AbortURLTransfer();
  ending = false;
  SetURLErrorText(VRN_URL_ERR_TIMEOUT);
  g_fetch.busy = 0;
  g_fetch.ready = 0;  // the copy was cut short
  if (g_fetch.secondSocket != WS_INVALID_SOCKET) {
    g_networkBinding.closesocket(g_fetch.secondSocket);
    g_fetch.secondSocket = WS_INVALID_SOCKET;
  }
  // Making done equal total, both the local file's size, lets VRN_PeekURL report the fetch as
  // over.
  g_fetch.totalBytes = g_fetch.doneBytes = LocalFileSize();
}

}  // namespace

// ---- small helpers -------------------------------------------------------------

void SetFetchText(char* field, size_t width, const std::string& text) {
  if (field == nullptr || width == 0) return;
  // Copies at most width - 1 bytes and always terminates; with width 80 a 100-character text keeps
  // its first 79.
  const size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

uint64_t LocalFileSize() {
  if (g_fetch.localFile == KV_INVALID_FILE) return 0;
  const int64_t size = kv::FileSize(g_fetch.localFile);
  // A negative size, taken as an error from the file layer, is reported as zero bytes.
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

std::string ProfileBaseName(const std::string& profileFileName) {
  const size_t dot = profileFileName.rfind('.');
  // Strips from the last dot only: "site.prf" gives "site" and "a.b.c" gives "a.b"; a name without
  // a dot stays whole.
  return dot == std::string::npos ? profileFileName : profileFileName.substr(0, dot);
}

std::string CacheFolder(const std::string& profileFileName) {
  // For "site.prf" this is the profile directory plus "site.ftp/", the folder holding the fetched
  // copies.
  return ProfileDirectory() + ProfileBaseName(profileFileName) + ".ftp/";
}

std::string ListFilePath(const std::string& profileFileName) {
  // The list file sits beside the cache folder: "site.prf" gives "site.dir".
  return ProfileDirectory() + ProfileBaseName(profileFileName) + ".dir";
}

// ---- settings and error texts --------------------------------------------------

void LoadNetworkSettings() {
  NetworkSettings s;
  // Zero, negative or unparsable timeouts fall back to 30 seconds; the value is counted in ticks
  // of the URL window's one-second timer.
  const int32_t timeout = ParseIntText(GetModuleProfileStr("Defaults", "TransferTimeout", "30").c_str());
  s.transferTimeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 30;
  s.ftpPassive = ParseIntText(GetModuleProfileStr("Defaults", "FTPPassive", "0").c_str()) != 0 ? 1 : 0;
  const std::string enable = GetBaseProfileStr("Defaults", "ProxyEnable", "");
  // Only the first character decides: "true", "True" or "1..." enable the proxy, anything else or
  // an empty value disables it.
  s.proxyEnable = !enable.empty() && (enable[0] == 't' || enable[0] == 'T' || enable[0] == '1') ? 1 : 0;
  s.httpProxy = GetBaseProfileStr("Defaults", "HTTPProxy", "");
  const std::string auth = GetBaseProfileStr("Defaults", "HTTPProxyAuth", "");
  // The proxy credentials are kept base64-encoded, ready to be sent as they are; an empty setting
  // stays empty instead of being encoded.
  s.httpProxyAuth = auth.empty() ? std::string() : EncodeBase64(auth);
  g_netSettings = s;  // the proxy address is resolved again when needed
}

void ClearURLErrorText() { g_urlError.clear(); }
const std::string& URLErrorText() { return g_urlError; }

void SetURLErrorText(int32_t code) {
  // Codes not listed, from the engine, the FTP module or sockets, fall back to the generic text,
  // which is given the number below.
  uint32_t id = kTextOtherError;
  switch (code) {
    case VRN_URL_ERR_NO_FILES: id = kTextNoFiles; break;
    case VRN_URL_ERR_TIMEOUT: id = kTextTimeout; break;
    case VRN_URL_ERR_SHORT: id = kTextShort; break;
    case VRN_URL_ERR_ANSWER: id = kTextAnswer; break;
    case VRN_URL_ERR_LISTING: id = kTextListing; break;
    case VRN_URL_ERR_SEVERAL: id = kTextSeveral; break;
    case VRN_URL_ERR_NO_RANGE: id = kTextNoRange; break;
    case VRN_URL_ERR_FOLDER: id = kTextFolder; break;
    case VRN_URL_ERR_LENGTHS: id = kTextLengths; break;
    case VRN_URL_ERR_LONG: id = kTextLong; break;
    case FTP_E_TRANSFER_FAILED: id = kTextTransferFailed; break;
    case FTP_E_CONNECTION_LOST: id = kTextConnectionLost; break;
    case FTP_E_DATA_CONNECTION: id = kTextDataConnection; break;
    case FTP_E_TIMEOUT: id = kTextTimeout; break;
    case FTP_E_BAD_REPLY: id = kTextNotFtp; break;
    case VRN_URL_ERR_LOCAL:
    case FTP_E_LOCAL_FILE: id = kTextLocalFile; break;
    case FTP_E_LOGIN_REFUSED: id = kTextLogonRefused; break;
    case FTP_E_HOST_NOT_FOUND:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA: id = kTextHostNotFound; break;
    case FTP_E_CONNECT_FAILED:
    case FTP_E_SERVER_REFUSED:
    case WSAECONNREFUSED:
    case WSAETIMEDOUT: id = kTextConnectFailed; break;
    case FTP_E_FILE_UNAVAILABLE: id = kTextFileUnavailable; break;
    default: break;
  }
  const char* text = LoadResString(id);
  // Every mapped text is used without change; only the generic text gets the code put in.
  if (id != kTextOtherError) {
    g_urlError = text;
    return;
  }
  // "... %d ..." with the code; the number is put in by hand.
  std::string out;
  const std::string number = std::to_string(code);
  bool put = false;
  for (const char* p = text; *p != '\0'; ++p) {
    // Only the first "%d" is replaced; later ones are copied literally. With code 42 the text
    // "error %d" becomes "error 42".
    if (!put && p[0] == '%' && p[1] == 'd') {
      out += number;
      put = true;
      ++p;
    } else {
      out += *p;
    }
  }
  // A generic text without "%d" still shows the code, appended after a space.
  if (!put) out += " " + number;
  g_urlError = out;
}

void SetHttpStatusErrorText(uint32_t status, const std::string& location) {
  // A redirect text is used only when the 3xx answer named a location; a 3xx without one, and
  // every other status, falls to the plain status text.
  if (status >= 300 && status < 400 && !location.empty()) {
    g_urlError = FormatTexts(LoadResString(kTextRedirect), std::to_string(status).c_str(), location.c_str());
    return;
  }
  g_urlError = FormatTexts(LoadResString(kTextStatus), std::to_string(status).c_str(), nullptr);
}

std::string LastFtpRefusal() {
  // An older module without the export cannot tell.
  const KvModule module = g_networkBinding.ftpModule;
  const auto refusal =
      module != nullptr ? reinterpret_cast<FtpLastRefusalFn>(KvGetProcAddress(module, "FtpLastRefusal")) : nullptr;
  char reply[256] = "";
  // A nonzero return from the export means no refusal is on record, and gives an empty text just
  // like a missing export.
  if (refusal == nullptr || refusal(reply, sizeof reply) != 0) return std::string();
  return reply;
}

void SetFtpErrorText(int32_t code) {
  SetURLErrorText(code);
  const std::string reply = LastFtpRefusal();
  // The server's own refusal, when the module has one, is appended after the mapped text.
  if (!reply.empty()) g_urlError += " " + FormatTexts(LoadResString(kTextServerSaid), reply.c_str(), nullptr);
}

void SetFtpSessionErrorText(int32_t code, uint16_t port, bool listing) {
  // A failed connect names the port that had no server, and a timeout depends on whether a listing
  // was awaited; these two replace the mapped text entirely.
  if (code == FTP_E_CONNECT_FAILED) {
    g_urlError = FormatTexts(LoadResString(kTextNoServerOnPort), std::to_string(port).c_str(), nullptr);
  } else if (code == FTP_E_TIMEOUT) {
    g_urlError = LoadResString(listing ? kTextListingUnanswered : kTextNoAnswer);
  } else {
    // During a listing, a failed transfer or lost connection is reported as a listing error
    // instead of the general transfer texts.
    SetFtpErrorText(listing && (code == FTP_E_TRANSFER_FAILED || code == FTP_E_CONNECTION_LOST) ? VRN_URL_ERR_LISTING
                                                                                              : code);
  }
}

void WarnMissingEntry(const MissingEntry& missing) {
  std::string text = FormatTexts(LoadResString(kTextMissingEntry), missing.entry.c_str(), nullptr);
  if (!missing.reply.empty()) text += " " + FormatTexts(LoadResString(kTextServerSaid), missing.reply.c_str(), nullptr);
  DisplayReportError(text.c_str());
}

// ---- status texts ------------------------------------------------------------------

void SendStatus(uint32_t message, KvLParam lparam) {
  // Without a status window the status messages are simply not sent.
  if (g_fetch.statusWindow != 0) ui::SendMessage(g_fetch.statusWindow, message, 0, lparam);
}

void SendStatusText(const std::string& text) {
  const std::string cut = Cut(text, kStatusTextWidth);
  // The cut copy is a local string, so its pointer is valid only during this send.
  SendStatus(VRN_URL_MSG_STATUS, reinterpret_cast<KvLParam>(cut.c_str()));
}

std::string OpeningText(const char* location) {
  // The location is cut to 60 characters before being joined to the leading text, then the whole
  // is cut to fit a status text.
  return Cut(std::string(LoadResString(5600)) + std::string(location != nullptr ? location : "").substr(0, 60),
             kStatusTextWidth);
}

// Without a user name the texts that name one would show a gap: the host
// alone is named then.
std::string LogonText(const char* user, const char* host) {
  if (user == nullptr || user[0] == '\0') return Cut(LoadResString(5602) + std::string(host != nullptr ? host : ""), kStatusTextWidth);
  // The user and the host fill the format's two "%s" slots in that order.
  return Cut(FormatTexts(LoadResString(5601), user, host), kStatusTextWidth);
}

std::string ContactText(const char* user, const char* host) {
  if (user == nullptr || user[0] == '\0') return Cut(LoadResString(5602) + std::string(host != nullptr ? host : ""), kStatusTextWidth);
  return Cut(FormatTexts(LoadResString(5607), user, host), kStatusTextWidth);
}

std::string FileText(const char* path) {
  // The path is cut to 60 characters, as in OpeningText.
  return Cut(std::string(LoadResString(5603)) + std::string(path != nullptr ? path : "").substr(0, 60),
             kStatusTextWidth);
}

// ---- the list file -------------------------------------------------------------

std::string ListCacheFolder(const std::string& listPath) {
  const size_t slash = listPath.find_last_of("/\\");
  const size_t dot = listPath.rfind('.');
  // A dot counts as an extension only after the last separator: "/p/site.dir" gives "/p/site",
  // while "/p.d/list" stays whole.
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? listPath.substr(0, dot)
                               : listPath;
  // So "/p/site.dir" gives "/p/site.ftp/", the folder CacheFolder builds for the same profile.
  return stem + ".ftp/";
}

std::string StoredLocalName(const std::string& stored, const std::string& folder) {
  // A list file names each copy inside its own cache folder. A stored path
  // (as older list files hold) is taken only from a cache folder of the
  // same name, the profile folder since copied or moved; any other path is
  // not ours, and its record is fetched again under a name of our own.
  const size_t cut = stored.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
  // An empty name or "." or ".." gives an empty result, which marks the record for fetching again.
  if (name.empty() || name == "." || name == "..") return std::string();
  if (cut != std::string::npos) {
    const std::string parent = stored.substr(0, cut);
    const size_t up = parent.find_last_of("/\\");
    const std::string parentName = up == std::string::npos ? parent : parent.substr(up + 1);
    // The folder's own last component, without its trailing separator: "/p/site.ftp/" gives
    // "site.ftp".
    std::string own = folder.substr(0, folder.size() - (folder.empty() ? 0 : 1));
    own = own.substr(own.find_last_of("/\\") == std::string::npos ? 0 : own.find_last_of("/\\") + 1);
    // With folder "/p/site.ftp/", a stored "old/site.ftp/a.log" gives "/p/site.ftp/a.log", while
    // "x/other/a.log" gives an empty result.
    if (own.empty() || strcasecmp(parentName.c_str(), own.c_str()) != 0) return std::string();
  }
  // A bare name such as "a.log" is always placed inside the folder.
  return folder + name;
}

void ParseURLListText(const std::string& text, FetchFileList* list, const std::string& folder) {
  list->Clear();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return;
  // The first line is the location the list was made for, cut to 299 characters; VRN_OpenURL
  // compares it with the profile's expanded path.
  list->location = lines[0].substr(0, 299);
  std::vector<std::string> used;  // case folded: one copy per local name
  // After the location, each record takes three lines: copy name, remote path and listing line; a
  // short last group gets empty fields.
  for (size_t i = 1; i < lines.size(); i += 3) {
    FetchFileRecord r;
    std::string local = StoredLocalName(lines[i], folder);
    std::string folded = local;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A second record naming the same copy, compared without regard to case, loses its name, so
    // two records never share one file.
    if (!local.empty() && std::find(used.begin(), used.end(), folded) != used.end()) local.clear();
    if (!local.empty()) used.push_back(folded);
    SetFetchText(r.localPath, local);
    SetFetchText(r.remotePath, i + 1 < lines.size() ? lines[i + 1] : std::string());
    SetFetchText(r.listingLine, i + 2 < lines.size() ? lines[i + 2] : std::string());
    // Records without a remote path are dropped, so count can be smaller than the number of line
    // groups.
    if (r.remotePath[0] == '\0') continue;
    // A record without its copy's name was never fetched whole.
    if (r.localPath[0] == '\0') r.listingLine[0] = '\0';
    list->records.push_back(r);
  }
  list->count = static_cast<uint32_t>(list->records.size());
}

bool ReadURLListFile(const std::string& path, FetchFileList* list) {
  // The list is cleared first, so a missing file leaves it empty and returns false.
  list->Clear();
  const KvFile file = kv::FileOpen(path.c_str(), kv::kFileRead, kv::FileDisposition::kOpenExisting);
  if (file == KV_INVALID_FILE) return false;
  std::string text;
  char chunk[4096];
  uint32_t got = 0;
  // A list file is a few lines per remote file; a huge one is not ours.
  constexpr size_t kMaxListFile = 16u << 20;
  // Reading stops at the end of the file, on a read failure, or once the text has reached 16 MiB;
  // whatever was read is still parsed.
  while (kv::FileRead(file, chunk, sizeof chunk, &got) && got > 0 && text.size() < kMaxListFile) {
    text.append(chunk, got);
  }
  kv::FileClose(file);
  // Stored names are resolved against the cache folder beside this list file, not against the
  // current profile.
  ParseURLListText(text, list, ListCacheFolder(path));
  return true;
}

bool WriteFetchProgress() {
  // Without an open fetch's list path there is nowhere to save progress.
  if (g_fetch.listPath.empty()) return false;
  FetchFileList stored;
  stored.location = g_currentList.location;
  stored.records = g_currentList.records;
  stored.count = static_cast<uint32_t>(stored.records.size());
  for (FetchFileRecord& r : stored.records) {
    // Blanking the listing line of each record with needed zero makes the next open treat that
    // copy as not fetched whole.
    if (r.needed == 0) r.listingLine[0] = '\0';
  }
  return WriteURLListFile(g_fetch.listPath, stored);
}

bool WriteURLListFile(const std::string& path, const FetchFileList& list) {
  std::string text = list.location + "\r\n";
  // The loop is bounded by both count and the records held, so a count larger than the vector is
  // harmless.
  for (uint32_t i = 0; i < list.count && i < list.records.size(); ++i) {
    const FetchFileRecord& r = list.records[i];
    // The copy's name alone: it lives in the cache folder beside the list
    // file, wherever the profile folder is.
    const std::string local = r.localPath;
    const size_t cut = local.find_last_of("/\\");
    // Each record is written as three CRLF lines, copy name, remote path and listing line, the
    // layout ParseURLListText reads back.
    text += (cut == std::string::npos ? local : local.substr(cut + 1)) + "\r\n" + r.remotePath + "\r\n" +
            r.listingLine + "\r\n";
  }
  // The file is recreated each time, replacing the whole earlier list.
  const KvFile file = kv::FileOpen(path.c_str(), kv::kFileWrite, kv::FileDisposition::kCreateAlways);
  if (file == KV_INVALID_FILE) return false;
  const bool ok = kv::FileWrite(file, text.data(), static_cast<uint32_t>(text.size()), nullptr);
  kv::FileClose(file);
  return ok;
}

void DeleteCachedCopy(const char* localPath, const std::string& folder) {
  if (localPath == nullptr || localPath[0] == '\0' || folder.empty()) return;
  const std::string path = localPath;
  // Only a plain file name directly inside the cache folder is ours.
  // Names are looked up without regard to case, so the folder is compared so.
  if (path.size() <= folder.size() || strncasecmp(path.c_str(), folder.c_str(), folder.size()) != 0) return;
  const std::string name = path.substr(folder.size());
  // A name with a separator lies in a subfolder and is left alone, as are "." and "..".
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return;
  kv::FileDelete(path.c_str());
}

void DeleteDownloadedFiles(const char* listPath) {
  if (listPath == nullptr || listPath[0] == '\0') return;
  const std::string list = listPath;
  const std::string folder = ListCacheFolder(list);
  // Drops the trailing ".ftp/" (five characters) so the folder can be named without its separator
  // for removal.
  const std::string stem = folder.substr(0, folder.size() - 5);
  FetchFileList files;
  if (ReadURLListFile(list, &files)) {
    // Only copies that pass DeleteCachedCopy's checks are deleted; the list file itself is deleted
    // even when it could not be read.
    for (const FetchFileRecord& r : files.records) DeleteCachedCopy(r.localPath, folder);
  }
  kv::FileDelete(list.c_str());
  // The folder is removed after its copies; files the list did not name stay, as does the folder
  // holding them.
  kv::RemoveFolder((stem + ".ftp").c_str());
}

// ---- what the report run reads -------------------------------------------------

bool RemoteCopyReady() { return g_fetch.ready != 0; }
std::string FetchedLogPath() { return g_fetch.fetchedPath; }

bool TakeFetchedRemoteLog(std::string* path) {
  // The ready flag is taken once: a second call returns false until another fetch sets it again.
  const bool ready = g_fetch.ready != 0;
  g_fetch.ready = 0;
  if (ready && path != nullptr) *path = g_fetch.fetchedPath;
  return ready;
}

// ---- the URL window --------------------------------------------------------------

bool CreateURLWindow() {
  // The class is registered once per process; later windows reuse it.
  if (!ui::IsWindowClassRegistered(kUrlClass) && !ui::RegisterWindowClass(kUrlClass, URLWndProc)) return false;
  const KvWindow window = ui::CreateWindow(kUrlClass, kUrlTitle, kUrlStyle, 0);
  if (window == 0) return false;
  g_fetch.window = window;
  g_fetch.windowCreated = 1;
  return true;
}

void DestroyURLWindow() {
  if (g_fetch.windowCreated == 0) return;
  // The flag and window are cleared before destroying, so PumpUrlWindow and a repeated call see no
  // window while destruction runs.
  g_fetch.windowCreated = 0;
  const KvWindow window = g_fetch.window;
  g_fetch.window = 0;
  ui::DestroyWindow(window);
}

void AbortURLTransfer() {
  // The started flag makes this a no-op on a second call or when nothing was started.
  if (g_fetch.started == 0) return;
  g_fetch.started = 0;
  // An HTTP transfer needs only its socket closed; the rest applies to FTP.
  if (g_fetch.locationKind == kLocationHttp) {
    if (g_fetch.primarySocket != WS_INVALID_SOCKET) g_networkBinding.closesocket(g_fetch.primarySocket);
    g_fetch.primarySocket = WS_INVALID_SOCKET;
    return;
  }
  if (!NetworkAvailable()) return;
  if (g_fetch.busy != 0) {
    g_networkBinding.FtpAbort();
    // Let the module's end notification arrive and clear busy: the client's
    // yield callback runs its message loop, and the URL window's own
    // messages are dispatched here too, so the wait ends even when the
    // client has no callback. A module that never answers cannot hold the
    // caller for more than a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_fetch.busy != 0 && std::chrono::steady_clock::now() < deadline) {
      PumpUrlWindow();
      if (g_fetch.busy == 0) break;
      // Gives the client a chance to run its own message loop between pumps of the URL window.
      CallClientCallback(1, 0, nullptr, 0, 0, 0);
      PumpUrlWindow();
      // Waits up to 20 ms for a new message instead of spinning while the module answers.
      if (g_fetch.busy != 0) ui::WaitMessage(20);
    }
  }
  // A nonzero result from closing the connection falls back to a local close.
  if (g_networkBinding.FtpCloseConnection() != 0) g_networkBinding.FtpLocalClose();
}

}  // namespace vrn

using namespace vrn;

// ---- exports -----------------------------------------------------------------------

VORNIC_API KvResult URLWndProc(KvWindow window, uint32_t message, KvWParam wparam, KvLParam lparam) {
  switch (message) {
    case kv::msg::Create:
      // Each new window starts its idle count from zero and ticks once a second.
      g_fetch.idleSeconds = 0;
      kv::ui::SetTimer(window, kUrlTimer, 1000);
      return 0;
    case kv::msg::Destroy:
      kv::ui::KillTimer(window, kUrlTimer);
      return 0;
    case kv::msg::Close:
      kv::ui::DestroyWindow(window);
      return 0;
    case kv::msg::Timer:
      if (wparam == kUrlTimer) {
        ++g_fetch.idleSeconds;
        // With the default 30 seconds, the 31st tick in a row without a reset ends the transfer
        // through OnTimeout.
        if (g_fetch.idleSeconds > g_netSettings.transferTimeout) OnTimeout();
      }
      return 0;
    case VRN_URL_MSG_FTP_RECV:
      return OnFtpReceiveNotice(wparam, lparam);
    case VRN_URL_MSG_FTP_SEND:
      return OnFtpSendNotice(wparam, lparam);
    case VRN_URL_MSG_SOCKET:
      return OnHttpSocketEvent(wparam, lparam);
    default:
      // Messages this window does not handle get the default treatment.
      return kv::ui::DefWindowProc(window, message, wparam, lparam);
  }
}

VORNIC_API int16_t VRN_OpenURL(KvWindow statusWindow, const char* profileFileName, KvGlobal* fetchHandle) {
  ClearURLErrorText();
  if (fetchHandle != nullptr) *fetchHandle = 0;
  // A fetch left open by its caller ends here: only one exists at a time.
  AbortURLTransfer();
  DestroyURLWindow();
  CloseLocalFile();
  g_fetch.statusWindow = statusWindow;
  // Invalid arguments are refused only after the old fetch is ended, so a failed call still ends
  // it.
  if (profileFileName == nullptr || profileFileName[0] == '\0' || fetchHandle == nullptr) return -1;
  LoadNetworkSettings();

  const std::string name = profileFileName;
  DravelEntry profile{};
  const bool read = ReadDravelFile((ProfileDirectory() + name).c_str(), &profile) == DRAVEL_READ_OK;
  // Releases the profile's filters and strings on every return after this point, including the
  // failure paths.
  struct ProfileRelease {
    DravelEntry* p;
    ~ProfileRelease() {
      FreeFiltersForProfile(p);
      FreeMorvane(p->MorvaneIP);
      FreeMorvane(p->MorvaneAuthUser);
      p->MorvaneIP = p->MorvaneAuthUser = nullptr;
    }
  } release{&profile};
  if (!read) return -1;

  const std::string cache = CacheFolder(name);
  kv::CreateFolder(cache.c_str());
  g_fetch.cacheFolder = cache;
  g_fetch.fetchedPath = cache + "temp.log";
  const std::string listPath = ListFilePath(name);
  g_fetch.listPath = listPath;
  g_fetch.expectedBytes = 0;
  g_fetch.started = 0;
  g_fetch.windowCreated = 0;
  g_fetch.window = 0;
  g_fetch.ready = 0;
  g_fetch.busy = 0;
  // Every flag and socket is reset before the location decides which kind of fetch, if any,
  // starts.
  g_fetch.primarySocket = g_fetch.secondSocket = WS_INVALID_SOCKET;

  SendStatusText(OpeningText(profile.LogFilePath));
  char path[kLogNameWidth] = "";
  char host[kLogNameWidth] = "";
  uint16_t port = 0;
  g_fetch.locationKind = ParseLogLocation(path, sizeof path, profile.LogFilePath, host, sizeof host, &port);

  // A location that is neither FTP nor HTTP needs no transfer: the handle is returned at once and
  // fetchedPath names the log in place.
  if (g_fetch.locationKind != kLocationFtp && g_fetch.locationKind != kLocationHttp) {
    const KvGlobal handle = AllocFetchHandle(statusWindow);
    if (handle == 0) return -1;
    g_fetch.downloadMode = 0;
    g_fetch.fetchedPath = NormalizeLogPath(path, ProfileDirectory(), kv::Now());
    g_fetch.localFile = KV_INVALID_FILE;
    g_fetch.busy = 0;
    g_fetch.totalBytes = g_fetch.doneBytes = 0;
    *fetchHandle = handle;
    return 0;
  }

  // Without the socket and FTP modules nothing remote can be reached.
  if (!NetworkAvailable()) return -1;
  // The profile's incremental-update setting selects the mode; mode 2 may reuse the copies already
  // fetched.
  g_fetch.downloadMode = profile.IncrementalUpdate;
  const std::string expanded = NormalizeLogPath(path, ProfileDirectory(), kv::Now());
  // The first remote fetch of the process fixes this time; only list files written after it are
  // trusted for reuse.
  if (g_fetch.firstFetchTimeNs == 0) g_fetch.firstFetchTimeNs = NowNs();
  bool listOpened = false;
  // Opening with open-always creates an empty list file when none exists, so the later write and
  // time checks have a file to act on.
  if (const KvFile f = kv::FileOpen(listPath.c_str(), kv::kFileRead, kv::FileDisposition::kOpenAlways);
      f != KV_INVALID_FILE) {
    kv::FileClose(f);
    listOpened = true;
  }
  const int64_t listTime = WriteTimeNs(listPath);
  g_currentList.Clear();
  ReadURLListFile(listPath, &g_previousList);

  // A record with an empty listing line was never fetched whole: it is
  // fetched again, whatever the mode.
  bool everyCopyWhole = true;
  for (const FetchFileRecord& r : g_previousList.records) everyCopyWhole = everyCopyWhole && r.listingLine[0] != '\0';
  bool onceReuse = g_fetch.downloadMode == 2 && g_previousList.count > 0 && listOpened &&
                   g_previousList.location == expanded && listTime > g_fetch.firstFetchTimeNs && everyCopyWhole;
  if (onceReuse) {
    SendStatusText(FileText(expanded.c_str()));
    g_fetch.fetchedPath = g_previousList.records[0].localPath;
    // Rewriting the list refreshes its write time and stores only bare copy names.
    WriteURLListFile(listPath, g_previousList);
    g_fetch.ready = 1;
    g_fetch.busy = 0;
    // With done equal to total, VRN_PeekURL reports the fetch as over without any transfer.
    g_fetch.doneBytes = g_fetch.totalBytes;
  } else {
    const int started = g_fetch.locationKind == kLocationFtp
                            ? StartFtpFetch(profile, name, expanded, host, port)
                            : StartHttpFetch(profile, name, expanded, host, port);
    // A failed start discards both lists; the start functions set the error text.
    if (started != 0) {
      g_currentList.Clear();
      g_previousList.Clear();
      return -1;
    }
  }

  const KvGlobal handle = AllocFetchHandle(statusWindow);
  // Set again after the start functions ran, so the profile's value holds whatever they did.
  g_fetch.downloadMode = profile.IncrementalUpdate;
  if (handle != 0) {
    // Opened for reading and writing, creating it if needed: the reused copy or the copy the
    // transfer writes to.
    g_fetch.localFile =
        kv::FileOpen(g_fetch.fetchedPath.c_str(), kv::kFileReadWrite, kv::FileDisposition::kOpenAlways);
  }
  // A missing handle or local file ends the started transfer and frees everything before reporting
  // the local-file error.
  if (handle == 0 || g_fetch.localFile == KV_INVALID_FILE) {
    SetURLErrorText(VRN_URL_ERR_LOCAL);
    g_fetch.localFile = KV_INVALID_FILE;
    AbortURLTransfer();
    DestroyURLWindow();
    g_fetch.busy = 0;
    g_fetch.ready = 0;
    if (handle != 0) kv::GlobalFree(handle);
    g_currentList.Clear();
    g_previousList.Clear();
    return -1;
  }
  const int64_t size = kv::FileSize(g_fetch.localFile);
  // The size already on disk is kept; a negative size counts as zero.
  g_fetch.existingSize = size > 0 ? size : 0;
  // From here fetchedPath is a wildcard over the cache folder, naming every copy for the report
  // run.
  g_fetch.fetchedPath = cache + "*.*";
  g_fetch.ready = 1;
  *fetchHandle = handle;
  return 0;
}

VORNIC_API int16_t VRN_PeekURL(void) {
  // Returns 0 while the transfer runs or bytes remain, and -1 once it is over, including after a
  // timeout.
  return g_fetch.busy != 0 || g_fetch.doneBytes < g_fetch.totalBytes ? 0 : -1;
}

VORNIC_API int16_t VRN_GetURLDonePercent(KvGlobal fetchHandle) {
  KvWindow window = g_fetch.statusWindow;
  // A handle that is not valid leaves the fetch's own status window in place.
  HandleWindow(fetchHandle, &window);
  if (g_fetch.doneBytes != g_fetch.lastReportedDone) {
    char text[24];
    // The done count goes out as text of its low 32 bits read as a signed value.
    std::snprintf(text, sizeof text, "%ld",
                  static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(g_fetch.doneBytes))));
    // The count is sent only when it has changed since the last call.
    g_fetch.lastReportedDone = g_fetch.doneBytes;
    if (window != 0) kv::ui::SendMessage(window, VRN_URL_MSG_DONE, 0, reinterpret_cast<KvLParam>(text));
  }
  if (g_fetch.totalBytes == 0) return 0;
  // With 50 bytes done of 200 the result is 25; with no total known it is 0.
  return static_cast<int16_t>(static_cast<uint16_t>(g_fetch.doneBytes * 100 / g_fetch.totalBytes));
}

VORNIC_API int16_t VRN_CloseURL(uint16_t clientSlot, KvGlobal fetchHandle, DravelEntry* profile) {
  KvWindow window = 0;
  const bool valid = HandleWindow(fetchHandle, &window);
  uint16_t kind = g_fetch.locationKind;
  if (profile != nullptr) {
    char path[kLogNameWidth] = "";
    // A profile passed in decides the kind of location, overriding the one the open fetch
    // recorded.
    kind = ParseLogLocation(path, sizeof path, profile->LogFilePath, nullptr, 0, nullptr);
  }
  // Local locations get no close messages; the others get a begin and an end message around the
  // teardown.
  if (valid && kind != kLocationLocal && window != 0) kv::ui::SendMessage(window, VRN_URL_MSG_CLOSE_BEGIN, 0, 0);
  // A transfer still running is cut off here: its copy is not whole.
  if (g_fetch.busy != 0) g_fetch.ready = 0;
  AbortURLTransfer();
  DestroyURLWindow();
  if (valid && kind != kLocationLocal && window != 0) {
    // A profile's "odbc:" prefix decides which end message is sent; without a profile the recorded
    // kind decides.
    const bool odbc = profile != nullptr ? std::strncmp(profile->LogFilePath, "odbc:", 5) == 0
                                         : kind == kLocationOdbc;
    kv::ui::SendMessage(window, odbc ? VRN_URL_MSG_CLOSE_ODBC : VRN_URL_MSG_CLOSE_END, 0, 0);
  }
  CloseLocalFile();
  if (g_fetch.secondSocket != WS_INVALID_SOCKET && NetworkAvailable()) {
    g_networkBinding.closesocket(g_fetch.secondSocket);
  }
  g_fetch.secondSocket = WS_INVALID_SOCKET;
  g_fetch.busy = 0;
  int16_t result = 0;
  if (profile != nullptr) {
    // The log's availability is decided from fetchedPath, the wildcard over the cache folder after
    // a remote open; failure sets LogAvailable to 0 and returns -1.
    if (GetProfileLogStatus(clientSlot, profile, g_fetch.fetchedPath.c_str(), nullptr, 0, 1) != 0) {
      profile->LogAvailable = 1;
    } else {
      profile->LogAvailable = 0;
      result = -1;
    }
  }
  // The handle is freed here, so the caller must not use it after this call.
  if (fetchHandle != 0) kv::GlobalFree(fetchHandle);
  g_currentList.Clear();
  g_previousList.Clear();
  return result;
}

VORNIC_API char* VRN_GetURLErrMsg(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // The text is cut to size - 1 characters and always terminated.
  SetFetchText(buffer, size, URLErrorText());
  return buffer;
}
