/*
 * Reads and writes INI text for the private-profile calls declared in ini.h. An ini::Document
 * holds the raw text plus one Line record per line, whose offsets and name/value views point into
 * that text; every edit changes the text and then calls Parse again, so Line records and pointers
 * to them are only valid until the next edit. Reads load the whole file into a fresh Document on
 * each call (IniSnapshot keeps one). Writes go through EditFile, which opens and locks the file,
 * lets a callback rewrite its text, writes a temporary file and renames it over the original. The
 * kv-level functions check arguments, resolve file names, set the last error and copy results into
 * caller buffers.
 */
#include "platform/base/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/fdutil.h"
#include "platform/base/ini_detail.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/strutil.h"

namespace kv {

namespace ini {

// The text is parsed at once, so Lines() and the Find calls are usable right after construction.
Document::Document(std::string text) : text_(std::move(text)) { Parse(); }

// Each Line gets begin (first byte), end (before CR/LF) and next (start of the following line),
// plus a kind. For example, "  a = 1 \r\n" becomes kKey with name "a" and value "1". A line "=x"
// has an empty key and so becomes kOther, and so does "[abc" with no "]".
void Document::Parse() {
  lines_.clear();
  size_t pos = 0;
  const size_t size = text_.size();
  // Skips a UTF-8 byte-order mark so that the first header is still recognised.
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < size) {
    Line line;
    line.begin = pos;
    size_t nl = text_.find('\n', pos);
    line.next = nl == std::string::npos ? size : nl + 1;
    line.end = nl == std::string::npos ? size : nl;
    // Dropping a trailing CR keeps it out of values for CR LF files and for a final line cut right
    // after its CR.
    if (line.end > line.begin && text_[line.end - 1] == '\r') --line.end;
    std::string_view content = TrimBlanks(std::string_view(text_).substr(line.begin, line.end - line.begin));
    if (content.empty()) {
      line.kind = Line::kBlank;
    } else if (content.front() == ';') {
      line.kind = Line::kComment;
    } else if (content.front() == '[') {
      size_t close = content.find(']');
      if (close != std::string_view::npos) {
        line.kind = Line::kSection;
        // The name is whatever lies between "[" and the first "]"; text after "]" is ignored.
        line.name = TrimBlanks(content.substr(1, close - 1));
      } else {
        line.kind = Line::kOther;
      }
    } else {
      size_t eq = content.find('=');
      std::string_view key = eq == std::string_view::npos ? std::string_view() : TrimBlanks(content.substr(0, eq));
      if (!key.empty()) {
        line.kind = Line::kKey;
        line.name = key;
        line.value = TrimBlanks(content.substr(eq + 1));
      } else {
        line.kind = Line::kOther;
      }
    }
    lines_.push_back(line);
    pos = line.next;
  }
}

// Matching ignores ASCII case, and the first header of that name wins; -1 means there is none.
int Document::FindSection(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Line::kSection && IEquals(lines_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Returns the index of the next header, or lines_.size(). Lines before the first header belong to
// no section.
size_t Document::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Line::kSection) ++i;
  return i;
}

// Searches only the block under this header, so a later section with the same name is never
// consulted.
int Document::FindKey(size_t header, std::string_view key) const {
  size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i)
    if (lines_[i].kind == Line::kKey && IEquals(lines_[i].name, key)) return static_cast<int>(i);
  return -1;
}

