// The per-hit step: host fields, completion, filters, then the run's
// consumer (the analysis database, nothing, or the text view).
#include "engine/network/hit_step.h"

#include <vornic/report.h>

#include "engine/core/hit_record.h"
#include "engine/core/report_run.h"

namespace vrn {

namespace {

// What follows the filters: the hit goes to the run's consumer (an
// analysis queues the record made for it ahead, when there is one).
int TakeFilteredHit(HitRecord* hit, DnsRun* run, const char* record = nullptr, size_t size = 0) {
  if (run->runKind == 6) {
    const int queued =
        record != nullptr ? QueueEncodedHit(run->handle, hit, record, size) : QueueHitForTables(run->handle, hit);
    if (queued != 0) return 1;
    run->stopError = VRN_ERR_NO_MEMORY;  // a table could not take the hit's item
    return 0;
  }
  if (run->runKind == 5) return 1;
  if (WriteHitToView(run->handle, hit) != 0) return 1;
  run->stopError = VRN_ERR_FILE;
  return 0;
}

}  // namespace

int ProcessResolvedHit(uint32_t state, HitRecord* hit, DnsRun* run) {
  if (hit == nullptr || run == nullptr) return 0;
  FillHitHostFields(state, hit, HitLookupsOn(state, run->lookupSetting));
  CompleteHitRecord(hit);
  run->runningTotal += hit->RecordSize;
  if (HitPassesFilters(run->handle, hit) <= 0) return 1;  // dropped; the run goes on
  return TakeFilteredHit(hit, run);
}

uint8_t PrepareHitAhead(const void* aheadRun, HitRecord* hit, std::string* bytes, bool* recordDone) {
  if (recordDone != nullptr) *recordDone = false;
  if (hit == nullptr || aheadRun == nullptr) return kHitNotPrepared;
  SetHitServer(hit);
  if (!IsNumericAddress(hit->ClientHost)) return kHitNotPrepared;
  // With lookups off a numeric client passes the lookup stage in this state.
  FillHitHostFields(kDnsLookupsOff, hit, HitLookupsOn(kDnsLookupsOff, 0));
  CompleteHitRecord(hit);
  // The completion set the size word (kHitRecordSize), which the step's
  // record of a hit let go holds too.
  const auto* ahead = static_cast<const HitAheadRun*>(aheadRun);
  ReportHandle* handle = ahead->run;
  if (HitPassesFilters(handle, hit) <= 0) {
    if (recordDone != nullptr) *recordDone = true;
    return kHitPreparedDropped;
  }
  if (bytes != nullptr && handle->kind == 6) {
    const size_t before = bytes->size();
    if (EncodeHitForTables(handle, hit, bytes) && recordDone != nullptr) {
      *recordDone = ahead->countedFromBytes && bytes->size() > before;
    }
  }
  return kHitPreparedKept;
}

int ProcessPreparedHit(uint8_t verdict, const char* bytes, size_t size, HitRecord* hit, DnsRun* run) {
  if (hit == nullptr || run == nullptr) return 0;
  run->runningTotal += hit->RecordSize;
  if (verdict != kHitPreparedKept) return 1;  // dropped; the run goes on
  return TakeFilteredHit(hit, run, size != 0 ? bytes : nullptr, size);
}

}  // namespace vrn
