// The "odbc:" log source against the real driver manager and the SQLite
// ODBC driver, with data sources defined in a temporary folder.
#include "engine/core/odbc_log_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <vornic/registration.h>

#include "engine/core/engine_state.h"
#include "engine/core/log_file_list.h"
#include "engine/core/log_reader.h"
#include "engine/core/log_source.h"
#include "platform/testsupport/odbc.h"
#include "platform/testsupport/timezone.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace {

std::string g_folder;  // the data sources' folder

using kv::test::FindSqliteDriver;
using kv::test::UtcSeconds;

// Data sources: "weblog" (the general table), "other" (a second database),
// "empty" (no table at all) and "MS Access Logs" (read as an Access source).
class OdbcFolder : public testing::Environment {
 public:
  // Runs once before any test: makes a folder with a unique name, finds the SQLite ODBC driver,
  // defines the four data sources there and pins the ODBC libraries. Each ASSERT ends the setup at
  // the first failure, and gtest reports that failure.
  void SetUp() override {
    // The array must be writable because mkdtemp replaces the trailing Xs in place, and g_folder
    // copies the resulting name.
    char pattern[] = "/tmp/kvodbclogXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_folder = pattern;
    const std::string driver = FindSqliteDriver();
    ASSERT_FALSE(driver.empty()) << "the SQLite ODBC driver is not installed";
    // The four names are the data sources the tests connect to by "DSN=<name>". Their databases
    // are the ".db" files that TearDown removes.
    ASSERT_TRUE(kv::test::WriteSqliteSources(g_folder, driver, {"weblog", "other", "empty", "MS Access Logs"}));
    ASSERT_TRUE(kv::test::PinOdbcLibraries(driver));
  }
  // All engine connections are closed and the ODBC library is unloaded before the files are
  // removed, so the databases are deleted only after the engine has let go of them.
  void TearDown() override {
    VRN_CloseODBC(-1);
    vrn::UnloadODBCLibrary();
    // Lists the two definition files and one database per data source. rmdir removes only an empty
    // folder, so any other file left behind keeps the folder in place.
    for (const char* f : {"odbcinst.ini", "odbc.ini", "weblog.db", "other.db", "empty.db", "MS Access Logs.db"}) {
      std::remove((g_folder + "/" + f).c_str());
    }
    rmdir(g_folder.c_str());
  }
};
// Registering during static initialisation lets gtest run the environment's SetUp before the first
// test and its TearDown after the last. gtest owns the object and deletes it.
const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new OdbcFolder);

