// ODBC result store: the column lists, the statement helpers, connecting,
// creating the schema and writing one day.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "engine/core/engine_state.h"
#include "engine/database/item_tables.h"
#include "engine/database/odbc_store.h"
#include "engine/database/report_ranges.h"
#include "platform/ui/msgbox.h"

namespace vrn {

namespace odbcstore {

namespace {

// Integer columns hold 32-bit values; text columns carry their size.
const TableDef kTables[kOdbcTableCount] = {
    {"KVLogMasterTable", 4, 1, {{"StartTime", 0}, {"CurrentTime", 0}, {"EndTime", 0}, {"Today", 60}}},
    {"KVLogTemplateTable",
     22,
     1,
     {{"StartTime", 0},      {"TodayDateTime", 0},  {"Today", 60},          {"TodaysHits", 0},
      {"TodaysUsers", 0},    {"UserSessionsTimeCount", 0}, {"UserSessionsTime", 0}, {"DocumentHits", 0},
      {"FormHits", 0},       {"FailedFormHits", 0}, {"Failed500", 0},      {"Failed501", 0},
      {"Failed502", 0},      {"Failed503", 0},      {"Failed400", 0},      {"Failed401", 0},
      {"Failed402", 0},      {"Failed403", 0},      {"Failed404", 0},      {"TopTablesCount", 0},
      {"TopTablesPtr", 0},   {"TopUsersPtr", 0}}},
    {"KVLogSummaryTable",
     12,
     2,
     {{"StartTime", 0}, {"SummaryTableType", 0}, {"TopCount", 0}, {"kvCount", 0}, {"DeleteCount", 0},
      {"DeleteListHead", 0}, {"DateListHead", 0}, {"DateListTail", 0}, {"TopTableListHead", 0},
      {"TopTableListTail", 0}, {"ChunkSize", 0}, {"SortIndexCount", 0}}},
    {"KVLogNameTable",
     22,
     2,
     {{"StartTime", 0},         {"SummaryTableType", 0},  {"kvArrayOrder", 0},      {"kvOverflow", 0},
      {"kvTopFlag", 0},         {"kvDeleted", 0},         {"kvPrevLink", 0},        {"kvNextLink", 0},
      {"kvLastDateTime", 0},    {"kvOriginalIndex", 0},   {"kvTotalByHits", 0},     {"kvTotalByUsers", 0},
      {"kvNonCachedTotalByHits", 0}, {"kvTotalBytes", 30}, {"kvLastPageWasForm", 0}, {"kvLastPageTime", 0},
      {"kvLastPageEntryItem", 0}, {"kvTimeOnPages", 0},    {"kvTimeOnPagesCount", 0}, {"kvTopNamesCount", 0},
      {"kvString", 250},        {"kvBanned", 0}}},
    {"KVLogTopNameTable",
     4,
     3,
     {{"StartTime", 0}, {"NameTableIndex", 0}, {"NameTableType", 0}, {"TopNameValue", 0}}},
    {"KVLogDwordIntervalTable",
     6,
     4,
     {{"StartTime", 0}, {"SummaryTableType", 0}, {"kvArrayOrder", 0}, {"DataType", 0}, {"IntervalNumber", 0},
      {"intervalValue", 0}}},
    {"KVLogDoubleIntervalTable",
     6,
     4,
     {{"StartTime", 0}, {"SummaryTableType", 0}, {"kvArrayOrder", 0}, {"DataType", 0}, {"IntervalNumber", 0},
      {"intervalValue", 30}}},
    {"KVLogSortIndexTable",
     4,
     2,
     {{"StartTime", 0}, {"SummaryTableType", 0}, {"kvArrayOrder", 0}, {"SortIndex", 0}}},
    {"KVLogSearchEngine",
     5,
     2,
     {{"StartTime", 0}, {"Engine", 250}, {"Keyword", 250}, {"kvHits", 0}, {"kvSessions", 0}}},
    {"KVLogSearchKeyword",
     5,
     2,
     {{"StartTime", 0}, {"Keyword", 250}, {"Engine", 250}, {"kvHits", 0}, {"kvSessions", 0}}},
};

}  // namespace

// Indexes kTables without a range check, so table must lie from 0 to kOdbcTableCount - 1;
// OdbcTableName is the checked form for outside callers.
const TableDef& Table(int table) { return kTables[table]; }

// Finds a column by exact, case-sensitive name with a linear search. An unknown name trips the
// assert in debug builds and gives -1 otherwise, which Set, SetText, SetName, Get and GetText all
// turn into "do nothing" or "empty".
int ColumnIndex(int table, const char* column) {
  const TableDef& t = kTables[table];
  for (int i = 0; i < t.columnCount; ++i) {
    if (std::strcmp(t.columns[i].name, column) == 0) return i;
  }
  assert(!"unknown column");
  return -1;
}

// Zeroes every number, text and indicator of the row at once, so a cleared row reads as all-zero
// integers and empty texts.
void RowBuffer::Clear() { std::memset(this, 0, sizeof *this); }

// Sets the indicator to 0, the length ODBC expects beside an integer bound with a fixed size.
void RowBuffer::Set(int table, const char* column, uint32_t value) {
  const int i = ColumnIndex(table, column);
  if (i < 0) return;
  number[i] = value;
  indicator[i] = 0;
}

// Copies at most textSize - 1 bytes and always ends the text with a terminator, so a longer value
// is cut: for the 60-byte Today column a 70-character string keeps its first 59. A null value
// stores an empty text. SQL_NTS tells the driver to find the length from the terminator.
void RowBuffer::SetText(int table, const char* column, const char* value) {
  const int i = ColumnIndex(table, column);
  if (i < 0) return;
  const size_t size = static_cast<size_t>(kTables[table].columns[i].textSize);
  const size_t n = value ? strnlen(value, size - 1) : 0;
  if (n) std::memcpy(text[i], value, n);
  text[i][n] = 0;
  indicator[i] = SQL_NTS;
}

// Encodes the name with StoredName under a limit of textSize - 1 bytes first, so the encoded form
// already fits and SetText never cuts one of its escapes in half.
void RowBuffer::SetName(int table, const char* column, const char* name) {
  const int i = ColumnIndex(table, column);
  if (i < 0) return;
  SetText(table, column, StoredName(name, static_cast<size_t>(kTables[table].columns[i].textSize) - 1).c_str());
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid only for characters IsHexDigit accepts: OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so 'B'
// and 'b' both give 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The length of the UTF-8 character at p (n bytes left), or 0 when no
// character starts there (a stray, overlong or surrogate sequence).
size_t Utf8Length(const unsigned char* p, size_t n) {
  // Bytes below 0x80 stand alone; C2..DF, E0..EF and F0..F4 lead 2, 3 and 4 byte sequences, and
  // every other lead (continuation bytes, C0, C1, F5 and up) returns 0.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // The second byte's range is narrowed where the lead alone allows bad values: E0 needs A0 or
    // more and F0 needs 90 or more to rule out overlong forms, ED stops at 9F to rule out
    // surrogates, and F4 stops at 8F to stay at or below U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // n < length is tested first, so a sequence cut off by the end of the string is rejected before
  // any byte past it is read.
  if (n < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

}  // namespace

// Bytes that start no valid UTF-8 character become %XX, and a '%' already followed by two hex
// digits becomes %25 so LoadedName does not decode it; everything else is copied unchanged. The
// bytes 'a', 0xFF, '%', '4', '1' give "a%FF%2541", which LoadedName turns back into the same five
// bytes.
std::string StoredName(const char* name, size_t limit) {
  std::string out;
  if (name == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  const size_t n = std::strlen(name);
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n;) {
    const size_t length = Utf8Length(p + i, n - i);
    char unit[4];
    size_t size = 0;
    // A byte that starts no character is escaped alone and the scan resumes at the next byte, so
    // in C3 28 the C3 becomes %C3 and the '(' is kept.
    if (length == 0) {
      unit[0] = '%';
      unit[1] = kHex[p[i] >> 4];
      unit[2] = kHex[p[i] & 15];
      size = 3;
      i += 1;
    } else if (p[i] == '%' && i + 2 < n && IsHexDigit(name[i + 1]) && IsHexDigit(name[i + 2])) {
      std::memcpy(unit, "%25", 3);
      size = 3;
      i += 1;
    } else {
      std::memcpy(unit, name + i, length);
      size = length;
      i += length;
    }
    // The output stops at the first unit that would pass limit, so an escape or a multi-byte
    // character is never split: with limit 5, "ab" plus the byte 0xFF gives "ab%FF", while "abc"
    // plus 0xFF gives only "abc".
    if (out.size() + size > limit) break;
    out.append(unit, size);
  }
  return out;
}

// Each '%' followed by two hex digits becomes the byte they spell, and every other character, a
// lone '%' included, is copied as it is.
std::string LoadedName(const char* stored) {
  std::string out;
  if (stored == nullptr) return out;
  // p[1] and p[2] are read only while the earlier tests hold, so the && order stops at the
  // terminator without reading past it.
  for (const char* p = stored; *p != 0; ++p) {
    if (p[0] == '%' && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
      out += static_cast<char>(HexValue(p[1]) << 4 | HexValue(p[2]));
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

// Returns 0 for an unknown column, the same value a NULL column holds after NormaliseRow.
uint32_t RowBuffer::Get(int table, const char* column) const {
  const int i = ColumnIndex(table, column);
  return i < 0 ? 0 : number[i];
}

const char* RowBuffer::GetText(int table, const char* column) const {
  const int i = ColumnIndex(table, column);
  return i < 0 ? "" : text[i];
}

// Starts from an empty pool so that every handle not yet allocated is null. On the first failed
// allocation the pool is marked allocated only so FreePool releases the handles made so far; it is
// then left empty and unallocated.
bool AllocPool(SQLHDBC connection, StatementPool* pool) {
  *pool = StatementPool{};
  if (g_odbc.module == nullptr || connection == SQL_NULL_HDBC) return false;
  // Allocation order: master, template, summary, name, top-name, the two
  // search tables, then the interval and sort-index tables.
  static const int kOrder[kOdbcTableCount] = {kOdbcMaster,       kOdbcTemplate,      kOdbcSummary,
                                               kOdbcName,         kOdbcTopName,       kOdbcSearchEngine,
                                               kOdbcSearchKeyword, kOdbcDwordInterval, kOdbcDoubleInterval,
                                               kOdbcSortIndex};
  for (int t : kOrder) {
    SQLRETURN r = ReportODBCError(g_odbc.fn.AllocStmt(connection, &pool->statements[t]), "SQLAllocStmt",
                                  connection, SQL_NULL_HSTMT);
    if (!OdbcSucceeded(r)) {
      pool->statements[t] = SQL_NULL_HSTMT;
      pool->allocated = true;
      FreePool(pool);
      return false;
    }
  }
  pool->allocated = true;
  return true;
}

// Does nothing for a pool never allocated or already freed, so a second call is harmless; each
// handle is nulled after its release.
void FreePool(StatementPool* pool) {
  if (!pool->allocated) return;
  for (SQLHSTMT& s : pool->statements) {
    if (s != SQL_NULL_HSTMT && g_odbc.module != nullptr) g_odbc.fn.FreeStmt(s, SQL_DROP);
    s = SQL_NULL_HSTMT;
  }
  pool->allocated = false;
}

namespace {

// Binds the table's first count columns of one row buffer as parameters firstParameter + 1 onward:
// integers as unsigned 32-bit values, texts as terminated strings of at most textSize bytes. The
// driver keeps the addresses of the row's fields, so the buffer must stay in place and be filled
// before each execute.
bool BindParameters(SQLHSTMT statement, int table, RowBuffer* row, int count, int firstParameter) {
  const TableDef& t = kTables[table];
  for (int i = 0; i < count; ++i) {
    // ODBC parameter numbers start at 1; for the third row of a 4-column table firstParameter is
    // 8, and its columns take parameters 9 to 12.
    const auto number = static_cast<SQLUSMALLINT>(firstParameter + i + 1);
    const int size = t.columns[i].textSize;
    SQLRETURN r;
    if (size == 0) {
      row->indicator[i] = 0;
      r = g_odbc.fn.BindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_ULONG,
                                  SQL_INTEGER, 4, 0, &row->number[i], 4, &row->indicator[i]);
    } else {
      row->indicator[i] = SQL_NTS;
      r = g_odbc.fn.BindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                  SQL_VARCHAR, static_cast<SQLULEN>(size), 0, row->text[i], size,
                                  &row->indicator[i]);
    }
    if (!OdbcSucceeded(ReportODBCError(r, "SQLBindParameter", SQL_NULL_HDBC, statement))) return false;
  }
  return true;
}

}  // namespace

// With firstParameter set to k * columnCount, several row buffers can be bound to one multi-row
// insert made by InsertText.
bool BindInsertParameters(SQLHSTMT statement, int table, RowBuffer* row, int firstParameter) {
  return BindParameters(statement, table, row, kTables[table].columnCount, firstParameter);
}

// Binds result columns 1 onward in kTables order, so the query must select the table's columns in
// that order. Each fetch writes into row, and NormaliseRow should follow it.
bool BindResultColumns(SQLHSTMT statement, int table, RowBuffer* row) {
  const TableDef& t = kTables[table];
  for (int i = 0; i < t.columnCount; ++i) {
    const int size = t.columns[i].textSize;
    // Integers are read back as the unsigned values they were sent as.
    SQLRETURN r = size == 0 ? g_odbc.fn.BindCol(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_C_ULONG,
                                                &row->number[i], 0, &row->indicator[i])
                            : g_odbc.fn.BindCol(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR,
                                                row->text[i], size, &row->indicator[i]);
    if (!OdbcSucceeded(ReportODBCError(r, "SQLBindCol", SQL_NULL_HDBC, statement))) return false;
  }
  return true;
}

// Turns NULL columns into 0 or an empty text, and writes a terminator into the last byte of every
// text buffer so a value the driver cut to the buffer size is still terminated.
void NormaliseRow(int table, RowBuffer* row) {
  const TableDef& t = kTables[table];
  for (int i = 0; i < t.columnCount; ++i) {
    const int size = t.columns[i].textSize;
    if (size == 0) {
      if (row->indicator[i] == SQL_NULL_DATA) row->number[i] = 0;
    } else {
      if (row->indicator[i] == SQL_NULL_DATA) row->text[i][0] = 0;
      row->text[i][size - 1] = 0;
    }
  }
}

// For KVLogTopNameTable and 2 rows this gives "INSERT INTO KVLogTopNameTable (StartTime,
// NameTableIndex, NameTableType, TopNameValue) VALUES (?, ?, ?, ?), (?, ?, ?, ?)", the parameter
// order BindInsertParameters expects with k * columnCount.
std::string InsertText(int table, int rows) {
  const TableDef& t = kTables[table];
  std::string s = std::string("INSERT INTO ") + t.name + " (";
  for (int i = 0; i < t.columnCount; ++i) {
    s += t.columns[i].name;
    s += i + 1 < t.columnCount ? ", " : ") VALUES ";
  }
  for (int k = 0; k < rows; ++k) {
    s += k ? ", (?" : "(?";
    for (int i = 1; i < t.columnCount; ++i) s += ", ?";
    s += ")";
  }
  return s;
}

// Runs one statement on a handle of its own that is dropped afterwards; a failure is reported
// under the operation name and gives false.
bool ExecDirect(SQLHDBC connection, const std::string& text, const char* operation) {
  if (g_odbc.module == nullptr || connection == SQL_NULL_HDBC) return false;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!OdbcSucceeded(ReportODBCError(g_odbc.fn.AllocStmt(connection, &statement), "SQLAllocStmt", connection,
                                     SQL_NULL_HSTMT))) {
    return false;
  }
  SQLRETURN r = g_odbc.fn.ExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  ReportODBCError(r, operation, connection, statement);
  g_odbc.fn.FreeStmt(statement, SQL_DROP);
  return OdbcSucceeded(r);
}

namespace {
// Set when the client answers "cancel"; a save looks at it to tell a
// cancelled save from a failed one.
bool g_cancelAnswered = false;
}  // namespace

// Asks the client through CallClientCallback and takes an answer of 2 as cancel. A cancel also
// sets g_cancelAnswered, which stays set until SaveDayToODBC clears it at its next start.
bool ClientCancelled() {
  const bool cancelled = CallClientCallback(1, 0, "", 0, 0, 0) == 2;
  if (cancelled) g_cancelAnswered = true;
  return cancelled;
}

// The label comes from FormatIntervalName with first argument 0; it fills the Today column of the
// master and template rows.
void DayName(uint32_t startTime, char* out, size_t size) { FormatIntervalName(0, startTime, out, size); }

}  // namespace odbcstore

using namespace odbcstore;

// Unlike Table, checks the index and gives null for one outside 0 to kOdbcTableCount - 1.
const char* OdbcTableName(int table) {
  return table >= 0 && table < kOdbcTableCount ? Table(table).name : nullptr;
}

// ---- doubles as text ----------------------------------------------------------------------

bool FormatOdbcDouble(double value, char out[32]) {
  // Large enough for "%f" of any finite double, whose integer part can run past 300 digits.
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  // Cutting at the point keeps only the integer part, truncated toward zero: 1234.75 becomes
  // "1234" and -5.5 becomes "-5".
  if (char* dot = std::strchr(text, '.')) *dot = 0;
  // The text must fit the 30-byte column with its terminator, so 30 characters or more, a minus
  // sign included, are refused with a message box and an empty text.
  if (std::strlen(text) >= 30) {
    kv::ui::MessageBox(0, "Double value larger than 29 digits", "ODBC Error", kv::ui::MbOk);
    out[0] = 0;
    return false;
  }
  std::strcpy(out, text);
  return true;
}

double ParseOdbcDouble(const char* text) {
  // Null and empty texts, as a NULL column reads after NormaliseRow, give 0.0; otherwise strtod
  // reads as much of the text as forms a number.
  if (text == nullptr || text[0] == 0) return 0.0;
  return std::strtod(text, nullptr);
}

// ---- connecting ------------------------------------------------------------------------------

namespace {

// Connects a new connection handle to `connectText`; null on failure.
SQLHDBC DriverConnect(const char* connectText, const char* allocOperation, const char* connectOperation,
                      bool traceOff) {
  // LoadODBCLibrary must succeed first, since it supplies g_odbc.fn and the environment handle
  // used below.
  if (LoadODBCLibrary() == nullptr) return SQL_NULL_HDBC;
  SQLHDBC connection = SQL_NULL_HDBC;
  if (!OdbcSucceeded(ReportODBCError(g_odbc.fn.AllocConnect(g_odbc.environment, &connection), allocOperation,
                                     SQL_NULL_HDBC, SQL_NULL_HSTMT))) {
    return SQL_NULL_HDBC;
  }
  // Tracing is turned off only for the store's own connection from ConnectToODBCDatabase; the
  // schema connection keeps the driver's setting.
  if (traceOff) g_odbc.fn.SetConnectOption(connection, SQL_OPT_TRACE, SQL_OPT_TRACE_OFF);
  SQLCHAR outText[300] = {};
  SQLSMALLINT outLength = 0;
  // Copied because SQLDriverConnect takes a non-const pointer.
  std::string text(connectText);
  // SQL_DRIVER_NOPROMPT makes the driver fail instead of showing a dialog when the text lacks
  // something; the completed text it writes to outText is not used.
  SQLRETURN r = g_odbc.fn.DriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                        outText, static_cast<SQLSMALLINT>(sizeof outText - 1), &outLength,
                                        SQL_DRIVER_NOPROMPT);
  ReportODBCError(r, connectOperation, connection, SQL_NULL_HSTMT);
  // The handle is freed here on failure, so callers get either a connected handle or null.
  if (!OdbcSucceeded(r)) {
    g_odbc.fn.FreeConnect(connection);
    return SQL_NULL_HDBC;
  }
  return connection;
}

std::string ProfileConnectText(const DravelEntry* profile) {
  // strnlen bounds the read to the field's size, so a text that fills the whole field without a
  // terminator still ends there.
  return std::string(profile->ODBCPellavar, strnlen(profile->ODBCPellavar, sizeof profile->ODBCPellavar));
}

}  // namespace

// Returns 1 when connected and 0 otherwise. Any earlier connection of the store is closed first,
// so a failed call leaves the store with none. On success the store owns the new OdbcConnection
// and the profile holds the same handle.
int ConnectToODBCDatabase(RealtimeStore* store) {
  if (store == nullptr || store->profile == nullptr) return 0;
  DisconnectFromODBCDatabase(store);
  auto* record = new (std::nothrow) OdbcConnection();
  if (record == nullptr) return 0;
  const std::string text = ProfileConnectText(store->profile);
  record->connection = DriverConnect(text.c_str(), "SQLAllocConnect", "SQLDriverConnect", true);
  if (record->connection == SQL_NULL_HDBC) {
    delete record;
    return 0;
  }
  store->odbc = record;
  store->profile->ODBCConnection = record->connection;
  return 1;
}

namespace odbcstore {

// Commits when asked, rolls back when not asked or when the commit failed, and in every case turns
// autocommit back on. The result is true only for a successful commit.
bool EndTransaction(RealtimeStore* store, bool commit) {
  auto* c = store ? static_cast<OdbcConnection*>(store->odbc) : nullptr;
  if (c == nullptr || c->connection == SQL_NULL_HDBC || g_odbc.module == nullptr) return false;
  bool committed = false;
  if (commit) {
    committed = OdbcSucceeded(ReportODBCError(g_odbc.fn.Transact(g_odbc.environment, c->connection, SQL_COMMIT),
                                              "SQLTransact", c->connection, SQL_NULL_HSTMT));
  }
  bool open = true;
  // open turns false only when the rollback itself fails; after a successful commit it stays true
  // and the reconnect below is skipped.
  if (!committed) open = OdbcSucceeded(g_odbc.fn.Transact(g_odbc.environment, c->connection, SQL_ROLLBACK));
  g_odbc.fn.SetConnectOption(c->connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  if (open || store->profile == nullptr) return committed;
  // The rollback found no transaction: the database ended it itself when
  // it refused a statement (SQLite does on a full disk). The driver may
  // still count it as open and then begin no new one, so that the next
  // save's statements would each be committed on their own: the connection
  // is made again. Where that fails (the database cannot be reached), the
  // old one stays and fails as before.
  SQLHDBC fresh = SQL_NULL_HDBC;
  // The new connection is made before the old one is closed, so a failure here leaves the store
  // with its old handle.
  if (!OdbcSucceeded(g_odbc.fn.AllocConnect(g_odbc.environment, &fresh))) return committed;
  g_odbc.fn.SetConnectOption(fresh, SQL_OPT_TRACE, SQL_OPT_TRACE_OFF);
  std::string text = ProfileConnectText(store->profile);
  SQLCHAR outText[300] = {};
  SQLSMALLINT outLength = 0;
  if (!OdbcSucceeded(g_odbc.fn.DriverConnect(fresh, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                             outText, static_cast<SQLSMALLINT>(sizeof outText - 1), &outLength,
                                             SQL_DRIVER_NOPROMPT))) {
    g_odbc.fn.FreeConnect(fresh);
    return committed;
  }
  g_odbc.fn.Disconnect(c->connection);
  g_odbc.fn.FreeConnect(c->connection);
  // The profile's copy moves to the new handle only when it held this one, so a profile pointing
  // at another connection is left alone.
  if (store->profile->ODBCConnection == c->connection) store->profile->ODBCConnection = fresh;
  c->connection = fresh;
  return committed;
}

}  // namespace odbcstore

// ---- the schema ----------------------------------------------------------------------------------

namespace {

// Used by CreateOneTable; CreateODBCSchema replaces both with the driver's own names before any
// table is made, and these values remain only as fallbacks.
std::string g_integerType = "NUMBER(10,0)";
std::string g_textType = "VARCHAR2";

// The driver's name of an SQL type, or `fallback` when it names none.
std::string AskTypeName(SQLHDBC connection, SQLSMALLINT type, const char* fallback) {
  std::string name;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (OdbcSucceeded(ReportODBCError(g_odbc.fn.AllocStmt(connection, &statement), "SQLAllocStmt", connection,
                                    SQL_NULL_HSTMT))) {
    SQLCHAR text[256] = {};
    SQLLEN length = 0;
    // SQLGetTypeInfo lists the driver's types for the SQL type asked; column 1 of its first row is
    // the type name. A NULL name or no row leaves name empty, so the fallback is used.
    if (OdbcSucceeded(g_odbc.fn.GetTypeInfo(statement, type)) &&
        OdbcSucceeded(g_odbc.fn.BindCol(statement, 1, SQL_C_CHAR, text, sizeof text, &length)) &&
        OdbcSucceeded(g_odbc.fn.Fetch(statement)) && length != SQL_NULL_DATA) {
      text[sizeof text - 1] = 0;
      name = reinterpret_cast<const char*>(text);
    }
    g_odbc.fn.FreeStmt(statement, SQL_DROP);
  }
  return name.empty() ? fallback : name;
}

struct ErrorInfo {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

// Reads only the first diagnostic record for the handles given; the state is cut to 7 bytes and
// the message to 511, both terminated.
ErrorInfo ReadError(SQLHDBC connection, SQLHSTMT statement) {
  SQLCHAR state[8] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  g_odbc.fn.Error(g_odbc.environment, connection, statement, state, &native, message,
                  static_cast<SQLSMALLINT>(sizeof message - 1), &length);
  state[sizeof state - 1] = 0;
  message[sizeof message - 1] = 0;
  return {reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(message)};
}

// "Already exists" in the states drivers use for it. The SQLite driver
// reports the general error state with SQLite's own message, so that
// message counts too.
bool AlreadyExists(const ErrorInfo& e, const char* existsState, const char* existsState3) {
  if (e.state == existsState || e.state == existsState3) return true;
  if (e.state == "S1000" && e.native == 955) return true;
  return e.message.find("already exists") != std::string::npos;
}

// Runs `text` on a new statement: 0 success, else the error read.
bool RunCreate(SQLHDBC connection, const std::string& text, ErrorInfo* error) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!OdbcSucceeded(ReportODBCError(g_odbc.fn.AllocStmt(connection, &statement), "SQLAllocStmt", connection,
                                     SQL_NULL_HSTMT))) {
    error->message = "SQLAllocStmt";
    return false;
  }
  SQLRETURN r = g_odbc.fn.ExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  bool ok = OdbcSucceeded(r);
  if (!ok) *error = ReadError(connection, statement);
  g_odbc.fn.FreeStmt(statement, SQL_DROP);
  return ok;
}

// 3 created, 1 already there, 2 failure.
int CreateOneTable(SQLHDBC connection, int table) {
  const TableDef& t = Table(table);
  std::string text = std::string("CREATE TABLE ") + t.name + " (";
  for (int i = 0; i < t.columnCount; ++i) {
    const ColumnDef& c = t.columns[i];
    char part[400];
    if (c.textSize) {
      // A declared size above 254 is lowered to 254; the sizes in kTables go up to 250, so each is
      // declared as it stands.
      std::snprintf(part, sizeof part, "%s %s(%d)", c.name, g_textType.c_str(), c.textSize > 254 ? 254 : c.textSize);
    } else {
      std::snprintf(part, sizeof part, "%s %s", c.name, g_integerType.c_str());
    }
    text += part;
    text += i + 1 < t.columnCount ? ", " : ")";
  }
  ErrorInfo error;
  if (!RunCreate(connection, text, &error)) {
    if (AlreadyExists(error, "S0001", "42S01")) return 1;
    kv::ui::MessageBox(0, error.message.c_str(), "ODBC Error", kv::ui::MbOk);
    return 2;
  }
  if (t.indexCount > 0) {
    // For KVLogNameTable, with two index columns, this gives "CREATE INDEX IDXKVLogNameTable ON
    // KVLogNameTable (StartTime ASC, SummaryTableType ASC)".
    std::string index = std::string("CREATE INDEX IDX") + t.name + " ON " + t.name + " (";
    for (int i = 0; i < t.indexCount; ++i) {
      index += t.columns[i].name;
      index += i + 1 < t.indexCount ? " ASC, " : " ASC)";
    }
    // An index already there is not an error: S0011 and 42S11 are the ODBC 2 and 3 states for it,
    // and the message text counts as for tables.
    if (!RunCreate(connection, index, &error) && !(error.state == "S0011" || error.state == "42S11" ||
                                                   error.message.find("already exists") != std::string::npos)) {
      kv::ui::MessageBox(0, error.message.c_str(), "ODBC Error", kv::ui::MbOk);
      return 2;
    }
  }
  return 3;
}

}  // namespace

const char* OdbcIntegerTypeName() { return g_integerType.c_str(); }
const char* OdbcTextTypeName() { return g_textType.c_str(); }

// Creates the tables in kTables order and stops at the first not newly created, so 3 means every
// table was made. If the first table already exists, 1 is returned without looking at the others.
int CreateODBCSchema(SQLHDBC connection) {
  if (g_odbc.module == nullptr || connection == SQL_NULL_HDBC) return 2;
  g_textType = AskTypeName(connection, SQL_VARCHAR, "VARCHAR2");
  g_integerType = AskTypeName(connection, SQL_INTEGER, "NUMBER(10,0)");
  for (int t = 0; t < kOdbcTableCount; ++t) {
    const int r = CreateOneTable(connection, t);
    if (r != 3) return r;
  }
  return 3;
}

namespace {

// Connects to the profile's data source, creates the schema and closes
// again: 3, 1 or 2 as CreateODBCSchema.
int ConnectAndCreate(DravelEntry* profile) {
  // The handle sits in the profile only while the schema is made and is cleared after
  // disconnecting, so the profile keeps no freed handle.
  if (profile == nullptr) return 2;
  const std::string text = ProfileConnectText(profile);
  SQLHDBC connection = DriverConnect(text.c_str(), "Error allocating SQL connection", "Error connecting to driver",
                                     false);
  if (connection == SQL_NULL_HDBC) return 2;
  profile->ODBCConnection = connection;
  const int result = CreateODBCSchema(connection);
  g_odbc.fn.Disconnect(connection);
  g_odbc.fn.FreeConnect(connection);
  profile->ODBCConnection = nullptr;
  return result;
}

}  // namespace

// ---- writing a day ----------------------------------------------------------------------------------

namespace {

// Every value other than kNoItem is stored unchanged.
uint32_t MapLink(uint32_t v) { return v == kNoItem ? kOdbcNoLink : v; }

// Parameters of one multi-row insert stay within the smallest limit of the
// drivers in use (999 in older SQLite builds).
constexpr int kMaxBatchParameters = 999;
// A second cap, so tables of few columns do not go out in one very large insert.
constexpr int kMaxBatchRows = 128;
// Rows of a table sent as arrays at once.
constexpr int kArrayRows = 4096;

// Rows of a table are sent a batch at a time: an insert of `capacity` rows
// (prepared once, its parameters bound once to the batch's row buffers) runs
// each time the batch is full, and the rows left at the end go in one
// insert of their own count. The rows of a table reach the database in the
// order they were written.
class DayWriter {
 public:
  // c must stay connected for the writer's life; start is stamped into every row's StartTime by
  // Insert.
  DayWriter(OdbcConnection* c, uint32_t start) : c_(c), start_(start) {}
  // Statements prepared for full batches and for arrays are kept across flushes and dropped only
  // here.
  ~DayWriter() {
    for (Batch& b : batches_) Drop(&b.full);
    for (SQLHSTMT& s : arrayInserts_) Drop(&s);
  }

