// Incremental analysis through the command-line client, as a user runs it:
// the per-day databases of a generated month are built with `update` (as
// files, in a SQLite data source and in a PostgreSQL server, both through
// their ODBC drivers), reported on with `realtime`, listed with `days` and
// removed with `delete-days`. The realtime report of a range must read as
// the summary report of the same log and range does.
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/sanitizers.h"
#include "platform/testsupport/odbc.h"
#include "platform/testsupport/ports.h"
#include "platform/testsupport/postgres.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<uint32_t>(timegm(&t));
}

// One combined-format line at wall-clock time t.
std::string Line(uint32_t t, const std::string& host, const std::string& page, int status, int bytes,
                 const std::string& referrer, const std::string& agent) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t v = t;
  std::tm f{};
  gmtime_r(&v, &f);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%s/%04d:%02d:%02d:%02d +0000", f.tm_mday, kMonths[f.tm_mon],
                f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec);
  return host + " - - [" + stamp + "] \"GET " + page + " HTTP/1.1\" " + std::to_string(status) + " " +
         std::to_string(bytes) + " \"" + referrer + "\" \"" + agent + "\"\n";
}

// The lines of the days [first, last] of March 2026 (day `gap` has none),
// from a fixed pseudo-random sequence, in time order.
std::string MonthLog(int first, int last, int gap) {
  static const char* const kPages[] = {"/", "/index.html", "/about.html", "/contact.html", "/products/",
                                       "/products/widgets.html", "/products/gadgets.html", "/support/faq.html",
                                       "/news/launch.html", "/members/account.html", "/img/logo.png",
                                       "/css/site.css", "/search.html?q=widgets", "/missing.html"};
  static const char* const kReferrers[] = {"-", "https://www.google.com/search?q=blue+widgets",
                                           "https://www.bing.com/search?q=gadgets", "http://partner.example.org/links",
                                           "-"};
  static const char* const kAgents[] = {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                                        "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0",
                                        "Opera/9.80 (Windows NT 6.1) Presto/2.12"};
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::string log;
  for (int day = first; day <= last; ++day) {
    if (day == gap) continue;
    // Hours of quiet around midnight: no visit runs from one day into the
    // next (a stored day ends its open visits, a summary run would not).
    uint32_t t = Utc(2026, 3, day, 1, 0, 5);
    const uint32_t end = Utc(2026, 3, day, 22, 0, 0);
    while (t < end) {
      const std::string host = "192.0.2." + std::to_string(1 + next(40));
      const char* page = kPages[next(sizeof kPages / sizeof *kPages)];
      const std::string p = page;
      const int status = p == "/missing.html" ? 404 : (next(10) == 0 ? 304 : 200);
      log += Line(t, host, page, status, static_cast<int>(200 + next(5000)),
                  kReferrers[next(sizeof kReferrers / sizeof *kReferrers)], kAgents[next(3)]);
      t += 600 + next(3600);
    }
  }
  return log;
}

using Postgres = kv::test::PostgresServer;

enum class Store { kFiles, kSqlite, kPostgres };

std::string StoreName(const testing::TestParamInfo<Store>& info) {
  switch (info.param) {
    case Store::kFiles: return "Files";
    case Store::kSqlite: return "SqliteOdbc";
    case Store::kPostgres: return "PostgresOdbc";
  }
  return "?";
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

class Incremental : public testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("KV_PROGRAM_DIR");
    ASSERT_NE(bin, nullptr);
    program_ = std::string(bin) + "/kvm-log";
    std::string pattern = testing::TempDir() + "kvincrXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    // The layout of the program folder: the profiles in kvm_log/profiles,
    // the template and vocabulary above them, the search engine
    // definitions in the folder above that.
    profiles_ = folder_ + "kvm_log/profiles/";
    fs::create_directories(profiles_);
    fs::create_directories(folder_ + "logs");
    const std::string src = std::getenv("KV_SOURCE_DIR");
    fs::copy(src + "/data/kvm_log/Template", folder_ + "kvm_log/Template");
    fs::copy_file(src + "/data/kvm_log/REPORT.INI", folder_ + "kvm_log/REPORT.INI");
    fs::copy_file(std::string(bin) + "/keywords.ini", folder_ + "keywords.ini");
    std::string profile = Read(src + "/data/kvm_log/profiles/00000001.wlp");
    std::string store = "1", connect;
    if (GetParam() == Store::kSqlite) {
      const std::string driver = kv::test::FindSqliteDriver();
      ASSERT_FALSE(driver.empty()) << "the SQLite ODBC driver is not installed";
      store = "2";
      driver_ = driver;
      connect = "Driver=" + driver + ";Database=" + folder_ + "days.db;SyncPragma=OFF;";
    } else if (GetParam() == Store::kPostgres) {
      bool missing = false;
      const std::string why = postgres_.Start(&missing);
      if (missing) GTEST_SKIP() << why;
      ASSERT_EQ(why, "");
      store = "2";
      driver_ = postgres_.Driver();
      connect = postgres_.ConnectText();
    }
    Set(&profile, "LogFilePath", folder_ + "logs/access.log");
    Set(&profile, "PellavarFlag", store);
    Set(&profile, "RealtimeAnalysis", "1");
    Set(&profile, "ODBCPellavar", connect);
    Set(&profile, "PellavarRepository", folder_ + "days");
    Write(profiles_ + "00000001.wlp", profile);
  }
  void TearDown() override {
    postgres_.Stop();
    fs::remove_all(folder_);
  }

  static void Set(std::string* profile, const std::string& key, const std::string& value) {
    const size_t at = profile->find("\n" + key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    const size_t end = profile->find_first_of("\r\n", at + 1);
    profile->replace(at + 1, end - at - 1, key + "=" + value);
  }

  // The environment before the program: the driver manager and the driver
  // stay loaded to the client's end, as in-process tests keep them
  // (PinOdbcLibraries): their caches are freed only at exit.
  std::string Environment(const std::string& preload = "") const {
    std::string env;
    if (!driver_.empty() || !preload.empty()) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      std::string libraries = preload;
      if (!driver_.empty())
        libraries += (libraries.empty() ? "" : ":") + std::string("libodbc.so.2:") + driver_ + ":libodbcinst.so.2";
      env = "LD_PRELOAD='" + libraries + "' ASAN_OPTIONS='" +
            std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "verify_asan_link_order=0' ";
    }
    return env + "TZ=UTC ";
  }

  Result Run(const std::string& args) {
    const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
    const int code = Shell("cd '" + folder_ + "' && " + Environment() + "'" + program_ + "' --profiles '" + profiles_ +
                           "' " + args + " >'" + out + "' 2>'" + err + "'");
    return Result{code, Read(out), Read(err)};
  }

  // Runs the command with a progress bar and sends it SIGINT, as Ctrl-C
  // does, once the bar first moves; the result holds its standard error.
  Result RunInterrupted(const std::string& args) {
    int pipes[2];
    if (pipe(pipes) != 0) return Result{-1, "", "no pipe"};
    const std::string command = "cd '" + folder_ + "' && exec env " + Environment() + "'" + program_ + "' --profiles '" +
                                profiles_ + "' --progress " + args + " 2>&1 >/dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipes[1], 1);
      close(pipes[0]);
      close(pipes[1]);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipes[1]);
    std::string err;
    char buffer[4096];
    bool sent = false;
    ssize_t n;
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0) {
      err.append(buffer, static_cast<size_t>(n));
      if (!sent && err.find('%') != std::string::npos) {
        kill(pid, SIGINT);
        sent = true;
      }
    }
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", err};
  }

  // The summary report and the realtime report of [from, to] as text.
  void ExpectSameReports(const std::string& from, const std::string& to) {
    const std::string window = " --format text --from '" + from + "' --to '" + to + "'";
    Result summary = Run("report 00000001 --report-dir summary" + window);
    ASSERT_EQ(summary.code, 0) << summary.err;
    Result realtime = Run("realtime 00000001 --report-dir realtime" + window);
    ASSERT_EQ(realtime.code, 0) << realtime.err;
    EXPECT_EQ(realtime.out, folder_ + "realtime/index.txt\n");
    const std::string a = Read(folder_ + "summary/index.txt");
    const std::string b = Read(folder_ + "realtime/index.txt");
    ASSERT_GT(a.size(), 1000u);
    ASSERT_NE(a.find("<H2>"), std::string::npos);
    ASSERT_NE(b.find("<H2>"), std::string::npos);
    // Line by line from the first chapter on, so that a difference names
    // its table. (Above it stands the template's description, which the
    // client hands to a summary run only.)
    std::istringstream sa(a.substr(a.find("<H2>"))), sb(b.substr(b.find("<H2>")));
    std::string la, lb, section;
    int line = 0, shown = 0;
    while (true) {
      const bool ga = static_cast<bool>(std::getline(sa, la));
      const bool gb = static_cast<bool>(std::getline(sb, lb));
      if (!ga && !gb) break;
      ++line;
      if (la.rfind("<H", 0) == 0) section = la;
      // The time the writing took is the one line that may differ.
      if (ga && gb && la.find("Report written in") != std::string::npos &&
          lb.find("Report written in") != std::string::npos)
        continue;
      if ((la != lb || ga != gb) && shown++ < 12) {
        ADD_FAILURE() << "line " << line << " (" << section << ")\n  summary:  " << la << "\n  realtime: " << lb;
      }
    }
  }

  // The same as ExpectSameReports for the figures alone: each table's rows
  // compared as a set (without their rank and row colour), and the paths
  // through the site left out. A summary reads a log out of time order in
  // time order, while the day steps still add a log's lines as they stand in
  // it, so rows that tie and the paths of visits may come in another order.
  void ExpectSameFigures(const std::string& from, const std::string& to) {
    const std::string window = " --format text --from '" + from + "' --to '" + to + "'";
    Result summary = Run("report 00000001 --report-dir summary" + window);
    ASSERT_EQ(summary.code, 0) << summary.err;
    Result realtime = Run("realtime 00000001 --report-dir realtime" + window);
    ASSERT_EQ(realtime.code, 0) << realtime.err;
    auto tables = [](const std::string& text) {
      std::vector<std::pair<std::string, std::vector<std::string>>> out;
      std::istringstream in(text.substr(std::min(text.find("<H2>"), text.size())));
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("<H", 0) == 0 || out.empty()) {
          out.emplace_back(line, std::vector<std::string>());
          continue;
        }
        if (line.find("Report written in") != std::string::npos) continue;
        // "<TR ...><TD CLASS="n">rank</TD>" is the row's place, not a figure.
        if (line.rfind("<TR", 0) == 0) {
          size_t at = line.find('>');
          line.erase(0, at == std::string::npos ? line.size() : at + 1);
          const std::string rank = "<TD CLASS=\"n\">";
          if (line.rfind(rank, 0) == 0) line.erase(0, line.find("</TD>") + 5);
        }
        out.back().second.push_back(line);
      }
      for (auto& [head, rows] : out) std::sort(rows.begin(), rows.end());
      return out;
    };
    const auto a = tables(Read(folder_ + "summary/index.txt"));
    const auto b = tables(Read(folder_ + "realtime/index.txt"));
    ASSERT_GT(a.size(), 10u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].first, b[i].first);
      if (a[i].first.find("TopPaths") != std::string::npos) continue;
      EXPECT_EQ(a[i].second, b[i].second) << "table " << a[i].first;
    }
  }

  std::string program_;
  std::string folder_;
  std::string profiles_;
  std::string driver_;  // the ODBC driver of the store, if any
  Postgres postgres_;
};