// Runs statements on a data source through the engine's binding.
void Exec(const char* dsn, const std::vector<std::string>& statements) {
  // The connection is allocated on the engine's own ODBC environment. This helper therefore works
  // through the same loaded driver manager as the code under test.
  ASSERT_NE(vrn::LoadODBCLibrary(), nullptr);
  const vrn::OdbcFunctions& fn = vrn::g_odbc.fn;
  SQLHDBC connection = SQL_NULL_HDBC;
  ASSERT_TRUE(vrn::OdbcSucceeded(fn.AllocConnect(vrn::g_odbc.environment, &connection)));
  const std::string text = std::string("DSN=") + dsn;
  // SQL_DRIVER_NOPROMPT with no window makes a connection that lacks attributes fail rather than
  // ask for them.
  ASSERT_TRUE(vrn::OdbcSucceeded(fn.DriverConnect(connection, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                                  nullptr, SQL_DRIVER_NOPROMPT)));
  for (const std::string& sql : statements) {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    ASSERT_TRUE(vrn::OdbcSucceeded(fn.AllocStmt(connection, &statement)));
    // EXPECT rather than ASSERT, so a failing statement is reported with its SQL text and the
    // later statements still run. The handle is dropped whether or not the statement succeeded.
    EXPECT_TRUE(vrn::OdbcSucceeded(fn.ExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql;
    fn.FreeStmt(statement, SQL_DROP);
  }
  // ODBC requires the disconnect before the connection handle is freed.
  fn.Disconnect(connection);
  fn.FreeConnect(connection);
}

// Fourteen columns, in the order Row fills them. LogTime is the third column, and it is rendered
// as two fields, a date and a time, in the comma lines the tests expect.
constexpr char kColumns[] =
    "(ClientHost varchar(255), username varchar(255), LogTime datetime, service varchar(255), "
    "machine varchar(255), serverip varchar(50), processingtime int, bytesrecvd int, bytessent int, "
    "servicestatus int, win32status int, operation varchar(255), target varchar(255), parameters varchar(255))";

// Only client, time, status and target vary. The other eleven values are fixed, and the expected
// lines repeat them ("anna", "W3SVC", "WEB1", 15, 120, 2048 and so on). Arguments are pasted
// between quotes unescaped, so they must not contain a single quote.
std::string Row(const std::string& client, const std::string& time, int status, const std::string& target) {
  return "INSERT INTO hits VALUES ('" + client + "', 'anna', '" + time + "', 'W3SVC', 'WEB1', '10.0.0.1', 15, 120, " +
         "2048, " + std::to_string(status) + ", 0, 'GET', '" + target + "', '-')";
}

// Drops and recreates the table so each test starts from exactly its own rows. For a table other
// than "hits", the first "hits" in each row statement is replaced. That first match is the name
// after "INSERT INTO", so Row(...) with "iis_2024" becomes "INSERT INTO iis_2024 VALUES (...)".
void MakeTable(const char* dsn, const std::vector<std::string>& rows, const char* table = "hits") {
  std::vector<std::string> statements = {std::string("DROP TABLE IF EXISTS ") + table,
                                         std::string("CREATE TABLE ") + table + kColumns};
  // Each row is taken by value, so the replacement never changes the caller's vector.
  for (std::string row : rows) {
    if (std::strcmp(table, "hits") != 0) row.replace(row.find("hits"), 4, table);
    statements.push_back(row);
  }
  Exec(dsn, statements);
}


// What the progress window saw; it may set the cancel word.
struct Seen {
  // Every message the progress window received, in arrival order, with its wparam.
  std::vector<std::pair<uint32_t, uintptr_t>> messages;  // message, wparam
  // The lparam of message 1056 is read as a C string and copied here during the call. The text
  // therefore only has to live as long as the message.
  std::vector<std::string> counts;                       // texts of 1056
  bool cancelAtCount = false;
  // The engine reads this word through g_engine.cancelWord while the window procedure may write it
  // during preparation, hence volatile.
  volatile uint32_t cancelWord = 0;
};
// Set only by WatchProgress and cleared in TearDown. While it is null, ProgressProc records
// nothing.
Seen* g_seen = nullptr;

// Records every message and returns 0 for all of them. With cancelAtCount set, the first 1056
// message sets the cancel word, so a preparation that is being watched stops after its first
// count.
KvResult ProgressProc(KvWindow, uint32_t message, KvWParam wparam, KvLParam lparam) {
  if (g_seen == nullptr) return 0;
  g_seen->messages.push_back({message, wparam});
  if (message == 1056) {
    g_seen->counts.push_back(reinterpret_cast<const char*>(lparam));
    if (g_seen->cancelAtCount) g_seen->cancelWord = 1;
  }
  return 0;
}

class OdbcLog : public testing::Test {
 protected:
  // Restores the date order 0 and the '/' and ':' separators that the expected lines such as
  // "3/9/2024, 8:0:5" assume. It also registers the "odbc:" source. The message-box handler is
  // replaced so that errors are collected as "caption|text" and no box is shown.
  void SetUp() override {
    vrn::g_engine.logIDate = 0;
    vrn::g_engine.logSDate[0] = '/';
    vrn::g_engine.logSTime[0] = ':';
    vrn::SetReaderDateLayout(0);
    vrn::RegisterOdbcLogSource();
    previous_ = kv::ui::SetMessageBoxHandler([this](const kv::ui::MessageBoxInfo& box) {
      boxes_.push_back(box.caption + "|" + box.text);
      return 0;
    });
  }
  // VRN_CloseODBC(-1) comes first so that rows prepared in one test never reach the next. The
  // engine's progress window and cancel-word pointer are cleared because the cancel word lives in
  // this fixture, which is destroyed after the test.
  void TearDown() override {
    VRN_CloseODBC(-1);
    kv::ui::SetMessageBoxHandler(previous_);
    vrn::g_engine.logIDate = 0;
    vrn::g_engine.logSDate[0] = '/';
    vrn::g_engine.logSTime[0] = ':';
    if (window_ != 0) kv::ui::DestroyWindow(window_);
    vrn::g_engine.progressWindow = 0;
    vrn::g_engine.cancelWord = nullptr;
    g_seen = nullptr;
  }

  // Must run before PrepareODBCLogSource to capture its progress. The engine is given the window,
  // whose messages reach ProgressProc, and the address of seen_'s cancel word.
  void WatchProgress() {
    g_seen = &seen_;
    kv::ui::RegisterWindowClass("KvOdbcProgress", ProgressProc);
    window_ = kv::ui::CreateWindow("KvOdbcProgress", "progress", 0, 0);
    ASSERT_NE(window_, 0u);
    vrn::g_engine.progressWindow = window_;
    vrn::g_engine.cancelWord = &seen_.cancelWord;
  }

  // Every line of a source from position 0, as FetchODBCLogLine renders it.
  static std::vector<std::string> Lines(vrn::LogSourceHandle handle) {
    // A return of 3 means a line was produced, and the loop stops at any other return, such as 1
    // past the last row. The cap of 100 lines bounds the loop if positions stop advancing. Each
    // read starts at the next position reported by the one before.
    std::vector<std::string> lines;
    vrn::LogSource* source = vrn::LogSourceRecord(handle);
    char line[vrn::kOdbcLineSize];
    uint64_t position = 0, next = 0;
    while (vrn::FetchODBCLogLine(source, line, position, &next) == 3 && lines.size() < 100) {
      lines.push_back(line);
      position = next;
    }
    return lines;
  }

  std::vector<std::string> boxes_;
  kv::ui::MessageBoxHandler previous_;
  Seen seen_;
  KvWindow window_ = 0;
};

// The rows are inserted out of time order, and preparation sorts them. Every field is followed by
// ", ", and the date and time lose their leading zeros: 08:00:05 becomes "8:0:5".
TEST_F(OdbcLog, PreparedRowsAreReadInTimeOrderAsCommaLines) {
  MakeTable("weblog", {Row("1.2.3.1", "2024-03-10 12:30:00", 200, "/b.html"),
                       Row("1.2.3.2", "2024-03-09 08:00:05", 404, "/a.html"),
                       Row("1.2.3.3", "2024-03-11 23:59:59", 304, "/c.html")});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  EXPECT_STREQ(vrn::OdbcLogTableName(), "hits");
  EXPECT_FALSE(vrn::OdbcLogIsAccess());
  ASSERT_EQ(vrn::OdbcLogRowTable().size(), 3u);
  // Preparing the same source again returns 1 and keeps the three prepared rows.
  EXPECT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1) << "already prepared";

  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  EXPECT_EQ(vrn::GetLogSourceKind(handle), vrn::kLogSourceOdbc);
  // The size is 300: three rows at a hundred positions each.
  EXPECT_EQ(vrn::GetLogSourceSize(handle), 300u);
  EXPECT_EQ(Lines(handle),
            (std::vector<std::string>{
                "1.2.3.2, anna, 3/9/2024, 8:0:5, W3SVC, WEB1, 10.0.0.1, 15, 120, 2048, 404, 0, GET, /a.html, -, \r\n",
                "1.2.3.1, anna, 3/10/2024, 12:30:0, W3SVC, WEB1, 10.0.0.1, 15, 120, 2048, 200, 0, GET, /b.html, -, \r\n",
                "1.2.3.3, anna, 3/11/2024, 23:59:59, W3SVC, WEB1, 10.0.0.1, 15, 120, 2048, 304, 0, GET, /c.html, -, "
                "\r\n"}));

  // Through the line reader: comma-layout hits at their wall-clock times.
  std::vector<uint32_t> times;
  std::vector<std::string> urls;
  uint64_t position = 0;
  // Ten reads are more than enough for three rows. The loop ends at kReadEnd, and any other result
  // must be a hit.
  for (int i = 0; i < 10; ++i) {
    vrn::HitRecord hit;
    uint64_t next = 0;
    const uint16_t r = vrn::ReadNextHit(handle, position, &hit, &next, vrn::kDefaultReadWindow);
    if (r == vrn::kReadEnd) break;
    ASSERT_EQ(r, vrn::kReadHit);
    EXPECT_EQ(hit.FormatCode, vrn::kFormatComma);
    times.push_back(hit.HitTime);
    urls.push_back(hit.URL);
    vrn::FreeHitLine(&hit);
    position = next;
  }
  // Each hit time is the stored wall-clock time counted as UTC seconds: 2024-03-09 08:00:05
  // becomes UtcSeconds(2024, 3, 9, 8, 0, 5).
  EXPECT_EQ(times, (std::vector<uint32_t>{UtcSeconds(2024, 3, 9, 8, 0, 5), UtcSeconds(2024, 3, 10, 12, 30, 0),
                                          UtcSeconds(2024, 3, 11, 23, 59, 59)}));
  EXPECT_EQ(urls, (std::vector<std::string>{"/a.html", "/b.html", "/c.html"}));
  EXPECT_EQ(vrn::CloseLogSource(handle), 1);
  EXPECT_TRUE(vrn::OdbcLogIsPrepared()) << "closing a source keeps the prepared rows";
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(OdbcLog, PositionsCountAHundredPerRow) {
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-01 00:00:01", 200, "/1"), Row("1.0.0.2", "2024-03-02 00:00:01", 200, "/2"),
                       Row("1.0.0.3", "2024-03-03 00:00:01", 200, "/3")});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  vrn::LogSource* source = vrn::LogSourceRecord(handle);
  char line[vrn::kOdbcLineSize];
  uint64_t next = 0;
  // Position 250 divided by 100 gives row 2, the third row, and next is (2 + 1) * 100 = 300.
  ASSERT_EQ(vrn::FetchODBCLogLine(source, line, 250, &next), 3);
  EXPECT_EQ(std::string(line).substr(0, 8), "1.0.0.3,") << "position 250 is row 2, counted from 0";
  EXPECT_EQ(next, 300u);
  EXPECT_EQ(vrn::FetchODBCLogLine(source, line, 300, &next), 1) << "no row after the last";

  struct SeekCase {
    uint64_t offset;
    uint32_t origin;
    uint64_t position;
  };
  // The cases run in order on one handle. Every result is a row start or the end: 250 from origin
  // 0 rounds down to 200, 999 from origin 1 is held at 200 (the last row's start), and 0 from
  // origin 2 gives 300, the end.
  for (const SeekCase& c : {SeekCase{250, 0, 200}, SeekCase{999, 1, 200}, SeekCase{0, 2, 300}, SeekCase{0, 0, 0}}) {
    EXPECT_EQ(vrn::SeekLogSource(handle, c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
  }
  struct StartCase {
    uint64_t offset;
    uint64_t start;
  };
  // The expected start is that of the row before the one holding the offset, floored at 0 and
  // capped at 200. Offset 250 lies in row 2, so its start is 100. Offset 100 gives 0, and 1000
  // gives 200.
  for (const StartCase& c : {StartCase{0, 0}, StartCase{99, 0}, StartCase{100, 0}, StartCase{250, 100},
                             StartCase{300, 200}, StartCase{1000, 200}}) {
    EXPECT_EQ(vrn::FindODBCRecordStart(source, c.offset), c.start) << c.offset;
    // Starting from 7 shows that FindRecordStart really writes the result, even when that result
    // is 0.
    uint64_t start = 7;
    EXPECT_TRUE(vrn::FindRecordStart(handle, c.offset, &start));
    EXPECT_EQ(start, c.start) << "the log list's record start agrees at " << c.offset;
  }
  vrn::CloseLogSource(handle);
}

TEST_F(OdbcLog, UnusableRowsAreCountedAsNotRecognisedAndMissingValuesAreNotTakenFromTheRowBefore) {
  // 255 is the width of every varchar(255) column, so each wide text fills its column exactly.
  const std::string wide(255, 'w');
  const std::string head = "INSERT INTO hits VALUES ('" + wide + "', '" + wide + "', '2024-03-10 12:30:00', '" + wide +
                           "', '" + wide + "', '" + wide + "', 0, 0, 0, 0, 0, '" + wide + "', '" + wide + "', '";
  // Texts of 7 * 255, the date text "3/10/2024, 12:30:0" (18) and five "0, "
  // (15) come to 1818: a last column of 209 gives 2027 characters, which
  // fit; 210 do not.
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-01 10:00:00", 200, "/first"),
                       "INSERT INTO hits VALUES ('1.0.0.2', NULL, '2024-03-02 10:00:00', 'W3SVC', 'WEB1', '10.0.0.1', "
                       "NULL, NULL, NULL, 500, NULL, 'GET', '/second', NULL)",
                       "INSERT INTO hits VALUES ('1.0.0.3', 'x', NULL, 'W3SVC', 'W', '1', 0, 0, 0, 200, 0, 'GET', '/nodate', '-')",
                       "INSERT INTO hits VALUES ('1.0.0.4', 'x', 'not a date', 'W3SVC', 'W', '1', 0, 0, 0, 200, 0, 'GET', '/bad', '-')",
                       head + std::string(209, 'k') + "')", head + std::string(210, 's') + "')",
                       Row("1.0.0.9", "2024-03-12 10:00:00", 200, std::string(400, 'u'))});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  std::vector<std::string> lines = Lines(handle);
  // Every row is a line: the rows without a time, the one too long for a
  // line and the one with a text longer than its column (which would come
  // cut) are lines that no layout takes, sorted with the row stored before
  // them.
  ASSERT_EQ(lines.size(), 7u);
  // Erasing from the highest index down keeps the lower indices pointing at the same lines. The
  // rows without a date sort after the 2 March row, and the two bad 10/12 March rows sort after
  // the long row, which is why indices 2, 3, 5 and 6 are unusable.
  for (int i : {6, 5, 3, 2}) {
    EXPECT_EQ(lines[i], vrn::kOdbcUnusableLine) << i;
    lines.erase(lines.begin() + i);
  }
  // NULL texts render as "-" and NULL numbers as "0". The row before has no values to offer, and
  // none of its values appear here.
  EXPECT_EQ(lines[1], "1.0.0.2, -, 3/2/2024, 10:0:0, W3SVC, WEB1, 10.0.0.1, 0, 0, 0, 500, 0, GET, /second, -, \r\n");
  // The 20 separator characters are eight ", " after the texts, one after the time and the closing
  // "\r\n".
  EXPECT_EQ(lines[2].size(), 2047u) << "2027 characters of texts and 20 of separators";
  // Of the 2047 characters, the last k is at 2042 and its comma at 2043, leaving " \r\n" as the
  // final three.
  EXPECT_EQ(lines[2].substr(2039, 5), "kkkk,");
  EXPECT_EQ(lines.size(), 3u);

  // Through the line reader: seven lines, two hits; not recognised are the
  // four unusable rows and the long row, whose operation is no method.
  const vrn::ReaderLineCounts before = vrn::GetReaderLineCounts();
  uint64_t position = 0;
  int hits = 0;
  for (int i = 0; i < 20; ++i) {
    vrn::HitRecord hit;
    uint64_t next = 0;
    const uint16_t r = vrn::ReadNextHit(handle, position, &hit, &next, vrn::kDefaultReadWindow);
    if (r == vrn::kReadHit) {
      ++hits;
      vrn::FreeHitLine(&hit);
    }
    // The loop also stops when a read does not move the position forward, so a source that stalls
    // cannot loop until the cap.
    if (r == vrn::kReadEnd || next <= position) break;
    position = next;
  }
  const vrn::ReaderLineCounts after = vrn::GetReaderLineCounts();
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(after.lines - before.lines, 7u);
  // Five lines are not recognised: the four unusable lines, and the long row, whose operation is
  // 255 w's and not a method.
  EXPECT_EQ(after.unrecognised - before.unrecognised, 5u);
  EXPECT_EQ(after.skipped - before.skipped, 0u);
  vrn::CloseLogSource(handle);
}