  // Whether the rows go as arrays (see ColumnArrays).
  void UseArrays(bool arrays) { arrays_ = arrays; }

  // The other tables take the smaller of 128 rows and 999 divided by their column count:
  // KVLogNameTable's 22 columns give 45 rows, KVLogSummaryTable's 12 give 83, and tables of 4 to 6
  // columns reach the 128 cap. Returns false when a buffer cannot be allocated.
  bool Prepare() {
    for (int t = 0; t < kOdbcTableCount; ++t) {
      Batch& b = batches_[t];
      // One row at a time for the day's own rows (template, master).
      b.capacity = t == kOdbcTemplate || t == kOdbcMaster
                       ? 1
                       : std::min(kMaxBatchRows, kMaxBatchParameters / Table(t).columnCount);
      b.rows.reset(new (std::nothrow) RowBuffer[b.capacity]);
      if (!b.rows) return false;
      for (int k = 0; k < b.capacity; ++k) b.rows[k].Clear();
    }
    return true;
  }

  // The buffer of the next row of `table`; Insert sends it on.
  RowBuffer& Row(int table) { return batches_[table].rows[batches_[table].used]; }

  // Adds the row filled through Row(table) to its batch, running the batch
  // once it is full.
  bool Insert(int table, const char* operation) {
    // Every row is stamped with the writer's start time here, so the write methods never set
    // StartTime.
    Batch& b = batches_[table];
    b.rows[b.used].Set(table, "StartTime", start_);
    b.operation = operation;
    // Array mode applies only to batched tables. The row is appended to the column texts from
    // rows[0], which is reused because used stays 0 and Row keeps returning rows[0]; the arrays
    // are sent once 4096 rows are held.
    if (arrays_ && b.capacity > 1) {
      AppendToArrays(table, b.rows[0]);
      if (++b.arrayRows < kArrayRows) return true;
      return FlushArrays(table);
    }
    // A full batch goes out through Flush, which resets used, so the next Row call returns the
    // first buffer again.
    if (++b.used < b.capacity) return true;
    return Flush(table);
  }