// The month's days 1-29 first, then the rest added by a second update: the
// report over the whole month equals the summary report in every table.
TEST_P(Incremental, AMonthAddedDayByDayReportsAsTheSummaryDoes) {
  Write(folder_ + "logs/access.log", MonthLog(1, 29, 10));
  Result first = Run("update 00000001");
  ASSERT_EQ(first.code, 0) << first.err;
  // The rest of the month arrives; its newest second is the last line.
  Write(folder_ + "logs/access.log",
        MonthLog(30, 31, 0) + Line(Utc(2026, 3, 31, 23, 59, 30), "198.51.100.7", "/last.html", 200, 777, "-",
                                   "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0"),
        true);
  Result second = Run("update 00000001");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "up to date after 3 steps\n");
  ExpectSameReports("2026-03-01", "2026-03-31");
  // A range inside the month (the day without lines included).
  ExpectSameReports("2026-03-08", "2026-03-12");

  // The stored days: the day without lines is passed on, the last one is
  // open up to the second before the newest.
  Result days = Run("days 00000001");
  ASSERT_EQ(days.code, 0) << days.err;
  EXPECT_NE(days.out.find("first\t2026-03-01 00:00:00\n"), std::string::npos) << days.out;
  EXPECT_NE(days.out.find("last\t2026-03-31 "), std::string::npos) << days.out;
  // Every store lists its days alike.
  EXPECT_NE(days.out.find("2026-03-09\tcomplete\n2026-03-10\tcomplete\n2026-03-11\tcomplete\n"), std::string::npos)
      << days.out;
  EXPECT_NE(days.out.find("2026-03-31\tup to "), std::string::npos) << days.out;
  EXPECT_EQ(std::count(days.out.begin(), days.out.end(), '\n'), 2 + 31) << days.out;
}

TEST_P(Incremental, DeletedDaysAreGoneAndCanBeBuiltAgain) {
  Write(folder_ + "logs/access.log", MonthLog(1, 12, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Result before = Run("days 00000001");
  EXPECT_NE(before.out.find("first\t2026-03-01"), std::string::npos) << before.out << before.err;
  Result deleted = Run("delete-days 00000001");
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  Result after = Run("days 00000001");
  EXPECT_EQ(after.out, "no stored day holds data\n") << after.err;
  if (GetParam() == Store::kFiles) {
    EXPECT_FALSE(fs::exists(folder_ + "days/daily"));
  }
  // Built again from the logs, the days report as before.
  ASSERT_EQ(Run("update 00000001").code, 0);
  ExpectSameReports("2026-03-01", "2026-03-12");
}

// Ctrl-C during an update ends it with 130 and leaves a store that the next
// update completes: the month then reports as the summary does.
TEST_P(Incremental, AnInterruptedUpdateLeavesAStoreTheNextUpdateCompletes) {
  Write(folder_ + "logs/access.log", MonthLog(1, 31, 10));
  // Interrupted once its progress shows: an update may still end first on a
  // fast machine, and then the next try starts from nothing again.
  int interrupted = 0;
  for (int attempt = 0; attempt < 5 && interrupted == 0; ++attempt) {
    Result r = RunInterrupted("update 00000001");
    if (r.code == 130) {
      EXPECT_NE(r.err.find("kvm-log: cancelled"), std::string::npos) << r.err;
      ++interrupted;
      break;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Run("delete-days 00000001").code, 0);
  }
  EXPECT_GT(interrupted, 0) << "no update was still running when interrupted";
  Result done = Run("update 00000001");
  ASSERT_EQ(done.code, 0) << done.err;
  ExpectSameReports("2026-03-01", "2026-03-31");
}

INSTANTIATE_TEST_SUITE_P(Stores, Incremental, testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         StoreName);

// ---- search words of a day stored in two updates --------------------------------

// Lines of March 2026 from search result pages, one every 97 s from
// `from`: each search engine has its words with counts that do not tie,
// and in an order of counts other than the words' order.
const char* const kBrowsers[] = {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                                  "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0",
                                  "Opera/9.80 (Windows NT 6.1) Presto/2.12"};

std::string SearchLines(uint32_t from, int count) {
  struct Search {
    const char* engine;
    const char* word;
    int weight;
  } const kSearches[] = {
      {"https://www.google.com/search?q=", "zebra", 7}, {"https://www.google.com/search?q=", "apple", 2},
      {"https://www.google.com/search?q=", "kettle", 5}, {"https://www.google.com/search?q=", "Mango", 1},
      {"https://www.bing.com/search?q=", "apple", 6},    {"https://www.bing.com/search?q=", "zebra", 1},
      {"https://www.bing.com/search?q=", "kettle", 3},
  };
  std::vector<const Search*> deck;
  for (const Search& s : kSearches)
    for (int i = 0; i < s.weight; ++i) deck.push_back(&s);
  std::string log;
  uint32_t seed = from;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    const Search& s = *deck[(seed >> 8) % deck.size()];
    log += Line(from + 97u * static_cast<uint32_t>(i), "203.0.113." + std::to_string(1 + (seed >> 4) % 50),
                "/products/widgets.html", 200, 1000, std::string(s.engine) + s.word + "+" + (i % 3 ? "blue" : "red"),
                kBrowsers[i % 3]);
  }
  return log;
}

class SearchWords : public Incremental {};

// Each engine's words (and each word's engines) of a day that two updates
// stored, its end completed by the second, report as the summary of the
// same lines does: a word found again is counted on, not listed twice.
TEST_P(SearchWords, ADayStoredInTwoUpdatesReportsAsTheSummary) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, SearchLines(Utc(2026, 3, 5, 1), 400));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Write(log, SearchLines(Utc(2026, 3, 5, 1) + 97 * 400, 300) + SearchLines(Utc(2026, 3, 6, 2), 20), true);
  Result second = Run("update 00000001");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(Run("days 00000001").out.find("2026-03-05\tcomplete\n"), std::string::npos);
  ExpectSameReports("2026-03-05", "2026-03-06");
  // A third update that adds nothing keeps the day as it was.
  ASSERT_EQ(Run("update 00000001").code, 0);
  ExpectSameReports("2026-03-05", "2026-03-06");
}

INSTANTIATE_TEST_SUITE_P(Stores, SearchWords, testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         StoreName);

// ---- the place an ODBC store's open day reached in its log --------------------

// Two lines a second at the seconds [from, to] of 1 March 2026, a minute
// apart: consecutive parts of a log that share their boundary second.
std::string PairedLines(uint32_t from, uint32_t to) {
  static const char* const kPages[] = {"/", "/a.html", "/b.html", "/c/d.html", "/e.png"};
  static const char* const kReferrers[] = {"-", "http://partner.example.org/links",
                                           "https://www.google.com/search?q=blue+widgets"};
  std::string log;
  for (uint32_t s = from; s <= to; s += 60) {
    for (int k = 0; k < 2; ++k) {
      const uint32_t r = s / 60 * 7 + static_cast<uint32_t>(k) * 3;
      log += Line(Utc(2026, 3, 1) + s, "192.0.2." + std::to_string(1 + r % 40),
                  std::string(kPages[r % 5]) + "?s=" + std::to_string(s) + "&k=" + std::to_string(k), 200,
                  static_cast<int>(100 + r % 900), kReferrers[r % 3], kBrowsers[r / 3 % 3]);
    }
  }
  return log;
}

// A preloaded library that ends the process with SIGKILL at a step of an
// ODBC store's update: KV_SHIM_KILL_COMMIT=n:before|after around the n-th
// COMMIT sent to a database server (KV_SHIM_CRASH_AFTER_COMMIT=n runs the
// command KV_SHIM_CRASH once the n-th is answered, and goes on);
// KV_SHIM_KILL_UNLINK=n after the n-th
// removal of a file whose path holds KV_SHIM_PATH (a SQLite journal: its
// removal commits); KV_SHIM_KILL_WRITE=n at the n-th write to such a file
// (after half of it). KV_SHIM_COUNT receives the counts "commits unlinks
// writes" at exit.
constexpr const char* kStepShimSource = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
static long commits, unlinks, writes;
static int watched_path(const char* path) {
  const char* want = getenv("KV_SHIM_PATH");
  return want != NULL && path != NULL && strstr(path, want) != NULL;
}
static int watched(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = 0;
  return watched_path(path);
}
static int at(const char* name, long count) {
  const char* v = getenv(name);
  return v != NULL && atol(v) == count;
}
ssize_t send(int fd, const void* data, size_t size, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  int kill_after = 0;
  if (memmem(data, size, "COMMIT", 6) != NULL) {
    ++commits;
    if (at("KV_SHIM_KILL_COMMIT", commits)) {
      if (strstr(getenv("KV_SHIM_KILL_COMMIT"), "before") != NULL) kill(getpid(), SIGKILL);
      kill_after = 1;
    }
  }
  ssize_t r = real(fd, data, size, flags);
  if (kill_after) {
    usleep(300000);
    kill(getpid(), SIGKILL);
  }
  static int crashed;
  if (!crashed && memmem(data, size, "COMMIT", 6) != NULL && at("KV_SHIM_CRASH_AFTER_COMMIT", commits)) {
    struct pollfd answer = {fd, POLLIN, 0};
    poll(&answer, 1, 5000);
    crashed = 1;
    if (system(getenv("KV_SHIM_CRASH")) != 0) fprintf(stderr, "shim: the crash command failed\n");
  }
  return r;
}
int unlink(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  int r = real(path);
  if (watched_path(path) && at("KV_SHIM_KILL_UNLINK", ++unlinks)) kill(getpid(), SIGKILL);
  return r;
}
ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (watched(fd) && at("KV_SHIM_KILL_WRITE", ++writes)) {
    if (size > 1) real(fd, data, size / 2);
    kill(getpid(), SIGKILL);
  }
  return real(fd, data, size);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  if (watched(fd) && at("KV_SHIM_KILL_WRITE", ++writes)) {
    if (size > 1) real(fd, data, size / 2, offset);
    kill(getpid(), SIGKILL);
  }
  return real(fd, data, size, offset);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) { return pwrite64(fd, data, size, offset); }
__attribute__((destructor)) static void done(void) {
  const char* file = getenv("KV_SHIM_COUNT");
  FILE* out = file != NULL ? fopen(file, "w") : NULL;
  if (out == NULL) return;
  fprintf(out, "%ld %ld %ld\n", commits, unlinks, writes);
  fclose(out);
}
)";

class OdbcPlace : public Incremental {
 protected:
  void SetUp() override {
    Incremental::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Write(folder_ + "shim.c", kStepShimSource);
    ASSERT_EQ(Shell("cc -shared -fPIC -o '" + folder_ + "shim.so' '" + folder_ + "shim.c' -ldl"), 0);
  }
  Result RunWithShim(const std::string& settings, const std::string& args) {
    const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
    const int code = Shell("cd '" + folder_ + "' && " + Environment(folder_ + "shim.so") + "KV_SHIM_PATH='" + folder_ +
                           "days.db' " + settings + " '" + program_ + "' --profiles '" + profiles_ + "' " + args +
                           " >'" + out + "' 2>'" + err + "'");
    return Result{code, Read(out), Read(err)};
  }
};

