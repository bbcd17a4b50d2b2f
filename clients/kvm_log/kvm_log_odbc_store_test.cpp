// The database stores hold and give back a month exactly: a small month is
// stored with `update` in a SQLite data source and in a PostgreSQL server
// (through their ODBC drivers) and, beside them, as per-day files. The
// realtime reports of the month (text and HTML, every file of them) must be
// those of the file store, and the rows the database stores hold must be
// the rows the stores have always written: their dump, every table's rows as
// text and sorted, has a fixed checksum.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/files.h"
#include "platform/testsupport/odbc.h"
#include "platform/testsupport/postgres.h"

namespace {

namespace fs = std::filesystem;

using kv::test::ReadText;
using kv::test::WriteText;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 64-bit FNV-1a.
uint64_t Fnv(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Days 1-5 of March 2026 and the first lines of day 6, then the rest of
// day 6 and a line of 7 March that closes it: pages, hosts, search
// engines and words, agents and results from a fixed pseudo-random
// sequence, every hour of the day.
void MonthLog(std::string* first, std::string* rest) {
  static const char* const kMonths = "Mar";
  static const char* const kEngines[] = {"https://www.google.com/search?q=", "https://www.bing.com/search?q=",
                                         "https://search.yahoo.com/search?p="};
  static const char* const kWords[] = {"blue+widget", "kettle", "zebra", "red+lamp", "garden+chair", "apple"};
  static const char* const kAgents[] = {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                                        "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0",
                                        "Opera/9.80 (Windows NT 6.1) Presto/2.12"};
  uint32_t seed = 60;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int day = 1; day <= 6; ++day) {
    for (int i = 0; i < 160; ++i) {
      const int seconds = i * 540 + static_cast<int>(next(500));
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "%02d/%s/2026:%02d:%02d:%02d +0000", day, kMonths, seconds / 3600,
                    seconds / 60 % 60, seconds % 60);
      const uint32_t page = next(40);
      const std::string path = page == 0 ? "/" : "/section" + std::to_string(page % 5) + "/page" +
                                                     std::to_string(page) + (page % 7 == 3 ? ".pdf" : ".html");
      const int status = page % 13 == 5 ? 404 : (next(10) == 0 ? 304 : 200);
      // Each draw is taken in its own statement: the operands of one
      // expression may be evaluated in any order, and two compilers differ.
      const uint32_t r = next(10);
      std::string referrer = "-";
      if (r < 4) {
        referrer = kEngines[next(3)];
        referrer += kWords[next(6)];
      } else if (r < 6) {
        referrer = "http://partner.example.org/links" + std::to_string(next(3));
      }
      const uint32_t net = next(3);
      const uint32_t host = 1 + next(60);
      const uint32_t bytes = 200 + next(9000);
      const char* agent = kAgents[next(3)];
      const std::string line = "10.1." + std::to_string(net) + "." + std::to_string(host) + " - - [" + stamp +
                               "] \"GET " + path + " HTTP/1.1\" " + std::to_string(status) + " " +
                               std::to_string(bytes) + " \"" + referrer + "\" \"" + agent + "\"\n";
      (day < 6 || i < 20 ? first : rest)->append(line);
    }
  }
  rest->append("10.1.0.1 - - [07/Mar/2026:00:10:00 +0000] \"GET / HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n");
}

// The few driver manager calls the dump needs, bound at run time.
struct Odbc {
  void* module = nullptr;
  decltype(&::SQLAllocHandle) AllocHandle = nullptr;
  decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
  decltype(&::SQLDriverConnect) DriverConnect = nullptr;
  decltype(&::SQLExecDirect) ExecDirect = nullptr;
  decltype(&::SQLNumResultCols) NumResultCols = nullptr;
  decltype(&::SQLFetch) Fetch = nullptr;
  decltype(&::SQLGetData) GetData = nullptr;
  decltype(&::SQLFreeHandle) FreeHandle = nullptr;
  decltype(&::SQLDisconnect) Disconnect = nullptr;
  bool Load() {
    module = dlopen("libodbc.so.2", RTLD_NOW);
    if (module == nullptr) return false;
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(module, name));
      return slot != nullptr;
    };
    return bind(AllocHandle, "SQLAllocHandle") && bind(SetEnvAttr, "SQLSetEnvAttr") &&
           bind(DriverConnect, "SQLDriverConnect") && bind(ExecDirect, "SQLExecDirect") &&
           bind(NumResultCols, "SQLNumResultCols") && bind(Fetch, "SQLFetch") && bind(GetData, "SQLGetData") &&
           bind(FreeHandle, "SQLFreeHandle") && bind(Disconnect, "SQLDisconnect");
  }
};