// The time is read as text and parsed here: a malformed text in a date-time
// column is a line not recognised, never a date the driver made of it (the
// SQLite driver's own conversion reads past the end of such a text), and a
// server's text with its zone keeps its wall-clock time.
TEST_F(OdbcLog, TimeTextsAreParsedByTheEngineNotTheDriver) {
  // "2001-0411" is a malformed date text, and "+02" adds a zone. The third line keeps 11:0, the
  // wall-clock hour written in the text.
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-01 10:00:00", 200, "/first"), Row("1.0.0.2", "2001-0411", 200, "/bad"),
                       Row("1.0.0.3", "2024-03-02 11:00:00+02", 200, "/zone")});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  const std::vector<std::string> lines = Lines(handle);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 29), "1.0.0.1, anna, 3/1/2024, 10:0");
  EXPECT_EQ(lines[1], vrn::kOdbcUnusableLine);
  EXPECT_EQ(lines[2].substr(0, 29), "1.0.0.3, anna, 3/2/2024, 11:0");
  vrn::CloseLogSource(handle);
}

TEST_F(OdbcLog, TableNameComesFromTheCatalogOrIsLogfile) {
  // After the drop the "empty" source has no table. The name then falls back to "logfile", and the
  // query on it fails.
  Exec("empty", {"DROP TABLE IF EXISTS hits"});
  EXPECT_EQ(vrn::PrepareODBCLogSource("DSN=empty"), 0);
  EXPECT_STREQ(vrn::OdbcLogTableName(), "logfile");
  ASSERT_EQ(boxes_.size(), 1u);
  // Exactly one box is expected. Its caption is "ODBC Error", and its text starts with the failing
  // call and names the fallback table.
  EXPECT_EQ(boxes_[0].rfind("ODBC Error|SQLExecDirect: ", 0), 0u) << boxes_[0];
  EXPECT_NE(boxes_[0].find("logfile"), std::string::npos) << boxes_[0];
  EXPECT_FALSE(vrn::OdbcLogIsPrepared());

  boxes_.clear();
  // An unknown data source fails at the connect step. Opening it as a log source afterwards fails
  // too.
  EXPECT_EQ(vrn::PrepareODBCLogSource("DSN=no such source"), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("ODBC Error|SQLDriverConnect: IM002 - ", 0), 0u) << boxes_[0];
  EXPECT_EQ(vrn::OpenLogSourceForReading("odbc:DSN=no such source"), vrn::kNoLogSource);

  // The table is named "iis_2024", and preparation finds that name in the catalog instead of using
  // "logfile".
  MakeTable("other", {Row("2.0.0.1", "2024-05-01 01:02:03", 200, "/x")}, "iis_2024");
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=other"), 1);
  EXPECT_STREQ(vrn::OdbcLogTableName(), "iis_2024");
}