// The morning of a day is stored; the update that adds its afternoon is
// killed before and after each commit it makes (and at its last writes to
// a SQLite file); the next update then adds the evening, whose first lines
// share their second with the afternoon's last: the day reports as the
// summary of the same lines, every line counted once.
TEST_P(OdbcPlace, AnUpdateKilledAroundItsCommitsLosesAndDoublesNothing) {
  const std::string log = folder_ + "logs/access.log";
  const std::string morning = PairedLines(3600, 43200), afternoon = PairedLines(43200, 61200),
                    evening = PairedLines(61200, 79200);
  Write(log, morning);
  ASSERT_EQ(Run("update 00000001").code, 0);
  Write(log, afternoon, true);
  Result counted = RunWithShim("KV_SHIM_COUNT='" + folder_ + "count'", "update 00000001");
  ASSERT_EQ(counted.code, 0) << counted.err;
  long commits = 0, unlinks = 0, writes = 0;
  ASSERT_EQ(std::sscanf(Read(folder_ + "count").c_str(), "%ld %ld %ld", &commits, &unlinks, &writes), 3);
  std::vector<std::string> kills;
  if (GetParam() == Store::kPostgres) {
    ASSERT_GT(commits, 0);
    for (long n = 1; n <= commits; ++n)
      for (const char* when : {"before", "after"})
        kills.push_back("KV_SHIM_KILL_COMMIT='" + std::to_string(n) + ":" + when + "'");
  } else {
    ASSERT_GT(unlinks, 0);
    ASSERT_GT(writes, 3);
    for (long n = 1; n <= unlinks; ++n) kills.push_back("KV_SHIM_KILL_UNLINK=" + std::to_string(n));
    for (long n : {writes / 2, writes - 2, writes - 1, writes}) kills.push_back("KV_SHIM_KILL_WRITE=" + std::to_string(n));
  }
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    ASSERT_EQ(Run("delete-days 00000001").code, 0);
    Write(log, morning);
    ASSERT_EQ(Run("update 00000001").code, 0);
    Write(log, afternoon, true);
    Result killed = RunWithShim(kill, "update 00000001");
    EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    Write(log, evening, true);
    Result next = Run("update 00000001");
    ASSERT_EQ(next.code, 0) << next.err;
    ExpectSameReports("2026-03-01", "2026-03-01");
    if (HasFailure()) break;
  }
}

// A store moved with its log to another folder (the log copied, so that
// it is another file) goes on from the place its day reached.
TEST_P(OdbcPlace, AStoreMovedWithItsLogGoesOnFromItsPlace) {
  Write(folder_ + "logs/access.log", PairedLines(3600, 43200));
  ASSERT_EQ(Run("update 00000001").code, 0);
  fs::create_directories(folder_ + "moved");
  fs::copy_file(folder_ + "logs/access.log", folder_ + "moved/access.log");
  fs::remove(folder_ + "logs/access.log");
  std::string profile = Read(profiles_ + "00000001.wlp");
  Set(&profile, "LogFilePath", folder_ + "moved/access.log");
  if (GetParam() == Store::kSqlite) {
    fs::copy_file(folder_ + "days.db", folder_ + "moved/days.db");
    fs::remove(folder_ + "days.db");
    Set(&profile, "ODBCPellavar", "Driver=" + driver_ + ";Database=" + folder_ + "moved/days.db;SyncPragma=OFF;");
  }
  Write(profiles_ + "00000001.wlp", profile);
  Write(folder_ + "moved/access.log", PairedLines(43200, 61200), true);
  Result next = Run("update 00000001");
  ASSERT_EQ(next.code, 0) << next.err;
  ExpectSameReports("2026-03-01", "2026-03-01");
}

INSTANTIATE_TEST_SUITE_P(Stores, OdbcPlace, testing::Values(Store::kSqlite, Store::kPostgres), StoreName);

class LostServer : public OdbcPlace {};

// The server stops as a crash stops it while an update stores its days
// (after the second day's commit): the update fails naming the data
// source, not the disk; once the server is back the next update completes
// the days, which report as the summary of the same lines.
TEST_P(LostServer, AnUpdateFailsNamingTheDataSourceAndTheNextCompletes) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, MonthLog(1, 3, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Write(log, MonthLog(4, 9, 0), true);
  Result lost = RunWithShim("KV_SHIM_CRASH_AFTER_COMMIT=2 KV_SHIM_CRASH=\"env -u LD_PRELOAD " + postgres_.CrashCommand() +
                                "\"",
                            "update 00000001");
  EXPECT_EQ(lost.code, 5) << lost.out << lost.err;
  EXPECT_NE(lost.err.find("ODBC data source"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("08S01"), std::string::npos) << lost.err;  // the driver's own: the link failed
  EXPECT_EQ(lost.err.find("disk"), std::string::npos) << lost.err;
  EXPECT_EQ(lost.err.find("shim:"), std::string::npos) << lost.err;
  // While the server is down an update fails too.
  Result down = Run("update 00000001");
  EXPECT_EQ(down.code, 5) << down.out << down.err;
  EXPECT_EQ(down.err.find("disk"), std::string::npos) << down.err;
  ASSERT_EQ(postgres_.StartAgain(), "");
  Result next = Run("update 00000001");
  ASSERT_EQ(next.code, 0) << next.err;
  ExpectSameReports("2026-03-01", "2026-03-09");
}

INSTANTIATE_TEST_SUITE_P(Postgres, LostServer, testing::Values(Store::kPostgres), StoreName);

// ---- tables a day folds or holds one item in --------------------------------------

// Visitors of some 3,000 organisations (a dozen of them frequent), a line
// every 5-29 s of 2-3 March: more organisations go idle in a day than the
// table keeps aside, so that each day folds some into its "Others".
std::string OrganisationLog() {
  uint32_t seed = 2026;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::string log;
  for (int day = 2; day <= 3; ++day) {
    for (uint32_t t = Utc(2026, 3, day, 1, 0, 5); t < Utc(2026, 3, day, 22); t += 5 + next(25)) {
      const uint32_t org = next(10) < 3 ? next(12) : next(3000);
      log += Line(t, "pc" + std::to_string(next(50)) + ".net" + std::to_string(org) + ".com",
                  "/p" + std::to_string(next(9)) + ".html", 200, static_cast<int>(100 + next(900)), "-",
                  "Mozilla/5.0");
    }
  }
  return log;
}

class FoldedTables : public Incremental {};

// The organisations table of two stored days reports as the summary of the
// same lines does: its most active rows hold the hits a count of the lines
// gives, as a share of all the lines (the hits the days folded into
// "Others" stay in the table's total). Every referrer is "-" and every
// browser the same: those chapters show their one row as the summary does.
TEST_P(FoldedTables, OrganisationsAndTablesOfOneItemReportAsTheSummary) {
  const std::string log = OrganisationLog();
  Write(folder_ + "logs/access.log", log);
  Result update = Run("update 00000001");
  ASSERT_EQ(update.code, 0) << update.err;
  ExpectSameReports("2026-03-02", "2026-03-03");
  const std::string report = Read(folder_ + "realtime/index.txt");
  EXPECT_NE(report.find("<H2>Referrers</H2>"), std::string::npos);
  EXPECT_NE(report.find("<TD>No Referrer</TD>"), std::string::npos);
  EXPECT_NE(report.find("<H2>Browsers, Platforms and Spiders</H2>"), std::string::npos);

  // The count of the lines by organisation (the host's last two labels).
  std::map<std::string, int> hits;
  int lines = 0;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::string host = line.substr(0, line.find(' '));
    ++hits[host.substr(host.find('.') + 1)];
    ++lines;
  }
  // The table's rows: "<TD>net5.com</TD><TD CLASS="n">364</TD><TD CLASS="n">2.73%</TD>".
  const size_t table = report.find("ID=\"TopCompanies-TABLE\"");
  ASSERT_NE(table, std::string::npos);
  const size_t end = report.find("</TABLE>", table);
  std::istringstream rows(report.substr(table, end - table));
  int shown = 0;
  while (std::getline(rows, line)) {
    const size_t name = line.find("</TD><TD>");
    if (line.rfind("<TR BGCOLOR", 0) != 0 || name == std::string::npos) continue;
    const size_t from = name + 9, to = line.find("</TD>", from);
    const std::string org = line.substr(from, to - from);
    int count = 0;
    double percent = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + to, "</TD><TD CLASS=\"n\">%d</TD><TD CLASS=\"n\">%lf%%", &count, &percent), 2)
        << line;
    EXPECT_EQ(count, hits[org]) << org;
    // The share is cut to two decimals.
    EXPECT_NEAR(percent, 100.0 * hits[org] / lines, 0.01) << org;
    ++shown;
  }
  EXPECT_EQ(shown, 10);
}

INSTANTIATE_TEST_SUITE_P(Stores, FoldedTables, testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         StoreName);

// ---- any way the lines arrive ----------------------------------------------------

class LinesArriving : public Incremental {
 protected:
  // The lines of 1-3 March, each of its own line.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(MonthLog(1, 3, 0));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
  }
  static std::string Part(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < std::min(to, lines.size()); ++i) text += lines[i];
    return text;
  }
  void Locate(const std::string& log, const std::string& store) {
    std::string profile = Read(profiles_ + "00000001.wlp");
    Set(&profile, "LogFilePath", log);
    if (GetParam() == Store::kFiles) Set(&profile, "PellavarRepository", store);
    if (GetParam() == Store::kSqlite)
      Set(&profile, "ODBCPellavar", "Driver=" + driver_ + ";Database=" + store + ".db;SyncPragma=OFF;");
    Write(profiles_ + "00000001.wlp", profile);
  }
  void Update(const std::string& way) {
    Result r = Run("update 00000001");
    ASSERT_EQ(r.code, 0) << way << ": " << r.out << r.err;
  }
};

