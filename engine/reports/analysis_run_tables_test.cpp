// A whole analysis run through the exports, checked against figures worked
// out here from the log's own lines: the tables a run counts beside the
// visits (on a thread of its own) hold every hit of the run, each once,
// when the report is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include <vornic/report.h>
#include <vornic/summary.h>

#include "engine/database/analysis_context.h"
#include "engine/database/item_tables.h"
#include "engine/reports/report_driver_testutil.h"
#include "platform/base/memory.h"

namespace {

using drvtest::Wall;
using drvtest::WriteFile;

class AnalysisRunTables : public drvtest::ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    ASSERT_TRUE(InstallDeliveredTemplates());
    WriteStyle("Table Columns=012\n");
  }

  // Item names of a table and their hits (the overflow item and freed
  // records left out).
  static std::map<std::string, uint32_t> HitsByName(const vrn::AnalysisContext* context, uint32_t number) {
    std::map<std::string, uint32_t> hits;
    const vrn::SummaryTableEntry& table = context->templ.TopTablesPtr[number];
    for (uint32_t i = 0; i < table.Count + table.DeleteCount; ++i) {
      const vrn::NameTableEntry* item = table.ItemBlock[i];
      if (item == nullptr || item->Deleted || item->Overflow || item->String == nullptr) continue;
      hits[item->String] += item->TotalByHits;
    }
    return hits;
  }

  // Runs two days of 12,000 generated hits from 900 addresses through the
  // exports and checks the tables against the log's own figures: enough hits
  // for many batches of the counting threads and a last one that is not
  // full. With `bannedReferrer`, the profile turns away the visits that
  // arrive from it: none of their hits is counted.
  void RunAndCheck(const char* bannedReferrer = nullptr);

  // Runs a report of logs/access.log through the exports, with a profile of
  // its own whose filter sections are `filters`, up to its summary:
  // *context is the summary's context, locked until EndRun.
  void RunLog(const std::string& filters, vrn::AnalysisContext** context);
  void EndRun();

  DravelEntry* profile_ = nullptr;
  uint32_t handle_ = 0;
  KvGlobal database_ = 0;
};

void AnalysisRunTables::RunLog(const std::string& filters, vrn::AnalysisContext** context) {
  WriteFile(ProfileDir() + "site.wlp",
            "[Profile]\nVersion=4\nDescription=Generated\nLogFilePath=" + Folder() +
                "logs/access.log\nHomePageName=http://www.example.com/\nDNSLookup=0\nOverrideMultiHome=0\n"
                "PellavarFlag=0\nRealtimeAnalysis=0\nLogFileFormat=0\n" + filters);
  profile_ = VRN_GetSet("site.wlp");
  ASSERT_NE(profile_, nullptr);
  char output[300];
  std::snprintf(output, sizeof output, "%sreports/index.htm", Folder().c_str());
  uint16_t error = 0;
  ASSERT_EQ(VRN_Cre8Report(7, 0, profile_, "site.wlp", "Summary", output, &handle_, 80, 0, Wall(2026, 11, 1, 0, 0, 0),
                           Wall(2026, 12, 1, 0, 0, 0), 6, 0, "Test", "ENGLISH", "", 0, 0, &error),
            0)
      << error;
  uint32_t yield = 0;
  while (VRN_PeekReport(0, handle_, &yield, &error) == 0) {
  }
  EXPECT_EQ(error, 0);
  database_ = VRN_DoSummary(handle_, nullptr, nullptr);
  ASSERT_NE(database_, 0u);
  *context = static_cast<vrn::AnalysisContext*>(kv::GlobalLock(database_));
  ASSERT_NE(*context, nullptr);
}

void AnalysisRunTables::EndRun() {
  kv::GlobalUnlock(database_);
  uint16_t error = 0;
  EXPECT_EQ(VRN_CloseReport(0, handle_, &error), 0);
  VRN_FreeSet(profile_);
}

