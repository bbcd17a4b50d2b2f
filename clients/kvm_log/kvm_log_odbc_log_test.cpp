// A log kept in a database table, reported on with the command-line client
// as a user runs it: the same generated rows as a table of a PostgreSQL
// server and of a MariaDB server (through their ODBC drivers), as a SQLite
// table and as a text log in the comma-separated layout give the same report
// and the same line counts. A table changed while it is read is read as one
// snapshot, and a server stopped while it is read fails the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/mariadb.h"
#include "platform/testsupport/odbc.h"
#include "platform/testsupport/odbc_exec.h"
#include "platform/testsupport/ports.h"
#include "platform/testsupport/postgres.h"
#include "platform/testsupport/servers.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One request of the generated log. A row without a time has time 0.
struct Row {
  int64_t time;
  std::string client, user, target, parameters;
  int64_t elapsed, received, sent, status;
  int stored;  // its place in the table
};

// 10,000 requests over a week of March 2026 from a fixed pseudo-random
// sequence, some in the same second, two without a time; stored in the
// table far out of time order.
std::vector<Row> Generate() {
  static const char* const kTargets[] = {"/",           "/index.html", "/about.html",     "/o'clock.html",
                                         "/products/",  "/news/a.html", "/img/logo.png",  "/css/site.css",
                                         "/search.cgi", "/missing.html"};
  static const char* const kUsers[] = {"-", "-", "-", "anna", "bob"};
  uint32_t seed = 4242;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 2;
  int64_t t = timegm(&start) + 3600;
  constexpr int kRows = 10000;
  std::vector<Row> rows;
  for (int i = 0; i < kRows; ++i) {
    t += next(5) == 0 ? 0 : 1 + next(110);
    Row r;
    r.time = (i == 4000 || i == 7000) ? 0 : t;
    r.client = "192.0.2." + std::to_string(1 + next(60));
    r.user = kUsers[next(5)];
    r.target = kTargets[next(10)];
    r.parameters = r.target == "/search.cgi" ? "q=" + std::to_string(next(30)) : "-";
    r.elapsed = next(2000);
    r.received = 100 + next(400);
    r.sent = i % 997 == 0 ? 3221225472LL : 200 + next(50000);
    r.status = r.target == "/missing.html" ? 404 : (next(8) == 0 ? 304 : 200);
    r.stored = static_cast<int>((static_cast<int64_t>(i) * 7919) % kRows);
    rows.push_back(r);
  }
  return rows;
}

// The statements that make the table "logfile" of the rows.
std::vector<std::string> TableStatements(const std::vector<Row>& rows) {
  std::vector<const Row*> stored(rows.size());
  for (const Row& r : rows) stored[r.stored] = &r;
  std::vector<std::string> statements = {
      "CREATE TABLE logfile (ClientHost varchar(255), username varchar(255), LogTime timestamp, service "
      "varchar(255), machine varchar(255), serverip varchar(50), processingtime bigint, bytesrecvd bigint, bytessent "
      "bigint, servicestatus bigint, win32status bigint, operation varchar(255), target varchar(255), parameters "
      "varchar(255))"};
  auto quoted = [](const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  };
  std::string insert;
  for (size_t i = 0; i < stored.size(); ++i) {
    const Row& r = *stored[i];
    std::string time = "NULL";
    if (r.time != 0) {
      const time_t v = r.time;
      std::tm f{};
      gmtime_r(&v, &f);
      char text[96];
      std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d'", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                    f.tm_hour, f.tm_min, f.tm_sec);
      time = text;
    }
    insert += std::string(insert.empty() ? "INSERT INTO logfile VALUES " : ", ") + "(" + quoted(r.client) + ", " +
              quoted(r.user) + ", " + time + ", 'W3SVC1', 'WEB1', '10.0.0.1', " + std::to_string(r.elapsed) + ", " +
              std::to_string(r.received) + ", " + std::to_string(r.sent) + ", " + std::to_string(r.status) +
              ", 0, 'GET', " + quoted(r.target) + ", " + quoted(r.parameters) + ")";
    if ((i + 1) % 500 == 0 || i + 1 == stored.size()) {
      statements.push_back(insert);
      insert.clear();
    }
  }
  return statements;
}