// The same lines reach the store in several ways, an update between each
// step; each stored day reports as the summary of the lines.
TEST_P(LinesArriving, EachWayGivesTheDaysOfTheSummary) {
  const std::vector<std::string> lines = Lines();
  const size_t n = lines.size();
  ASSERT_GT(n, 60u);
  const std::string logs = folder_ + "logs/", log = logs + "access.log";
  struct Way {
    const char* name;
    std::function<void()> steps;
  };
  const Way ways[] = {
      {"an update after every twelfth line",
       [&] {
         for (size_t at = 0; at < n; at += 12) {
           Write(log, Part(lines, at, at + 12), at != 0);
           Update("every twelfth line");
         }
       }},
      {"split inside a day and at its end",
       [&] {
         Write(log, Part(lines, 0, n / 2));
         Update("inside a day");
         Write(log, Part(lines, n / 2, n * 2 / 3), true);
         Update("inside a day");
         Write(log, Part(lines, n * 2 / 3, n), true);
         Update("inside a day");
       }},
      {"rotated by a move",
       [&] {
         Write(log, Part(lines, 0, n / 3));
         Update("move");
         // Lines the update has not read yet go with the moved log.
         Write(log, Part(lines, n / 3, n / 2), true);
         fs::rename(log, log + ".1");
         Write(log, Part(lines, n / 2, n * 3 / 4));
         Update("move");
         Write(log, Part(lines, n * 3 / 4, n), true);
         Update("move");
       }},
      {"rotated by a copy and a truncation",
       [&] {
         Write(log, Part(lines, 0, n / 3));
         Update("copytruncate");
         Write(log, Part(lines, n / 3, n / 2), true);
         fs::copy_file(log, log + ".1");
         fs::resize_file(log, 0);
         Write(log, Part(lines, n / 2, n * 3 / 4), true);
         Update("copytruncate");
         Write(log, Part(lines, n * 3 / 4, n), true);
         Update("copytruncate");
       }},
      {"the store moved with its log",
       [&] {
         Write(log, Part(lines, 0, n / 2));
         Update("moved");
         fs::create_directories(folder_ + "moved/logs");
         fs::rename(log, folder_ + "moved/logs/access.log");
         if (GetParam() == Store::kFiles) fs::rename(folder_ + "days", folder_ + "moved/days");
         if (GetParam() == Store::kSqlite) fs::rename(folder_ + "days.db", folder_ + "moved/days.db");
         Locate(folder_ + "moved/logs/access.log*", folder_ + "moved/days");
         Write(folder_ + "moved/logs/access.log", Part(lines, n / 2, n), true);
         Update("moved");
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // A store of no days and a location of the current log and its
    // rotated ones.
    ASSERT_EQ(Run("delete-days 00000001").code, 0);
    fs::remove_all(logs);
    fs::remove_all(folder_ + "moved");
    fs::create_directories(logs);
    Locate(log + "*", folder_ + "days");
    way.steps();
    if (HasFatalFailure()) return;
    for (const char* day : {"2026-03-01", "2026-03-02", "2026-03-03"}) ExpectSameReports(day, day);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, LinesArriving, testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         StoreName);

// ---- names of any bytes -----------------------------------------------------------

// Pages and search words whose percent-decoded bytes are no UTF-8 (a
// Windows-1251 word, a stray lead byte, a lone continuation byte), are
// UTF-8 of two and four bytes, or hold a "%" before hexadecimal digits
// once decoded; each with its count of lines.
struct OddName {
  const char* page;
  const char* search;
  int lines;
};
const OddName kOddNames[] = {
    {"/%EF%F0%E8%E2%E5%F2.html", "%EF%F0%E8%E2%E5%F2", 7},
    {"/%D0%BF%D1%80%D0%B8.html", "%D0%BF%D1%80%D0%B8", 3},
    {"/a%2541b.html", "a%2541b", 5},
    {"/x%C3%28y.html", "x%C3%28y", 2},
    {"/q%80r.html", "q%80r", 4},
    {"/%F0%9F%98%80.html", "%F0%9F%98%80", 6},
    {"/100%25.html", "100%25", 1},
};

std::string OddNameLines(uint32_t from, int round) {
  std::string log;
  uint32_t t = from;
  int host = 100 * round;
  for (const OddName& n : kOddNames) {
    for (int i = 0; i < n.lines; ++i, t += 61, ++host)
      log += Line(t, "10.0." + std::to_string(host / 200) + "." + std::to_string(1 + host % 200), n.page, 200, 512,
                  i % 3 == 1 ? std::string("http://partner.example.org/links")
                             : std::string("https://www.google.com/search?q=") + n.search,
                  kBrowsers[i % 3]);
  }
  return log;
}

class OddNames : public Incremental {};

// A day of such names stored in two updates reports as the summary of the
// same lines does, on every store: each name is one item with all its
// lines, and the database takes every name.
TEST_P(OddNames, EveryByteOfANameComesBackFromTheStore) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, OddNameLines(Utc(2026, 3, 2, 3), 0));
  Result first = Run("update 00000001");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  Write(log, OddNameLines(Utc(2026, 3, 2, 9), 1), true);
  Result second = Run("update 00000001");
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  ExpectSameReports("2026-03-02", "2026-03-02");
  // Each page once, with all its lines, as counted here from the lines
  // written (the pages table's rows: name, then hits).
  const std::string report = Read(folder_ + "realtime/index.txt");
  const size_t table = report.find("<H3 ID=\"TopDocuments-TABLE\">");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = report.substr(table, report.find("</TABLE>", table) - table);
  std::vector<int> counted, expected;
  const std::string cell = "</TD><TD CLASS=\"n\">";
  for (size_t at = rows.find("<TD>http://"); at != std::string::npos; at = rows.find("<TD>http://", at + 1)) {
    const size_t hits = rows.find(cell, at);
    ASSERT_NE(hits, std::string::npos);
    counted.push_back(std::atoi(rows.c_str() + hits + cell.size()));
  }
  for (const OddName& n : kOddNames) expected.push_back(2 * n.lines);
  std::sort(counted.begin(), counted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(counted, expected) << rows;
}

INSTANTIATE_TEST_SUITE_P(Stores, OddNames, testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         StoreName);

// ---- the client's own handling of the commands ---------------------------------

class IncrementalClient : public Incremental {};

TEST_P(IncrementalClient, AFileUrlLocationIsUpdated) {
  std::string profile = Read(profiles_ + "00000001.wlp");
  Set(&profile, "LogFilePath", "file://" + folder_ + "logs/access.log");
  Write(profiles_ + "00000001.wlp", profile);
  Write(folder_ + "logs/access.log", MonthLog(1, 2, 0));
  Result update = Run("update 00000001");
  ASSERT_EQ(update.code, 0) << update.err;
  Result days = Run("days 00000001");
  EXPECT_NE(days.out.find("2026-03-01\tcomplete\n"), std::string::npos) << days.out;
}

TEST_P(IncrementalClient, RangesAndErrors) {
  // A log around the machine's clock now, for the ranges that count from it.
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const uint32_t wall = static_cast<uint32_t>(timegm(&local));
  std::string log;
  for (uint32_t t = wall - 3 * 86400; t < wall - 120; t += 1800)
    log += Line(t, "192.0.2.9", "/hourly.html", 200, 100, "-", "Mozilla/5.0");
  // A hit every second of the last two minutes, so that "today" holds data
  // just after midnight too.
  for (uint32_t t = wall - 120; t < wall; ++t) log += Line(t, "192.0.2.9", "/hourly.html", 200, 100, "-", "Mozilla/5.0");
  Write(folder_ + "logs/access.log", log);
  for (const char* range : {"--range today", "--range yesterday", "--range week", "--range month",
                            "--range year", "--last-days 2", "--last-hours 5"}) {
    Result r = Run(std::string("realtime 00000001 --format text --report-dir r ") + range);
    EXPECT_EQ(r.code, 0) << range << ": " << r.err;
    EXPECT_NE(Read(folder_ + "r/index.txt").find("/hourly.html"), std::string::npos) << range;
  }
  struct E {
    const char* args;
    int code;
    const char* message;
  } cases[] = {
      {"realtime 00000001 --range fortnight", 1, "unknown range fortnight"},
      {"realtime 00000001 --last-days 0", 1, "a count of 1 or more"},
      {"realtime 00000001 --range today --last-days 2", 1, "give one range only"},
      {"realtime 00000001 --range today --from 2026-01-01", 1, "give one range only"},
      {"report 00000001 --range today", 1, "--range is an option of realtime"},
      {"update nosuch", 2, "unknown profile nosuch"},
      {"realtime 00000001 --from 2001-01-01 --to 2001-01-02 --report-dir r", 3, "no stored day holds data"},
  };
  for (const E& e : cases) {
    Result r = Run(e.args);
    EXPECT_EQ(r.code, e.code) << e.args << ": " << r.err;
    EXPECT_NE((r.err + r.out).find(e.message), std::string::npos) << e.args << ": " << r.err;
  }
  Result help = Run("--help");
  for (const char* word : {"update PROFILE", "realtime PROFILE", "days PROFILE", "delete-days PROFILE", "--last-hours"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  // A profile without per-day databases.
  std::string profile = Read(profiles_ + "00000001.wlp");
  Set(&profile, "RealtimeAnalysis", "0");
  Write(profiles_ + "00000001.wlp", profile);
  Result off = Run("update 00000001");
  EXPECT_EQ(off.code, 3);
  EXPECT_NE(off.err.find("keeps no per-day databases"), std::string::npos) << off.err;
}

// A day that the store cannot take fails the update and the realtime report
// that rest on it, though the engine answers them as usual.
TEST_P(IncrementalClient, ADayTheStoreRefusesFailsTheCommand) {
  Write(folder_ + "logs/access.log", MonthLog(1, 1, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  // The day's file (beside the list of days) becomes a folder: the day
  // cannot be written.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder_ + "days"))
    if (entry.is_regular_file() && entry.path().filename() != "master.dat") files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    fs::remove(file);
    fs::create_directories(file / "taken");
  }
  Write(folder_ + "logs/access.log", MonthLog(1, 2, 0));
  for (const char* command : {"update 00000001", "realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-02"}) {
    Result r = Run(command);
    EXPECT_EQ(r.code, 5) << command << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("Error writing the analysis database"), std::string::npos) << command << ": " << r.err;
    EXPECT_NE(r.err.find("could not be stored"), std::string::npos) << command << ": " << r.err;
  }
}

// Two profile folders hold a profile of the same name without a folder of
// its own for the days: each keeps a store of its own (under the program
// folder's data files, keyed by the profile folder), and reports on it.
TEST_P(IncrementalClient, ProfilesOfOneNameInTwoFoldersKeepTheirOwnDays) {
  std::string profile = Read(profiles_ + "00000001.wlp");
  Set(&profile, "PellavarRepository", "");
  const char* bin = std::getenv("KV_PROGRAM_DIR");
  std::vector<std::string> keys;
  for (const char* site : {"a", "b"}) {
    const std::string profiles = folder_ + site + "/profiles/";
    fs::create_directories(profiles);
    fs::create_directories(folder_ + site + "/logs");
    std::string own = profile;
    Set(&own, "LogFilePath", folder_ + site + "/logs/access.log");
    Write(profiles + "00000001.wlp", own);
    Write(folder_ + site + "/logs/access.log", std::string(site) == "a" ? MonthLog(1, 2, 0) : MonthLog(10, 11, 0));
    // The data files of the folder, as the key of its real path names them.
    const std::string real = fs::canonical(profiles).string();
    uint64_t hash = 14695981039346656037ull;
    for (const char c : real) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    char key[32];
    std::snprintf(key, sizeof key, "folder-%016llx", static_cast<unsigned long long>(hash));
    keys.push_back(std::string(bin) + "/kvm_log/datfiles/" + key);
  }
  auto run = [&](const char* site, const std::string& args) {
    return Shell("cd '" + folder_ + "' && TZ=UTC '" + program_ + "' --profiles '" + folder_ + site + "/profiles/' " +
                 args + " >'" + folder_ + "out.txt' 2>&1");
  };
  EXPECT_EQ(run("a", "update 00000001"), 0) << Read(folder_ + "out.txt");
  EXPECT_EQ(run("b", "update 00000001"), 0) << Read(folder_ + "out.txt");
  for (const char* site : {"a", "b"}) {
    EXPECT_EQ(run(site, "days 00000001"), 0);
    const std::string days = Read(folder_ + "out.txt");
    const bool a = std::string(site) == "a";
    EXPECT_NE(days.find(a ? "2026-03-01\tcomplete\n2026-03-02\tup to " : "2026-03-10\tcomplete\n2026-03-11\tup to "),
              std::string::npos)
        << site << ": " << days;
    EXPECT_EQ(std::count(days.begin(), days.end(), '\n'), 2 + 2) << site << ": " << days;
    EXPECT_TRUE(fs::exists(keys[a ? 0 : 1] + "/00000001.dat/daily/master.dat")) << site;
  }
  // A profile folder without report templates beside it reports with the
  // program folder's, as a summary report does.
  EXPECT_EQ(run("a", "realtime 00000001 --format text --report-dir ra --from 2026-03-01 --to 2026-03-02"), 0)
      << Read(folder_ + "out.txt");
  EXPECT_NE(Read(folder_ + "ra/index.txt").find("Hits (all)"), std::string::npos);
  for (const char* site : {"a", "b"}) EXPECT_EQ(run(site, "delete-days 00000001"), 0) << Read(folder_ + "out.txt");
  for (const std::string& key : keys) fs::remove_all(key);
}

// A range reaching past the days that the store and the logs hold is
// reported for the days they hold, and the user is told.
TEST_P(IncrementalClient, ARangePastTheStoredDaysSaysWhatItCovers) {
  Write(folder_ + "logs/access.log", MonthLog(3, 12, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  struct Case {
    const char* window;
    const char* told;  // "" nothing
  } cases[] = {
      {"--from 2026-03-05 --to 2026-03-31", "the report covers 2026-03-05 00:00:00 .. 2026-03-12 23:59:59"},
      {"--from 2026-02-01 --to 2026-03-04", "the report covers 2026-03-03 00:00:00 .. 2026-03-04 23:59:59"},
      {"--from 2026-03-04 --to 2026-03-06", ""},
  };
  for (const Case& c : cases) {
    Result r = Run(std::string("realtime 00000001 --format text --report-dir r ") + c.window);
    EXPECT_EQ(r.code, 0) << c.window << ": " << r.err;
    if (c.told[0] == '\0') {
      EXPECT_EQ(r.err, "") << c.window;
    } else {
      EXPECT_NE(r.err.find("hold data from 2026-03-03 00:00:00 to 2026-03-12 "), std::string::npos)
          << c.window << ": " << r.err;
      EXPECT_NE(r.err.find(c.told), std::string::npos) << c.window << ": " << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IncrementalClient, testing::Values(Store::kFiles), StoreName);

}  // namespace

// ---- a file store under crashes, concurrent updates and refused writes ---------

namespace faults {

// Several referring sites and browsers, so that every table of a report has
// rows to hold against the summary's.
const char* const kAgents[] = {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                               "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", "Opera/9.80 (Windows NT 6.1) Presto/2.12"};

// Lines of one day of March 2026 from `from` (inclusive) to `to`
// (exclusive) wall-clock seconds of the day, a few minutes apart.
std::string DayLines(int day, uint32_t from, uint32_t to, uint32_t seed = 7) {
  static const char* const kPages[] = {"/", "/a.html", "/b.html", "/c/d.html", "/e.png", "/missing.html"};
  std::string log;
  for (uint32_t s = from; s < to;) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 8;
    const std::string page = kPages[r % 6];
    log += Line(Utc(2026, 3, day) + s, "192.0.2." + std::to_string(1 + r % 30), page + "?n=" + std::to_string(s),
                page == "/missing.html" ? 404 : 200, static_cast<int>(100 + r % 900), "-", "Mozilla/5.0");
    s += 60 + r % 240;
  }
  return log;
}

// A preloaded library that watches the writes to files whose path holds
// KV_SHIM_PATH: it kills the process at the KV_SHIM_KILL_AT-th (after
// writing half of it), or right after a rename onto such a file with
// KV_SHIM_KILL_RENAME, holds the first one for KV_SHIM_HOLD_MS after making
// the file KV_SHIM_HOLD_MARK, and writes its count to KV_SHIM_COUNT at exit.
constexpr const char* kShimSource = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static long count;
static int watched(int fd) {
  const char* want = getenv("KV_SHIM_PATH");
  char link[64], path[4096];
  if (want == NULL) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = 0;
  return strstr(path, want) != NULL;
}
ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (watched(fd)) {
    ++count;
    const char* at = getenv("KV_SHIM_KILL_AT");
    if (at != NULL && atol(at) == count) {
      if (size > 1) real(fd, data, size / 2);
      kill(getpid(), SIGKILL);
    }
    const char* hold = getenv("KV_SHIM_HOLD_MS");
    if (hold != NULL && count == 1) {
      FILE* mark = fopen(getenv("KV_SHIM_HOLD_MARK"), "w");
      if (mark != NULL) fclose(mark);
      usleep((useconds_t)atol(hold) * 1000);
    }
  }
  return real(fd, data, size);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  if (watched(fd)) {
    ++count;
    const char* hold = getenv("KV_SHIM_HOLD_MS");
    if (hold != NULL && count == 1) {
      FILE* mark = fopen(getenv("KV_SHIM_HOLD_MARK"), "w");
      if (mark != NULL) fclose(mark);
      usleep((useconds_t)atol(hold) * 1000);
    }
  }
  return real(fd, data, size, offset);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) { return pwrite64(fd, data, size, offset); }
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int r = real(from, to);
  const char* want = getenv("KV_SHIM_PATH");
  if (getenv("KV_SHIM_KILL_RENAME") != NULL && want != NULL && strstr(to, want) != NULL) kill(getpid(), SIGKILL);
  return r;
}
__attribute__((destructor)) static void done(void) {
  const char* file = getenv("KV_SHIM_COUNT");
  if (file == NULL) return;
  const long seen = count;
  FILE* out = fopen(file, "w");
  if (out != NULL) {
    fprintf(out, "%ld\n", seen);
    fclose(out);
  }
}
)";

class StoreFaults : public Incremental {
 protected:
  void SetUp() override {
    Incremental::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Write(folder_ + "shim.c", kShimSource);
    ASSERT_EQ(Shell("cc -shared -fPIC -o '" + folder_ + "shim.so' '" + folder_ + "shim.c' -ldl"), 0);
  }

  // The store's files as the shim watches them.
  std::string StorePath() const { return folder_ + (GetParam() == Store::kFiles ? "days/" : "days.db"); }

  // The command line of the client with the shim and the given settings.
  std::string ShimmedCommand(const std::string& settings, const std::string& args) const {
    return "cd '" + folder_ + "' && " + Environment(folder_ + "shim.so") + "KV_SHIM_PATH='" + StorePath() + "' " +
           settings + " '" + program_ + "' --profiles '" + profiles_ + "' " + args;
  }

  Result RunShimmed(const std::string& settings, const std::string& args) {
    const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
    const int code = Shell(ShimmedCommand(settings, args) + " >'" + out + "' 2>'" + err + "'");
    return Result{code, Read(out), Read(err)};
  }

  // The lines of the realtime report of a day as text from its first
  // chapter on, without the line of the time it took.
  std::vector<std::string> DayReport(const std::string& day, const std::string& last = "") {
    Result r = Run("realtime 00000001 --report-dir rt --format text --from " + day + " --to " +
                   (last.empty() ? day : last));
    if (!last.empty() && r.code != 0) return {};
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string text = Read(folder_ + "rt/index.txt");
    const size_t chapter = text.find("<H2>");
    std::istringstream in(chapter == std::string::npos ? "" : text.substr(chapter));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
      if (line.find("Report written in") == std::string::npos) lines.push_back(line);
    return lines;
  }

  // The first line where two reports differ, or "".
  static std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      const std::string la = i < a.size() ? a[i] : "(end)", lb = i < b.size() ? b[i] : "(end)";
      if (la != lb) return "line " + std::to_string(i + 1) + "\n  want: " + la + "\n  got:  " + lb;
    }
    return "";
  }

  void Snapshot() { ASSERT_EQ(Shell("rm -rf '" + folder_ + "snap' && cp -a '" + folder_ + "days' '" + folder_ + "snap'"), 0); }
  void Restore() { ASSERT_EQ(Shell("rm -rf '" + folder_ + "days' && cp -a '" + folder_ + "snap' '" + folder_ + "days'"), 0); }
};

// The afternoon of a stored morning is added by an update that is killed at
// chosen writes to the store (in the day's file, between the file and its
// record, after the file is in place): the next update leaves the day as an
// update that was never interrupted does.
TEST_P(StoreFaults, AnUpdateKilledAtAnyWriteLosesAndDoublesNothing) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, DayLines(1, 3600, 43200));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Snapshot();
  Write(log, DayLines(1, 43200, 79200, 11), true);
  Result counted = RunShimmed("KV_SHIM_COUNT='" + folder_ + "count'", "update 00000001");
  ASSERT_EQ(counted.code, 0) << counted.err;
  const long writes = std::atol(Read(folder_ + "count").c_str());
  ASSERT_GT(writes, 3);
  const std::vector<std::string> expected = DayReport("2026-03-01");
  ASSERT_GT(expected.size(), 50u);
  const std::string expectedDays = Run("days 00000001").out;

  std::vector<std::string> kills = {"KV_SHIM_KILL_RENAME=1"};
  for (long at : {1L, 2L, 3L, writes / 3, writes / 2, writes - 2, writes - 1, writes})
    kills.push_back("KV_SHIM_KILL_AT=" + std::to_string(at));
  for (const std::string& kill : kills) {
    Restore();
    Result killed = RunShimmed(kill, "update 00000001");
    EXPECT_EQ(killed.code, 128 + SIGKILL) << kill << ": " << killed.err;
    Result next = Run("update 00000001");
    EXPECT_EQ(next.code, 0) << kill << ": " << next.err;
    EXPECT_EQ(Run("days 00000001").out, expectedDays) << kill;
    EXPECT_EQ(FirstDifference(expected, DayReport("2026-03-01")), "") << kill;
  }
}

