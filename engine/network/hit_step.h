// The per-hit step: what happens to each hit once its name lookup is done.
// CheckDNS calls it for every finished client entry, in log order.
#ifndef VORNIC_NETWORK_HIT_STEP_H
#define VORNIC_NETWORK_HIT_STEP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/network/dns_queue.h"

namespace vrn {

struct HitRecord;
struct ReportHandle;

// Fills the host fields, completes the hit, adds its RecordSize word to the
// run's running total, applies the filters (a rejected hit is dropped and 1
// returned), then: kind 6 adds it to the analysis database (0 there stops
// the run), kind 5 ends here, other kinds write it into the text view (1
// when written, else 0).
int ProcessResolvedHit(uint32_t state, HitRecord* hit, DnsRun* run);

// The part of the step with lookups off that reads nothing of the run but
// its profile and analysis database, made ahead of the step by a thread
// reading the log (any thread): the server field as the run's step sets
// it, the host fields of a numeric client (as lookups off leave them), the
// completion, the filters and, for a hit an analysis keeps, the record its
// tables queue (appended to *bytes, EncodeHitForTables). kHitNotPrepared
// (a client named in the log: its fields are read from resources on the
// run's thread) or the filters' verdict. `aheadRun` is a HitAheadRun. Sets
// *recordDone where the rest of the step reads only the hit's time and its
// RecordSize word (kHitRecordSize): a hit the filters drop, and one the
// tables take from the bytes alone.
enum : uint8_t { kHitNotPrepared = 0, kHitPreparedKept = 1, kHitPreparedDropped = 2 };
struct HitAheadRun {
  ReportHandle* run = nullptr;
  // The run's tables count in their own threads (StartHitCounting): a hit
  // they keep is queued as the bytes made for it.
  bool countedFromBytes = false;
};
uint8_t PrepareHitAhead(const void* aheadRun, HitRecord* hit, std::string* bytes, bool* recordDone);
// The rest of ProcessResolvedHit for a hit PrepareHitAhead prepared with
// `verdict` and the `size` bytes it made; the same answers.
int ProcessPreparedHit(uint8_t verdict, const char* bytes, size_t size, HitRecord* hit, DnsRun* run);

// ---- consumers, provided by the report run and the analysis database ------

// The run's include and exclude filters: 1 keeps the hit, 0 or less drops it.
int HitPassesFilters(ReportHandle* run, HitRecord* hit);
// Adds the hit to the run's analysis database; 0 stops the run.
int AddHitToDatabase(ReportHandle* run, HitRecord* hit);
// AddHitToDatabase for the run's own loop, which settles the tables at its
// end.
int QueueHitForTables(ReportHandle* run, HitRecord* hit);
// Starts the run's counting threads, as its first queued hit does; true
// when they count its hits (QueueEncodedHit then queues a record's bytes as
// they are), false when the run counts in line.
bool StartHitCounting(ReportHandle* run);
// The record QueueHitForTables queues for the hit, made on any thread
// (appended to *out); QueueHitForTables for a hit whose record was made.
bool EncodeHitForTables(ReportHandle* run, HitRecord* hit, std::string* out);
int QueueEncodedHit(ReportHandle* run, HitRecord* hit, const char* record, size_t size);
// Formats the hit as the text view's line into the run's per-hit text buffer
// (3096 bytes), adds its line count to the writing view buffer, positions
// that buffer's file and appends the bytes. 1 when all bytes were written.
int WriteHitToView(ReportHandle* run, HitRecord* hit);

}  // namespace vrn

#endif