// The same rows as the web server's text log in the comma-separated layout,
// in time order (a row without a time has "-" for its date and time).
std::string TextLog(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.time != b.time ? a.time < b.time : a.stored < b.stored;
  });
  std::string log;
  for (const Row& r : rows) {
    std::string when = "-, -";
    if (r.time != 0) {
      const time_t v = r.time;
      std::tm f{};
      gmtime_r(&v, &f);
      char text[96];
      std::snprintf(text, sizeof text, "%d/%d/%04d, %02d:%02d:%02d", f.tm_mon + 1, f.tm_mday, f.tm_year + 1900,
                    f.tm_hour, f.tm_min, f.tm_sec);
      when = text;
    }
    log += r.client + ", " + r.user + ", " + when + ", W3SVC1, WEB1, 10.0.0.1, " + std::to_string(r.elapsed) + ", " +
           std::to_string(r.received) + ", " + std::to_string(r.sent) + ", " + std::to_string(r.status) + ", 0, GET, " +
           r.target + ", " + r.parameters + ",\r\n";
  }
  return log;
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

class OdbcLogReports : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("KV_PROGRAM_DIR");
    ASSERT_NE(bin, nullptr);
    program_ = std::string(bin) + "/kvm-log";
    std::string pattern = testing::TempDir() + "kvodbclogXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    profiles_ = folder_ + "kvm_log/profiles/";
    fs::create_directories(profiles_);
    fs::create_directories(folder_ + "logs");
    const std::string src = std::getenv("KV_SOURCE_DIR");
    fs::copy(src + "/data/kvm_log/Template", folder_ + "kvm_log/Template");
    fs::copy_file(src + "/data/kvm_log/REPORT.INI", folder_ + "kvm_log/REPORT.INI");
    fs::copy_file(std::string(bin) + "/keywords.ini", folder_ + "keywords.ini");
    profile_ = Read(src + "/data/kvm_log/profiles/00000001.wlp");
  }
  void TearDown() override {
    proxy_.Stop();
    postgres_.Stop();
    mariadb_.Stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static void Set(std::string* profile, const std::string& key, const std::string& value) {
    const size_t at = profile->find("\n" + key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    const size_t end = profile->find_first_of("\r\n", at + 1);
    profile->replace(at + 1, end - at - 1, key + "=" + value);
  }

  // The report of the log at `location` into folder `name`; the driver (if
  // any) stays loaded to the client's end, as in-process tests keep it.
  Result Report(const std::string& location, const std::string& driver, const std::string& name) {
    const int code = Shell(ReportCommand(location, driver, name));
    return Result{code, Read(folder_ + "out.txt"), Read(folder_ + "err.txt")};
  }
  std::string ReportCommand(const std::string& location, const std::string& driver, const std::string& name) {
    std::string profile = profile_;
    Set(&profile, "LogFilePath", location);
    Write(profiles_ + "00000001.wlp", profile);
    std::string env;
    if (!driver.empty()) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env = "LD_PRELOAD='libodbc.so.2:" + driver + ":libodbcinst.so.2' ASAN_OPTIONS='" +
            std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "verify_asan_link_order=0' ";
    }
    return "cd '" + folder_ + "' && " + env + "TZ=UTC exec '" + program_ + "' --profiles '" + profiles_ +
           "' report 00000001 --report-dir " + name + " --format text --from 2026-03-01 --to 2026-03-31 >'" + folder_ +
           "out.txt' 2>'" + folder_ + "err.txt'";
  }
  // The same report started in the background: the client's process.
  pid_t StartReport(const std::string& location, const std::string& driver, const std::string& name) {
    const std::string command = ReportCommand(location, driver, name);
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  Result Finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(folder_ + "out.txt"), Read(folder_ + "err.txt")};
  }

  // The report's text from its first chapter on, without the line that
  // says how long the writing took.
  std::string Chapters(const std::string& name) {
    const std::string text = Read(folder_ + name + "/index.txt");
    const size_t at = text.find("<H2>");
    if (at == std::string::npos) return "";
    std::istringstream lines(text.substr(at));
    std::string line, kept;
    while (std::getline(lines, line)) {
      if (line.find("Report written in") == std::string::npos) kept += line + "\n";
    }
    return kept;
  }

  // Differences line by line, at most a dozen, each with its chapter.
  static void ExpectSame(const std::string& a, const std::string& b, const std::string& what) {
    std::istringstream sa(a), sb(b);
    std::string la, lb, section;
    int line = 0, shown = 0;
    for (;;) {
      const bool ga = static_cast<bool>(std::getline(sa, la));
      const bool gb = static_cast<bool>(std::getline(sb, lb));
      if (!ga && !gb) break;
      ++line;
      if (la.rfind("<H", 0) == 0) section = la;
      if ((la != lb || ga != gb) && shown++ < 12) {
        ADD_FAILURE() << what << ", line " << line << " (" << section << ")\n  text log: " << la
                      << "\n  table:    " << lb;
      }
    }
  }

  std::string program_, folder_, profiles_, profile_;
  kv::test::PostgresServer postgres_;
  kv::test::MariadbServer mariadb_;
  kv::test::ServerProcess proxy_;
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