  // Sends every row still held: true when all were written.
  bool FlushAll() {
    // Tables are flushed in index order and each table's rows keep their own order; the first
    // failure stops the rest.
    for (int t = 0; t < kOdbcTableCount; ++t) {
      if (!Flush(t) || !FlushArrays(t)) return false;
    }
    return true;
  }

  bool WriteIntervals(const uint32_t* values, uint32_t type, uint32_t order, uint32_t dataType) {
    for (uint32_t n = 0; n < kTimeSlots; ++n) {
      // Zero slots are not stored, so a slot with no row reads back as 0.
      if (values[n] == 0) continue;
      RowBuffer& row = Row(kOdbcDwordInterval);
      row.Set(kOdbcDwordInterval, "SummaryTableType", type);
      row.Set(kOdbcDwordInterval, "kvArrayOrder", order);
      row.Set(kOdbcDwordInterval, "DataType", dataType);
      row.Set(kOdbcDwordInterval, "IntervalNumber", n);
      row.Set(kOdbcDwordInterval, "intervalValue", values[n]);
      if (!Insert(kOdbcDwordInterval, "Write DwordInterval Table")) return false;
    }
    return true;
  }

  bool WriteDoubleIntervals(const double* values, uint32_t type, uint32_t order, uint32_t dataType) {
    for (uint32_t n = 0; n < kTimeSlots; ++n) {
      if (values[n] == 0.0) continue;
      RowBuffer& row = Row(kOdbcDoubleInterval);
      char text[32];
      // A value of 30 characters or more leaves text empty, and the row is still inserted with an
      // empty intervalValue.
      FormatOdbcDouble(values[n], text);
      row.Set(kOdbcDoubleInterval, "SummaryTableType", type);
      row.Set(kOdbcDoubleInterval, "kvArrayOrder", order);
      row.Set(kOdbcDoubleInterval, "DataType", dataType);
      row.Set(kOdbcDoubleInterval, "IntervalNumber", n);
      row.SetText(kOdbcDoubleInterval, "intervalValue", text);
      if (!Insert(kOdbcDoubleInterval, "Write DoubleInterval Table")) return false;
    }
    return true;
  }