// The pointers go into lines_ and become invalid after the next Parse.
std::vector<const Line*> Document::SectionKeys(std::string_view section) const {
  std::vector<const Line*> keys;
  int header = FindSection(section);
  if (header < 0) return keys;
  size_t end = SectionEnd(static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
    if (lines_[i].kind == Line::kKey) keys.push_back(&lines_[i]);
  return keys;
}

// The style is taken from the first line break only; text with no LF at all gets "\n".
std::string Document::Eol() const {
  size_t nl = text_.find('\n');
  if (nl != std::string::npos && nl > 0 && text_[nl - 1] == '\r') return "\r\n";
  return "\n";
}

// What ends the last line of a file that ends without a line break (a
// final lone CR only needs its LF).
std::string Document::LineBreakToEnd() const { return !text_.empty() && text_.back() == '\r' ? "\n" : Eol(); }

void Document::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  const std::string eol = Eol();
  int header = FindSection(section);
  if (header < 0) {
    std::string add;
    // A text holding only the byte-order mark counts as empty, so no break goes before the new
    // header. For "[S]\r\na=1\r", LineBreakToEnd adds only "\n" before "[T]".
    if (!text_.empty() && text_.back() != '\n' && text_ != "\xEF\xBB\xBF") add += LineBreakToEnd();
    add += "[";
    add += section;
    add += "]" + eol;
    add += key;
    add += "=";
    add += value;
    add += eol;
    text_ += add;
    Parse();
    return;
  }
  int found = FindKey(static_cast<size_t>(header), key);
  if (found >= 0) {
    const Line& line = lines_[static_cast<size_t>(found)];
    // The replacement is built before text_ changes, because line.name points into text_. It keeps
    // the file's spelling of the key, and since only begin..end is replaced, the line's own line
    // break stays.
    std::string replacement(line.name);
    replacement += "=";
    replacement += value;
    text_.replace(line.begin, line.end - line.begin, replacement);
    Parse();
    return;
  }
  // A new key goes after the last non-blank line of the section.
  size_t last = static_cast<size_t>(header);
  // Scans back from the section end to just after the header. If every line is blank, last stays
  // at the header and the key goes directly under it.
  for (size_t i = SectionEnd(last); i > last + 1; --i) {
    if (lines_[i - 1].kind != Line::kBlank) {
      last = i - 1;
      break;
    }
  }
  const Line& after = lines_[last];
  std::string add;
  // Only the final line can lack a break; text_ is non-empty here because the section header
  // exists.
  if (after.next == text_.size() && text_.back() != '\n') add += LineBreakToEnd();
  add += key;
  add += "=";
  add += value;
  add += eol;
  text_.insert(after.next, add);
  Parse();
}

// Removes every key of that name, but only in the first matching section. It walks backwards so
// that erasing a line leaves the offsets of earlier lines valid. Each whole line is erased,
// including its break.
bool Document::DeleteKey(std::string_view section, std::string_view key) {
  int header = FindSection(section);
  if (header < 0) return false;
  size_t end = SectionEnd(static_cast<size_t>(header));
  bool any = false;
  for (size_t i = end; i > static_cast<size_t>(header) + 1; --i) {
    const Line& line = lines_[i - 1];
    if (line.kind == Line::kKey && IEquals(line.name, key)) {
      text_.erase(line.begin, line.next - line.begin);
      any = true;
    }
  }
  if (any) Parse();
  return any;
}

// Removes every section whose name matches, from its header up to the next header, including
// trailing blanks and comments. Going backwards keeps the offsets of earlier headers valid while
// later text is erased.
size_t Document::DeleteSections(const std::function<bool(std::string_view)>& match) {
  size_t count = 0;
  for (size_t i = lines_.size(); i > 0; --i) {
    const Line& header = lines_[i - 1];
    if (header.kind != Line::kSection || !match(header.name)) continue;
    size_t end = SectionEnd(i - 1);
    size_t stop = end < lines_.size() ? lines_[end].begin : text_.size();
    text_.erase(header.begin, stop - header.begin);
    ++count;
  }
  if (count) Parse();
  return count;
}

// Quotes are dropped only when a value both starts and ends with one and is at least two bytes
// long; a lone "\"" or "\"abc" stays as it is.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  // A value is a C string to every reader: what follows a NUL in the file
  // is not part of it (a record written back holds no NUL).
  return value.substr(0, value.find('\0'));
}

namespace {

// Reads to end of file, retries reads interrupted by a signal, and records any other error as the
// last error.
bool ReadFd(int fd, std::string* out) {
  out->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// The file itself when `path` is a symbolic link (a rename must not replace
// the link).
std::string FollowLink(const std::string& path) {
  // realpath resolves the whole chain of links. If it fails, for example on a dangling link, the
  // given path is used unchanged.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) return real;
  }
  return path;
}

// Combined with the pid, this gives each temporary file a distinct name across threads and
// processes; O_EXCL also refuses an existing one.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

bool ReadFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  // A directory is reported as access denied, since it opens but is no INI file.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(kErrorAccessDenied);
    return false;
  }
  bool ok = ReadFd(fd, out);
  close(fd);
  return ok;
}

