// gzip logs: decompressed through zlib into the profile's temporary ZIP
// folder. The output is written under a temporary name and takes its final
// name only when the whole stream was read and written, so a failed or
// cancelled extraction never leaves a file that a later listing would take
// as complete.
#include "engine/core/gzip_extract.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/log_source.h"
#include "engine/core/zip_extract.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"

namespace vrn {

namespace {

constexpr uint32_t kGzipErrorText = 5717;

enum class Outcome { kDone, kCut, kFailed, kCancelled };

// The most output held back while its line has not ended.
constexpr size_t kLongestHeldLine = size_t{1} << 20;

std::mutex g_cutMutex;
std::set<std::string>& CutLogs() {
  static std::set<std::string> paths;
  return paths;
}

void NoteCut(const std::string& path, bool cut) {
  std::lock_guard<std::mutex> lock(g_cutMutex);
  if (cut) {
    CutLogs().insert(path);
  } else {
    CutLogs().erase(path);
  }
}

// Writes the bytes; false on a failed write.
bool WriteAll(KvFile out, const char* data, size_t n) {
  while (n > 0) {
    const uint32_t part = n > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(n);
    uint32_t written = 0;
    if (!kv::FileWrite(out, data, part, &written) || written != part) return false;
    data += part;
    n -= part;
  }
  return true;
}

// The compressed input, read a block at a time.
class Input {
 public:
  explicit Input(KvFile file) : file_(file), block_(kGzipBlockSize) {}
  // Makes at least `want` bytes available unless the file ends first; false
  // on a read that failed.
  bool Want(z_stream* z, uint32_t want) {
    while (z->avail_in < want && !ended_) {
      if (z->avail_in > 0 && z->next_in != block_.data()) std::memmove(block_.data(), z->next_in, z->avail_in);
      uint32_t got = 0;
      const uint32_t room = static_cast<uint32_t>(block_.size()) - z->avail_in;
      if (!kv::FileRead(file_, block_.data() + z->avail_in, room, &got)) return false;
      if (got == 0) ended_ = true;
      z->next_in = block_.data();
      z->avail_in += got;
      consumed_ += got;
    }
    return true;
  }
  uint64_t consumed() const { return consumed_; }