void AnalysisRunTables::RunAndCheck(const char* bannedReferrer) {
  {
  const char* const kTypes[] = {"html", "gif", "css", "jpg", "js"};
  const char* const kAgents[] = {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Firefox/121.0",
                                 "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36",
                                 "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"};
  std::map<std::string, uint32_t> byHost, byType, byUser;
  std::map<int, uint32_t> byHour;
  uint32_t counted = 0;
  // Visits by address: the time of the last hit and whether the visit was
  // turned away (a visit ends when a hit comes more than 1,800 s after it).
  struct Visit {
    uint32_t last;
    bool banned;
  };
  std::map<std::string, Visit> visits;
  std::string log;
  const uint32_t start = Wall(2026, 11, 3, 0, 0, 0);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  for (uint32_t k = 0; k < 12000; ++k) {
    const uint32_t time = start + k * 14;
    const uint32_t r = next();
    const std::string host = "10.7." + std::to_string(r % 900 / 200) + "." + std::to_string(r % 200);
    const char* type = kTypes[r / 900 % 5];
    const bool notModified = k % 17 == 0;
    const std::string user = k % 11 == 0 ? "user" + std::to_string(r % 4) : "-";
    const time_t t = time;
    struct tm fields {};
    gmtime_r(&t, &fields);
    char date[64];
    std::strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S +0000", &fields);
    const std::string referrer = "http://ref" + std::to_string(r % 7) + ".example.org/";
    log += host + " - " + user + " [" + date + "] \"GET /d" + std::to_string(r % 6) + "/p" + std::to_string(r % 50) +
           "." + type + " HTTP/1.1\" " + (notModified ? "304" : "200") + " " + std::to_string(100 + r % 5000) +
           " \"" + referrer + "\" \"" + kAgents[r % 3] + "\"\n";
    auto visit = visits.find(host);
    if (visit == visits.end() || visit->second.last + 1800 < time) {
      visits[host] = Visit{time, bannedReferrer != nullptr && referrer == bannedReferrer};
    } else {
      visit->second.last = time;
    }
    if (visits[host].banned) continue;
    ++counted;
    ++byHost[host];
    ++byHour[fields.tm_hour];
    if (!notModified) ++byType[type];
    if (user != "-") ++byUser[user];
  }
  WriteFile(Folder() + "logs/access.log", log);
  std::string filters;
  if (bannedReferrer != nullptr) {
    filters = std::string("[[Filter1]]\nName=Turned away\nFilterType=exclude\nDefaultOveride=0\nReferrer=") +
              bannedReferrer + "\nReferrerEnabled=1\n";
  }
  vrn::AnalysisContext* context = nullptr;
  ASSERT_NO_FATAL_FAILURE(RunLog(filters, &context));
  EXPECT_EQ(ADT_GetReportRecCount(handle_), 12000u);

  EXPECT_EQ(HitsByName(context, vrn::kTopUsers), byHost);
  EXPECT_EQ(HitsByName(context, vrn::kTopAuthUsers), byUser);
  std::map<int, uint32_t> hours;
  for (const auto& [name, hits] : HitsByName(context, vrn::kTopHours)) {
    if (hits != 0) hours[std::atoi(name.c_str())] = hits;
  }
  EXPECT_EQ(hours, byHour);
  // Extension names as the report shows them: the type, whatever marks it.
  std::map<std::string, uint32_t> types;
  for (const auto& [name, hits] : HitsByName(context, vrn::kTopExtensions)) {
    types[name.substr(name.find_last_of('.') + 1)] += hits;
  }
  EXPECT_EQ(types, byType);
  uint32_t browsers = 0;
  for (const auto& [name, hits] : HitsByName(context, vrn::kTopBrowsers)) browsers += hits;
  const vrn::NameTableEntry* first = context->templ.TopTablesPtr[vrn::kTopBrowsers].ItemBlock[0];
  if (first->Overflow) browsers += first->TotalByHits;
  EXPECT_EQ(browsers, counted);
  EndRun();
  }
}