  // One search detail of an item of table 39 (engine details) or 40
  // (keyword details).
  bool WriteSearchDetail(uint32_t type, const char* itemName, const SearchDetailEntry* d) {
    // A detail without an item name or a text is skipped and counts as written.
    if (itemName == nullptr || itemName[0] == 0 || d == nullptr || d->text == nullptr || d->text[0] == 0) return true;
    // For a keyword item the detail names an engine and the row goes to KVLogSearchEngine; for any
    // other type the item is the engine and the detail the keyword, in KVLogSearchKeyword, so both
    // tables hold the same pair with the roles swapped.
    if (type == kTopSearchKeywords) {
      RowBuffer& row = Row(kOdbcSearchEngine);
      row.SetName(kOdbcSearchEngine, "Engine", d->text);
      row.SetName(kOdbcSearchEngine, "Keyword", itemName);
      row.Set(kOdbcSearchEngine, "kvHits", d->hits);
      row.Set(kOdbcSearchEngine, "kvSessions", d->visits);
      return Insert(kOdbcSearchEngine, "Write Engine Detail");
    }
    RowBuffer& row = Row(kOdbcSearchKeyword);
    row.SetName(kOdbcSearchKeyword, "Keyword", d->text);
    row.SetName(kOdbcSearchKeyword, "Engine", itemName);
    row.Set(kOdbcSearchKeyword, "kvHits", d->hits);
    row.Set(kOdbcSearchKeyword, "kvSessions", d->visits);
    return Insert(kOdbcSearchKeyword, "Write Keyword Detail");
  }

