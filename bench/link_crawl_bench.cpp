// Crawls one web site as the run window does and saves its link database:
// start-up through the plug-in's export, the message loop until nobody has
// work left, the stop, the save and the clean-up. Prints one line of figures.
// Driven by bench/run-crawler-bench; not a Google Benchmark of its own.
//
//   link_crawl_bench SERVER START_PAGE WORKERS DATA_FOLDER
//
// The socket module is loaded from KV_PROGRAM_DIR (the program folder).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "linkanalysis/crawl.h"
#include "linkanalysis/linkcontext.h"
#include "linkanalysis/linkdb.h"
#include "platform/ui/window.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SERVER START_PAGE WORKERS DATA_FOLDER\n", argv[0]);
    return 2;
  }
  auto* ctx = new LinkAnalysisDataStruct;
  ctx->serverName = argv[1];
  ctx->startPage = argv[2];
  ctx->numThreads = std::atoi(argv[3]);
  ctx->dataFolder = argv[4];
  ctx->maxRecords = 0;
  const auto start = std::chrono::steady_clock::now();
  if (KVLA_AnalysisEngineStartUp(0, ctx) != 1) {
    std::fprintf(stderr, "the crawl did not start\n");
    return 1;
  }
  // The run window's loop: pump, and end once every record was taken and no
  // worker holds one (three looks in a row).
  int idle = 0;
  while (idle < 3) {
    kv::ui::Message m;
    while (kv::ui::PeekMessage(&m)) kv::ui::DispatchMessage(&m);
    idle = kvla::IsCrawlIdle(ctx) ? idle + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(idle ? 2 : 10));
  }
  const auto crawled = std::chrono::steady_clock::now();
  kvla::StopWorkers(ctx);
  const int32_t records = ctx->count;
  const int32_t analysed = ctx->pagesAnalysed.load();
  const int32_t requests = ctx->requestsMade.load();
  const int32_t links = ctx->linksFound.load();
  const int64_t bytes = ctx->bytesReceived.load();
  const int saved = kvla::SaveLinkDatabase(ctx);
  KVLA_AnalysisEngineCleanUp(0, ctx);
  const auto end = std::chrono::steady_clock::now();
  const double crawlSeconds = std::chrono::duration<double>(crawled - start).count();
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("records %d analysed %d requested %d links %d bytes %lld crawl_s %.3f total_s %.3f saved %d\n",
              records, analysed, requests, links, static_cast<long long>(bytes), crawlSeconds, seconds, saved);
  delete ctx;
  return saved == 1 ? 0 : 1;
}
