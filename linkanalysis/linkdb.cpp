/*
 * Keeps the link database of a crawl. During a run, page records, their parent and child reference
 * lists and their texts live in the context's memory. SaveLinkDatabase writes them to three files,
 * each opening with the same header: records to LINKANLZ.DAT, lists to LINKANLZ.REF and texts to
 * LINKANLZ.DYD. After the save, or after OpenLinkDatabase sets the record count from the DAT file,
 * the KVLA_ reads and writes go to the files instead, with the running flag choosing the source on
 * each access. The database mutex guards records and the inlist mutex guards lists;
 * SaveLinkDatabase takes the database mutex first.
 */
#include "linkanalysis/linkdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "linkanalysis/linkcontext.h"
#include "linkanalysis/linkurl.h"
#include "platform/sync/sync.h"

namespace kvla {

namespace {

// Stores v as four bytes, least significant first, so the files have one byte order on any host:
// 0x11223344 is written as 44 33 22 11.
void Put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
// Reverses Put32, assembling the four bytes least significant first.
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The int32 words of a record from offset 1280 on, in file order.
template <typename Rec, typename F>
void ForEachWord(Rec& r, F&& f) {
  // The call order here is the on-disk layout. EncodeRecord and DecodeRecord both walk it, so a
  // word added, removed or moved here changes both sides together and shifts every later word by 4
  // bytes against files already written.
  f(r.index); f(r.inherited); f(r.flags); f(r.checkBits); f(r.reportClass); f(r.field1300); f(r.linkType);
  f(r.hash); f(r.contentLength); f(r.field1316); f(r.lastModified); f(r.firstRedirectStatus);
  f(r.redirectCount); f(r.originalPath); f(r.title); f(r.metaText); f(r.baseDir); f(r.userName);
  f(r.password); f(r.port); f(r.category); f(r.scannedBytes); f(r.elapsedMs); f(r.status);
  for (auto& w : r.fields1376) f(w);
  f(r.socket);
  for (auto& w : r.fields1404) f(w);
  f(r.linkText); f(r.field1416); f(r.timeoutStatus);
  f(r.refs.parentCount); f(r.refs.parentList); f(r.refs.parentOffset);
  f(r.refs.childCount); f(r.refs.childList); f(r.refs.childOffset);
}

// Joins the context's data folder and a file name, adding a slash only when the folder lacks one:
// "/data/run" and "LINKANLZ.DAT" give "/data/run/LINKANLZ.DAT". An empty folder gives the bare
// name, relative to the working directory.
std::string DbPath(const LinkAnalysisDataStruct* ctx, const char* name) {
  std::string p = ctx->dataFolder;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + name;
}

// Owns one descriptor and closes it on scope exit, so every early return in the callers closes its
// files. Copying is deleted so no two objects close the same descriptor; a negative value means
// nothing to close.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads exactly size bytes at offset with pread, looping over short reads. End of file (0) or an
// error fails the call, so a record or list that runs past the file's end is unreadable. The file
// position is not moved.
bool ReadAt(int fd, void* buf, size_t size, int64_t offset) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}
// Writes every byte at the current file position, looping over partial writes; a save's sequential
// output relies on the position following the growing offsets.
bool WriteAll(int fd, const void* buf, size_t size) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
// Positional form of WriteAll, used to rewrite one record in place without moving the file
// position.
bool WriteAt(int fd, const void* buf, size_t size, int64_t offset) {
  const char* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Collects small writes to a file and writes them a megabyte at a time.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) {}
  // A write that would overflow the 1 MiB buffer flushes it first, so bytes reach the file in call
  // order; a piece of 1 MiB or more then goes straight to the file. Example: with 1,048,000 bytes
  // buffered, a 1,280-byte record makes 1,049,280 > 1,048,576, so the buffer is written and the
  // record starts a new one.
  bool Write(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (buffer_.size() + size > kSize && !Flush()) return false;
    if (size >= kSize) return WriteAll(fd_, p, size);
    buffer_.insert(buffer_.end(), p, p + size);
    return true;
  }
  // Writes what is buffered and empties the buffer even when the write fails, so a failed flush is
  // not retried. Nothing flushes on destruction: callers must flush at the end or the tail is
  // lost.
  bool Flush() {
    const bool ok = buffer_.empty() || WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr size_t kSize = size_t{1} << 20;
  int fd_;
  std::vector<unsigned char> buffer_;
};

// Takes a named mutex of the context; outside a run, when the context holds
// no handle, the name is opened for the duration of the access.
class NamedLock {
 public:
  // With a context handle, locks through LockMutex; otherwise opens the named mutex and waits
  // without limit. An abandoned mutex counts as taken.
  NamedLock(LinkAnalysisDataStruct* ctx, KvHandle handle, const char* name) {
    if (handle) {
      handle_ = handle;
      ok_ = LockMutex(ctx, handle) != 0;
    } else {
      temp_ = KvCreateMutex(name, 0, 0);
      handle_ = temp_;
      uint32_t r = temp_ ? KvWaitForSingleObject(temp_, KV_INFINITE) : KV_WAIT_FAILED;
      ok_ = r == KV_WAIT_OBJECT_0 || r == KV_WAIT_ABANDONED_0;
    }
  }
  // Releases only a mutex this object took and closes only a handle it opened itself; the
  // context's handle stays open.
  ~NamedLock() {
    if (ok_) ReleaseLock(handle_);
    if (temp_) KvCloseHandle(temp_);
  }
  bool ok() const { return ok_; }