  bool WriteNameEntry(const NameTableEntry* item, uint32_t type, uint32_t index) {
    // For the search types each TopNames entry is a search detail; for the others it is a list of
    // values, one row a value, up to kTopNameListCount lists.
    const bool search = type == kTopSearchKeywords || type == kTopSearchEngines;
    if (item->TopNames != nullptr) {
      for (uint32_t j = 0; j < item->TopNamesCount; ++j) {
        if (search) {
          if (!WriteSearchDetail(type, item->String, item->Details()[j])) return false;
        } else {
          if (j >= kTopNameListCount) break;
          const TopNameList& list = item->Lists()[j];
          for (uint16_t e = 0; e < list.count; ++e) {
            // List kListTrail keeps its values in trail, the others in values; a null array ends
            // that list without rows.
            const uint32_t value = j == kListTrail ? (list.trail ? list.trail[e] : 0) : (list.values ? list.values[e] : 0);
            if (j == kListTrail ? list.trail == nullptr : list.values == nullptr) break;
            RowBuffer& row = Row(kOdbcTopName);
            row.Set(kOdbcTopName, "NameTableIndex", index);
            // NameTableIndex is the item's position in its summary table and NameTableType the
            // list's position j, which tie each row back to its item and list.
            row.Set(kOdbcTopName, "NameTableType", j);
            row.Set(kOdbcTopName, "TopNameValue", value);
            if (!Insert(kOdbcTopName, "Write TopNameTable")) return false;
          }
        }
        if (ClientCancelled()) return false;
      }
    }
    // Interval rows carry the summary type and the item's index as SummaryTableType and
    // kvArrayOrder, with DataType telling hits from users.
    if (!WriteIntervals(item->SlotHits, type, index, kOdbcItemSlotHits)) return false;
    if (!WriteIntervals(item->SlotUsers, type, index, kOdbcItemSlotUsers)) return false;
    const int T = kOdbcName;
    RowBuffer& row = Row(T);
    row.Set(T, "SummaryTableType", type);
    row.Set(T, "kvArrayOrder", index);
    row.Set(T, "kvOverflow", item->Overflow);
    row.Set(T, "kvTopFlag", item->TopFlag);
    row.Set(T, "kvDeleted", item->Deleted);
    row.Set(T, "kvPrevLink", MapLink(item->PrevLink));
    row.Set(T, "kvNextLink", MapLink(item->NextLink));
    row.Set(T, "kvLastDateTime", MapLink(item->LastDateTime));
    row.Set(T, "kvOriginalIndex", item->OriginalIndex);
    row.Set(T, "kvTotalByHits", item->TotalByHits);
    row.Set(T, "kvTotalByUsers", item->TotalByUsers);
    row.Set(T, "kvNonCachedTotalByHits", item->NonCachedTotalByHits);
    char bytes[32];
    FormatOdbcDouble(item->TotalBytes, bytes);
    row.SetText(T, "kvTotalBytes", bytes);
    row.Set(T, "kvLastPageWasForm", item->LastPageWasForm);
    row.Set(T, "kvLastPageTime", item->LastPageTime);
    row.Set(T, "kvLastPageEntryItem", item->LastPageEntryItem);
    row.Set(T, "kvTimeOnPages", item->TimeOnPages);
    row.Set(T, "kvTimeOnPagesCount", item->TimeOnPagesCount);
    // 0 when the item has no TopNames, so a reader takes no lists for it even when TopNamesCount
    // is set.
    row.Set(T, "kvTopNamesCount", item->TopNames != nullptr ? item->TopNamesCount : 0);
    row.SetName(T, "kvString", item->String ? item->String : "");
    row.Set(T, "kvBanned", item->Banned);
    return Insert(T, "Write NameTable");
  }

