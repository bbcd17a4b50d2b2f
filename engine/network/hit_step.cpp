// The per-hit step: host fields, completion, filters, then the run's
// consumer (the analysis database, nothing, or the text view).
#include "engine/network/hit_step.h"

#include <cstring>

#include <vornic/report.h>

#include "engine/core/hit_record.h"

namespace vrn {

namespace {

// What follows the filters: the hit goes to the run's consumer.
int TakeFilteredHit(HitRecord* hit, DnsRun* run) {
  if (run->runKind == 6) {
    if (QueueHitForTables(run->handle, hit) != 0) return 1;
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

uint8_t PrepareHitAhead(const void* run, HitRecord* hit) {
  if (hit == nullptr) return kHitNotPrepared;
  std::memset(hit->Server, 0, sizeof hit->Server);
  if (hit->ServerAddress != nullptr && std::strcmp(hit->ServerAddress, "-") != 0)
    CopyHitText(hit->Server, sizeof hit->Server, hit->ServerAddress);
  if (!IsNumericAddress(hit->ClientHost)) return kHitNotPrepared;
  // With lookups off a numeric client passes the lookup stage in this state.
  FillHitHostFields(kDnsLookupsOff, hit, HitLookupsOn(kDnsLookupsOff, 0));
  CompleteHitRecord(hit);
  auto* handle = static_cast<ReportHandle*>(const_cast<void*>(run));
  return HitPassesFilters(handle, hit) > 0 ? kHitPreparedKept : kHitPreparedDropped;
}

int ProcessPreparedHit(uint8_t verdict, HitRecord* hit, DnsRun* run) {
  if (hit == nullptr || run == nullptr) return 0;
  run->runningTotal += hit->RecordSize;
  if (verdict != kHitPreparedKept) return 1;  // dropped; the run goes on
  return TakeFilteredHit(hit, run);
}

}  // namespace vrn
