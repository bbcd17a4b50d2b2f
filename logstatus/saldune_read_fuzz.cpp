// Feeds arbitrary file contents to the status file reader in every mode.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "logstatus/saldune.h"
#include "platform/ostrel/ostrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("kvls-fuzz", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  LogStatusHandle handle;
  KVLS_LogStatusFileStartup(path, &handle);
  // The key of the key mode: the stamp of the first stamped line, so that a
  // real file has lines to match, or else the first byte.
  time_t key = size > 0 ? data[0] : 0;
  if (const void* at = memmem(data, size, "\"0:", 3)) {
    const size_t from = static_cast<size_t>(static_cast<const uint8_t*>(at) - data) + 3;
    time_t stamp = 0;
    size_t i = from;
    for (; i < size && i < from + 10 && data[i] >= '0' && data[i] <= '9'; ++i) stamp = stamp * 10 + (data[i] - '0');
    if (i > from) key = stamp;
  }
  for (int32_t mode = 0; mode <= 5; ++mode) {
    // A bounded number of reads: mode 4 walks the lines one by one.
    for (int round = 0; round < 64; ++round) {
      int32_t count = 0, stamp = 0;
      char error[KVLS_ERROR_TEXT_SIZE];
      LogStatusItem* items = KVLS_ReadEntryFromLogStatusFile(0, &handle, &key, &stamp, mode, &count, error);
      if (items == nullptr) break;
      for (int32_t i = 0; i < count; ++i)
        if (strnlen(items[i].value, KVLS_MAX_VALUE) >= KVLS_MAX_VALUE) __builtin_trap();
      KVUI_MyFree(items);
    }
  }
  KVLS_LogStatusFileCleanup(&handle);
  close(fd);
  return 0;
}
