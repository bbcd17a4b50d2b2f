// Extraction of gzip logs into the profile's temporary ZIP folder.
#ifndef VORNIC_CORE_GZIP_EXTRACT_H
#define VORNIC_CORE_GZIP_EXTRACT_H

#include <cstdint>
#include <string>

#include "engine/core/log_file_list.h"

namespace vrn {

// Size of the blocks read from a gzip file.
constexpr uint32_t kGzipBlockSize = 31744;

// Extracts a gzip file (unless it was extracted completely before, as it is
// now) and appends an entry for the extracted file to the list. Progress is
// reported by compressed bytes consumed (0..100). A file cut short (or
// damaged) on the way is listed with what decompressed before, through its
// last line end; the client is told, it is not recorded as extracted and
// IsCutShortLog answers yes for the listed path. A failure before any member
// could be read (string 5717) or a cancel leaves nothing listed and nothing
// recorded; the partial output is removed. Returns the list as ExtractZipLog
// does.
LogNameEntry** ExtractGzipLog(const char* profileName, uint32_t callerValue, const char* archivePath,
                              LogNameEntry** list, uint16_t* count);

// Whether the listed log `name` (an extracted file's path, with or without
// the extraction marker) holds only the first part of a gzip log that was
// cut short.
bool IsCutShortLog(const std::string& name);

}  // namespace vrn

#endif