 private:
  KvHandle handle_ = 0;
  KvHandle temp_ = 0;
  bool ok_ = false;
};

// Reads one DYD entry: a length word (text plus NUL), then the bytes. The
// length must fit the caller's buffer and the stored text must end there.
bool ReadDynamic(int fd, int32_t offset, char* buffer) {
  // Offsets below the header size cannot point at an entry, and 0 in a record means no text.
  // Example: "Home" is stored as the word 5, then H, o, m, e, NUL; all five bytes are read into
  // buffer and buffer[4] is set to 0 whatever the file held. The buffer must hold kMaxDynamicText
  // bytes.
  if (offset < kHeaderSize) return false;
  unsigned char word[4];
  if (!ReadAt(fd, word, 4, offset)) return false;
  int32_t length = static_cast<int32_t>(Get32(word));
  if (length <= 0 || length > kMaxDynamicText) return false;
  if (!ReadAt(fd, buffer, static_cast<size_t>(length), static_cast<int64_t>(offset) + 4)) return false;
  buffer[length - 1] = 0;
  return true;
}

// Copies the record's URL cut to max characters, then puts a NUL at url[n], so url needs room for
// max + 1 bytes. A null url or a max of 0 or less leaves url untouched.
void CopyUrl(const PageRecord& rec, char* url, int32_t max) {
  if (!url || max <= 0) return;
  std::string text = RecordUrl(rec);
  size_t n = std::min(text.size(), static_cast<size_t>(max));
  std::memcpy(url, text.data(), n);
  url[n] = 0;
}

}  // namespace

// Maps a page status to text. 50000 to 50020 are the analyser's own codes, indexed from 50000
// (50009 gives "Too many redirects"); the rest are HTTP status codes. Any other value, 0 included,
// gives an empty string, never null; the strings are static.
const char* StatusText(int32_t status) {
  static const char* own[] = {
      "Domain name or IP resolution", "Invalid socket", "Unable to connect to the URL", "Transmit error",
      "Receive error", "Premature disconnect", "Memory allocation error", "Malformed e-Mail address detected",
      "Asynchronous select error", "Too many redirects", "HTML syntax -- no equals sign",
      "HTML syntax -- no leading double-quote", "HTML syntax -- no trailing double-quote",
      "HTML syntax -- unexpected character found", "HTML syntax -- unexpected end of data",
      "HTML syntax -- URL too long", "Aborted", "Timeout on disconnect", "Timeout on connect",
      "Timeout on transmit", "Timeout on domain name resolution"};
  if (status >= 50000 && status <= 50020) return own[status - 50000];
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Time-out";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "HTTP Version not supported";
    default: return "";
  }
}

// Lays out a record of kRecordSize bytes: host bytes at 0, path bytes at 256, then the int32 words
// from 1280 in ForEachWord order, each little-endian. Text words are copied as they stand;
// SaveLinkDatabase replaces them with DYD offsets before encoding.
void EncodeRecord(const PageRecord& record, unsigned char out[kRecordSize]) {
  std::memcpy(out, record.host, sizeof record.host);
  std::memcpy(out + 256, record.path, sizeof record.path);
  unsigned char* p = out + 1280;
  ForEachWord(record, [&p](const auto& w) {
    Put32(p, static_cast<uint32_t>(w));
    p += 4;
  });
}

// Inverse of EncodeRecord. Each word is read unsigned and cast to its field's type, so a stored
// ffffffff comes back as -1.
void DecodeRecord(const unsigned char in[kRecordSize], PageRecord* record) {
  std::memcpy(record->host, in, sizeof record->host);
  std::memcpy(record->path, in + 256, sizeof record->path);
  // A record from a file is not trusted to terminate its texts.
  record->host[sizeof record->host - 1] = 0;
  record->path[sizeof record->path - 1] = 0;
  const unsigned char* p = in + 1280;
  ForEachWord(*record, [&p](auto& w) {
    w = static_cast<std::remove_reference_t<decltype(w)>>(Get32(p));
    p += 4;
  });
}

// Builds the header shared by all three files: the header text at 0, zero padding, the format
// version at 256, a zero word at 260, then the context, record and reference-entry sizes at 264,
// 268 and 272.
void EncodeHeader(unsigned char out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kHeaderText, sizeof kHeaderText);
  Put32(out + 256, kFormatVersion);
  Put32(out + 260, 0);
  Put32(out + 264, kContextSize);
  Put32(out + 268, kRecordSize);
  Put32(out + 272, kRefEntrySize);
}

// Accepts a header on the version word and the zero word after it alone; the text and the stored
// sizes are not compared.
bool HeaderIsCurrent(const unsigned char in[kHeaderSize]) {
  return Get32(in + 256) == static_cast<uint32_t>(kFormatVersion) && Get32(in + 260) == 0;
}

std::string RecordUrl(const PageRecord& record) {
  std::string path(record.path, strnlen(record.path, sizeof record.path));
  if (record.linkType != kLinkHttp && record.linkType != kLinkHttps) return path;
  std::string url = record.linkType == kLinkHttps ? "https://" : "http://";
  url.append(record.host, strnlen(record.host, sizeof record.host));
  if (record.port > 0 && record.port != 80) url += ":" + std::to_string(record.port);
  return url + path;
}

// Holds the inlist mutex for one AddReferenceHeld call and returns its result, or 0 when the lock
// is not taken. kind 0 adds other to index's parents, kind 1 to its children.
int AddReference(LinkAnalysisDataStruct* ctx, int32_t index, int32_t other, int32_t kind) {
  if (!ctx || index < 0 || kind < 0 || kind > 1) return 0;
  if (!LockMutex(ctx, ctx->inlistMutex)) return 0;
  const int result = AddReferenceHeld(ctx, index, other, kind);
  ReleaseLock(ctx->inlistMutex);
  return result;
}