TEST_F(OdbcLogReports, ATableReportsAsItsTextLogDoesOnEveryDatabase) {
  const std::vector<Row> rows = Generate();
  Write(folder_ + "logs/access.log", TextLog(rows));
  const Result text = Report(folder_ + "logs/access.log", "", "text");
  ASSERT_EQ(text.code, 0) << text.err;
  const std::string want = Chapters("text");
  ASSERT_GT(want.size(), 1000u);
  EXPECT_NE(text.err.find("10000 lines read, 2 not recognised, 0 skipped"), std::string::npos) << text.err;

  struct Database {
    std::string name, driver, connect;
  };
  std::vector<Database> databases;
  const std::string sqlite = kv::test::FindSqliteDriver();
  ASSERT_FALSE(sqlite.empty()) << "the SQLite ODBC driver is not installed";
  databases.push_back({"sqlite", sqlite, "Driver=" + sqlite + ";Database=" + folder_ + "logs/log.db;"});
  bool missing = false;
  const std::string why = postgres_.Start(&missing);
  if (!missing) {
    ASSERT_EQ(why, "");
    databases.push_back({"postgres", postgres_.Driver(), postgres_.ConnectText()});
  }
  // MariaDB takes a double quote for a string: the table's name is quoted
  // as its driver says.
  bool noMariadb = false;
  const std::string whyNot = mariadb_.Start(&noMariadb);
  if (!noMariadb) {
    ASSERT_EQ(whyNot, "");
    databases.push_back({"mariadb", mariadb_.Driver(), mariadb_.ConnectText()});
  }
  missing = missing || noMariadb;
  for (const Database& d : databases) {
    SCOPED_TRACE(d.name);
    ASSERT_EQ(kv::test::RunOdbcStatements(d.connect, TableStatements(rows)), "");
    const Result table = Report("odbc:" + d.connect, d.driver, d.name);
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.err.find("10000 lines read, 2 not recognised, 0 skipped"), std::string::npos) << table.err;
    ExpectSame(want, Chapters(d.name), d.name);
  }
  if (missing) GTEST_SKIP() << why << " " << whyNot << ": not every database was held against the text log";
}

// The table of the reads below: 60,000 rows of 2 March 2026, a second apart
// in the order stored, made by the data source's own statement. The 5,000
// stored after the first are marked "OLD" and have no time, so that a read
// tells them apart in its count of lines not recognised (they are read
// with the first row's time).
std::vector<std::string> ManyRows(const std::string& database) {
  const std::string create = TableStatements({}).front();
  if (database == "postgres") {
    return {create,
            "INSERT INTO logfile SELECT '192.0.2.' || (i % 200), '-', timestamp '2026-03-02 00:00:00' + CASE WHEN i BETWEEN 2 AND 5001 "
            "THEN NULL ELSE i * interval '1 second' END, 'W3SVC1', 'WEB1', '10.0.0.1', i % 1000, 300, 1000 + i, 200, 0, CASE WHEN i BETWEEN 2 AND 5001 THEN "
            "'OLD' ELSE 'GET' END, '/r/' || i, '-' FROM generate_series(1, 60000) AS n(i)"};
  }
  if (database == "mariadb") {
    return {create,
            "INSERT INTO logfile SELECT concat('192.0.2.', seq % 200), '-', IF(seq BETWEEN 2 AND 5001, NULL, timestampadd(SECOND, seq, "
            "'2026-03-02 00:00:00')), 'W3SVC1', 'WEB1', '10.0.0.1', seq % 1000, 300, 1000 + seq, 200, 0, "
            "IF(seq BETWEEN 2 AND 5001, 'OLD', 'GET'), concat('/r/', seq), '-' FROM seq_1_to_60000"};
  }
  return {create,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) INSERT INTO logfile "
          "SELECT '192.0.2.' || (i % 200), '-', CASE WHEN i BETWEEN 2 AND 5001 THEN NULL ELSE "
          "datetime(1772409600 + i, 'unixepoch') END, 'W3SVC1', 'WEB1', "
          "'10.0.0.1', i % 1000, 300, 1000 + i, 200, 0, CASE WHEN i BETWEEN 2 AND 5001 THEN 'OLD' ELSE 'GET' END, '/r/' || i, "
          "'-' FROM n"};
}