  bool WriteSummaryEntry(const SummaryTableEntry* table, uint32_t type) {
    // Summed in 64 bits so Count + DeleteCount cannot wrap; ItemBlock holds live and deleted
    // slots, and each item's slot number i becomes its kvArrayOrder.
    const uint64_t n = uint64_t{table->Count} + table->DeleteCount;
    if (table->ItemBlock != nullptr) {
      for (uint64_t i = 0; i < n; ++i) {
        const NameTableEntry* item = table->ItemBlock[i];
        if (item != nullptr && !WriteNameEntry(item, type, static_cast<uint32_t>(i))) return false;
        if (ClientCancelled()) return false;
      }
    }
    // Only the first Count sort entries are written, each with its position as kvArrayOrder.
    if (table->SortIndex != nullptr && table->Count != 0) {
      for (uint32_t i = 0; i < table->Count; ++i) {
        RowBuffer& row = Row(kOdbcSortIndex);
        row.Set(kOdbcSortIndex, "SummaryTableType", type);
        row.Set(kOdbcSortIndex, "kvArrayOrder", i);
        row.Set(kOdbcSortIndex, "SortIndex", table->SortIndex[i]);
        if (!Insert(kOdbcSortIndex, "Write SortIndex Table")) return false;
      }
    }
    if (ClientCancelled()) return false;
    const int T = kOdbcSummary;
    RowBuffer& row = Row(T);
    row.Set(T, "SummaryTableType", type);
    row.Set(T, "TopCount", table->TopCount);
    row.Set(T, "kvCount", table->Count);
    row.Set(T, "DeleteCount", MapLink(table->DeleteCount));
    row.Set(T, "DeleteListHead", MapLink(table->DeleteListHead));
    row.Set(T, "DateListHead", MapLink(table->DateListHead));
    row.Set(T, "DateListTail", MapLink(table->DateListTail));
    row.Set(T, "TopTableListHead", MapLink(table->TopTableListHead));
    row.Set(T, "TopTableListTail", MapLink(table->TopTableListTail));
    row.Set(T, "ChunkSize", table->ChunkSize);
    // Repeats Count, the number of sort rows written above.
    row.Set(T, "SortIndexCount", table->Count);
    return Insert(T, "Write SummaryTable");
  }