namespace {

// Releases the lock and closes. The explicit unlock matters: a child forked
// meanwhile shares the open file, and closing alone would leave the file
// locked for as long as the child keeps its copy.
void UnlockAndClose(int fd) {
  flock(fd, LOCK_UN);
  close(fd);
}

// The edit proper, with `fd` open on `path` and locked.
bool EditLocked(int fd, const struct stat& locked, const std::string& path,
                const std::function<bool(std::string&)>& edit) {
  // The descriptor is read-only, and rename needs only permission on the folder, so write access
  // to the file itself must be checked here. A 0444 file is therefore refused rather than
  // replaced.
  if (S_ISDIR(locked.st_mode) || access(path.c_str(), W_OK) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  std::string text;
  if (!ReadFd(fd, &text)) return false;
  const std::string before = text;
  // A callback that returns false aborts without writing anything; the last error is whatever the
  // callback set.
  if (!edit(text)) return false;
  // Unchanged text is never rewritten, so the file keeps its inode and the lock holders stay on
  // the same file.
  if (text == before) return true;
  std::string temp = path + ".~" + std::to_string(getpid()) + "." + std::to_string(g_tempCounter++);
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  bool ok = WriteAllFd(out, text.data(), text.size());
  // errno is saved at once because fchmod and close may overwrite it.
  int err = errno;
  // Gives the new file the locked file's permission bits instead of 0666 filtered by the umask.
  if (ok) fchmod(out, locked.st_mode & 07777);
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The rename replaces the file in one step, so readers see either the old text or the new text,
  // never a mix.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    SetLastErrorFromErrno(err);
  }
  return ok;
}

}  // namespace

// Loops until the locked descriptor still refers to the file named by the path, then edits under
// that lock.
bool EditFile(const std::string& given, bool create, const std::function<bool(std::string&)>& edit) {
  const std::string path = FollowLink(given);
  int fd = -1;
  struct stat locked;
  for (;;) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
      int err = errno;
      // Without create, a missing file means there is nothing to delete, and that counts as
      // success.
      if (err == ENOENT && !create) return true;
      // With O_CREAT, ENOENT can only mean a missing folder, which is reported as path not found.
      SetLastError(err == ENOENT ? kErrorPathNotFound : ErrorFromErrno(err));
      return false;
    }
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastErrorFromErrno(errno);
        close(fd);
        return false;
      }
    }
    // Another writer may have replaced the file while we waited; then lock
    // the new one.
    struct stat current;
    // The inode comparison catches a rename done by another writer while this one waited for the
    // lock.
    if (fstat(fd, &locked) == 0 && stat(path.c_str(), &current) == 0 && locked.st_dev == current.st_dev &&
        locked.st_ino == current.st_ino)
      break;
    UnlockAndClose(fd);
  }
  const bool ok = EditLocked(fd, locked, path, edit);
  UnlockAndClose(fd);
  return ok;
}

}  // namespace ini