// A retention purge of the 5,000 "OLD" rows in the middle of the read, and
// a server stopped there: the read is the table before the purge (or, on a
// file database, maybe after it), never a mix; a read that loses its server
// fails the run with the driver's reason. The servers are reached through a
// relay that holds still once a megabyte of the rows has come, so that the
// test acts in the middle of the read; the SQLite file is purged once the
// client has it open, and its purge waits for the read's end (or comes
// before the read began).
TEST_F(OdbcLogReports, ATableChangedOrLostDuringTheReadIsReadAsOneSnapshotOrFails) {
  const std::string relay = std::string(std::getenv("KV_SOURCE_DIR")) + "/platform/testsupport/pausing_proxy.py";
  const std::string before = "60000 lines read, 5000 not recognised, 0 skipped";
  const std::string after = "55000 lines read, 0 not recognised, 0 skipped";
  const std::string purge = "DELETE FROM logfile WHERE operation = 'OLD'";
  std::string skipped;
  for (const char* database : {"sqlite", "postgres", "mariadb"}) {
    for (const bool stop : {false, true}) {
      const std::string name = std::string(database) + (stop ? "-stopped" : "-purged");
      SCOPED_TRACE(name);
      if (stop && database == std::string("sqlite")) continue;  // no server
      postgres_.Stop();
      mariadb_.Stop();
      proxy_.Stop();
      std::string direct, driver;
      uint16_t port = 0;
      if (database == std::string("sqlite")) {
        driver = kv::test::FindSqliteDriver();
        ASSERT_FALSE(driver.empty());
        fs::remove(folder_ + "logs/many.db");
        direct = "Driver=" + driver + ";Database=" + folder_ + "logs/many.db;Timeout=60000;";
      } else {
        bool missing = false;
        const bool postgres = database == std::string("postgres");
        const std::string why = postgres ? postgres_.Start(&missing) : mariadb_.Start(&missing);
        if (missing) {
          skipped += why + "; ";
          continue;
        }
        ASSERT_EQ(why, "");
        direct = postgres ? postgres_.ConnectText() : mariadb_.ConnectText();
        driver = postgres ? postgres_.Driver() : mariadb_.Driver();
        port = kv::test::FreePort();
      }
      ASSERT_EQ(kv::test::RunOdbcStatements(direct, ManyRows(database)), "");
      std::string through = direct;
      const std::string held = folder_ + "held", go = folder_ + "go";
      fs::remove(held);
      fs::remove(go);
      if (port != 0) {
        const std::string target = database == std::string("postgres") ? direct.substr(direct.find("Port=") + 5)
                                                                       : std::to_string(mariadb_.Port());
        ASSERT_TRUE(proxy_.Start({kv::test::Python(), relay, std::to_string(port), std::to_string(std::stoi(target)),
                                  "1000000", held, go},
                                 folder_ + "relay.log", port));
        through.replace(through.find("Port=") + 5, std::to_string(std::stoi(target)).size(), std::to_string(port));
      }
      const pid_t client = StartReport("odbc:" + through, driver, name);
      ASSERT_GT(client, 0);
      if (port != 0) {
        ASSERT_TRUE(WaitFor([&] { return fs::exists(held); }, 120)) << Read(folder_ + "err.txt");
        if (stop) {
          database == std::string("postgres") ? postgres_.Stop() : mariadb_.Stop();
        } else {
          EXPECT_EQ(kv::test::RunOdbcStatements(direct, {purge}), "");
        }
        Write(go, "");
      } else {
        // The client has the file open: the read is about to start, or on.
        const std::string file = folder_ + "logs/many.db";
        WaitFor([&] {
          std::error_code e;
          for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(client) + "/fd", e)) {
            std::error_code ignored;
            if (fs::read_symlink(fd.path(), ignored) == file) return true;
          }
          return e.value() != 0;  // the client is gone
        }, 120);
        EXPECT_EQ(kv::test::RunOdbcStatements(direct, {purge}), "");
      }
      const Result r = Finish(client);
      if (stop) {
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_EQ(r.err.find("lines read"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("ODBC"), std::string::npos) << "the driver's reason is told: " << r.err;
      } else {
        EXPECT_EQ(r.code, 0) << r.err;
        if (port != 0) {
          EXPECT_NE(r.err.find(before), std::string::npos) << r.err;
        } else {
          EXPECT_TRUE(r.err.find(before) != std::string::npos || r.err.find(after) != std::string::npos) << r.err;
        }
      }
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped << "only the databases installed were read";
}

}  // namespace