// The disk fills while the day is saved after the log was rotated (its
// morning is no longer in the log): the update fails, the stored morning
// stays, and once there is room the afternoon is added to it. The log is
// rotated by moving it away, and by emptying it in place.
TEST_P(StoreFaults, ASaveRefusedByAFullDiskKeepsTheStoredDay) {
  const std::string log = folder_ + "logs/access.log";
  const std::string morning = DayLines(1, 3600, 43200), afternoon = DayLines(1, 43200, 79200, 11);
  Write(log, morning);
  ASSERT_EQ(Run("update 00000001").code, 0);
  Snapshot();
  const std::string storedDays = Run("days 00000001").out;
  Write(log, afternoon, true);
  ASSERT_EQ(Run("update 00000001").code, 0);
  const std::vector<std::string> expected = DayReport("2026-03-01");

  for (const char* rotation : {"mv", "truncate"}) {
    Restore();
    fs::remove(log + ".1");
    if (std::string(rotation) == "mv") {
      fs::rename(log, log + ".1");
      Write(log, afternoon);
    } else {
      // Emptied in place and written again past the place the day reached.
      Write(log, afternoon + afternoon.substr(0, morning.size() > afternoon.size() ? morning.size() - afternoon.size() + 1 : 0));
      Write(log, afternoon);
    }
    // Writes past 8 KiB are refused (EFBIG) rather than ending the process.
    const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
    const int code = Shell("cd '" + folder_ + "' && trap '' XFSZ && TZ=UTC prlimit --fsize=8192 '" + program_ +
                           "' --profiles '" + profiles_ + "' update 00000001 >'" + out + "' 2>'" + err + "'");
    EXPECT_EQ(code, 5) << rotation << ": " << Read(out) << Read(err);
    EXPECT_NE(Read(err).find("Error writing the analysis database"), std::string::npos) << rotation << ": " << Read(err);
    EXPECT_EQ(Run("days 00000001").out, storedDays) << rotation;
    ASSERT_EQ(Run("update 00000001").code, 0) << rotation;
    EXPECT_EQ(FirstDifference(expected, DayReport("2026-03-01")), "") << rotation;
  }
}

// Two updates started together: the second fails at once with a clear
// message while the first holds the store, as do a report and a deletion;
// the first completes the store.
class ConcurrentUpdates : public StoreFaults {};
class LogOrder : public StoreFaults {};