constexpr const char* kTables[] = {"KVLogMasterTable",        "KVLogTemplateTable",       "KVLogSummaryTable",
                                   "KVLogNameTable",          "KVLogTopNameTable",        "KVLogDwordIntervalTable",
                                   "KVLogDoubleIntervalTable", "KVLogSortIndexTable",      "KVLogSearchEngine",
                                   "KVLogSearchKeyword"};

// Every row of the store's ten tables as "table|v1|v2|..." lines, each
// table's lines sorted; "" on a failure (with *error set). The interval
// rows of the log place that hold the log file's device and inode
// (IntervalNumber 4-9) are left out: they differ from one folder to the
// next.
std::string Dump(const std::string& connect, std::string* error) {
  static Odbc odbc;
  if (odbc.module == nullptr && !odbc.Load()) {
    *error = "no driver manager";
    return "";
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  odbc.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  odbc.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  odbc.AllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string text = connect;
  SQLCHAR out[512];
  SQLSMALLINT outLength = 0;
  if (!SQL_SUCCEEDED(odbc.DriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                                        sizeof out, &outLength, SQL_DRIVER_NOPROMPT))) {
    *error = "cannot connect";
    odbc.FreeHandle(SQL_HANDLE_DBC, dbc);
    odbc.FreeHandle(SQL_HANDLE_ENV, env);
    return "";
  }
  std::string dump;
  for (const char* table : kTables) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    odbc.AllocHandle(SQL_HANDLE_STMT, dbc, &s);
    std::string query = std::string("SELECT * FROM ") + table;
    if (std::string(table) == "KVLogDwordIntervalTable")
      query += " WHERE NOT (SummaryTableType = 268435452 AND IntervalNumber BETWEEN 4 AND 9)";
    std::vector<std::string> rows;
    if (!SQL_SUCCEEDED(odbc.ExecDirect(s, reinterpret_cast<SQLCHAR*>(query.data()), SQL_NTS))) {
      *error = "cannot read " + std::string(table);
    } else {
      SQLSMALLINT columns = 0;
      odbc.NumResultCols(s, &columns);
      while (SQL_SUCCEEDED(odbc.Fetch(s))) {
        std::string row = table;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
          char value[512] = "";
          SQLLEN length = 0;
          odbc.GetData(s, c, SQL_C_CHAR, value, sizeof value, &length);
          row += "|";
          row += length == SQL_NULL_DATA ? "NULL" : value;
        }
        rows.push_back(row);
      }
    }
    odbc.FreeHandle(SQL_HANDLE_STMT, s);
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) dump += row + "\n";
  }
  odbc.Disconnect(dbc);
  odbc.FreeHandle(SQL_HANDLE_DBC, dbc);
  odbc.FreeHandle(SQL_HANDLE_ENV, env);
  return error->empty() ? dump : "";
}

// A report's files by name; in the texts the two lines that tell when it
// was written are left out.
std::map<std::string, std::string> ReportFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = ReadText(entry.path().string());
    const std::string name = fs::relative(entry.path(), folder).string();
    if (name.ends_with(".htm") || name.ends_with(".txt")) {
      std::istringstream in(bytes);
      std::string line, kept;
      while (std::getline(in, line)) {
        if (line.find("Generated on") != std::string::npos || line.find("Report written in") != std::string::npos)
          continue;
        kept += line + "\n";
      }
      bytes = kept;
    }
    files[name] = bytes;
  }
  return files;
}

enum class Store { kSqlite, kPostgres };