TEST_F(AnalysisRunTables, EveryHitIsInTheTablesCountedBesideTheVisits) { RunAndCheck(); }

TEST_F(AnalysisRunTables, AVisitTurnedAwayByItsReferrerCountsNone) {
  // The referrer filters are asked for a visit's first hit; every hit of a
  // visit turned away is left out of every table, later visits of the same
  // address from elsewhere are counted.
  RunAndCheck("http://ref3.example.org/");
}

TEST_F(AnalysisRunTables, ALogParsedInSpansByManyThreadsCountsTheSame) {
  // Parsed in small spans, each hit's filters, referrer verdict and queued
  // record are made on the threads that parse the log.
  setenv("VRN_READ_THREADS", "4", 1);
  setenv("VRN_READ_SPAN", "4096", 1);
  RunAndCheck();
  RunAndCheck("http://ref5.example.org/");
  unsetenv("VRN_READ_THREADS");
  unsetenv("VRN_READ_SPAN");
}

TEST_F(AnalysisRunTables, EndedVisitsPostTheirPagesInTheOrderTheyEnd) {
  // 20,000 visits of one page or two (a page of 120 and then one of 130),
  // each from an address of its own, 20 s apart: they end in turn, 1,800 s
  // after their last hit, while the run counts. Their exit pages, single
  // pages and paths are worked out here as the visits end; the paths table
  // passes its cutoff of 10,000 paths on the way, after which the table is
  // given up and no visit's trail grows any more.
  constexpr uint32_t kVisits = 20000;
  constexpr uint32_t kCutoff = 10000;
  constexpr uint32_t kIdle = 1800;
  struct Hit {
    uint32_t time;
    uint32_t visit;
    std::string page;
  };
  std::vector<Hit> hits;
  std::vector<std::vector<size_t>> visitHits(kVisits);  // hit numbers by visit
  std::string log;
  const uint32_t start = Wall(2026, 11, 3, 0, 0, 0);
  for (uint32_t v = 0; v < kVisits; ++v) {
    const std::string host = "10." + std::to_string(v >> 16 & 255) + "." + std::to_string(v >> 8 & 255) + "." +
                             std::to_string(v & 255);
    std::vector<std::string> pages = {"a" + std::to_string(v % 120) + ".html"};
    if (v % 4 != 0) pages.push_back("b" + std::to_string(v / 120 % 130) + ".html");
    for (size_t k = 0; k < pages.size(); ++k) {
      const uint32_t time = start + v * 20 + static_cast<uint32_t>(k) * 5;
      const time_t t = time;
      struct tm fields {};
      gmtime_r(&t, &fields);
      char date[64];
      std::strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S +0000", &fields);
      log += host + " - - [" + date + "] \"GET /" + pages[k] + " HTTP/1.1\" 200 1000 \"-\" \"Agent\"\n";
      visitHits[v].push_back(hits.size());
      hits.push_back(Hit{time, v, pages[k]});
    }
  }
  // The visits end in the order of their last hits, each at the first hit
  // more than kIdle s after its last; a visit's trail holds the pages of
  // its hits before the paths table was given up (at the hit `offHit`).
  std::map<std::string, uint32_t> exits, singles;
  std::map<std::vector<std::string>, uint32_t> paths;
  size_t offHit = hits.size();
  auto trailOf = [&](uint32_t v) {
    std::vector<std::string> trail;
    for (size_t h : visitHits[v]) {
      if (h < offHit) trail.push_back(hits[h].page);
    }
    return trail;
  };
  auto end = [&](uint32_t v, size_t atHit, bool counting) {
    ++exits[hits[visitHits[v].back()].page];
    if (visitHits[v].size() == 1) ++singles[hits[visitHits[v][0]].page];
    if (!counting || offHit != hits.size()) return;
    if (paths.size() > kCutoff) {
      offHit = atHit;
      return;
    }
    const std::vector<std::string> trail = trailOf(v);
    if (!trail.empty()) ++paths[trail];
  };
  uint32_t nextToEnd = 0;
  for (size_t h = 0; h < hits.size(); ++h) {
    while (nextToEnd < kVisits && hits[visitHits[nextToEnd].back()].time + kIdle < hits[h].time) {
      end(nextToEnd++, h, true);
    }
  }
  ASSERT_LT(offHit, hits.size()) << "the paths table is to be given up while the run counts";
  std::map<std::string, size_t> openTrails;  // the visits open at the end, by address
  for (uint32_t v = nextToEnd; v < kVisits; ++v) {
    end(v, hits.size(), false);
    openTrails["10." + std::to_string(v >> 16 & 255) + "." + std::to_string(v >> 8 & 255) + "." +
               std::to_string(v & 255)] = trailOf(v).size();
  }

  WriteFile(Folder() + "logs/access.log", log);
  vrn::AnalysisContext* context = nullptr;
  ASSERT_NO_FATAL_FAILURE(RunLog("", &context));

  auto byPage = [](const std::map<std::string, uint32_t>& byName) {
    std::map<std::string, uint32_t> pages;
    for (const auto& [name, hits] : byName) pages[name.substr(name.find_last_of('/') + 1)] += hits;
    return pages;
  };
  EXPECT_EQ(byPage(HitsByName(context, vrn::kTopExit)), exits);
  EXPECT_EQ(byPage(HitsByName(context, vrn::kTopSinglePage)), singles);
  // A path's name: its pages by their first item numbers in the documents
  // table, eight hex digits each.
  const vrn::SummaryTableEntry& documents = context->templ.TopTablesPtr[vrn::kTopDocuments];
  std::map<uint32_t, std::string> pageByNumber;
  for (uint32_t i = 0; i < documents.Count + documents.DeleteCount; ++i) {
    const vrn::NameTableEntry* page = documents.ItemBlock[i];
    if (page == nullptr || page->Deleted || page->Overflow || page->String == nullptr) continue;
    const std::string name = page->String;
    pageByNumber[page->OriginalIndex] = name.substr(name.find_last_of('/') + 1);
  }
  std::map<std::vector<std::string>, uint32_t> counted;
  for (const auto& [name, hits] : HitsByName(context, vrn::kTopPaths)) {
    std::vector<std::string> trail;
    for (size_t at = 0; at + 8 <= name.size(); at += 8) {
      trail.push_back(pageByNumber[static_cast<uint32_t>(std::stoul(name.substr(at, 8), nullptr, 16))]);
    }
    counted[trail] += hits;
  }
  EXPECT_EQ(counted, paths);
  EXPECT_FALSE(vrn::IsTableUsed(vrn::kTopPaths));
  const vrn::SummaryTableEntry& sessions = *context->templ.TopUsersPtr;
  std::map<std::string, size_t> trails;
  for (uint32_t i = 0; i < sessions.Count + sessions.DeleteCount; ++i) {
    const vrn::NameTableEntry* visit = sessions.ItemBlock[i];
    if (visit == nullptr || visit->Deleted || visit->Overflow || visit->String == nullptr) continue;
    const vrn::TopNameList* lists = visit->TopNames != nullptr ? visit->Lists() : nullptr;
    trails[visit->String] = lists != nullptr ? lists[vrn::kListTrail].count : 0;
  }
  EXPECT_EQ(trails, openTrails);
  EndRun();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_UNDER_SANITIZER 1
#endif

// A sanitizer's runtime needs more address space than the limit leaves.
#ifndef KV_UNDER_SANITIZER
TEST_F(AnalysisRunTables, ARunThatCannotStartThreadsCountsTheSame) {
  // In a child whose address space has no room for a thread's stack, the
  // run reads and counts on its own thread: the same figures.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (6u << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(77);
    try {
      std::thread probe([] {});
      probe.join();
      _exit(77);  // threads still start: nothing to show here
    } catch (const std::system_error&) {
    }
    RunAndCheck();
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads could not be kept from starting";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