TEST_P(ConcurrentUpdates, ASecondUpdateFailsWhileOneRuns) {
  // The store is made first, so that the first update's first write to it
  // lies inside the update.
  Write(folder_ + "logs/access.log", MonthLog(1, 1, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Write(folder_ + "logs/access.log", MonthLog(1, 6, 3));
  const std::string mark = folder_ + "holding";
  const std::string command =
      ShimmedCommand("KV_SHIM_HOLD_MS=3000 KV_SHIM_HOLD_MARK='" + mark + "'", "update 00000001") + " >'" + folder_ +
      "first.txt' 2>&1";
  const pid_t first = fork();
  if (first == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 1000 && !fs::exists(mark); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(mark)) << "the first update never wrote to its store";
  for (const char* args : {"update 00000001", "delete-days 00000001",
                           "realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-06"}) {
    Result second = Run(args);
    EXPECT_EQ(second.code, 5) << args << ": " << second.out << second.err;
    EXPECT_NE(second.err.find("in use by another update"), std::string::npos) << args << ": " << second.err;
  }
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(folder_ + "first.txt");
  Result again = Run("update 00000001");
  EXPECT_EQ(again.code, 0) << again.err;
  ExpectSameReports("2026-03-01", "2026-03-06");
}

// A log in local time as the server writes it, across the night the clocks
// go back (the hour from 02:00 comes twice, "+0200" then "+0100"), updated
// while the log ends at points in and around the repeated hour: the day
// holds every line, as the summary report of the same log counts them.
TEST_P(LogOrder, ALocalTimeLogAcrossTheClockGoingBackLosesNoLine) {
  std::vector<std::string> lines;
  auto add = [&](int h, int m, int s, const char* zone) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "25/Oct/2026:%02d:%02d:%02d %s", h, m, s, zone);
    lines.push_back("192.0.2." + std::to_string(1 + lines.size() % 50) + " - - [" + stamp + "] \"GET /p" +
                    std::to_string(lines.size() % 7) + ".html HTTP/1.1\" 200 512 \"http://site" +
                    std::to_string(lines.size() % 3) + ".example.org/\" \"" + kAgents[lines.size() % 3] + "\"\n");
  };
  for (int t = 3600; t < 3 * 3600; t += 20) add(t / 3600, t / 60 % 60, t % 60, "+0200");
  for (int t = 2 * 3600; t < 5 * 3600; t += 20) add(t / 3600, t / 60 % 60, t % 60, "+0100");
  // The log ends before, inside and after the repeated hour when updated.
  const size_t ends[] = {100, 300, 400, 450, 500, 560, 700, lines.size()};
  std::string log;
  size_t written = 0;
  for (size_t end : ends) {
    for (; written < end; ++written) log += lines[written];
    Write(folder_ + "logs/access.log", log);
    Result r = Run("update 00000001");
    ASSERT_EQ(r.code, 0) << "log of " << end << " lines: " << r.err;
  }
  ExpectSameFigures("2026-10-25", "2026-10-25");
}

// A real server's log writes each line when its request ends, so its lines
// stand out of time order by up to a minute; updated every 1,000 lines, the
// day holds every line, as the summary report of the same log counts them.
TEST_P(LogOrder, LinesOutOfTimeOrderAreEachStoredOnce) {
  std::vector<std::string> lines;
  uint32_t seed = 99;
  for (int i = 0; i < 10000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 8;
    // Begun at its stamp, written when done: up to 60 s after later ones.
    const uint32_t t = Utc(2026, 3, 5, 1) + static_cast<uint32_t>(i) * 3 - (r % 4 == 0 ? r % 61 : 0);
    static const char* const kPages[] = {"/", "/a.html", "/b.html", "/c.png", "/d.css"};
    lines.push_back(Line(t, "198.51.100." + std::to_string(1 + r % 60), kPages[r % 5], r % 17 == 0 ? 404 : 200,
                         static_cast<int>(r % 4000), "http://site" + std::to_string(r % 3) + ".example.org/",
                         kAgents[r / 7 % 3]));
  }
  std::string log;
  for (size_t i = 0; i < lines.size(); ++i) {
    log += lines[i];
    if ((i + 1) % 1000 != 0) continue;
    Write(folder_ + "logs/access.log", log);
    Result r = Run("update 00000001");
    ASSERT_EQ(r.code, 0) << i << ": " << r.err;
  }
  ExpectSameFigures("2026-03-05", "2026-03-05");
}


// ---- damaged stores: refused with the damage named, or mended -------------------

class DamagedStores : public StoreFaults {
 protected:
  std::string Master() const { return folder_ + "days/daily/master.dat"; }
  static std::string DayFile(int day) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.dat", Utc(2026, 3, day));
    return name;
  }
};

// A list of days whose last record was cut short (an older program stopped
// while appending it) is cut back to its whole records: the next update
// adds the new days and nothing else. An update that cannot write the list
// (the file size limit) fails and leaves it as it was.
TEST_P(DamagedStores, ATornListOfDaysIsCutBackToItsWholeDays) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, MonthLog(1, 2, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  const std::string whole = Read(Master());
  ASSERT_EQ((whole.size() - 448) % 64, 0u);
  Write(Master(), whole + whole.substr(whole.size() - 64, 32));
  Write(log, MonthLog(3, 3, 0), true);
  Result next = Run("update 00000001");
  ASSERT_EQ(next.code, 0) << next.err;
  const std::string days = Run("days 00000001").out;
  EXPECT_NE(days.find("first\t2026-03-01 00:00:00\nlast\t2026-03-03 "), std::string::npos) << days;
  EXPECT_NE(days.find("\n2026-03-01\tcomplete\n2026-03-02\tcomplete\n2026-03-03\tup to "), std::string::npos) << days;
  EXPECT_EQ(std::count(days.begin(), days.end(), '\n'), 2 + 3) << days;
  EXPECT_EQ(Read(Master()).size(), 448u + 3 * 64);
  ExpectSameReports("2026-03-01", "2026-03-03");

  // The next day's record cannot be written: the update fails and the list
  // stays whole; once it can, the day is added.
  const std::string before = Read(Master());
  Write(log, MonthLog(4, 4, 0), true);
  const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
  const int code = Shell("cd '" + folder_ + "' && trap '' XFSZ && TZ=UTC prlimit --fsize=" +
                         std::to_string(before.size() + 32) + " '" + program_ + "' --profiles '" + profiles_ +
                         "' update 00000001 >'" + out + "' 2>'" + err + "'");
  EXPECT_EQ(code, 5) << Read(out) << Read(err);
  EXPECT_EQ(Read(Master()), before);
  ASSERT_EQ(Run("update 00000001").code, 0);
  EXPECT_EQ(Read(Master()).size(), 448u + 4 * 64);
  ExpectSameReports("2026-03-01", "2026-03-04");
}

// A list of days with a damaged header or record is refused by every
// command that would read or widen it, with the damage named, and left as
// it is; delete-days removes the store whole and an update builds it again.
TEST_P(DamagedStores, ADamagedListOfDaysIsRefusedUntilDeleted) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, MonthLog(1, 2, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Snapshot();
  struct Case {
    size_t at;
    char value;
    const char* damage;
  } cases[] = {
      {0, 5, "its format word is 5"},
      {200, 1, "its header holds bytes a header does not hold"},
      {448 + 64 + 21, 7, "record 2 of 2 is damaged (its start is not the day after the one before)"},
      {448 + 3, 'X', "record 1 of 2 is damaged (its file name is not the name of its day)"},
  };
  for (const Case& c : cases) {
    Restore();
    std::string bytes = Read(Master());
    bytes[c.at] = c.value;
    Write(Master(), bytes);
    Write(log, MonthLog(1, 3, 0));
    for (const char* args :
         {"update 00000001", "realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-02"}) {
      Result r = Run(args);
      EXPECT_EQ(r.code, 5) << c.damage << ": " << args << ": " << r.out << r.err;
      EXPECT_NE(r.err.find(std::string("is damaged: ") + c.damage), std::string::npos) << args << ": " << r.err;
      EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
      EXPECT_EQ(Read(Master()), bytes) << c.damage;
    }
    if (c.at < 4) {
      // Its days cannot be listed either.
      Result days = Run("days 00000001");
      EXPECT_EQ(days.code, 5) << days.out << days.err;
      EXPECT_NE(days.err.find("cannot be read or is damaged"), std::string::npos) << days.err;
    }
    Result deleted = Run("delete-days 00000001");
    EXPECT_EQ(deleted.code, 0) << c.damage << ": " << deleted.err;
    EXPECT_FALSE(fs::exists(folder_ + "days")) << c.damage;
    ASSERT_EQ(Run("update 00000001").code, 0) << c.damage;
    ExpectSameReports("2026-03-01", "2026-03-03");
  }
}

// A complete day whose file is gone (removed by hand, or by a deletion of
// an older program stopped half-way) is read again from the logs when they
// hold it whole; when they no longer do, the update and the report fail
// and name the day instead of reading it as a day without lines.
TEST_P(DamagedStores, ALostDayFileIsReadAgainOrRefused) {
  const std::string log = folder_ + "logs/access.log";
  Write(log, MonthLog(1, 3, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  const std::string days = Run("days 00000001").out;
  fs::remove(folder_ + "days/daily/" + DayFile(2));
  Result rebuilt = Run("update 00000001");
  EXPECT_EQ(rebuilt.code, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.err.find("Mar/2/2026 has lost its file"), std::string::npos) << rebuilt.err;
  EXPECT_EQ(Run("days 00000001").out, days);
  ExpectSameReports("2026-03-01", "2026-03-03");

  fs::remove(folder_ + "days/daily/" + DayFile(1));
  for (const char* args :
       {"update 00000001", "realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-03"}) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 5) << args << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("Mar/1/2026"), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
  }
}

// One line stamped months ahead among a day's lines (a server clock's
// glitch) does not close the day: it holds every line of its own, as the
// summary report of that day counts them, read in one update or in two.
TEST_P(DamagedStores, ALineFromTheFutureDoesNotCloseTheDay) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t t = Utc(2026, 3, 4, 1) + static_cast<uint32_t>(i) * 30;
    std::string line = Line(t, "198.51.100." + std::to_string(1 + i % 50), "/p" + std::to_string(i % 9) + ".html",
                            i % 23 == 0 ? 404 : 200, 100 + i % 700,
                            "http://site" + std::to_string(i % 3) + ".example.org/", kAgents[i % 3]);
    if (i == 700) line.replace(line.find("/Mar/"), 5, "/Sep/");
    lines.push_back(line);
  }
  std::string first, all;
  for (size_t i = 0; i < lines.size(); ++i) (i < 1000 ? first : all) += lines[i];
  for (const bool twoSteps : {false, true}) {
    ASSERT_EQ(Run("delete-days 00000001").code, 0);
    if (twoSteps) {
      Write(folder_ + "logs/access.log", first);
      ASSERT_EQ(Run("update 00000001").code, 0);
    }
    Write(folder_ + "logs/access.log", first + all);
    Result r = Run("update 00000001");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Run("days 00000001").out.find("2026-03-04\tup to 17:39:30\n"), std::string::npos)
        << Run("days 00000001").out;
    ExpectSameReports("2026-03-04", "2026-03-04");
  }
}


// A line stamped months ahead that is the log's last line when an update
// runs does not close the day either: the day stays open, and once the rest
// of its lines are written the next update adds them, as the summary report
// of that day counts them. The same for the newest of two logs.
TEST_P(DamagedStores, AGlitchAtTheLogsEndDoesNotCloseTheDay) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1200; ++i) {
    const uint32_t t = Utc(2026, 3, 4, 1) + static_cast<uint32_t>(i) * 40;
    std::string line = Line(t, "203.0.113." + std::to_string(1 + i % 40), "/g" + std::to_string(i % 7) + ".html",
                            i % 19 == 0 ? 404 : 200, 100 + i % 500,
                            "http://site" + std::to_string(i % 3) + ".example.org/", kAgents[i % 3]);
    if (i == 600) line.replace(line.find("/Mar/"), 5, "/Sep/");
    lines.push_back(line);
  }
  std::string head, tail;
  for (size_t i = 0; i < lines.size(); ++i) (i <= 600 ? head : tail) += lines[i];
  const struct {
    const char* location;
    const char* older;  // a log of the day before beside it, if any
  } cases[] = {{"logs/access.log", nullptr}, {"logs/access.log*", "logs/access.log.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ASSERT_EQ(Run("delete-days 00000001").code, 0);
    std::string profile = Read(profiles_ + "00000001.wlp");
    Set(&profile, "LogFilePath", folder_ + c.location);
    Write(profiles_ + "00000001.wlp", profile);
    if (c.older != nullptr) {
      std::string before;
      for (int i = 0; i < 300; ++i)
        before += Line(Utc(2026, 3, 3, 2) + static_cast<uint32_t>(i) * 60, "198.51.100.9", "/old.html", 200, 300,
                       "-", kAgents[0]);
      Write(folder_ + c.older, before);
    }
    // The glitch is the log's last line at this update.
    Write(folder_ + "logs/access.log", head);
    Result r = Run("update 00000001");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string open = Run("days 00000001").out;
    EXPECT_EQ(open.find("2026-03-04\tcomplete"), std::string::npos) << open;
    EXPECT_NE(open.find("2026-03-04\tup to "), std::string::npos) << open;
    Write(folder_ + "logs/access.log", head + tail);
    r = Run("update 00000001");
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectSameReports("2026-03-04", "2026-03-04");
    if (c.older != nullptr) fs::remove(folder_ + c.older);
  }
}