  // Writes each summary table with its items, then the users' summary table, the nine template
  // slot arrays, the bytes array and last the template row. A cancel answer between steps ends the
  // write with false.
  bool WriteDayTables(const TemplateRecord* templ, const char* dayName) {
    if (templ->TopTablesPtr != nullptr) {
      // A top table's summary type is its position in TopTablesPtr.
      for (uint32_t t = 0; t < templ->TopTablesCount; ++t) {
        if (!WriteSummaryEntry(&templ->TopTablesPtr[t], t)) return false;
      }
    }
    if (templ->TopUsersPtr != nullptr && !WriteSummaryEntry(templ->TopUsersPtr, kOdbcSessionTable)) return false;
    if (ClientCancelled()) return false;
    const uint32_t* arrays[9] = {templ->SlotUsers,    templ->SlotDomestic,     templ->SlotInternational,
                                 templ->SlotUnknownCountry, templ->SlotHits, templ->SlotHomePageHits,
                                 templ->SlotNotModified, templ->SlotFailed,  templ->SlotOtherMethod};
    // The arrays go out with DataType 0 to 8 in the order listed, both type fields set to
    // kOdbcTemplateArrays; a reader must use the same order.
    for (uint32_t d = 0; d < 9; ++d) {
      if (!WriteIntervals(arrays[d], kOdbcTemplateArrays, kOdbcTemplateArrays, d)) return false;
    }
    if (!WriteDoubleIntervals(templ->SlotBytes, kOdbcTemplateArrays, kOdbcTemplateArrays, kOdbcTemplateBytes)) {
      return false;
    }
    if (ClientCancelled()) return false;
    const int T = kOdbcTemplate;
    RowBuffer& row = Row(T);
    row.Set(T, "TodayDateTime", templ->TodayDateTime);
    row.SetText(T, "Today", dayName);
    row.Set(T, "TodaysHits", templ->TodaysHits);
    row.Set(T, "TodaysUsers", templ->TodaysUsers);
    row.Set(T, "UserSessionsTimeCount", templ->UserSessionsTimeCount);
    row.Set(T, "UserSessionsTime", templ->UserSessionsTime);
    row.Set(T, "DocumentHits", templ->DocumentHits);
    row.Set(T, "FormHits", templ->FormHits);
    row.Set(T, "FailedFormHits", templ->FailedFormHits);
    row.Set(T, "Failed500", templ->Failed500);
    row.Set(T, "Failed501", templ->Failed501);
    row.Set(T, "Failed502", templ->Failed502);
    row.Set(T, "Failed503", templ->Failed503);
    row.Set(T, "Failed400", templ->Failed400);
    row.Set(T, "Failed401", templ->Failed401);
    row.Set(T, "Failed402", templ->Failed402);
    row.Set(T, "Failed403", templ->Failed403);
    row.Set(T, "Failed404", templ->Failed404);
    row.Set(T, "TopTablesCount", templ->TopTablesPtr != nullptr ? templ->TopTablesCount : 0);
    // Only whether each pointer was set is stored, as 1 or 0.
    row.Set(T, "TopTablesPtr", templ->TopTablesPtr != nullptr ? 1 : 0);
    row.Set(T, "TopUsersPtr", templ->TopUsersPtr != nullptr ? 1 : 0);
    return Insert(T, "Write TemplateTable");
  }

  // The place in its log the record keeps, when it keeps one.
  bool WritePlace(const MasterRecord* record) {
    // The place is written only when reserved begins with these four bytes; otherwise nothing is
    // written and true is returned.
    static constexpr uint8_t kMark[4] = {'L', 'P', 'O', 'S'};
    if (std::memcmp(record->reserved, kMark, sizeof kMark) != 0) return true;
    uint8_t image[2 * kOdbcLogPlaceWords];
    // The image holds lastAdded as four bytes low byte first, followed by all of reserved, so 2 *
    // kOdbcLogPlaceWords must be at least 4 + sizeof reserved.
    for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(record->lastAdded >> (8 * i));
    std::memcpy(image + 4, record->reserved, sizeof record->reserved);
    const int T = kOdbcDwordInterval;
    for (uint32_t n = 0; n < kOdbcLogPlaceWords; ++n) {
      RowBuffer& row = Row(T);
      row.Set(T, "SummaryTableType", kOdbcLogPlace);
      row.Set(T, "kvArrayOrder", kOdbcLogPlace);
      row.Set(T, "DataType", 0);
      row.Set(T, "IntervalNumber", n);
      // Each row packs two bytes low byte first: 0x34 then 0x12 give 0x1234, so every stored value
      // stays below 65536.
      row.Set(T, "intervalValue", uint32_t{image[2 * n]} | uint32_t{image[2 * n + 1]} << 8);
      if (!Insert(T, "Write DwordInterval Table")) return false;
    }
    return true;
  }

  // Runs after WritePlace in SaveDayToODBC, so the master row is the last row the day adds.
  bool WriteMaster(const MasterRecord* record, const char* dayName) {
    const int T = kOdbcMaster;
    RowBuffer& row = Row(T);
    row.Set(T, "EndTime", record->end);
    row.Set(T, "CurrentTime", record->lastAdded);
    row.SetText(T, "Today", dayName);
    return Insert(T, "Write MasterTable");
  }

 private:
  // Holds capacity row buffers of which used are filled, the insert prepared for a full batch, the
  // operation name failures are reported under, and in array mode the growing column texts with
  // their row count.
  struct Batch {
    int capacity = 1;
    int used = 0;
    std::unique_ptr<RowBuffer[]> rows;
    SQLHSTMT full = SQL_NULL_HSTMT;  // the insert of `capacity` rows, once prepared
    const char* operation = "";
    // Rows held as column arrays, and the array texts, one a column.
    int arrayRows = 0;
    std::string arrays[kMaxColumns];
  };

  // A database that takes arrays (PostgreSQL) gets a batch of rows as one
  // array a column, "{1,2,3}" and "{\"a\",\"b\"}", in one insert of as many
  // parameters as the table has columns, unnested back into rows in their
  // order by the server: the server then parses one statement of a few
  // parameters for thousands of rows instead of one of a few hundred
  // parameters for a hundred. The values are the texts the driver sends for
  // the same row written one value a parameter.
  void AppendToArrays(int table, const RowBuffer& row) {
    // For a row with integer 5 and text a"b the column texts grow by 5 and "a\"b", behind '{' for
    // the first row or ',' for later ones; the closing '}' is added when the arrays are sent.
    Batch& b = batches_[table];
    const TableDef& t = Table(table);
    for (int i = 0; i < t.columnCount; ++i) {
      std::string& a = b.arrays[i];
      a += b.arrayRows == 0 ? '{' : ',';
      if (t.columns[i].textSize == 0) {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(row.number[i]));
        a.append(digits, static_cast<size_t>(n));
      } else {
        a += '"';
        for (const char* p = row.text[i]; *p != 0; ++p) {
          // Quotes and backslashes get a backslash in front, so a text holding either still reads
          // back as one element.
          if (*p == '"' || *p == '\\') a += '\\';
          a += *p;
        }
        a += '"';
      }
    }
  }

  // Prepares the table's array insert on first use and keeps it for later flushes. Each run closes
  // the column texts, binds them with their exact lengths, executes, and then empties the texts
  // and the row count.
  bool FlushArrays(int table) {
    Batch& b = batches_[table];
    if (b.arrayRows == 0) return true;
    const TableDef& t = Table(table);
    SQLHSTMT& s = arrayInserts_[table];
    if (s == SQL_NULL_HSTMT) {
      if (!OdbcSucceeded(ReportODBCError(g_odbc.fn.AllocStmt(c_->connection, &s), "SQLAllocStmt", c_->connection,
                                         SQL_NULL_HSTMT))) {
        s = SQL_NULL_HSTMT;
        return false;
      }
      std::string text = std::string("INSERT INTO ") + t.name + " (";
      for (int i = 0; i < t.columnCount; ++i) text += std::string(i ? ", " : "") + t.columns[i].name;
      text += ") SELECT * FROM unnest(";
      // Each unnest argument is cast to an integer or text array to match its column; unnest pairs
      // the n-th elements of all arrays into one row, in element order.
      for (int i = 0; i < t.columnCount; ++i)
        text += std::string(i ? ", " : "") + (t.columns[i].textSize == 0 ? "CAST(? AS int8[])" : "CAST(? AS text[])");
      text += ")";
      if (!OdbcSucceeded(ReportODBCError(g_odbc.fn.Prepare(s, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS),
                                         "SQLPrepare", c_->connection, s))) {
        return false;
      }
    }
    SQLLEN lengths[kMaxColumns];
    // Bound anew at each flush since the texts grow and may move between flushes; the length is
    // given both as buffer length and as indicator, so no terminator is needed.
    for (int i = 0; i < t.columnCount; ++i) {
      b.arrays[i] += '}';
      lengths[i] = static_cast<SQLLEN>(b.arrays[i].size());
      const SQLRETURN r = g_odbc.fn.BindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                                  SQL_LONGVARCHAR, static_cast<SQLULEN>(lengths[i]), 0,
                                                  b.arrays[i].data(), lengths[i], &lengths[i]);
      if (!OdbcSucceeded(ReportODBCError(r, "SQLBindParameter", c_->connection, s))) return false;
    }
    const SQLRETURN r = g_odbc.fn.Execute(s);
    ReportODBCError(r, b.operation, c_->connection, s);
    for (std::string& a : b.arrays) a.clear();
    b.arrayRows = 0;
    return OdbcSucceeded(r);
  }

