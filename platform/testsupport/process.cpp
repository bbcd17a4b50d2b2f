/*
 * Forks children that run a given function and collects their exit codes, and counts this
 * process's open descriptors by listing /proc/self/fd.
 */
#include "platform/testsupport/process.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

pid_t StartChild(int (*body)(void*), void* arg) {
  pid_t pid = fork();
  // _exit ends the child without running the parent's atexit handlers or flushing its stdio
  // buffers.
  if (pid == 0) _exit(body(arg));
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(int (*body)(void*), void* arg) { return WaitChild(StartChild(body, arg)); }

int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int open = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++open;
  closedir(d);
  return open - 1;  // the directory's own
}

}  // namespace kv::test