// Called with the inlist mutex held. An index beyond the lists made so far returns 0 with no
// change. A repeated other is not added twice: its links are added to the existing entry, so each
// list holds an index once with a running link total.
int AddReferenceHeld(LinkAnalysisDataStruct* ctx, int32_t index, int32_t other, int32_t kind, int32_t links) {
  if (!ctx || index < 0 || kind < 0 || kind > 1) return 0;
  int result = 0;
  if (static_cast<size_t>(index) < ctx->refs.size()) {
    auto& lists = ctx->refs[index];
    auto& list = kind == 0 ? lists.parents : lists.children;
    auto& at = kind == 0 ? lists.parentAt : lists.childAt;
    // From 16 entries on, the RefIndex maps an index to its position in list; every append must
    // keep it in step with list.
    constexpr size_t kIndexedFrom = 16;  // shorter lists are searched
    try {
      RefEntry* found = nullptr;
      if (list.size() < kIndexedFrom) {
        auto it = std::find_if(list.begin(), list.end(), [other](const RefEntry& e) { return e.index == other; });
        if (it != list.end()) found = &*it;
      } else {
        // An index never built, or cleared after a failed allocation, is built here from the whole
        // list before the look-up.
        if (at.empty())
          for (size_t i = 0; i < list.size(); ++i) at.insert(list[i].index, static_cast<uint32_t>(i));
        const uint32_t pos = at.find(other);
        if (pos != RefIndex::kNone) found = &list[pos];
      }
      if (found) {
        found->links += links;
      } else {
        // New references are appended, so a list keeps the order in which links were first seen.
        list.push_back(RefEntry{other, links});
        if (!at.empty()) {
          at.insert(other, static_cast<uint32_t>(list.size() - 1));
        } else if (list.size() >= kIndexedFrom) {
          // The list has just become long: index every entry, not only the
          // new one, or the earlier ones would be added again as new.
          for (size_t i = 0; i < list.size(); ++i) at.insert(list[i].index, static_cast<uint32_t>(i));
        }
      }
      result = 1;
    } catch (const std::bad_alloc&) {
      at.clear();  // a part-built index is rebuilt on the next look-up
      // The failure is recorded on the context and this call returns 0.
      ctx->outOfMemory = true;
    }
  }
  return result;
}

// Makes sure refs holds at least n lists, appending empty ones; it never shrinks them. The reserve
// makes growth a single allocation. On bad_alloc it sets outOfMemory and returns false.
bool ExtendReferenceLists(LinkAnalysisDataStruct* ctx, size_t n) {
  try {
    ctx->refs.reserve(n);
    while (ctx->refs.size() < n) ctx->refs.emplace_back();
  } catch (const std::bad_alloc&) {
    ctx->outOfMemory = true;
    return false;
  }
  return true;
}

namespace {

// Shared body of NewPageRecord and NewPageRecordOnly: reserves room, registers the hash, makes
// reference lists unless deferred, builds and appends the record, then links it to its parent. A
// failure before the append erases the hash again and frees any text already stored, leaving count
// and byHash as they were. Returns 1 on success.
int MakePageRecord(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const char* host, const char* path,
                   int32_t flags, int32_t hash, int32_t linkType, int32_t redirectCount, int32_t presetStatus,
                   const char* linkText, int32_t checkBits, int32_t port, const char* user, const char* password,
                   int32_t tagKind, bool deferReferences) {
  if (!ctx || !parent || !host || !path) return 0;
  // Grow both arrays a block of 1000 records at a time.
  if (ctx->count + 1 > ctx->blocks * kBlockRecords) {
    // The arrays count in blocks; they grow in chunks and never copy the
    // records they hold.
    const size_t need = static_cast<size_t>(ctx->blocks + 1) * kBlockRecords;
    try {
      ctx->records.reserve(need);
    } catch (const std::bad_alloc&) {
      ctx->outOfMemory = true;
      return 0;
    }
    // Lists are reserved under the inlist mutex, which readers hold while copying them; a deferred
    // record leaves its list to a later call.
    if (!deferReferences) {
      if (!LockMutex(ctx, ctx->inlistMutex)) return 0;
      bool grown = true;
      try {
        ctx->refs.reserve(need);
      } catch (const std::bad_alloc&) {
        grown = false;
      }
      ReleaseLock(ctx->inlistMutex);
      if (!grown) {
        ctx->outOfMemory = true;
        return 0;
      }
    }
    // blocks grows only after both reservations succeed, so a failed call retries from the same
    // size.
    ++ctx->blocks;
  }
  try {
    // The hash maps to the index the record will take; every failure path below erases it before
    // the record is appended.
    ctx->byHash.insert(hash, ctx->count);
  } catch (const std::bad_alloc&) {
    ctx->outOfMemory = true;
    return 0;
  }
  if (!deferReferences) {
    if (!LockMutex(ctx, ctx->inlistMutex)) {
      ctx->byHash.erase(hash, ctx->count);
      return 0;
    }
    // Lists for the records made before (whose lists may still be owed)
    // and for this one.
    const bool listed = ExtendReferenceLists(ctx, static_cast<size_t>(ctx->count) + 1);
    ReleaseLock(ctx->inlistMutex);
    if (!listed) {
      ctx->byHash.erase(hash, ctx->count);
      return 0;
    }
  }

  PageRecord rec;
  // Zeroing makes every text word 0 (no text) and linkType 0 until set below; socket starts at -1,
  // as SaveLinkDatabase also leaves it.
  std::memset(&rec, 0, sizeof rec);
  rec.index = ctx->count;
  rec.socket = -1;
  rec.flags = flags | kFlagNew;
  std::strncpy(rec.host, host, sizeof rec.host - 1);
  // With a preset status the path is stored as given. Otherwise it is encoded; a path EncodePath
  // rejects is stored raw, cut to the array, and gets kStatusUrlTooLong, which then takes the
  // preset branch below.
  if (presetStatus) {
    std::strncpy(rec.path, path, sizeof rec.path - 1);
  } else if (!EncodePath(path, rec.path, sizeof rec.path)) {
    rec.path[0] = 0;
    std::strncpy(rec.path, path, sizeof rec.path - 1);
    presetStatus = kStatusUrlTooLong;
  }
  rec.inherited = parent->inherited;
  rec.checkBits = checkBits;
  rec.hash = hash;
  rec.redirectCount = redirectCount;
  // tagKind 1, 5, 8 or 10 turns an HTML category into kCategoryGif.
  rec.category = CategoryFromPath(rec.path, ctx->categories);
  if ((tagKind == 1 || tagKind == 5 || tagKind == 8 || tagKind == 10) && rec.category == kCategoryHtml)
    rec.category = kCategoryGif;
  rec.port = port;
  SetText(ctx, &rec.userName, user);
  SetText(ctx, &rec.password, password);
  // A path with a fragment gets status 200 at once; fragmentPages, where filled, lets
  // SaveLinkDatabase give it the status of its page.
  if (std::strchr(rec.path, '#')) presetStatus = 200;
  // A record with a status is marked taken and keeps at most 255 characters of link text; its
  // linkType stays 0. Only records without a status get the caller's linkType.
  if (presetStatus) {
    rec.status = presetStatus;
    rec.flags |= kFlagTaken;
    std::string text = linkText ? std::string(linkText).substr(0, 255) : std::string();
    SetText(ctx, &rec.linkText, text.c_str());
    // SetText leaving 0 for a non-empty text means it could not be stored, so the record is
    // undone.
    if (!text.empty() && rec.linkText == 0) {
      FreeText(ctx, rec.userName);
      FreeText(ctx, rec.password);
      ctx->byHash.erase(hash, ctx->count);
      ctx->outOfMemory = true;
      return 0;
    }
  } else {
    rec.linkType = linkType;
  }
  // A record that is never requested is held compactly.
  try {
    ctx->records.push_back(rec, (rec.flags & kFlagTaken) != 0);
  } catch (const std::bad_alloc&) {
    FreeText(ctx, rec.userName);
    FreeText(ctx, rec.password);
    FreeText(ctx, rec.linkText);
    ctx->byHash.erase(hash, ctx->count);
    ctx->outOfMemory = true;
    return 0;
  }
  ++ctx->count;
  int32_t newIndex = rec.index;
  // The start page is found on no record: it has no parent to refer to.
  if (parent->index < 0 || deferReferences) return 1;
  // The new record's parent list gets the parent first, then the parent's child list gets the
  // record. The second is not tried when the first fails, and on either failure the record stays
  // added although 0 is returned.
  return AddReference(ctx, newIndex, parent->index, 0) && AddReference(ctx, parent->index, newIndex, 1) ? 1 : 0;
}

}  // namespace