// Hits of the prepared "weblog" source through the line reader: time and URL.
std::vector<std::pair<uint32_t, std::string>> ReadHits() {
  // Opens, reads up to 100 records and closes again, so each call starts from position 0. If the
  // open fails, that is recorded and an empty list is returned.
  std::vector<std::pair<uint32_t, std::string>> hits;
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  EXPECT_NE(handle, vrn::kNoLogSource);
  if (handle == vrn::kNoLogSource) return hits;
  uint64_t position = 0;
  for (int i = 0; i < 100; ++i) {
    vrn::HitRecord hit;
    uint64_t next = 0;
    const uint16_t r = vrn::ReadNextHit(handle, position, &hit, &next, vrn::kDefaultReadWindow);
    if (r == vrn::kReadHit) {
      hits.emplace_back(hit.HitTime, hit.URL);
      vrn::FreeHitLine(&hit);
    }
    if (r == vrn::kReadEnd || next <= position) break;
    position = next;
  }
  vrn::CloseLogSource(handle);
  return hits;
}

TEST_F(OdbcLog, RowDatesReadBackTheSameWhateverTheDateLayoutAndOrder) {
  // The rows' times are the database's; the run's date layout (profile) and
  // the log [intl] order must not change them.
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-10 08:00:00", 200, "/ten"),
                       Row("1.0.0.2", "2024-03-25 09:30:00", 200, "/twentyfive"),
                       Row("1.0.0.3", "2024-12-01 23:59:59", 200, "/december")});
  // Day 25 cannot be a month, and 03-10 would become 3 October if day and month swapped. Any
  // layout or order that leaked into reading the rows would change these values.
  const std::vector<std::pair<uint32_t, std::string>> want = {{UtcSeconds(2024, 3, 10, 8, 0, 0), "/ten"},
                                                              {UtcSeconds(2024, 3, 25, 9, 30, 0), "/twentyfive"},
                                                              {UtcSeconds(2024, 12, 1, 23, 59, 59), "/december"}};
  struct Case {
    uint32_t layout;
    uint8_t order;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{0, 2}, Case{9, 0}, Case{9, 2}, Case{8, 1}, Case{10, 0},
                        Case{10, 1}}) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " order " << int(c.order));
    // Closing first makes every case prepare the rows again under its own order and layout, since
    // an already prepared source keeps its rows.
    VRN_CloseODBC(-1);
    vrn::g_engine.logIDate = c.order;
    vrn::SetReaderDateLayout(c.layout);
    ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
    EXPECT_EQ(ReadHits(), want);
  }
  // The fixture's TearDown resets the date order but not the reader layout, so the layout is put
  // back here.
  vrn::SetReaderDateLayout(0);
}

