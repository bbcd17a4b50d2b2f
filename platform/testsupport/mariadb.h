// A MariaDB server of the test's own: a data folder made afresh in a
// temporary folder (no system tables: the server runs without its grant
// tables, so any user may log on), listening on a free loopback port,
// reached through the MariaDB ODBC driver by its path.
#ifndef KV_PLATFORM_TESTSUPPORT_MARIADB_H
#define KV_PLATFORM_TESTSUPPORT_MARIADB_H

#include <cstdint>
#include <string>

#include "platform/testsupport/servers.h"

namespace kv::test {

class MariadbServer {
 public:
  MariadbServer() = default;
  MariadbServer(const MariadbServer&) = delete;
  MariadbServer& operator=(const MariadbServer&) = delete;
  ~MariadbServer() { Stop(); }

  // "" when the server runs with an empty database "kv"; else why not, with
  // *missing set when the server or the ODBC driver is not installed. Run as
  // root, the server runs as the user "nobody".
  std::string Start(bool* missing);
  // Stops the server at once (as a crash would) and removes its folder.
  void Stop();

  uint16_t Port() const { return port_; }
  const std::string& Driver() const { return driver_; }
  // A connection string for the database "kv" through `port` (by default
  // the server's own).
  std::string ConnectText(uint16_t port = 0) const;

 private:
  std::string driver_, dir_;
  uint16_t port_ = 0;
  ServerProcess server_;
};

}  // namespace kv::test

#endif
