// Ad views lines: a line is an entry, no entry or bad, and an entry's three
// fields are parts of the line without double quotes. The same bytes read as
// a whole file, line by line as the engine reads it: the reading ends, and
// no field is written beyond its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vornic/adviews.h>

#include "engine/database/ad_views.h"
#include "platform/ui/msgbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kv::ui::SetMessageBoxHandler([](const kv::ui::MessageBoxInfo&) { return 0; });
    return true;
  }();
  (void)quiet;
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string a, b, c;
  const vrn::AdViewsLine result = vrn::ParseAdViewsLine(line, &a, &b, &c);
  if (result == vrn::AdViewsLine::kNoEntry && line.find('"') != std::string::npos) std::abort();
  if (result == vrn::AdViewsLine::kEntry) {
    for (const std::string* field : {&a, &b, &c}) {
      if (field->find('"') != std::string::npos || field->size() > line.size()) std::abort();
    }
  }

  if (size == 0) return 0;
  std::string bytes = line;
  FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;
  // Fields written into texts of exactly the promised size (the sanitizer
  // sees any byte beyond them).
  static char first[ADVIEWS_LINE_SIZE], second[ADVIEWS_LINE_SIZE], third[ADVIEWS_LINE_SIZE];
  int32_t got = 1;
  for (size_t lines = 0; got == 1 && lines <= size; ++lines) got = VRN_GetAdViewsEntry(file, third, first, second);
  if (got != 0 && got != -1) std::abort();  // a line more than the bytes hold, or an unknown answer
  if (got == 0) std::fclose(file);  // -1 closed it
  return 0;
}