TEST_F(OdbcLog, CommasInsideTextsKeepEveryFieldInItsPlace) {
  // Commas inside the target, the parameters and the machine name must not shift any field. The
  // user, status and sent bytes after them still come from their own columns.
  Exec("weblog", {"DROP TABLE IF EXISTS hits", std::string("CREATE TABLE hits") + kColumns,
                  "INSERT INTO hits VALUES ('1.0.0.1', 'anna', '2024-03-10 08:00:00', 'W3SVC', 'WEB1', '10.0.0.1', 15, "
                  "120, 2048, 404, 0, 'GET', '/list,all.html', 'ids=1,2,3')",
                  "INSERT INTO hits VALUES ('1.0.0.2', 'bob', '2024-03-10 08:00:01', 'W3SVC', 'WEB,1', '10.0.0.1', 15, "
                  "120, 777, 200, 0, 'GET', '/plain.html', 'a=,')"});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  struct Want {
    std::string url, user;
    uint32_t status, bytes;
  };
  // The target and parameters are joined with "?". Commas in the parameters come out as %2C, while
  // those in the target stay as written. Bytes is the bytessent column, 2048 and 777.
  const Want want[] = {{"/list,all.html?ids=1%2C2%2C3", "anna", 404, 2048}, {"/plain.html?a=%2C", "bob", 200, 777}};
  uint64_t position = 0;
  for (const Want& w : want) {
    vrn::HitRecord hit;
    uint64_t next = 0;
    ASSERT_EQ(vrn::ReadNextHit(handle, position, &hit, &next, vrn::kDefaultReadWindow), vrn::kReadHit);
    EXPECT_EQ(std::string(hit.URL), w.url);
    EXPECT_EQ(std::string(hit.UserName), w.user);
    EXPECT_EQ(hit.StatusCode, w.status);
    EXPECT_EQ(hit.Bytes, w.bytes);
    vrn::FreeHitLine(&hit);
    position = next;
  }
  vrn::CloseLogSource(handle);
}

// Texts passed to the report-error hook, with "" recorded for a null text.
std::vector<std::string> g_displayed;
int32_t RecordDisplayed(KvWindow, const char*, const char* text, uint32_t, uint32_t, uint32_t) {
  g_displayed.emplace_back(text != nullptr ? text : "");
  return 0;
}

TEST_F(OdbcLog, TheLogfileTableIsPreferredAndATableWithoutTheLogColumnsIsRefused) {
  // Preparation reports a refused table through glpfnDisplayReportError. The hook is replaced here
  // and restored at the end of the test.
  const VrnDisplayErrorFn saved = glpfnDisplayReportError;
  glpfnDisplayReportError = &RecordDisplayed;
  g_displayed.clear();
  // A notes table listed before the log table.
  Exec("empty", {"DROP TABLE IF EXISTS hits", "CREATE TABLE aaa_notes (id int, note varchar(50), at datetime)",
                 "INSERT INTO aaa_notes VALUES (1, 'x', '2024-03-10 08:00:00')"});
  // LogFile is created after aaa_notes, which sorts before it, and is still the table chosen.
  MakeTable("empty", {Row("1.0.0.1", "2024-03-10 08:00:00", 200, "/in-logfile")}, "LogFile");
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=empty"), 1);
  EXPECT_STREQ(vrn::OdbcLogTableName(), "LogFile");
  EXPECT_EQ(vrn::OdbcLogRowTable().size(), 1u);
  EXPECT_TRUE(g_displayed.empty());
  VRN_CloseODBC(-1);

  // Without it, the first table is taken only when it has the log's columns.
  Exec("empty", {"DROP TABLE LogFile"});
  EXPECT_EQ(vrn::PrepareODBCLogSource("DSN=empty"), 0);
  EXPECT_FALSE(vrn::OdbcLogIsPrepared());
  ASSERT_EQ(g_displayed.size(), 1u);
  EXPECT_NE(g_displayed[0].find("\"aaa_notes\" has no column \"ClientHost\", \"username\", \"LogTime\", \"service\""),
            std::string::npos)
      << g_displayed[0];
  EXPECT_EQ(vrn::OpenLogSourceForReading("odbc:DSN=empty"), vrn::kNoLogSource);
  // Leaves the "empty" source without tables again.
  Exec("empty", {"DROP TABLE aaa_notes"});
  glpfnDisplayReportError = saved;
}