// Adds a record and, unless it is the start page, its parent and child references, taking the
// inlist mutex itself.
int NewPageRecord(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const char* host, const char* path,
                  int32_t flags, int32_t hash, int32_t linkType, int32_t redirectCount, int32_t presetStatus,
                  const char* linkText, int32_t checkBits, int32_t port, const char* user, const char* password,
                  int32_t tagKind) {
  return MakePageRecord(ctx, parent, host, path, flags, hash, linkType, redirectCount, presetStatus, linkText,
                        checkBits, port, user, password, tagKind, false);
}

// Adds a record without touching the reference lists; the lists it is owed are made by the next
// NewPageRecord or by SaveLinkDatabase.
int NewPageRecordOnly(LinkAnalysisDataStruct* ctx, const PageRecord* parent, const char* host, const char* path,
                      int32_t flags, int32_t hash, int32_t linkType, int32_t redirectCount, int32_t presetStatus,
                      const char* linkText, int32_t checkBits, int32_t port, const char* user, const char* password,
                      int32_t tagKind) {
  return MakePageRecord(ctx, parent, host, path, flags, hash, linkType, redirectCount, presetStatus, linkText,
                        checkBits, port, user, password, tagKind, true);
}

namespace {

// A page that several records reached (one found by a link and others
// redirected to it, or only redirected ones) is one page with one set of
// links: the record found by a link, else the one redirected from the least
// address, keeps the links; the others keep their redirect and status and
// lose the links they were scanned for. The choice does not hang on which
// record was visited first. The caller holds both locks.
void FoldRedirectedPages(LinkAnalysisDataStruct* ctx) {
  std::unordered_map<std::string, int32_t> keeper;
  // Example: an http record for host Example.COM, port 0 and path /a gives
  // "<linkType>|example.com|80|/a", the same key as one with port 80. The path is compared
  // exactly.
  auto key = [](const PageRecord& r) {
    std::string k = std::to_string(r.linkType) + "|";
    for (const char* c = r.host; *c && c < r.host + sizeof r.host; ++c) k += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    k += "|" + std::to_string(r.port > 0 ? r.port : r.linkType == kLinkHttps ? 443 : 80) + "|";
    k.append(r.path, strnlen(r.path, sizeof r.path));
    return k;
  };
  auto& records = ctx->records;
  bool any = false;
  // Nothing to fold unless some record came through a redirect.
  for (int32_t i = 0; i < ctx->count && !any; ++i) any = records.Visit(i, [](const auto& r) { return r.redirectCount > 0; });
  if (!any) return;
  // Ranks records of one page by host and original path, neither of which depends on crawl order.
  auto original = [ctx](const PageRecord& r) {
    return std::string(r.host) + "|" + (r.originalPath ? GetText(ctx, r.originalPath) : std::string());
  };
  PageRecord scratchA, scratchB;
  // Tells whether a should keep the page instead of b. A record reached without redirect wins;
  // between two of the same kind the smaller original string wins, then the smaller index.
  // Example: two redirected records with originals "h|/b" and "h|/a": the one from /a keeps the
  // links.
  auto first = [&](int32_t a, int32_t b) {
    const PageRecord& ra = records.Peek(a, &scratchA);
    const PageRecord& rb = records.Peek(b, &scratchB);
    if ((ra.redirectCount == 0) != (rb.redirectCount == 0)) return ra.redirectCount == 0;
    const std::string oa = original(ra), ob = original(rb);
    return oa != ob ? oa < ob : a < b;
  };
  // Only analysed web pages take part (never a record held compactly).
  auto analysedPage = [&](int32_t i) {
    return records.Visit(i, [](const auto& r) {
      return (r.linkType == kLinkHttp || r.linkType == kLinkHttps) && (r.flags & kFlagAnalysed);
    });
  };
  PageRecord scratch;
  for (int32_t i = 0; i < ctx->count; ++i) {
    if (!analysedPage(i)) continue;
    // The first record of a key keeps the page until a later one ranks first.
    auto [it, fresh] = keeper.emplace(key(records.Peek(i, &scratch)), i);
    if (!fresh && first(i, it->second)) it->second = i;
  }
  for (int32_t i = 0; i < ctx->count; ++i) {
    if (!analysedPage(i)) continue;
    const PageRecord& r = records.Peek(i, &scratch);
    // A record reached without redirect is never folded; only redirected ones lose links.
    if (r.redirectCount == 0) continue;
    auto it = keeper.find(key(r));
    if (it == keeper.end() || it->second == i) continue;
    // The folded record's children drop it as a parent and it drops them as children; its own
    // parent list and status stay.
    auto& children = ctx->refs[static_cast<size_t>(i)].children;
    for (const RefEntry& c : children) {
      if (c.index < 0 || c.index >= ctx->count) continue;
      auto& parents = ctx->refs[static_cast<size_t>(c.index)].parents;
      std::erase_if(parents, [i](const RefEntry& e) { return e.index == i; });
    }
    children.clear();
  }
}

}  // namespace

