/*
 * Starts a throwaway PostgreSQL server for a test by running the installed server programs through
 * the shell. Start finds the server programs and the ODBC drivers, makes a private folder, picks a
 * free port, copies a cluster shared between tests into the folder and then calls StartAgain. A
 * test can also call StartAgain itself after running CrashCommand. Stop kills a started server and
 * removes the folder, and ConnectText builds an ODBC connection string from the port and a driver
 * path. Each step returns an empty string on success, or else a message saying what failed.
 */
#include "platform/testsupport/postgres.h"

#include <glob.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/testsupport/ports.h"

namespace kv::test {

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Any status that is not a normal exit, such as a shell killed by a signal, maps to -1.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string PostgresServer::Start(bool* missing) {
  *missing = false;
  glob_t found{};
  // glob returns 0 only when something matched, so GLOB_NOMATCH or any error is taken to mean that
  // no server programs are installed.
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
    globfree(&found);
    *missing = true;
    return "no PostgreSQL server binaries";
  }
  // glob sorts its matches lexically, so the bin folder of the last match is used. bin_ keeps a
  // trailing slash so that program names can be appended to it.
  bin_ = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string() + "/";
  globfree(&found);
  driver_ = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  ansiDriver_ = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
  if (!fs::exists(driver_) || !fs::exists(ansiDriver_)) {
    *missing = true;
    return "no PostgreSQL ODBC driver";
  }
  char pattern[] = "/tmp/kvpgXXXXXX";
  if (mkdtemp(pattern) == nullptr) return "no temporary folder";
  dir_ = pattern;
  // Every server command is prefixed with this, so it runs as nobody when this process is root.
  as_ = geteuid() == 0 ? "runuser -u nobody -- " : "";
  if (geteuid() == 0 && Shell("chown nobody '" + dir_ + "'") != 0) return "cannot hand the folder over";
  port_ = FreePort();
  // A cluster made once for the server's version is copied for each server
  // (initdb takes some 3 s of processor time, a copy a twentieth of that);
  // it is made in a folder of its own and renamed into place whole, so that
  // tests side by side find it complete or not at all.
  const std::string made = "/tmp/kvpg-cluster-" + std::to_string(geteuid()) + "-" +
                           std::to_string(std::hash<std::string>{}(bin_));
  // PG_VERSION inside data shows that the shared cluster was renamed into place complete.
  if (!fs::exists(made + "/data/PG_VERSION")) {
    char fresh[] = "/tmp/kvpg-clusterXXXXXX";
    if (mkdtemp(fresh) == nullptr) return "no temporary folder";
    if (geteuid() == 0 && Shell("chown nobody '" + std::string(fresh) + "'") != 0) return "cannot hand the folder over";
    if (Shell(as_ + "'" + bin_ + "initdb' -D '" + fresh + "/data' -A trust -U kv --no-sync >'" + fresh +
              "/initdb.log' 2>&1") != 0) {
      const std::string log = ReadText(std::string(fresh) + "/initdb.log");
      std::error_code ignored;
      fs::remove_all(fresh, ignored);
      return "initdb failed: " + log;
    }
    if (std::rename(fresh, made.c_str()) != 0) {
      std::error_code ignored;
      fs::remove_all(fresh, ignored);  // another test put its own in place first
    }
  }
  // cp -a keeps owners and modes, so a cluster made by nobody stays usable by nobody in the copy.
  if (Shell("cp -a '" + made + "/data' '" + dir_ + "/data'") != 0) return "cannot copy the cluster";
  return StartAgain();
}

std::string PostgresServer::StartAgain() {
  // -w waits up to 30 s for the server to accept connections, and -k puts its socket in the test's
  // own folder.
  if (Shell(as_ + "'" + bin_ + "pg_ctl' -D '" + dir_ + "/data' -l '" + dir_ + "/server.log' -w -t 30 -o \"-p " +
            std::to_string(port_) + " -k " + dir_ + " -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null") !=
      0) {
    return "the server did not start: " + ReadText(dir_ + "/server.log");
  }
  started_ = true;
  return "";
}

std::string PostgresServer::CrashCommand() const {
  return as_ + "'" + bin_ + "pg_ctl' -D '" + dir_ + "/data' -m immediate -w stop >/dev/null 2>&1";
}

// A second call, such as the destructor's after an explicit Stop, finds started_ false and dir_
// empty and does nothing.
void PostgresServer::Stop() {
  if (started_) Shell(as_ + "'" + bin_ + "pg_ctl' -D '" + dir_ + "/data' -m immediate -w stop >/dev/null 2>&1");
  started_ = false;
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  dir_.clear();
}

std::string PostgresServer::ConnectText(const std::string& driver) const {
  return "Driver=" + (driver.empty() ? driver_ : driver) + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=postgres;UID=kv;";
}

}  // namespace kv::test