TEST_F(OdbcLog, AccessSourcesReadTheirDateAsText) {
  // These dates carry AM/PM and one has no suffix. They must sort as 0:30, 12:30, 12:45 and 13:15,
  // so the suffixes are applied before the rows are ordered.
  Exec("MS Access Logs", {"DROP TABLE IF EXISTS logfile", std::string("CREATE TABLE logfile") + kColumns,
                          "INSERT INTO logfile VALUES ('3.0.0.1', '-', '2024-03-10 12:30:00 PM', 'W3SVC', 'W', '1', 0, "
                          "0, 0, 200, 0, 'GET', '/pm', '-')",
                          "INSERT INTO logfile VALUES ('3.0.0.2', '-', '2024-03-10 12:30:00 AM', 'W3SVC', 'W', '1', 0, "
                          "0, 0, 200, 0, 'GET', '/am', '-')",
                          "INSERT INTO logfile VALUES ('3.0.0.3', '-', '2024-03-10 1:15:00 PM', 'W3SVC', 'W', '1', 0, "
                          "0, 0, 200, 0, 'GET', '/one', '-')",
                          "INSERT INTO logfile VALUES ('3.0.0.4', '-', '2024-03-10 12:45:00', 'W3SVC', 'W', '1', 0, 0, "
                          "0, 200, 0, 'GET', '/noon24', '-')"});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=MS Access Logs"), 1);
  EXPECT_TRUE(vrn::OdbcLogIsAccess());
  EXPECT_STREQ(vrn::OdbcLogTableName(), "logfile");
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=MS Access Logs");
  ASSERT_NE(handle, vrn::kNoLogSource);
  std::vector<std::string> dates;
  for (const std::string& line : Lines(handle)) dates.push_back(line.substr(0, line.find(", W3SVC")));
  // The Access text keeps its zero-padded month and day and its minutes and seconds as written.
  // Only the hour changes: 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13.
  EXPECT_EQ(dates, (std::vector<std::string>{"3.0.0.2, -, 03/10/2024, 0:30:00", "3.0.0.1, -, 03/10/2024, 12:30:00",
                                             "3.0.0.4, -, 03/10/2024, 12:45:00", "3.0.0.3, -, 03/10/2024, 13:15:00"}));
  vrn::CloseLogSource(handle);
}

TEST_F(OdbcLog, TheLogsDateAndTimeSeparatorsAreUsed) {
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-10 12:30:00", 200, "/b"), Row("1.0.0.2", "2024-03-09 08:00:05", 200, "/a")});
  // Order 1 puts the day first, and both separators become '.', so 9 March 08:00:05 renders as
  // "9.3.2024, 8.0.5".
  vrn::g_engine.logIDate = 1;
  vrn::g_engine.logSDate[0] = '.';
  vrn::g_engine.logSTime[0] = '.';
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  const std::vector<std::string> lines = Lines(handle);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 30), "1.0.0.2, anna, 9.3.2024, 8.0.5");
  vrn::HitRecord hit;
  uint64_t next = 0;
  // Position 100 is the second row after sorting, 10 March 12:30. The reader turns that dotted,
  // day-first line back into the stored time.
  ASSERT_EQ(vrn::ReadNextHit(handle, 100, &hit, &next, vrn::kDefaultReadWindow), vrn::kReadHit);
  EXPECT_EQ(hit.HitTime, UtcSeconds(2024, 3, 10, 12, 30, 0));
  vrn::FreeHitLine(&hit);
  vrn::CloseLogSource(handle);
}

TEST_F(OdbcLog, PreparationReportsProgressAndStopsWhenCancelled) {
  // Each row's time is 60 seconds earlier than the row before, so rows are stored newest first,
  // and row i = 700 is both the oldest and the last inserted.
  Exec("weblog", {"DROP TABLE IF EXISTS hits", std::string("CREATE TABLE hits") + kColumns,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
                  "INSERT INTO hits SELECT '9.9.9.9', '-', datetime(1700000000 - i * 60, 'unixepoch'), 'W3SVC', 'W', "
                  "'1', i, 0, 0, 200, 0, 'GET', '/p' || i, '-' FROM n"});
  WatchProgress();
  // The first count message sets the cancel word, so preparation returns 0 and keeps no rows.
  seen_.cancelAtCount = true;
  EXPECT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 0);
  EXPECT_EQ(seen_.counts, (std::vector<std::string>{"301"}));
  EXPECT_FALSE(vrn::OdbcLogIsPrepared());
  EXPECT_TRUE(vrn::OdbcLogRowTable().empty());

  // The engine still points at seen_.cancelWord. Assigning a fresh Seen clears the word and
  // cancelAtCount in that same object, so the second preparation runs to the end.
  seen_ = Seen{};
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  // Two count messages, "301" and "602", are expected for 700 rows.
  EXPECT_EQ(seen_.counts, (std::vector<std::string>{"301", "602"}));
  // After the count: percent 0 and the sorting notice, rising percents below
  // 95 while sorting, and 100 at the end.
  std::vector<std::pair<uint32_t, uintptr_t>> tail;
  for (const auto& m : seen_.messages) {
    if (m.first != 1056) tail.push_back(m);
  }
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(tail[0], (std::pair<uint32_t, uintptr_t>{1024, 0}));
  EXPECT_EQ(tail[1], (std::pair<uint32_t, uintptr_t>{1047, 0}));
  EXPECT_EQ(tail.back(), (std::pair<uint32_t, uintptr_t>{1024, 100}));
  // Every middle entry must be message 1024 below 95, each above the one before. For the first
  // one, the entry before is the 1047 notice, so it is compared with 0.
  for (size_t i = 2; i + 1 < tail.size(); ++i) {
    EXPECT_EQ(tail[i].first, 1024u);
    EXPECT_LT(tail[i].second, 95u);
    EXPECT_GT(tail[i].second, tail[i - 1].first == 1024 ? tail[i - 1].second : 0u);
  }
  // Stored newest first, read oldest first.
  const auto& rows = vrn::OdbcLogRowTable();
  ASSERT_EQ(rows.size(), 700u);
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].time, rows[i].time);
  // The sorted table starts with the oldest row, i = 700, inserted last, whose bookmark is 700.
  EXPECT_EQ(rows.front().bookmark, 700u);
}

