// In-place sorting and selection over the one shared sort area.
//
// The caller fills the three globals, calls, and reads the arrays afterwards.
// Nothing is allocated. The area is shared process-wide, so the routines are
// not reentrant: a caller finishes with it before anything else uses it.
#pragma once

namespace jov {

// The sort area (owned here; overwritten by every caller).
struct SortState {
    double* sort_values = nullptr;  // the values
    void** sort_records = nullptr;  // one record per value, moved with it by the full sort
    int sort_count = 0;             // number of entries

    void reset() { *this = SortState{}; }
};
extern thread_local SortState sort_state;

// Sorts the first sort_count values ascending; records move with their values.
// The order of equal values is not kept.
void sort_values_with_records();

// Rearranges sort_values so that index k (zero-based) holds the value a full
// ascending sort would put there, with no greater value before it and no
// smaller value after it. sort_records is left alone.
void select_kth_value(int k);

// Exchanges values i and j and records i and j.
void swap_value_record(int i, int j);
// Exchanges values i and j only.
void swap_values(int i, int j);

}  // namespace jov