// ---- a kill at every write ----------------------------------------------------

// A preloaded library that counts the changes made to files whose path
// holds KV_SHIM_PATH (writes, renames, removals) and stops the process at
// the KV_SHIM_KILL_AT-th: a write is torn first (KV_SHIM_TEAR bytes of it,
// half when not given), a rename or removal is not made. With
// KV_SHIM_SENDS every message sent to a database server counts as a change
// too (the client's statements and commits reach the server only so): it is
// stopped before the message (KV_SHIM_TEAR=0) or after it, once the server
// has answered. Each change is logged to KV_SHIM_LOG (kind, bytes, path).
constexpr const char* kKillShimSource = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static long count;
static int watchedPath(const char* path) {
  const char* want = getenv("KV_SHIM_PATH");
  return want != NULL && path != NULL && strstr(path, want) != NULL;
}
static int watchedFd(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = 0;
  return watchedPath(path);
}
static int killHere(char kind, size_t size, const char* path) {
  const char* at = getenv("KV_SHIM_KILL_AT");
  const char* log = getenv("KV_SHIM_LOG");
  ++count;
  if (log != NULL) {
    FILE* out = fopen(log, "a");
    if (out != NULL) {
      fprintf(out, "%c %zu %s\n", kind, size, path);
      fclose(out);
    }
  }
  return at != NULL && atol(at) == count;
}
static const char* fdPath(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  path[n < 0 ? 0 : n] = 0;
  return path;
}
static size_t torn(size_t size) {
  const char* tear = getenv("KV_SHIM_TEAR");
  const size_t n = tear != NULL ? (size_t)atol(tear) : size / 2;
  return n < size ? n : size / 2;
}
ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  char path[4096];
  if (watchedFd(fd) && killHere('W', size, fdPath(fd, path, sizeof path))) {
    if (torn(size) > 0) real(fd, data, torn(size));
    kill(getpid(), SIGKILL);
  }
  return real(fd, data, size);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  char path[4096];
  if (watchedFd(fd) && killHere('W', size, fdPath(fd, path, sizeof path))) {
    if (torn(size) > 0) real(fd, data, torn(size), offset);
    kill(getpid(), SIGKILL);
  }
  return real(fd, data, size, offset);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) { return pwrite64(fd, data, size, offset); }
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if ((watchedPath(from) || watchedPath(to)) && killHere('R', 0, to)) kill(getpid(), SIGKILL);
  return real(from, to);
}
int unlink(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  if (watchedPath(path) && killHere('U', 0, path)) kill(getpid(), SIGKILL);
  return real(path);
}
int rmdir(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "rmdir");
  if (watchedPath(path) && killHere('D', 0, path)) kill(getpid(), SIGKILL);
  return real(path);
}
int ftruncate64(int fd, off_t size) {
  static int (*real)(int, off_t);
  if (real == NULL) real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate64");
  char path[4096];
  if (watchedFd(fd) && killHere('T', 0, fdPath(fd, path, sizeof path))) kill(getpid(), SIGKILL);
  return real(fd, size);
}
int ftruncate(int fd, off_t size) { return ftruncate64(fd, size); }
ssize_t send(int fd, const void* data, size_t size, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  if (real == NULL) real = (ssize_t (*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  // The kind of message: 'C' ends a transaction (COMMIT, ROLLBACK), 'I' is
  // inside one (after a BEGIN), 'S' writes outside one, 'R' only reads
  // (SELECT), 'O' is any other (settings, a prepared statement's run).
  static int open;
  const int commits = memmem(data, size, "COMMIT", 6) != NULL || memmem(data, size, "ROLLBACK", 8) != NULL;
  int writes = 0;
  for (const char* const* w = (const char* const[]){"INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", 0}; *w; ++w)
    writes |= memmem(data, size, *w, strlen(*w)) != NULL;
  const char kind = commits ? 'C' : open ? 'I' : writes ? 'S' : memmem(data, size, "SELECT", 6) != NULL ? 'R' : 'O';
  if (memmem(data, size, "BEGIN", 5) != NULL) open = 1;
  if (commits) open = 0;
  if (getenv("KV_SHIM_SENDS") != NULL && killHere(kind, size, "server")) {
    const char* tear = getenv("KV_SHIM_TEAR");
    if (tear == NULL || atol(tear) == 0) kill(getpid(), SIGKILL);
    real(fd, data, size, flags);
    struct pollfd answer = {fd, POLLIN, 0};
    poll(&answer, 1, 5000);
    kill(getpid(), SIGKILL);
  }
  return real(fd, data, size, flags);
}
__attribute__((destructor)) static void done(void) {
  const char* file = getenv("KV_SHIM_COUNT");
  if (file == NULL) return;
  const long seen = count;
  FILE* out = fopen(file, "w");
  if (out != NULL) {
    fprintf(out, "%ld\n", seen);
    fclose(out);
  }
}
)";

class KillAtEveryWrite : public StoreFaults {
 protected:
  void SetUp() override {
    StoreFaults::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Write(folder_ + "killshim.c", kKillShimSource);
    ASSERT_EQ(Shell("cc -shared -fPIC -o '" + folder_ + "killshim.so' '" + folder_ + "killshim.c' -ldl"), 0);
  }

  Result RunKilled(const std::string& settings, const std::string& args) {
    const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
    const std::string sends = GetParam() == Store::kPostgres ? "KV_SHIM_SENDS=1 " : "";
    const int code = Shell("cd '" + folder_ + "' && " + Environment(folder_ + "killshim.so") + "KV_SHIM_PATH='" +
                           StorePath() + "' " + sends + settings + " '" + program_ + "' --profiles '" + profiles_ +
                           "' " + args + " >'" + out + "' 2>'" + err + "'");
    return Result{code, Read(out), Read(err)};
  }

  // The realtime report of the range as text, without the line of the time
  // it took; "" when it fails.
  std::string RangeReport(const std::string& from, const std::string& to) {
    std::string text;
    for (const std::string& line : DayReport(from, to))
      if (line.find("Generated on") == std::string::npos) text += line + "\n";
    return text;
  }

  // The stored state the operation starts from: `setup` writes the logs and
  // runs the client to store their days, then leaves the logs as the
  // operation reads them. The stored files (the days folder, a SQLite
  // file) are copied aside and back; a database server's state is made
  // again the same way, after a delete-days.
  void SaveState(const std::function<void()>& setup) {
    setup_ = setup;
    setup_();
    if (GetParam() == Store::kPostgres) return;
    ASSERT_EQ(Shell("cd '" + folder_ + "' && rm -rf snap && mkdir snap && for f in days days.db; do if [ -e $f ]; then "
                    "cp -a $f snap/; fi; done"),
              0);
  }
  void RestoreState() {
    if (GetParam() == Store::kPostgres) {
      Result deleted = Run("delete-days 00000001");
      ASSERT_EQ(deleted.code, 0) << deleted.err;
      setup_();
      return;
    }
    ASSERT_EQ(Shell("cd '" + folder_ + "' && rm -rf days days.db days.db-journal days.db-wal && cp -a snap/. ."), 0);
  }

  // From the stored state, `args` is run once whole and then killed at each
  // change to the store in turn (a write to the list of days torn after 1
  // byte, half of it and all but 1 byte, any other write torn in half, a
  // rename or removal not made, a message to a database server not sent or
  // sent and answered); after each, a clean update must leave the days and
  // the report of [from, to] as the whole run and a clean update do (that
  // report is the summary's), or fail naming the damage (never "up to date"
  // with days missing).
  void KillAtEachChange(const std::string& args, const std::string& from, const std::string& to) {
    RestoreState();
    fs::remove(folder_ + "changes");
    Result whole = RunKilled("KV_SHIM_LOG='" + folder_ + "changes'", args);
    ASSERT_EQ(whole.code, 0) << whole.err;
    std::vector<std::vector<long>> tears;
    std::vector<std::string> paths;
    {
      std::istringstream in(Read(folder_ + "changes"));
      std::string kind, path;
      long size = 0;
      while (in >> kind >> size && std::getline(in, path)) {
        paths.push_back(kind + path);
        if (kind == "C" || kind == "S" || kind == "I" || kind == "R" || kind == "O")
          tears.push_back({0, 1});
        else if (kind != "W")
          tears.push_back({0});
        else if (path.find("master.dat") != std::string::npos && size > 2)
          tears.push_back({1, size / 2, size - 1});
        else
          tears.push_back({size / 2});
      }
    }
    ASSERT_FALSE(tears.empty());
    // The changes a kill stops at. A SQLite file takes its pages in runs of
    // writes to one file (the journal, then the database), and a kill
    // inside a run leaves what one at its ends leaves (a journal the next
    // open rolls back, or pages it takes back): of each run the first, the
    // middle and the last write, and every other change (a journal's
    // removal commits, a truncation). Of a server's messages: each commit
    // and each write outside a transaction, before and after it; one in the
    // middle of each transaction (a kill there rolls it back); any other
    // message after the first change, before it; not the queries that only
    // read. Every change of the file store.
    std::vector<size_t> chosen;
    bool changed = false;
    for (size_t at = 1; at <= tears.size(); ++at) {
      size_t first = at, last = at;
      while (first > 1 && paths[first - 2] == paths[at - 1]) --first;
      while (last < tears.size() && paths[last] == paths[at - 1]) ++last;
      const char kind = paths[at - 1][0];
      if (kind == 'C' || kind == 'S' || kind == 'I') changed = true;
      if (kind == 'R' || (kind == 'O' && !changed) || (kind == 'I' && at != (first + last) / 2)) continue;
      if (kind == 'I' || kind == 'O') tears[at - 1] = {0};
      const bool runOfPages = GetParam() == Store::kSqlite && kind == 'W' && last - first >= 3;
      if (!runOfPages || at == first || at == last || at == (first + last) / 2) chosen.push_back(at);
    }
    // Each state starts the program four times (six for a server, whose
    // state is made again by the client): of an ODBC store's changes every
    // commit (a COMMIT, a journal's removal) and four others spread over
    // the rest are stopped at (the whole enumeration passes too, in some
    // minutes a case). Under a sanitizer, several times
    // slower, every third of those, torn once.
    if (GetParam() != Store::kFiles) {
      size_t others = 0;
      for (size_t at : chosen) others += paths[at - 1][0] != 'C' && paths[at - 1][0] != 'U';
      const size_t step = std::max<size_t>(1, (others + 3) / 4);
      std::vector<size_t> sample;
      size_t seen = 0;
      for (size_t at : chosen) {
        const char kind = paths[at - 1][0];
        if (kind == 'C' || kind == 'U' || seen++ % step == 0) sample.push_back(at);
      }
      chosen.swap(sample);
    }
#ifdef KV_SANITIZER_ALLOCATOR
    {
      std::vector<size_t> third;
      for (size_t i = 0; i < chosen.size(); i += 3) third.push_back(chosen[i]);
      chosen.swap(third);
      for (auto& t : tears) t.resize(1);
    }
#endif
    ASSERT_EQ(Run("update 00000001").code, 0);
    const std::string days = Run("days 00000001").out;
    const std::string report = RangeReport(from, to);
    ASSERT_GT(report.size(), 1000u);
    ExpectSameReports(from, to);
    int states = 0, refused = 0;
    for (size_t at : chosen) {
      for (long tear : tears[at - 1]) {
        RestoreState();
        ++states;
        const std::string kill = "KV_SHIM_KILL_AT=" + std::to_string(at) + " KV_SHIM_TEAR=" + std::to_string(tear);
        Result killed = RunKilled(kill, args);
        EXPECT_EQ(killed.code, 128 + SIGKILL) << kill << ": " << killed.err;
        Result next = Run("update 00000001");
        if (next.code != 0) {
          // Refused: the damage is named, and a report is refused too.
          ++refused;
          EXPECT_EQ(next.code, 5) << kill << ": " << next.out << next.err;
          EXPECT_TRUE(next.err.find("damaged") != std::string::npos || next.err.find("lost its file") != std::string::npos)
              << kill << ": " << next.err;
          EXPECT_EQ(RangeReport(from, to), "") << kill;
          continue;
        }
        EXPECT_EQ(Run("days 00000001").out, days) << kill;
        const std::string got = RangeReport(from, to);
        if (got != report) {
          std::istringstream a(report), b(got);
          std::string la, lb;
          int line = 0;
          while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
          ADD_FAILURE() << kill << ": the report differs at line " << line + 1 << "\n  want: " << la << "\n  got:  " << lb;
        }
        if (HasFailure()) return;
      }
    }
    std::printf("%s: %zu changes, %zu stopped at, %d states, %d refused\n", args.c_str(), tears.size(), chosen.size(),
                states, refused);
  }

  std::function<void()> setup_;
};

// An update that adds to the open day, completes it and adds the next.
TEST_P(KillAtEveryWrite, AnUpdateAddingAndCompletingDays) {
  SaveState([&] {
    Write(folder_ + "logs/access.log", MonthLog(1, 1, 0));
    ASSERT_EQ(Run("update 00000001").code, 0);
    Write(folder_ + "logs/access.log", MonthLog(2, 2, 0), true);
  });
  KillAtEachChange("update 00000001", "2026-03-01", "2026-03-02");
}

// An update that puts days in front of the stored ones (an older log
// comes back beside the current one).
TEST_P(KillAtEveryWrite, AnUpdatePuttingDaysInFront) {
  std::string profile = Read(profiles_ + "00000001.wlp");
  Set(&profile, "LogFilePath", folder_ + "logs/access.log*");
  Write(profiles_ + "00000001.wlp", profile);
  SaveState([&] {
    fs::remove(folder_ + "logs/access.log.1");
    Write(folder_ + "logs/access.log", MonthLog(2, 2, 0));
    ASSERT_EQ(Run("update 00000001").code, 0);
    Write(folder_ + "logs/access.log.1", MonthLog(1, 1, 0));
  });
  KillAtEachChange("update 00000001", "2026-03-01", "2026-03-02");
}

// A deletion of the stored days.
TEST_P(KillAtEveryWrite, ADeletionOfTheDays) {
  SaveState([&] {
    Write(folder_ + "logs/access.log", MonthLog(1, 3, 0));
    ASSERT_EQ(Run("update 00000001").code, 0);
  });
  KillAtEachChange("delete-days 00000001", "2026-03-01", "2026-03-03");
}

}  // namespace faults