TEST_F(OdbcLog, AnUnpreparedSourceCountsItsRowsAndReadsByPosition) {
  Exec("weblog", {"DROP TABLE IF EXISTS hits", std::string("CREATE TABLE hits") + kColumns,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                  "INSERT INTO hits SELECT '8.8.8.' || i, '-', datetime(1700000000 + i, 'unixepoch'), 'W3SVC', 'W', "
                  "'1', i, 0, 0, 200, 0, 'GET', '/q', '-' FROM n"});
  const vrn::LogSourceHandle handle = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(handle, vrn::kNoLogSource);
  EXPECT_FALSE(vrn::OdbcLogIsPrepared());
  // No preparation: the size is still 100 per row, 1500 * 100 = 150000.
  EXPECT_EQ(vrn::GetLogSourceSize(handle), 150000u);
  vrn::LogSource* source = vrn::LogSourceRecord(handle);
  char line[vrn::kOdbcLineSize];
  uint64_t next = 0;
  // The counting probes moved the cursor; each read still gets its own row.
  for (uint64_t row : {0u, 1499u, 700u}) {
    ASSERT_EQ(vrn::FetchODBCLogLine(source, line, row * 100, &next), 3);
    // Row r was inserted with i = r + 1, so its client is "8.8.8.<r + 1>". Row 1499 gives
    // "8.8.8.1500".
    EXPECT_EQ(std::string(line).substr(0, std::string(line).find(',')), "8.8.8." + std::to_string(row + 1));
    EXPECT_EQ(next, (row + 1) * 100);
  }
  // Position 150000 is just past row 1499, so no line is read.
  EXPECT_EQ(vrn::FetchODBCLogLine(source, line, 150000, &next), 1);
  EXPECT_EQ(vrn::CloseLogSource(handle), 1);

  Exec("weblog", {"DELETE FROM hits"});
  const vrn::LogSourceHandle empty = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(empty, vrn::kNoLogSource);
  // With every row deleted, the source opens with size 0 and no rows.
  EXPECT_EQ(vrn::GetLogSourceSize(empty), 0u) << "an empty table has no rows";
  vrn::CloseLogSource(empty);
}

TEST_F(OdbcLog, AReleasedConnectionIsNeverReadThroughTheSameHandleValueMadeAgain) {
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-01 10:00:00", 200, "/w")});
  Exec("other", {"DROP TABLE IF EXISTS iis_2024"});
  MakeTable("other", {Row("2.0.0.1", "2024-04-01 10:00:00", 200, "/o1"), Row("2.0.0.2", "2024-04-02 10:00:00", 200, "/o2")});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle copy = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(copy, vrn::kNoLogSource);
  // The copy's connection value is kept so it can be compared with the connections made after it
  // is released.
  auto* copyData = static_cast<vrn::OdbcSourceData*>(vrn::LogSourceRecord(copy)->kindData);
  const SQLHDBC released = copyData->connection;
  VRN_CloseODBC(-1);  // the prepared connection is released; the copy keeps its old value

  // The driver manager hands released handle values out again: sources made
  // now may get the copy's old value, and must still not be read through it.
  std::vector<vrn::LogSourceHandle> others;
  bool reused = false;
  // Opens sources on "other" until one receives the released value, or 24 have been opened. After
  // each open, the copy must read nothing.
  for (int i = 0; i < 24 && !reused; ++i) {
    const vrn::LogSourceHandle other = vrn::OpenLogSourceForReading("odbc:DSN=other");
    ASSERT_NE(other, vrn::kNoLogSource);
    others.push_back(other);
    auto* data = static_cast<vrn::OdbcSourceData*>(vrn::LogSourceRecord(other)->kindData);
    reused = data->connection == released;
    EXPECT_TRUE(Lines(copy).empty()) << "read through source " << i << "'s connection";
  }
  // Whatever the allocator did, the copy may carry the value of a live handle.
  auto* last = static_cast<vrn::OdbcSourceData*>(vrn::LogSourceRecord(others.back())->kindData);
  // Whether or not a value came back, the copy is given the value of a live connection. It must
  // still read nothing, while the owner of that connection reads both its rows.
  copyData->connection = last->connection;
  EXPECT_TRUE(Lines(copy).empty()) << "a handle value made again is another connection";
  EXPECT_EQ(Lines(others.back()).size(), 2u);
  for (auto h : others) EXPECT_EQ(vrn::CloseLogSource(h), 1);
  EXPECT_EQ(vrn::CloseLogSource(copy), 1);
}

