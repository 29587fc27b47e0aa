#pragma once
// Loops over large record arrays (an application's message array runs to 40 MB and more) spend most
// of their time waiting for each record's first cache line and its page translation: the records lie
// a page apart, where the processor's own prefetching does not reach. Asking for a record a few
// iterations ahead hides most of that wait. Only a hint: it never faults and changes no result.
#include <cstddef>

namespace qlq {

// How far ahead of the record in hand the next one is asked for.
constexpr size_t kPrefetchDistance = 8;
// The bytes asked for from a record's start: a message record's fields and its first data bytes.
constexpr size_t kPrefetchBytes = 64;

// Asks for the first kPrefetchBytes of the record at `record`.
inline void PrefetchRecordStart(const void* record) {
    const char* start = static_cast<const char*>(record);
    __builtin_prefetch(start);
    __builtin_prefetch(start + kPrefetchBytes - 1);
}

// Asks for the first bytes of records[index + kPrefetchDistance] when that record exists.
template <class Record>
void PrefetchAhead(const Record* records, size_t index, size_t count) {
    if (index + kPrefetchDistance < count)
        PrefetchRecordStart(&records[index + kPrefetchDistance]);
}

}  // namespace qlq
