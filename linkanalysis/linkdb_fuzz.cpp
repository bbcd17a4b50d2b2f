// Fuzz target: a link database read back from damaged files and written to
// in place. The input is split into the bodies of LINKANLZ.DAT, .REF and
// .DYD (each behind a valid header), and every reader runs over every
// record. Then each record is written back with a changed status, as a
// report marks the pages it checked: the database opened counts only the
// whole records the file holds, a write never makes the file longer nor
// touches any byte but those of its record, and every record reads back as
// written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linkanalysis/linkcontext.h"
#include "linkanalysis/linkdb.h"

namespace {

const std::string& Folder() {
  static std::string folder = [] {
    char name[] = "/tmp/kvlinkfuzzXXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return folder;
}

void Write(const std::string& name, const uint8_t* data, size_t size) {
  unsigned char header[kvla::kHeaderSize];
  kvla::EncodeHeader(header);
  std::FILE* f = std::fopen((Folder() + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(header, 1, sizeof header, f);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::vector<unsigned char> Read(const std::string& name) {
  std::ifstream in(Folder() + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvla;
  if (size < 4) return 0;
  size_t datSize = std::min<size_t>(data[0] | data[1] << 8, size - 4);
  size_t refSize = std::min<size_t>(data[2] | data[3] << 8, size - 4 - datSize);
  const uint8_t* p = data + 4;
  Write("LINKANLZ.DAT", p, datSize);
  Write("LINKANLZ.REF", p + datSize, refSize);
  Write("LINKANLZ.DYD", p + datSize + refSize, size - 4 - datSize - refSize);

  LinkAnalysisDataStruct ctx;
  ctx.dataFolder = Folder();
  if (!KVLA_CheckDatabaseVersion(&ctx, 2, 0) || !OpenLinkDatabase(&ctx)) return 0;
  char text[kMaxDynamicText];
  char url[300];
  // Only the whole records the file holds.
  if (static_cast<size_t>(ctx.count) != datSize / kRecordSize) std::abort();
  for (int32_t i = 0; i < ctx.count; ++i) {
    PageRecord rec{};
    if (!KVLA_ReadDatabaseItem(&ctx, i, &rec)) continue;
    KVLA_GetPageTitle(&ctx, &rec, text);
    for (uint32_t off : {rec.originalPath, rec.title, rec.metaText, rec.baseDir, rec.userName, rec.password,
                         rec.linkText})
      KVLA_GetDynamicData(&ctx, static_cast<int32_t>(off), text);
    for (int32_t kind = 0; kind < 2; ++kind) {
      int32_t n = 0;
      std::free(KVLA_ReadReferenceList(&ctx, &rec, kind, &n));
    }
    PageRecord other{};
    for (int32_t n = 0; n < 3; ++n) {
      KVLA_GetPageParent(&ctx, &rec, url, n, sizeof url - 1, &other);
      KVLA_GetPageChild(&ctx, &rec, url, n, -1, sizeof url - 1, &other);
      KVLA_GetPageChild(&ctx, &rec, url, n, 404, sizeof url - 1, &other);
    }
  }

  // Each record written back in place, changed.
  std::vector<unsigned char> expected = Read("LINKANLZ.DAT");
  for (int32_t i = 0; i < ctx.count; ++i) {
    PageRecord rec{};
    if (!KVLA_ReadDatabaseItem(&ctx, i, &rec)) std::abort();
    rec.status = 404 + i;
    if (!KVLA_WriteDatabaseItem(&ctx, i, &rec)) std::abort();
    unsigned char image[kRecordSize];
    EncodeRecord(rec, image);
    std::memcpy(expected.data() + kHeaderSize + static_cast<size_t>(i) * kRecordSize, image, sizeof image);
  }
  if (Read("LINKANLZ.DAT") != expected) std::abort();
  for (int32_t i = 0; i < ctx.count; ++i) {
    PageRecord rec{};
    if (!KVLA_ReadDatabaseItem(&ctx, i, &rec) || rec.status != 404 + i) std::abort();
  }
  // Written past its records, the file stays as it is.
  PageRecord extra{};
  if (KVLA_WriteDatabaseItem(&ctx, ctx.count, &extra) || Read("LINKANLZ.DAT") != expected) std::abort();
  return 0;
}
