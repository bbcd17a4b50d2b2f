/*
 * Runs a MariaDB server private to one test. Start checks that the server binary and the ODBC
 * driver are installed, makes a temporary folder, and runs the server on a free loopback port. It
 * waits for that port, then creates the database kv through ODBC, and returns empty text or the
 * reason it stopped. Stop kills the process and removes the folder; ConnectText builds the
 * connection string tests use.
 */
#include "platform/testsupport/mariadb.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testsupport/odbc_exec.h"
#include "platform/testsupport/ports.h"

namespace kv::test {

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string MariadbServer::Start(bool* missing) {
  *missing = false;
  const std::string binary = "/usr/sbin/mariadbd";
  driver_ = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";
  // *missing tells the caller that the software is absent, not broken.
  if (access(binary.c_str(), X_OK) != 0) {
    *missing = true;
    return "no MariaDB server";
  }
  if (!fs::exists(driver_)) {
    *missing = true;
    return "no MariaDB ODBC driver";
  }
  char pattern[] = "/tmp/kvmariaXXXXXX";
  if (mkdtemp(pattern) == nullptr) return "no temporary folder";
  dir_ = pattern;
  fs::create_directories(dir_ + "/data");
  // When run as root, the server drops to the user nobody, so nobody must own the folder the
  // server writes to.
  const bool root = geteuid() == 0;
  if (root && std::system(("chown -R nobody '" + dir_ + "'").c_str()) != 0) return "cannot hand the folder over";
  port_ = FreePort();
  std::vector<std::string> args = {binary, "--no-defaults", "--datadir=" + dir_ + "/data", "--skip-grant-tables",
                                   "--bind-address=127.0.0.1", "--port=" + std::to_string(port_),
                                   "--socket=" + dir_ + "/socket", "--pid-file=" + dir_ + "/server.pid",
                                   "--log-error=" + dir_ + "/server.log", "--skip-name-resolve", "--skip-log-bin",
                                   "--innodb-buffer-pool-size=32M", "--innodb-log-file-size=16M",
                                   "--innodb-doublewrite=0", "--innodb-flush-log-at-trx-commit=0",
                                   "--innodb-use-native-aio=0"};
  if (root) args.push_back("--user=nobody");
  if (server_.Spawn(args, dir_ + "/stderr.log") != 0) return "the server did not start";
  // A new data folder is made first: that takes a while on a busy machine.
  if (!WaitForPort(port_, 1200)) {
    return "the server did not start: " + ReadText(dir_ + "/server.log") + ReadText(dir_ + "/stderr.log");
  }
  // There is no Database= part here, because this connection is the one that creates kv; the
  // skipped grant tables let the user kv in without an account.
  const std::string made = RunOdbcStatements(
      "Driver=" + driver_ + ";Server=127.0.0.1;Port=" + std::to_string(port_) + ";UID=kv;", {"CREATE DATABASE kv"});
  if (!made.empty()) return "the database was not made: " + made;
  return "";
}

void MariadbServer::Stop() {
  // SIGKILL stops the server with no shutdown. remove_all with an error code does not throw, and
  // clearing dir_ makes a second Stop, as from the destructor, leave the file system alone.
  server_.Stop(SIGKILL);
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  dir_.clear();
}

// A port of 0 means the server's own port.
std::string MariadbServer::ConnectText(uint16_t port) const {
  return "Driver=" + driver_ + ";Server=127.0.0.1;Port=" + std::to_string(port != 0 ? port : port_) +
         ";Database=kv;UID=kv;";
}

}  // namespace kv::test