TEST_F(OdbcLog, CloseODBCEndsThePreparedLogAndAnotherSourceIsNotReadFromIt) {
  MakeTable("weblog", {Row("1.0.0.1", "2024-03-01 10:00:00", 200, "/w")});
  Exec("other", {"DROP TABLE IF EXISTS iis_2024"});
  MakeTable("other", {Row("2.0.0.1", "2024-04-01 10:00:00", 200, "/o1"), Row("2.0.0.2", "2024-04-02 10:00:00", 200, "/o2")});
  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  const vrn::LogSourceHandle copy = vrn::OpenLogSourceForReading("odbc:DSN=weblog");
  ASSERT_NE(copy, vrn::kNoLogSource);

  // Another data source is opened for itself, not from the prepared rows.
  const vrn::LogSourceHandle other = vrn::OpenLogSourceForReading("odbc:DSN=other");
  ASSERT_NE(other, vrn::kNoLogSource);
  EXPECT_EQ(Lines(other).size(), 2u);
  EXPECT_FALSE(vrn::OdbcLogIsPrepared());
  EXPECT_TRUE(Lines(copy).empty()) << "the prepared connection is gone, and nothing is read through it";
  // Ending one source's connection leaves it reading nothing, yet CloseLogSource still returns 1
  // for it.
  VRN_CloseODBC(other);
  EXPECT_TRUE(Lines(other).empty());
  EXPECT_EQ(vrn::CloseLogSource(other), 1);
  EXPECT_EQ(vrn::CloseLogSource(copy), 1);

  ASSERT_EQ(vrn::PrepareODBCLogSource("DSN=weblog"), 1);
  // Even with a value that names no source, the prepared log ends and its row table is emptied.
  VRN_CloseODBC(12345);  // not a source of ours: only the prepared log ends
  EXPECT_FALSE(vrn::OdbcLogIsPrepared());
  EXPECT_TRUE(vrn::OdbcLogRowTable().empty());

  // The log list prepares through the registered hook and lists the source.
  DravelEntry profile{};
  uint16_t count = 0;
  LogListSummary summary{};
  // Building a list for "odbc:DSN=other" prepares that source through the registered hook. It
  // yields one entry under the given name and marks the archive kind as ODBC.
  vrn::LogNameEntry** list = vrn::BuildLogFileList(0, &profile, "odbc:DSN=other", &count, &summary, 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0]->name, "odbc:DSN=other");
  EXPECT_EQ(summary.ArchiveKind, vrn::kArchiveOdbc);
  vrn::FreeLogFileList(list, count);
  EXPECT_TRUE(vrn::OdbcLogIsPrepared());
  EXPECT_EQ(vrn::OdbcLogRowTable().size(), 2u);
}

TEST(OdbcDates, AccessTextDates) {
  struct Case {
    uint32_t order;
    const char* text;
    const char* expected;
  };
  // Order 0 gives month/day/year, 1 gives day/month/year and 2 gives year/month/day. The hour
  // loses its leading zero and a dotted time comes out with colons. Input that is not a four-digit
  // year date with a time is copied, with at most the space before the time becoming ", ", while a
  // bare date, "noon" and "" are unchanged.
  const Case cases[] = {
      {0, "2024-03-10 12:30:00 PM", "03/10/2024, 12:30:00"},
      {0, "2024-03-10 12:30:00 AM", "03/10/2024, 0:30:00"},
      {0, "2024-03-10 01:05:09 PM", "03/10/2024, 13:05:09"},
      {0, "2024-03-10 11:59:59 AM", "03/10/2024, 11:59:59"},
      {0, "2024-03-10 12:30:00", "03/10/2024, 12:30:00"},
      {1, "2024-03-10 07:08:09", "10/03/2024, 7:08:09"},
      {2, "2024-03-10 7.08.09 PM", "2024/03/10, 19:08:09"},
      {0, "3/10/2024 2:00:00 PM", "3/10/2024, 14:00:00"},
      {0, "24-03-10 2:00:00", "24-03-10, 2:00:00"},
      {0, "2024-03-10", "2024-03-10"},
      {0, "2024-03-10 noon", "2024-03-10 noon"},
      {0, "", ""},
  };
  for (const Case& c : cases) {
    vrn::g_engine.logIDate = c.order;
    char out[256];
    vrn::AccessDateToText(c.text, out, sizeof(out));
    EXPECT_STREQ(out, c.expected) << c.text << " in order " << c.order;
  }
  // Eight bytes hold seven characters and the terminator, so "03/10/2024, 12:30:00" is cut to
  // "03/10/2".
  char small[8];
  vrn::AccessDateToText("2024-03-10 12:30:00 PM", small, sizeof(small));
  EXPECT_STREQ(small, "03/10/2");
  vrn::g_engine.logIDate = 0;
}

TEST(OdbcDates, TimesKeptAsText) {
  struct Case {
    const char* text;
    bool ok;
    int year, month, day, hour, minute, second;
  };
  // Fractions of a second are dropped and single digits are accepted. Month 13, hour 24, a time
  // without seconds, an AM/PM suffix, a slash date and an empty text are all refused.
  const Case cases[] = {
      {"2024-03-09 08:07:06", true, 2024, 3, 9, 8, 7, 6},
      {"2024-03-09 23:59:59.250", true, 2024, 3, 9, 23, 59, 59},
      {"2024-03-09", true, 2024, 3, 9, 0, 0, 0},
      {"2024-3-9 8:7:6", true, 2024, 3, 9, 8, 7, 6},
      {"not a time", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
      {"2024-13-01 00:00:00", false, 0, 0, 0, 0, 0, 0},
      {"2024-03-09 24:00:00", false, 0, 0, 0, 0, 0, 0},
      {"2024-03-09 08:07", false, 0, 0, 0, 0, 0, 0},
      {"2024-03-09 08:07:06 PM", false, 0, 0, 0, 0, 0, 0},
      {"03/09/2024 08:07:06", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SQL_TIMESTAMP_STRUCT t = {};
    EXPECT_EQ(vrn::OdbcTextToTimestamp(c.text, &t), c.ok) << c.text;
    // The fields are compared only on success, so nothing is assumed about t after a refused text.
    if (!c.ok) continue;
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
        << c.text;
  }
}

TEST(OdbcDates, Timestamps) {
  SQL_TIMESTAMP_STRUCT t = {};
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.hour = 8;
  t.minute = 7;
  t.second = 6;
  // No field is zero-padded. Only the order of day, month and year changes with logIDate.
  const char* expected[] = {"3/9/2024, 8:7:6", "9/3/2024, 8:7:6", "2024/3/9, 8:7:6"};
  for (uint32_t order = 0; order < 3; ++order) {
    vrn::g_engine.logIDate = order;
    char out[64];
    vrn::TimestampToText(t, out, sizeof(out));
    EXPECT_STREQ(out, expected[order]);
  }
  vrn::g_engine.logIDate = 0;
}

}  // namespace