 private:
  KvFile file_;
  std::vector<unsigned char> block_;
  bool ended_ = false;
  uint64_t consumed_ = 0;
};

// Decompresses archivePath into tempPath: every member of the file in turn.
// Where the data ends early or goes wrong, what decompressed before is kept
// through its last line end (a line cut in the middle is no record) and the
// outcome is kCut. Progress goes by the compressed bytes consumed, so it
// stays within 0..100 whatever the ratio.
Outcome Decompress(const char* archivePath, const std::string& tempPath) {
  kv::FileInfo info;
  if (!kv::GetFileInfo(archivePath, &info) || info.folder) return Outcome::kFailed;
  const uint64_t compressedSize = info.size;
  const KvFile in = kv::FileOpen(archivePath, kv::kFileRead, kv::FileDisposition::kOpenExisting);
  if (in == KV_INVALID_FILE) return Outcome::kFailed;
  const KvFile out = kv::FileOpen(tempPath.c_str(), kv::kFileWrite, kv::FileDisposition::kCreateAlways);
  if (out == KV_INVALID_FILE) {
    kv::FileClose(in);
    return Outcome::kFailed;
  }
  Input input(in);
  std::vector<char> output(4 * kGzipBlockSize);
  std::string pending;  // output after the last line end, held until its line ends
  z_stream z{};
  const bool ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  Outcome outcome = ready ? Outcome::kDone : Outcome::kFailed;
  while (outcome == Outcome::kDone) {
    if (!input.Want(&z, 1)) {
      outcome = Outcome::kCut;
      break;
    }
    z.next_out = reinterpret_cast<Bytef*>(output.data());
    z.avail_out = static_cast<uInt>(output.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t made = output.size() - z.avail_out;
    if (made > 0) {
      // Written through the last line end.
      size_t last = made;
      while (last > 0 && output[last - 1] != '\n' && output[last - 1] != '\r') --last;
      if (last > 0) {
        if (!WriteAll(out, pending.data(), pending.size()) || !WriteAll(out, output.data(), last)) {
          outcome = Outcome::kFailed;
          break;
        }
        pending.assign(output.data() + last, made - last);
      } else {
        pending.append(output.data(), made);
        // A line this long is no record the reader takes: it is written
        // out rather than held.
        if (pending.size() > kLongestHeldLine) {
          if (!WriteAll(out, pending.data(), pending.size())) {
            outcome = Outcome::kFailed;
            break;
          }
          pending.clear();
        }
      }
    }
    if (r == Z_STREAM_END) {
      // Another member may follow; anything else after a member (padding)
      // ends the data.
      if (!input.Want(&z, 2)) {
        outcome = Outcome::kCut;
      } else if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
        inflateReset(&z);
      } else if (z.avail_in == 1 && z.next_in[0] == 0x1F) {
        outcome = Outcome::kCut;  // a member cut after its first byte
      } else {
        break;
      }
    } else if (r == Z_MEM_ERROR) {
      outcome = Outcome::kFailed;
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && made > 0)) {
      // No progress: the input ended inside a member, or the data is wrong.
      outcome = Outcome::kCut;
    }
    const uint64_t consumed = input.consumed();
    SendExtractionPercent(compressedSize > 0 && consumed < compressedSize
                              ? static_cast<uint32_t>(consumed * 100 / compressedSize)
                              : 100);
    if (PumpAndCheckCancel()) outcome = Outcome::kCancelled;
  }
  // A whole log's last line may lack its line end; a cut one's is dropped.
  if (outcome == Outcome::kDone && !WriteAll(out, pending.data(), pending.size())) outcome = Outcome::kFailed;
  if (ready) inflateEnd(&z);
  kv::FileClose(in);
  if (!kv::FileClose(out) && (outcome == Outcome::kDone || outcome == Outcome::kCut)) outcome = Outcome::kFailed;
  return outcome;
}

}  // namespace

bool IsCutShortLog(const std::string& name) {
  const size_t marker = sizeof(kExtractedLogMarker) - 1;
  const std::string path = name.compare(0, marker, kExtractedLogMarker) == 0 ? name.substr(marker) : name;
  std::lock_guard<std::mutex> lock(g_cutMutex);
  return CutLogs().count(path) != 0;
}

LogNameEntry** ExtractGzipLog(const char* profileName, uint32_t /*callerValue*/, const char* archivePath,
                              LogNameEntry** list, uint16_t* count) {
  uint16_t dummy = 0;
  if (count == nullptr) count = &dummy;
  if (archivePath == nullptr || archivePath[0] == 0) return list;
  if (PrepareExtractionFolder(profileName, archivePath, kGzipErrorText).empty()) return list;

  // The one member is the file itself, index 0.
  std::string path;
  if (!LookUpUnzipList(profileName, archivePath, archivePath, &path, 0)) {
    ShowExtractionStart(archivePath);
    const std::string tempPath = path + ".part";
    const Outcome outcome = Decompress(archivePath, tempPath);
    const bool kept = outcome == Outcome::kDone || outcome == Outcome::kCut;
    if (!kept || !kv::FileMove(tempPath.c_str(), path.c_str(), true)) {
      kv::FileDelete(tempPath.c_str());
      if (outcome != Outcome::kCancelled) ShowExtractionError(kGzipErrorText, archivePath);
      SendExtractionPercent(100);
      return list;
    }
    NoteCut(path, outcome == Outcome::kCut);
    if (outcome == Outcome::kCut) {
      // Not recorded as extracted: each run reads it again and says so.
      const std::string text = std::string("The gzip file ") + archivePath +
                               " is cut short: what decompressed is read, the rest of the log is not.";
      DisplayReportError(text.c_str());
    } else {
      RecordUnzippedMember(profileName, archivePath, archivePath, path, 0);
    }
    SendExtractionPercent(100);
  } else {
    NoteCut(path, false);
  }
  if (!AppendExtractedEntry(path, &list, count)) ShowExtractionError(kGzipErrorText, archivePath);
  return list;
}

}  // namespace vrn
