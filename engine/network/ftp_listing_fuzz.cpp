// FTP long-listing lines over arbitrary bytes: a size other than 0 (which a
// folder's line gives) is a field of digits that the line really holds, and
// a line's entry names the end of that line, a file only where the line is
// a plain file's; a symbolic link's entry names what stands before its
// " -> " and the target (the line's end where it names no target).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/network/remote_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    uint64_t value = 0;
    if (vrn::SizeFromListingLine(line.c_str(), &value)) {
      if (value != 0 && line.find(std::to_string(value)) == std::string::npos) abort();
    }
    const vrn::ListingEntry entry = vrn::ParseListingLine(line);
    if (entry.kind == vrn::ListingEntry::kNone) {
      if (!entry.name.empty()) abort();
    } else if (entry.kind == vrn::ListingEntry::kLink) {
      const bool ends = entry.name.size() < line.size() &&
                        line.compare(line.size() - entry.name.size(), std::string::npos, entry.name) == 0;
      if (entry.name.empty() || (!ends && line.find(entry.name + " -> ") == std::string::npos)) abort();
    } else if (entry.name.empty() || entry.name.size() >= line.size() ||
               line.compare(line.size() - entry.name.size(), std::string::npos, entry.name) != 0) {
      abort();
    }
    begin = end + 1;
  }
  return 0;
}