  // Nulls the handle after freeing it, so a second Drop does nothing.
  static void Drop(SQLHSTMT* statement) {
    if (*statement != SQL_NULL_HSTMT && g_odbc.module != nullptr) g_odbc.fn.FreeStmt(*statement, SQL_DROP);
    *statement = SQL_NULL_HSTMT;
  }

  // A statement inserting `count` rows of `table`, its parameters bound to
  // the batch's first `count` row buffers; null on failure (reported).
  SQLHSTMT PrepareInsert(int table, int count) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (!OdbcSucceeded(ReportODBCError(g_odbc.fn.AllocStmt(c_->connection, &s), "SQLAllocStmt", c_->connection,
                                       SQL_NULL_HSTMT))) {
      return SQL_NULL_HSTMT;
    }
    const std::string text = InsertText(table, count);
    SQLRETURN r = g_odbc.fn.Prepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    bool ok = OdbcSucceeded(ReportODBCError(r, "SQLPrepare", c_->connection, s));
    const int columns = Table(table).columnCount;
    // Row k of the batch takes parameters k * columns + 1 onward, matching the placeholder order
    // of InsertText.
    for (int k = 0; ok && k < count; ++k) {
      ok = BindInsertParameters(s, table, &batches_[table].rows[k], k * columns);
    }
    if (!ok) Drop(&s);
    return s;
  }

  // A full batch reuses the statement prepared once for capacity rows; a shorter remainder, as at
  // FlushAll, gets a statement of its own row count that is dropped after running. With 300 name
  // rows and capacity 45, six full runs send 270 and the last 30 go in one 30-row insert.
  bool Flush(int table) {
    Batch& b = batches_[table];
    if (b.used == 0) return true;
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (b.used == b.capacity) {
      if (b.full == SQL_NULL_HSTMT) b.full = PrepareInsert(table, b.capacity);
      s = b.full;
    } else {
      s = PrepareInsert(table, b.used);
    }
    if (s == SQL_NULL_HSTMT) return false;
    SQLRETURN r = g_odbc.fn.Execute(s);
    ReportODBCError(r, b.operation, c_->connection, s);
    if (s != b.full) Drop(&s);
    // used is reset even after a failed run, so those rows are gone and the false result must end
    // the save.
    b.used = 0;
    return OdbcSucceeded(r);
  }

  OdbcConnection* c_;
  uint32_t start_;
  // One batch for each table, indexed by the kOdbc table numbers.
  Batch batches_[kOdbcTableCount];
  bool arrays_ = false;
  // Array inserts by table, prepared on first use by FlushArrays.
  SQLHSTMT arrayInserts_[kOdbcTableCount] = {};
};

}  // namespace

// Returns 1 when the day was written and committed, 2 when a cancel answer stopped it, and 0 for
// any other failure. The item tables of templ are freed on every path, the early return included.
int SaveDayToODBC(RealtimeStore* store, TemplateRecord* templ, const MasterRecord* record) {
  auto* c = store ? static_cast<OdbcConnection*>(store->odbc) : nullptr;
  if (c == nullptr || c->connection == SQL_NULL_HDBC || templ == nullptr || record == nullptr ||
      g_odbc.module == nullptr) {
    if (templ) FreeItemTables(templ);
    return 0;
  }
  // Asked before the transaction, so that a refusal ends none: does the
  // database unnest arrays of rows?
  if (c->arrayInserts == 0) {
    // arrayInserts is 0 until probed, then 1 when the test query ran and 2 when it failed, so each
    // connection is probed once.
    SQLHSTMT s = SQL_NULL_HSTMT;
    bool arrays = false;
    if (OdbcSucceeded(g_odbc.fn.AllocStmt(c->connection, &s))) {
      std::string text = "SELECT * FROM unnest(CAST('{1,2}' AS int8[]), CAST('{\"a\",\"b\"}' AS text[]))";
      arrays = OdbcSucceeded(g_odbc.fn.ExecDirect(s, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS));
      g_odbc.fn.FreeStmt(s, SQL_DROP);
    }
    c->arrayInserts = arrays ? 1 : 2;
  }
  // The day is replaced in one transaction: its old rows stay until the new
  // ones are all written, and a failed or cancelled save leaves the day as
  // it was.
  const bool transaction = OdbcSucceeded(ReportODBCError(
      g_odbc.fn.SetConnectOption(c->connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), "SQLSetConnectOption",
      c->connection, SQL_NULL_HSTMT));
  // Cleared here so a cancel from an earlier save does not turn this save's failure into a cancel.
  g_cancelAnswered = false;
  char dayName[64] = "";
  DayName(record->start, dayName, sizeof dayName);
  int result = 0;
  // Nothing is written when autocommit could not be turned off or DeleteDayRows answers other than
  // 1.
  if (transaction && DeleteDayRows(c, record->start) == 1) {
    auto writer = std::make_unique<DayWriter>(c, record->start);
    writer->UseArrays(c->arrayInserts == 1);
    // The steps run in order and stop at the first false; FlushAll comes last because rows still
    // held in batches are sent only there.
    if (writer->Prepare() && writer->WriteDayTables(templ, dayName) && !ClientCancelled() &&
        writer->WritePlace(record) && writer->WriteMaster(record, dayName) && writer->FlushAll()) {
      result = 1;
    }
  }
  // A failed commit makes the save a failure, since its rows were rolled back.
  if (transaction && !EndTransaction(store, result == 1)) result = 0;
  // A cancel is reported only for a save that did not succeed.
  if (result != 1 && g_cancelAnswered) result = 2;
  // Whatever was not written is released too: after a save the template
  // holds no tables, as after a period file save.
  FreeItemTables(templ);
  return result;
}

}  // namespace vrn

// ---- exports ---------------------------------------------------------------------------------------

VORNIC_API int VRN_CreateODBCTables(DravelEntry* profile) { return vrn::ConnectAndCreate(profile) == 3 ? 1 : 0; }

// Both exports run the same create pass: VRN_CreateODBCTables answers 1 only when every table was
// newly made, and this one 1 only when the first table already existed; when that table is missing
// this call creates the tables and answers 0.
VORNIC_API int VRN_DoODBCTablesExist(DravelEntry* profile) { return vrn::ConnectAndCreate(profile) == 1 ? 1 : 0; }