// Writes the run to the three files and ends it. Texts and lists go out first while both mutexes
// are held. The lists are then freed and the inlist mutex released, and the records, whose words
// now hold DYD and REF offsets, go to DAT. Records, hash index and lists are dropped and running
// cleared whether or not the writes succeed; 1 means every file was written.
int SaveLinkDatabase(LinkAnalysisDataStruct* ctx) {
  if (!ctx) return 0;
  // The workers have ended when the run is saved: the locks are taken without
  // regard to the stop flag, which ended them.
  auto take = [](KvHandle h) {
    // A null handle means there is no mutex to take.
    if (!h) return true;
    uint32_t r = KvWaitForSingleObject(h, KV_INFINITE);
    return r == KV_WAIT_OBJECT_0 || r == KV_WAIT_ABANDONED_0;
  };
  if (!take(ctx->databaseMutex)) return 0;
  if (!take(ctx->inlistMutex)) {
    ReleaseLock(ctx->databaseMutex);
    return 0;
  }
  auto releaseBoth = [ctx] {
    ReleaseLock(ctx->inlistMutex);
    ReleaseLock(ctx->databaseMutex);
  };
  unsigned char header[kHeaderSize];
  EncodeHeader(header);
  // REF and DYD are truncated and start with the header, so the first offset handed out is
  // kHeaderSize and 0 can only mean no text.
  Fd ref(::open(DbPath(ctx, "LINKANLZ.REF").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  if (ref.fd < 0 || !WriteAll(ref.fd, header, kHeaderSize)) {
    ReportLinkError(ctx, "Couldn't create the reference list file.");
    releaseBoth();
    return 0;
  }
  Fd dyd(::open(DbPath(ctx, "LINKANLZ.DYD").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  if (dyd.fd < 0 || !WriteAll(dyd.fd, header, kHeaderSize)) {
    ReportLinkError(ctx, "Couldn't create the dynamic data file.");
    releaseBoth();
    return 0;
  }
  std::FILE* dbg = nullptr;
  // The debug file is made only in debug mode, and failing to open it ends the save.
  if (ctx->debugMode) {
    dbg = std::fopen(DbPath(ctx, "LINKANLZ.DBG").c_str(), "wb");
    if (!dbg) {
      ReportLinkError(ctx, "Couldn't create the debug data file.");
      releaseBoth();
      return 0;
    }
  }
  PageRecord dbgScratch;
  // Writes one record as a 1-based index, the host for web links, the path and whether it was
  // analysed, with CRLF line ends.
  auto dbgLine = [&](int32_t i, const char* indent) {
    if (!dbg) return;
    const PageRecord& r = ctx->records.Peek(i, &dbgScratch);
    bool web = r.linkType == kLinkHttp || r.linkType == kLinkHttps;
    std::fprintf(dbg, "%s%d: %s%s%s\r\n", indent, r.index + 1, web ? r.host : "", r.path,
                 (r.flags & kFlagAnalysed) ? " (analysed)" : " (not analysed)");
  };
  // A link to a fragment of a page answers as that page did.
  for (const auto& [fragment, page] : ctx->fragmentPages)
    if (fragment >= 0 && fragment < ctx->count && page >= 0 && page < ctx->count) {
      // The fragment takes the page's current status; pairs with an index out of range are
      // skipped, and all pairs are then freed.
      const int32_t status = ctx->records.Visit(page, [](const auto& r) { return r.status; });
      ctx->records.Visit(fragment, [status](auto& r) { r.status = status; });
    }
  ctx->fragmentPages.clear();
  ctx->fragmentPages.shrink_to_fit();
  // Lists owed to records whose links were being recorded when the run
  // stopped are empty.
  bool ok = ExtendReferenceLists(ctx, static_cast<size_t>(std::max(ctx->count, 0)));
  // Folding runs before the lists are written, so REF holds the folded lists.
  if (ok) {
    try {
      FoldRedirectedPages(ctx);
    } catch (const std::bad_alloc&) {
      ctx->outOfMemory = true;
      ok = false;
    }
  }
  BufferedFile dydOut(dyd.fd), refOut(ref.fd);
  // Each offset starts after the header and follows the bytes handed to its BufferedFile, so it is
  // the file position where the next entry lands.
  int64_t dydOffset = kHeaderSize;
  int64_t refOffset = kHeaderSize;
  for (int32_t i = 0; ok && i < ctx->count; ++i) {
    // Texts and lists are written in the record's words (the same in a
    // record held whole or compactly).
    ctx->records.Visit(i, [&](auto& r) {
    // Each text moves from memory to DYD and its word becomes the file offset. The memory copy is
    // freed first, so a text skipped below is gone.
    uint32_t* fields[] = {&r.baseDir, &r.linkText, &r.title, &r.metaText, &r.originalPath, &r.userName, &r.password};
    for (uint32_t* f : fields) {
      if (*f == 0) continue;
      std::string text = GetText(ctx, *f);
      FreeText(ctx, *f);
      *f = 0;
      // A text longer than kMaxDynamicText with its NUL, or one whose offset could pass the int32
      // range, keeps word 0. Example: a 10-character text is written as the length word 11 and 11
      // bytes, moving dydOffset on by 15.
      if (text.size() + 1 > static_cast<size_t>(kMaxDynamicText) || dydOffset > INT32_MAX - 8 - kMaxDynamicText) {
        continue;  // cannot be read back; keep 0
      }
      unsigned char word[4];
      Put32(word, static_cast<uint32_t>(text.size() + 1));
      if (!dydOut.Write(word, 4) || !dydOut.Write(text.c_str(), text.size() + 1)) {
        ok = false;
        break;
      }
      *f = static_cast<uint32_t>(dydOffset);
      dydOffset += 4 + static_cast<int64_t>(text.size()) + 1;
    }
    // A failed write ends this record; the outer loop then stops on ok.
    if (!ok) return;
    dbgLine(i, "");
    auto& lists = ctx->refs[i];
    // Each record's counts and offsets are rewritten; an empty list gets count 0 and the offset
    // where it would start.
    std::memset(&r.refs, 0, sizeof r.refs);
    const std::vector<RefEntry>* both[] = {&lists.parents, &lists.children};
    for (int kind = 0; kind < 2 && ok; ++kind) {
      const auto& list = *both[kind];
      if (kind == 0) {
        r.refs.parentCount = static_cast<int32_t>(list.size());
        r.refs.parentOffset = static_cast<int32_t>(refOffset);
      } else {
        r.refs.childCount = static_cast<int32_t>(list.size());
        r.refs.childOffset = static_cast<int32_t>(refOffset);
      }
      if (dbg) std::fputs(kind == 0 ? "    Parents\r\n" : "    Children\r\n", dbg);
      // Each entry is the index word followed by the link-count word.
      std::vector<unsigned char> bytes(list.size() * kRefEntrySize);
      for (size_t k = 0; k < list.size(); ++k) {
        Put32(&bytes[k * 8], static_cast<uint32_t>(list[k].index));
        Put32(&bytes[k * 8 + 4], static_cast<uint32_t>(list[k].links));
        if (dbg && list[k].index >= 0 && list[k].index < ctx->count) dbgLine(list[k].index, "    ");
      }
      if (!bytes.empty() && !refOut.Write(bytes.data(), bytes.size())) ok = false;
      refOffset += static_cast<int64_t>(bytes.size());
    }
    if (dbg) std::fputs("\r\n", dbg);
    });
  }
  if (ok && !(dydOut.Flush() && refOut.Flush())) ok = false;
  if (dbg && std::fclose(dbg) != 0) ok = false;
  // Once in REF the lists are freed, and the inlist mutex is released before DAT is written.
  ctx->refs.clear();
  ctx->refs.shrink_to_fit();
  ReleaseLock(ctx->inlistMutex);
  if (ok) {
    // Written a megabyte at a time: the file's image is never held beside
    // the records.
    Fd dat(::open(DbPath(ctx, "LINKANLZ.DAT").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    BufferedFile datOut(dat.fd);
    try {
      // DAT is the header followed by one kRecordSize block per record in index order, so record i
      // lies at kHeaderSize + i * kRecordSize.
      ok = dat.fd >= 0 && datOut.Write(header, kHeaderSize);
      unsigned char bytes[kRecordSize];
      PageRecord scratch;
      for (int32_t i = 0; ok && i < ctx->count; ++i) {
        // Sockets are set to -1 in memory before encoding, so no descriptor number reaches the
        // file.
        ctx->records.Visit(i, [](auto& r) { r.socket = -1; });
        EncodeRecord(ctx->records.Peek(i, &scratch), bytes);
        ok = datOut.Write(bytes, kRecordSize);
      }
      ok = ok && datOut.Flush();
    } catch (const std::bad_alloc&) {
      ctx->outOfMemory = true;
      ok = false;
    }
  }
  // Runs whether the writes succeeded or not.
  ctx->records.clear();
  ctx->records.shrink_to_fit();
  ctx->byHash.clear();
  ctx->redirectedFrom.clear();
  ctx->fragmentPages.clear();
  ctx->blocks = 0;
  // With running false, later reads and writes go to the files.
  ctx->running = false;
  ReleaseLock(ctx->databaseMutex);
  {
    // The debug log is closed under its own lock, after the database mutex is released.
    std::lock_guard<std::mutex> lock(ctx->debugLogLock);
    if (ctx->debugLog) {
      std::fclose(ctx->debugLog);
      ctx->debugLog = nullptr;
    }
  }
  return ok ? 1 : 0;
}

// Opens a saved database without loading it: checks the DAT header and sets count from the file
// size, ignoring a partial record at the end. Example: a file of kHeaderSize + 3 * kRecordSize +
// 100 bytes gives count 3. Refused during a run, when count belongs to memory.
int OpenLinkDatabase(LinkAnalysisDataStruct* ctx) {
  if (!ctx || ctx->running) return 0;
  Fd dat(::open(DbPath(ctx, "LINKANLZ.DAT").c_str(), O_RDONLY));
  if (dat.fd < 0) return 0;
  unsigned char header[kHeaderSize];
  struct stat st{};
  if (!ReadAt(dat.fd, header, kHeaderSize, 0) || !HeaderIsCurrent(header) || ::fstat(dat.fd, &st) != 0) return 0;
  int64_t records = (static_cast<int64_t>(st.st_size) - kHeaderSize) / kRecordSize;
  ctx->count = static_cast<int32_t>(std::min<int64_t>(records, INT32_MAX));
  return 1;
}

// Returns the n-th record (from 0) matching the chosen report list, copied into buffer, with its
// text in url. Records are scanned in index order under the database mutex, and the text is copied
// out after it is released.
PageRecord* GetReportListItem(LinkAnalysisDataStruct* ctx, ReportList list, int32_t n, bool outside, char* url,
                              int32_t max, PageRecord* buffer) {
  if (url && max >= 0) url[0] = 0;
  if (!ctx || !buffer || n < 0) return nullptr;
  if (!LockMutex(ctx, ctx->databaseMutex)) return nullptr;
  PageRecord* found = nullptr;
  PageRecord scratch;
  std::string text;
  int32_t seen = 0;
  for (int32_t i = 0; i < ctx->count && static_cast<size_t>(i) < ctx->records.size(); ++i) {
    const PageRecord& r = ctx->records.Peek(i, &scratch);
    bool isOutside = (r.flags & kFlagOutside) != 0;
    bool match = false;
    switch (list) {
      // For kClass8 and kClass20or8000 the outside flag must match as well; the other lists ignore
      // it. kClass400 also takes records with check bit 8.
      case ReportList::kClass8: match = (r.reportClass & 0x8) && isOutside == outside; break;
      case ReportList::kClass20or8000: match = (r.reportClass & (0x20 | 0x8000)) && isOutside == outside; break;
      case ReportList::kClass10: match = (r.reportClass & 0x10) != 0; break;
      case ReportList::kClass80: match = (r.reportClass & 0x80) != 0; break;
      case ReportList::kClass400: match = (r.reportClass & 0x400) || (r.checkBits & 8); break;
    }
    // seen counts only matches, so n picks among matching records.
    if (!match || seen++ != n) continue;
    *buffer = r;
    found = buffer;
    text = RecordUrl(r);
    // For kClass20or8000 the link text, when present, replaces the URL.
    if (list == ReportList::kClass20or8000 && r.linkText) text = GetText(ctx, r.linkText);
    break;
  }
  ReleaseLock(ctx->databaseMutex);
  if (found && url && max > 0) {
    size_t k = std::min(text.size(), static_cast<size_t>(max));
    std::memcpy(url, text.data(), k);
    url[k] = 0;
  }
  return found;
}

// Walks the record's children in list order and returns the n-th whose reportClass has 0x200.
// Unreadable children are skipped and not counted. Each read overwrites buffer, so after a miss it
// holds the last child read.
PageRecord* GetReportListChild200(LinkAnalysisDataStruct* ctx, PageRecord* record, int32_t n, char* url,
                                  int32_t max, PageRecord* buffer) {
  if (url && max >= 0) url[0] = 0;
  if (!ctx || !record || !buffer || n < 0) return nullptr;
  int32_t count = 0;
  // The list comes from malloc in KVLA_ReadReferenceList; unique_ptr frees it with free on every
  // return.
  std::unique_ptr<RefEntry, decltype(&std::free)> list(KVLA_ReadReferenceList(ctx, record, 1, &count), &std::free);
  if (!list) return nullptr;
  int32_t seen = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!KVLA_ReadDatabaseItem(ctx, list.get()[k].index, buffer)) continue;
    if (!(buffer->reportClass & 0x200) || seen++ != n) continue;
    CopyUrl(*buffer, url, max);
    return buffer;
  }
  return nullptr;
}

}  // namespace kvla

using namespace kvla;

// Returns 1 only when the caller asks for this format version with flag 0 and the DAT header on
// disk is current; a missing or short file gives 0.
extern "C" int KVLA_CheckDatabaseVersion(LinkAnalysisDataStruct* ctx, int32_t version, int32_t flag) {
  if (!ctx || version != kFormatVersion || flag != 0) return 0;
  Fd dat(::open(DbPath(ctx, "LINKANLZ.DAT").c_str(), O_RDONLY));
  unsigned char header[kHeaderSize];
  if (dat.fd < 0 || !ReadAt(dat.fd, header, kHeaderSize, 0)) return 0;
  return HeaderIsCurrent(header) ? 1 : 0;
}

// During a run, copies the record from memory; otherwise reads it from DAT. Example: index 2 is
// read at kHeaderSize + 2 * kRecordSize. The index is checked against count under the database
// mutex, opened by name when the context has no handle.
extern "C" PageRecord* KVLA_ReadDatabaseItem(LinkAnalysisDataStruct* ctx, int32_t index, PageRecord* buffer) {
  if (!ctx || !buffer || index < 0) return nullptr;
  NamedLock lock(ctx, ctx->databaseMutex, "DatabaseMutex");
  if (!lock.ok() || index >= ctx->count) return nullptr;
  if (ctx->running) {
    if (static_cast<size_t>(index) >= ctx->records.size()) return nullptr;
    ctx->records.Load(index, buffer);
    return buffer;
  }
  Fd dat(::open(DbPath(ctx, "LINKANLZ.DAT").c_str(), O_RDONLY));
  unsigned char bytes[kRecordSize];
  if (dat.fd < 0 || !ReadAt(dat.fd, bytes, kRecordSize, kHeaderSize + static_cast<int64_t>(index) * kRecordSize))
    return nullptr;
  DecodeRecord(bytes, buffer);
  return buffer;
}

// Mirrors KVLA_ReadDatabaseItem: stores into memory during a run, else overwrites the record in
// place in DAT. The file is not created here, and the text and list words are written as given.
extern "C" int KVLA_WriteDatabaseItem(LinkAnalysisDataStruct* ctx, int32_t index, const PageRecord* data) {
  if (!ctx || !data || index < 0) return 0;
  NamedLock lock(ctx, ctx->databaseMutex, "DatabaseMutex");
  if (!lock.ok() || index >= ctx->count) return 0;
  if (ctx->running) {
    if (static_cast<size_t>(index) >= ctx->records.size()) return 0;
    try {
      ctx->records.Store(index, *data);
    } catch (const std::bad_alloc&) {
      ctx->outOfMemory = true;
      return 0;
    }
    return 1;
  }
  Fd dat(::open(DbPath(ctx, "LINKANLZ.DAT").c_str(), O_RDWR));
  unsigned char bytes[kRecordSize];
  EncodeRecord(*data, bytes);
  return dat.fd >= 0 && WriteAt(dat.fd, bytes, kRecordSize, kHeaderSize + static_cast<int64_t>(index) * kRecordSize)
             ? 1
             : 0;
}

// Returns a malloc'd copy of the record's parent (kind 0) or child (kind 1) list, freed by the
// caller with free, and its length in count. An empty or missing list gives null with count 0.
// During a run the list is taken from memory by record index; otherwise from REF at the count and
// offset stored in the record.
extern "C" RefEntry* KVLA_ReadReferenceList(LinkAnalysisDataStruct* ctx, PageRecord* record, int32_t kind,
                                            int32_t* count) {
  if (count) *count = 0;
  if (!ctx || !record || !count || kind < 0 || kind > 1) return nullptr;
  NamedLock lock(ctx, ctx->inlistMutex, "InlistMutex");
  if (!lock.ok()) return nullptr;
  std::vector<RefEntry> entries;
  if (ctx->running) {
    if (record->index < 0 || static_cast<size_t>(record->index) >= ctx->refs.size()) return nullptr;
    const auto& lists = ctx->refs[record->index];
    entries = kind == 0 ? lists.parents : lists.children;
  } else {
    int32_t n = kind == 0 ? record->refs.parentCount : record->refs.childCount;
    int32_t offset = kind == 0 ? record->refs.parentOffset : record->refs.childOffset;
    if (n <= 0) return nullptr;
    Fd ref(::open(DbPath(ctx, "LINKANLZ.REF").c_str(), O_RDONLY));
    if (ref.fd < 0) {
      ReportLinkError(ctx, "Couldn't locate the reference list file.");
      return nullptr;
    }
    struct stat st{};
    // The count and offset come from a file: the list must lie inside the file.
    if (offset < kHeaderSize || ::fstat(ref.fd, &st) != 0 ||
        static_cast<int64_t>(offset) + static_cast<int64_t>(n) * kRefEntrySize > static_cast<int64_t>(st.st_size))
      return nullptr;
    std::vector<unsigned char> bytes(static_cast<size_t>(n) * kRefEntrySize);
    if (!ReadAt(ref.fd, bytes.data(), bytes.size(), offset)) return nullptr;
    entries.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      entries[k].index = static_cast<int32_t>(Get32(&bytes[k * 8]));
      entries[k].links = static_cast<int32_t>(Get32(&bytes[k * 8 + 4]));
    }
  }
  if (entries.empty()) return nullptr;
  // A malloc'd copy lets C callers release it with free.
  auto* out = static_cast<RefEntry*>(std::malloc(entries.size() * sizeof(RefEntry)));
  if (!out) return nullptr;
  std::memcpy(out, entries.data(), entries.size() * sizeof(RefEntry));
  *count = static_cast<int32_t>(entries.size());
  return out;
}

// Returns the n-th parent (from 0) read into buffer, with its URL in url. url[0] is cleared
// whenever url is non-null, so it needs a byte even when max is 0.
extern "C" PageRecord* KVLA_GetPageParent(LinkAnalysisDataStruct* ctx, PageRecord* record, char* url, int32_t n,
                                          int32_t max, PageRecord* buffer) {
  if (url) url[0] = 0;
  if (!ctx || !record || !buffer) return nullptr;
  int32_t count = 0;
  RefEntry* list = KVLA_ReadReferenceList(ctx, record, 0, &count);
  PageRecord* result = nullptr;
  if (list && n >= 0 && n < count) {
    result = KVLA_ReadDatabaseItem(ctx, list[n].index, buffer);
    if (result) CopyUrl(*result, url, max);
  }
  std::free(list);
  return result;
}

// Returns the n-th child whose status equals status, or the n-th child of any status when status
// is -1. Unreadable children are skipped and not counted.
extern "C" PageRecord* KVLA_GetPageChild(LinkAnalysisDataStruct* ctx, PageRecord* record, char* url, int32_t n,
                                         int32_t status, int32_t max, PageRecord* buffer) {
  if (url) url[0] = 0;
  if (!ctx || !record || !buffer || n < 0) return nullptr;
  int32_t count = 0;
  RefEntry* list = KVLA_ReadReferenceList(ctx, record, 1, &count);
  PageRecord* result = nullptr;
  int32_t seen = 0;
  for (int32_t k = 0; list && k < count; ++k) {
    if (!KVLA_ReadDatabaseItem(ctx, list[k].index, buffer)) continue;
    if (status != -1 && buffer->status != status) continue;
    if (seen++ == n) {
      CopyUrl(*buffer, url, max);
      result = buffer;
      break;
    }
  }
  std::free(list);
  return result;
}

// Writes a placeholder for an unanalysed page or one without a readable title, else the title from
// DYD; out must take up to kMaxDynamicText bytes.
extern "C" void KVLA_GetPageTitle(LinkAnalysisDataStruct* ctx, PageRecord* record, char* out) {
  if (!out) return;
  if (!record || !(record->flags & kFlagAnalysed)) {
    std::strcpy(out, "This page not yet analyzed...");
    return;
  }
  if (!ctx || record->title == 0 || !KVLA_GetDynamicData(ctx, static_cast<int32_t>(record->title), out))
    std::strcpy(out, "Missing title...");
}

// Reads one text from DYD by offset, opening the file on each call. Offset 0 means no text and
// returns 0 without opening; 1 means the text was read.
extern "C" int KVLA_GetDynamicData(LinkAnalysisDataStruct* ctx, int32_t offset, char* buffer) {
  if (!ctx || !buffer || offset == 0) return 0;
  Fd dyd(::open(DbPath(ctx, "LINKANLZ.DYD").c_str(), O_RDONLY));
  if (dyd.fd < 0) {
    ReportLinkError(ctx, "Couldn't locate the dynamic data file.");
    return 0;
  }
  return ReadDynamic(dyd.fd, offset, buffer) ? 1 : 0;
}