namespace {

// Any of these characters makes the name a path rather than a bare name.
bool HasSeparator(const char* file) { return std::strpbrk(file, "/\\:") != nullptr; }

// Text that would break the line structure of the file.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The INI text of a file; empty when missing or unreadable.
std::string Load(const char* file) {
  std::string text;
  // Read errors are swallowed, so a missing or unreadable file acts as an empty one.
  if (!ini::ReadFile(IniFilePath(file), &text)) text.clear();
  return text;
}

// Writes a double-NUL list into out with the truncation rule for lists.
uint32_t CopyList(const std::vector<std::string>& items, char* out, uint32_t size) {
  // For example, with items {"Defaults","intl"}, all is "Defaults\0intl\0" (14 bytes), which fits
  // only when size is at least 15. With size 6, "Defa" is copied followed by two NULs, and the
  // call returns 4.
  if (!out || size == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::string all;
  for (const auto& item : items) {
    all += item;
    all.push_back('\0');
  }
  if (all.size() + 1 <= size) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    // An empty list still produces two NULs when there is room.
    if (all.empty() && size >= 2) out[1] = '\0';
    return static_cast<uint32_t>(all.size());
  }
  SetLastError(kErrorMoreData);
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

uint32_t CopyValue(std::string_view value, char* out, uint32_t size) {
  // Callers ensure size is at least 1. For example, "Detect" with size 4 gives n=3, "Det", and
  // reports more data.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  if (n < value.size()) SetLastError(kErrorMoreData);
  return static_cast<uint32_t>(n);
}

// The first spelling is kept; later names that differ only in case are dropped.
void AddUnique(std::vector<std::string>* names, std::string_view name) {
  for (const auto& n : *names)
    if (IEquals(n, name)) return;
  names->emplace_back(name);
}

std::vector<std::string> SectionNamesOf(const ini::Document& doc) {
  std::vector<std::string> names;
  for (const auto& line : doc.Lines())
    if (line.kind == ini::Line::kSection) AddUnique(&names, line.name);
  return names;
}

// Only keys of the first section of that name are listed.
std::vector<std::string> KeyNamesOf(const ini::Document& doc, std::string_view section) {
  std::vector<std::string> names;
  for (const ini::Line* line : doc.SectionKeys(section)) AddUnique(&names, line->name);
  return names;
}

// The value of section/key (quotes dropped) when present.
bool Lookup(const ini::Document& doc, std::string_view section, std::string_view key, std::string_view* value) {
  // The caller's blanks are trimmed, so " Defaults " finds [Defaults].
  int header = doc.FindSection(TrimBlanks(section));
  if (header < 0) return false;
  int line = doc.FindKey(static_cast<size_t>(header), TrimBlanks(key));
  if (line < 0) return false;
  *value = ini::Unquote(doc.Lines()[static_cast<size_t>(line)].value);
  return true;
}

}  // namespace

std::string SystemIniPath() {
  const char* env = std::getenv("KV_WIN_INI");
  if (env && *env) return ResolvePath(env);
  return ResolvePath(ProgramFolder() + "WIN.INI");
}

// A bare "win.ini" in any case goes to SystemIniPath; other bare names go to the program folder.
std::string IniFilePath(const char* file) {
  if (!file || !*file) return SystemIniPath();
  if (!HasSeparator(file)) {
    if (IEquals(file, "win.ini")) return SystemIniPath();
    return ResolvePath(ProgramFolder() + file);
  }
  return ResolvePath(file);
}

uint32_t IniGetString(const char* section, const char* key, const char* def, char* out, uint32_t size,
                      const char* file) {
  if (!out || size == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  ini::Document doc(Load(file));
  // Success is set before the lookup. A missing key then sets file not found while still copying
  // the default.
  SetLastError(kErrorSuccess);
  if (!section) return CopyList(SectionNamesOf(doc), out, size);
  if (!key) return CopyList(KeyNamesOf(doc, TrimBlanks(section)), out, size);
  std::string_view value;
  if (!Lookup(doc, section, key, &value)) {
    value = def ? def : "";
    SetLastError(kErrorFileNotFound);
  }
  return CopyValue(value, out, size);
}

namespace {

// IniString's answer from a read file.
std::string StringOf(const ini::Document& doc, const char* section, const char* key, const char* def) {
  std::string_view value;
  if (!Lookup(doc, section, key, &value)) return def ? def : "";
  return std::string(value);
}

// IniGetInt's answer from a read file.
int32_t IntOf(const ini::Document& doc, const char* section, const char* key, int32_t def) {
  // Worked examples: " +7" gives 7. "-17" builds n=17, then 0u-17 casts back to -17. "4294967295"
  // stays below 2^32 and casts to -1. "-" alone or "abc" gives def.
  std::string_view value;
  if (!Lookup(doc, section, key, &value)) return def;
  value = TrimBlanks(value);
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return def;
  uint32_t n = 0;
  // Unsigned arithmetic makes longer digit strings wrap modulo 2^32 without undefined behaviour.
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) n = n * 10u + static_cast<uint32_t>(value[i] - '0');
  if (negative) n = 0u - n;
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t IniGetInt(const char* section, const char* key, int32_t def, const char* file) {
  if (!section || !key) {
    SetLastError(kErrorInvalidParameter);
    return def;
  }
  return IntOf(ini::Document(Load(file)), section, key, def);
}

bool IniWriteString(const char* section, const char* key, const char* value, const char* file) {
  // The existing note covers the all-null case.
  if (!section) {
    // All null: a request to flush; every write already reached the file.
    if (!key && !value) return true;
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::string_view sec = TrimBlanks(section);
  std::string_view k = key ? TrimBlanks(key) : std::string_view();
  // All checks run before the file is opened, so a refused write leaves the file untouched. The
  // value is only checked when a key is actually being written.
  if (HasLineBreak(sec) || sec.find(']') != std::string_view::npos ||
      (key && (k.empty() || HasLineBreak(k) || k.find('=') != std::string_view::npos || k.front() == '[' ||
               k.front() == ';')) ||
      (key && value && HasLineBreak(value))) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string path = IniFilePath(file);
  // Only setting a value may create the file; deletions on a missing file return early in
  // EditFile.
  const bool create = key && value;
  // The callback always succeeds. EditFile compares the text and skips the rewrite when nothing
  // changed, for example when deleting a missing key.
  bool ok = ini::EditFile(path, create, [&](std::string& text) {
    ini::Document doc(std::move(text));
    if (!key) {
      // Removes every section of that name, whereas DeleteKey touches only the first one.
      doc.DeleteSections([&](std::string_view name) { return IEquals(name, sec); });
    } else if (!value) {
      doc.DeleteKey(sec, k);
    } else {
      doc.SetValue(sec, k, value);
    }
    text = doc.Text();
    return true;
  });
  if (ok) SetLastError(kErrorSuccess);
  return ok;
}

uint32_t IniGetSection(const char* section, char* out, uint32_t size, const char* file) {
  if (!out || size == 0 || !section) {
    SetLastError(kErrorInvalidParameter);
    if (out && size) out[0] = '\0';
    return 0;
  }
  std::vector<std::string> entries;
  // The file is read once through IniSection, so the entries are already trimmed and unquoted.
  for (auto& [k, v] : IniSection(section, file)) entries.push_back(k + "=" + v);
  return CopyList(entries, out, size);
}

std::string IniString(const char* section, const char* key, const char* def, const char* file) {
  if (!section || !key) {
    SetLastError(kErrorInvalidParameter);
    return def ? def : "";
  }
  return StringOf(ini::Document(Load(file)), section, key, def);
}

// The file is read once here; later writes are not seen by this snapshot.
IniSnapshot::IniSnapshot(const char* file) : doc_(std::make_unique<ini::Document>(Load(file))) {}
IniSnapshot::~IniSnapshot() = default;

// A null name returns the default without setting the last error, unlike IniString.
std::string IniSnapshot::String(const char* section, const char* key, const char* def) const {
  if (!section || !key) return def ? def : "";
  return StringOf(*doc_, section, key, def);
}

int32_t IniSnapshot::Int(const char* section, const char* key, int32_t def) const {
  if (!section || !key) return def;
  return IntOf(*doc_, section, key, def);
}

std::vector<std::string> IniSectionNames(const char* file) { return SectionNamesOf(ini::Document(Load(file))); }

std::vector<std::string> IniKeyNames(const char* section, const char* file) {
  if (!section) return {};
  return KeyNamesOf(ini::Document(Load(file)), TrimBlanks(section));
}

// Unlike IniKeyNames, duplicate keys are kept, each in file order.
std::vector<std::pair<std::string, std::string>> IniSection(const char* section, const char* file) {
  std::vector<std::pair<std::string, std::string>> result;
  if (!section) return result;
  ini::Document doc(Load(file));
  for (const ini::Line* line : doc.SectionKeys(TrimBlanks(section)))
    result.emplace_back(std::string(line->name), std::string(ini::Unquote(line->value)));
  return result;
}

}  // namespace kv