using faults::ConcurrentUpdates;
using faults::DamagedStores;
using faults::KillAtEveryWrite;
using faults::LogOrder;
using faults::StoreFaults;
INSTANTIATE_TEST_SUITE_P(Files, StoreFaults, testing::Values(Store::kFiles), StoreName);
INSTANTIATE_TEST_SUITE_P(Files, DamagedStores, testing::Values(Store::kFiles), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, KillAtEveryWrite, testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ConcurrentUpdates, testing::Values(Store::kFiles, Store::kSqlite), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, LogOrder, testing::Values(Store::kFiles, Store::kSqlite), StoreName);

// ---- failures told as failures -----------------------------------------------

class StoreFailures : public Incremental {};

// A store that cannot be written (a file store run by a user without write
// access to it, a SQLite data source opened read-only): update and
// delete-days fail with a message and exit 5; days still lists the days;
// once writable again, the update completes.
TEST_P(StoreFailures, AStoreThatCannotBeWrittenFailsEachCommand) {
  Write(folder_ + "logs/access.log", MonthLog(1, 2, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Write(folder_ + "logs/access.log", MonthLog(3, 3, 0), true);
  const std::string profile = Read(profiles_ + "00000001.wlp");
  std::string prefix;
  if (GetParam() == Store::kFiles) {
    // Permissions do not stop root: the client runs as an unprivileged user.
    if (geteuid() == 0) {
      if (Shell("runuser -u nobody -- test -x '" + program_ + "'") != 0) {
        GTEST_SKIP() << "the user nobody cannot run " << program_;
      }
      // The report writer keeps its working copies beside the template.
      ASSERT_EQ(Shell("chmod -R go+rX '" + folder_ + "' && chmod 755 '" + folder_ + "' && chmod -R a+w '" + folder_ +
                      "kvm_log/Template'"),
                0);
      prefix = "runuser -u nobody -- ";
    } else {
      ASSERT_EQ(Shell("chmod -R a-w '" + folder_ + "days'"), 0);
    }
  } else {
    std::string readOnly = profile;
    Set(&readOnly, "ODBCPellavar", "Driver=" + driver_ + ";Database=file:" + folder_ + "days.db?mode=ro;SyncPragma=OFF;");
    Write(profiles_ + "00000001.wlp", readOnly);
  }
  const std::string before = Run("days 00000001").out;
  ASSERT_NE(before.find("2026-03-02"), std::string::npos) << before;
  // The report is written from the days as they stand, and says what it
  // lacks.
  fs::create_directories(folder_ + "r");
  fs::permissions(folder_ + "r", fs::perms::all);
  struct Case {
    const char* args;
    const char* message;
    const char* out;
  } cases[] = {
      {"update 00000001", "the update failed", ""},
      {"delete-days 00000001", "were not deleted", ""},
      {"realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-03", "could not be stored",
       "r/index.txt\n"},
  };
  for (const Case& c : cases) {
    const std::string out = folder_ + "out.txt", err = folder_ + "err.txt";
    const int code = Shell("cd '" + folder_ + "' && " + Environment() + prefix + "'" + program_ + "' --profiles '" +
                           profiles_ + "' " + c.args + " >'" + out + "' 2>'" + err + "'");
    EXPECT_EQ(code, 5) << c.args << ": " << Read(out) << Read(err);
    EXPECT_EQ(Read(out), c.out[0] == '\0' ? "" : folder_ + c.out) << c.args;
    EXPECT_NE(Read(err).find(c.message), std::string::npos) << c.args << ": " << Read(err);
  }
  EXPECT_NE(Read(folder_ + "r/index.txt").find("Hits (all)"), std::string::npos);
  EXPECT_EQ(Run("days 00000001").out, before);
  // Writable again.
  if (GetParam() == Store::kFiles && geteuid() != 0) {
    ASSERT_EQ(Shell("chmod -R u+w '" + folder_ + "days'"), 0);
  }
  Write(profiles_ + "00000001.wlp", profile);
  Result done = Run("update 00000001");
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_NE(Run("days 00000001").out.find("2026-03-03"), std::string::npos);
}

// An update whose log is missing, and a report over a stored day whose file
// is damaged, fail and say why.
TEST_P(StoreFailures, AMissingLogAndADamagedDayAreFailures) {
  Write(folder_ + "logs/access.log", MonthLog(1, 3, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  fs::rename(folder_ + "logs/access.log", folder_ + "logs/old.log");
  Result missing = Run("update 00000001");
  EXPECT_EQ(missing.code, 5) << missing.out << missing.err;
  EXPECT_NE(missing.err.find("No log file is found"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out.find("up to date"), std::string::npos) << missing.out;
  fs::rename(folder_ + "logs/old.log", folder_ + "logs/access.log");
  if (GetParam() != Store::kFiles) return;
  // The complete day of March 2 loses the end of its file.
  char name[16];
  std::snprintf(name, sizeof name, "%08x.dat", Utc(2026, 3, 2));
  const std::string day = folder_ + "days/daily/" + name;
  ASSERT_TRUE(fs::exists(day));
  fs::resize_file(day, fs::file_size(day) / 2);
  Result report = Run("realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-03");
  EXPECT_EQ(report.code, 5) << report.out << report.err;
  EXPECT_NE(report.err.find("Mar/2/2026 is damaged"), std::string::npos) << report.err;
}

// A location of several logs (a rotated log and the current one) is built
// by its first update, without an error on a fresh store, and reports as
// the summary of the same logs does.
TEST_P(StoreFailures, ALocationOfSeveralLogsIsBuiltByItsFirstUpdate) {
  std::string profile = Read(profiles_ + "00000001.wlp");
  Set(&profile, "LogFilePath", folder_ + "logs/access.log*");
  Write(profiles_ + "00000001.wlp", profile);
  Write(folder_ + "logs/access.log.1", MonthLog(1, 5, 0));
  Write(folder_ + "logs/access.log", MonthLog(6, 8, 0));
  Result first = Run("update 00000001");
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("up to date"), std::string::npos) << first.out;
  ExpectSameReports("2026-03-01", "2026-03-07");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFailures, testing::Values(Store::kFiles, Store::kSqlite), StoreName);

// A database server that cannot be reached fails every command that needs
// it, with the connection as the cause (not a full disk).
class UnreachableServer : public Incremental {};

TEST_P(UnreachableServer, EachCommandFailsAndSaysWhy) {
  Write(folder_ + "logs/access.log", MonthLog(1, 2, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  Write(folder_ + "logs/access.log", MonthLog(3, 3, 0), true);
  postgres_.Stop();
  for (const char* args : {"update 00000001", "delete-days 00000001", "days 00000001",
                           "realtime 00000001 --format text --report-dir r --from 2026-03-01 --to 2026-03-03"}) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 5) << args << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err.find("disk is not full"), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(r.out.find("deleted"), std::string::npos) << args;
  }
}

INSTANTIATE_TEST_SUITE_P(Postgres, UnreachableServer, testing::Values(Store::kPostgres), StoreName);

// A range of hours is reported as the whole days that hold it (the stored
// days cannot be cut into hours), and the user is told: the report is the
// one of those days, its header included.
TEST_P(IncrementalClient, ARangeOfHoursIsReportedAsItsWholeDays) {
  Write(folder_ + "logs/access.log", MonthLog(14, 17, 0));
  ASSERT_EQ(Run("update 00000001").code, 0);
  auto report = [&](const std::string& window, std::string* err) {
    Result r = Run("realtime 00000001 --format text --report-dir r " + window);
    EXPECT_EQ(r.code, 0) << window << ": " << r.err;
    *err = r.err;
    std::istringstream in(Read(folder_ + "r/index.txt"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
      if (line.find("Report written in") == std::string::npos && line.find("Generated on") == std::string::npos)
        lines.push_back(line);
    return lines;
  };
  std::string err;
  const std::vector<std::string> days = report("--from 2026-03-15 --to 2026-03-16", &err);
  EXPECT_EQ(err, "");
  ASSERT_GT(days.size(), 50u);
  for (const char* window : {"--from '2026-03-15 22:00' --to '2026-03-16 02:00'",
                             "--from '2026-03-15 00:00' --to '2026-03-16 23:59:30'"}) {
    const std::vector<std::string> hours = report(window, &err);
    EXPECT_NE(err.find("the report covers 2026-03-15 00:00:00 .. 2026-03-16 23:59:59"), std::string::npos)
        << window << ": " << err;
    EXPECT_EQ(hours, days) << window;
  }
}