class OdbcStoreMonth : public testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("KV_PROGRAM_DIR");
    ASSERT_NE(bin, nullptr);
    program_ = std::string(bin) + "/kvm-log";
    std::string pattern = testing::TempDir() + "kvodbcmonthXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    if (GetParam() == Store::kSqlite) {
      driver_ = kv::test::FindSqliteDriver();
      ASSERT_FALSE(driver_.empty()) << "the SQLite ODBC driver is not installed";
      connect_ = "Driver=" + driver_ + ";Database=" + folder_ + "days.db;SyncPragma=OFF;";
    } else {
      bool missing = false;
      const std::string why = postgres_.Start(&missing);
      if (missing) GTEST_SKIP() << why;
      ASSERT_EQ(why, "");
      driver_ = postgres_.Driver();
      connect_ = postgres_.ConnectText();
    }
  }
  void TearDown() override {
    postgres_.Stop();
    fs::remove_all(folder_);
  }

  // A program folder of its own for one store: template, vocabulary and
  // search engines above the profile folder.
  void MakeProfile(const std::string& dir, const std::string& flag, const std::string& connect) {
    const std::string src = std::getenv("KV_SOURCE_DIR");
    fs::create_directories(dir + "kvm_log/profiles");
    fs::create_directories(dir + "logs");
    fs::copy(src + "/data/kvm_log/Template", dir + "kvm_log/Template");
    fs::copy_file(src + "/data/kvm_log/REPORT.INI", dir + "kvm_log/REPORT.INI");
    fs::copy_file(std::string(std::getenv("KV_PROGRAM_DIR")) + "/keywords.ini", dir + "keywords.ini");
    std::string profile = ReadText(src + "/data/kvm_log/profiles/00000001.wlp");
    auto set = [&](const std::string& key, const std::string& value) {
      const size_t at = profile.find("\n" + key + "=");
      ASSERT_NE(at, std::string::npos) << key;
      const size_t end = profile.find_first_of("\r\n", at + 1);
      profile.replace(at + 1, end - at - 1, key + "=" + value);
    };
    set("LogFilePath", dir + "logs/access.log");
    set("PellavarFlag", flag);
    set("RealtimeAnalysis", "1");
    set("ODBCPellavar", connect);
    set("PellavarRepository", dir + "days");
    WriteText(dir + "kvm_log/profiles/00000001.wlp", profile);
  }

  int Run(const std::string& dir, const std::string& args, bool odbc) {
    std::string env = "TZ=UTC ";
    if (odbc) env = "LD_PRELOAD='libodbc.so.2:" + driver_ + ":libodbcinst.so.2' ASAN_OPTIONS='verify_asan_link_order=0' " + env;
    return Shell("cd '" + dir + "' && " + env + "'" + program_ + "' --profiles '" + dir + "kvm_log/profiles' " + args +
                 " >'" + dir + "out.txt' 2>'" + dir + "err.txt'");
  }

  // Builds the month in the store of `dir` in two updates and writes its
  // realtime reports (text and HTML) into dir/text and dir/html.
  void BuildAndReport(const std::string& dir, bool odbc) {
    std::string first, rest;
    MonthLog(&first, &rest);
    WriteText(dir + "logs/access.log", first);
    ASSERT_EQ(Run(dir, "update 00000001", odbc), 0) << ReadText(dir + "err.txt");
    std::ofstream(dir + "logs/access.log", std::ios::binary | std::ios::app) << rest;
    ASSERT_EQ(Run(dir, "update 00000001", odbc), 0) << ReadText(dir + "err.txt");
    const std::string window = " --from 2026-03-01 --to 2026-03-31";
    for (const char* format : {"text", "html"}) {
      ASSERT_EQ(Run(dir, std::string("realtime 00000001 --format ") + format + " --report-dir " + format + window, odbc),
                0)
          << ReadText(dir + "err.txt");
    }
  }

  std::string program_, folder_, driver_, connect_;
  kv::test::PostgresServer postgres_;
};

// The dump of the month's rows as the stores have always written them
// (the same for both databases).
constexpr uint64_t kMonthRowsChecksum = 1109979355919946815ull;

TEST_P(OdbcStoreMonth, AMonthReportsAsTheFileStoreAndKeepsItsRows) {
  const std::string files = folder_ + "files/", database = folder_ + "db/";
  MakeProfile(files, "1", "");
  MakeProfile(database, "2", connect_);
  BuildAndReport(files, false);
  BuildAndReport(database, true);
  if (HasFatalFailure()) return;

  for (const char* format : {"text", "html"}) {
    const auto expected = ReportFiles(files + format);
    const auto got = ReportFiles(database + format);
    ASSERT_GT(expected.size(), 0u);
    ASSERT_NE(expected.begin()->second.find("<H2>"), std::string::npos) << expected.begin()->first;
    EXPECT_EQ(got.size(), expected.size()) << format;
    for (const auto& [name, bytes] : expected) {
      const auto found = got.find(name);
      ASSERT_NE(found, got.end()) << format << "/" << name;
      EXPECT_TRUE(found->second == bytes) << format << "/" << name << " differs from the file store's";
    }
  }

  std::string error;
  const std::string dump = Dump(connect_, &error);
  ASSERT_EQ(error, "");
  // Every table holds rows of the month.
  for (const char* table : kTables) EXPECT_NE(dump.find(std::string(table) + "|"), std::string::npos) << table;
  EXPECT_EQ(Fnv(dump), kMonthRowsChecksum) << "rows: " << std::count(dump.begin(), dump.end(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Stores, OdbcStoreMonth, testing::Values(Store::kSqlite, Store::kPostgres),
                         [](const testing::TestParamInfo<Store>& info) {
                           return info.param == Store::kSqlite ? "SqliteOdbc" : "PostgresOdbc";
                         });

}  // namespace
