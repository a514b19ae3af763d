/*
 * Orders the calling thread's sort area in place by quicksort around a median-of-three pivot. The
 * full sort keeps pending sub-ranges on a small local stack instead of recursing and carries
 * records along with their values; the selection follows only the side that holds the wanted index
 * and moves values alone. Both take their range from sort_count, so arrays and count must be set
 * first.
 */
#include "core/sort.h"

namespace jov {

// Each thread has its own area, so it has to be filled on the thread that makes the call.
thread_local SortState sort_state;

namespace {

// Ranges of at most this many entries (hi - lo < 7) are sorted by insertion.
constexpr int kInsertionLimit = 7;
// Pending sub-ranges; the smaller part is always done first, so the depth stays
// below log2 of the count.
constexpr int kStackRanges = 32;

void compare_exchange(int x, int y) {
    if (sort_state.sort_values[x] > sort_state.sort_values[y]) swap_values(x, y);
}

}  // namespace

void swap_value_record(int i, int j) {
    double v = sort_state.sort_values[i];
    sort_state.sort_values[i] = sort_state.sort_values[j];
    sort_state.sort_values[j] = v;
    void* r = sort_state.sort_records[i];
    sort_state.sort_records[i] = sort_state.sort_records[j];
    sort_state.sort_records[j] = r;
}

void swap_values(int i, int j) {
    double v = sort_state.sort_values[i];
    sort_state.sort_values[i] = sort_state.sort_values[j];
    sort_state.sort_values[j] = v;
}

void sort_values_with_records() {
    double* values = sort_state.sort_values;
    void** records = sort_state.sort_records;
    int stack[2 * kStackRanges];
    int top = 0;
    int lo = 0;
    int hi = sort_state.sort_count - 1;
    for (;;) {
        if (hi - lo < kInsertionLimit) {
            for (int j = lo + 1; j <= hi; ++j) {
                double v = values[j];
                void* r = records[j];
                int i = j - 1;
                for (; i >= lo && values[i] > v; --i) {
                    values[i + 1] = values[i];
                    records[i + 1] = records[i];
                }
                values[i + 1] = v;
                records[i + 1] = r;
            }
            if (top == 0) return;
            hi = stack[--top];
            lo = stack[--top];
            continue;
        }

        // Median of three: afterwards value[lo + 1] <= value[lo] <= value[hi],
        // and the outer two stop the scans below.
        const int mid = lo + (hi - lo) / 2;
        swap_value_record(mid, lo + 1);
        if (values[lo + 1] > values[hi]) swap_value_record(lo + 1, hi);
        if (values[lo] > values[hi]) swap_value_record(lo, hi);
        if (values[lo + 1] > values[lo]) swap_value_record(lo + 1, lo);

        const double pivot = values[lo];
        void* const pivot_record = records[lo];
        int i = lo + 1;
        int j = hi;
        for (;;) {
            // Both scans also stop at values equal to the pivot. Such values are exchanged, which
            // costs a little, but a range of equal values is then split near its middle and not at
            // one end.
            do ++i;
            while (values[i] < pivot);
            do --j;
            while (values[j] > pivot);
            if (j < i) break;
            swap_value_record(i, j);
        }
        values[lo] = values[j];
        records[lo] = records[j];
        values[j] = pivot;
        records[j] = pivot_record;

        // With lo 0, hi 20, j 6 and i 7 the right part has 14 entries and the left 6, so 7 to 20
        // is stacked and 0 to 5 is done next.
        if (hi - i + 1 >= j - lo) {
            stack[top++] = i;
            stack[top++] = hi;
            hi = j - 1;
        } else {
            stack[top++] = lo;
            stack[top++] = j - 1;
            lo = i;
        }
    }
}

void select_kth_value(int k) {
    double* values = sort_state.sort_values;
    int lo = 0;
    int hi = sort_state.sort_count - 1;
    for (;;) {
        if (hi - lo < 3) {
            if (hi > lo) {
                const int mid = lo + (hi - lo) / 2;
                compare_exchange(lo, mid);
                compare_exchange(lo, hi);
                compare_exchange(mid, hi);
            }
            return;
        }
        const int mid = lo + (hi - lo) / 2;
        compare_exchange(lo, mid);
        compare_exchange(lo, hi);
        compare_exchange(mid, hi);
        // Parked at hi - 1, the pivot itself stops the upward scan, and values[lo], which is not
        // above it, stops the downward one.
        swap_values(mid, hi - 1);
        const double pivot = values[hi - 1];
        int i = lo;
        int j = hi - 1;
        for (;;) {
            do ++i;
            while (values[i] < pivot);
            do --j;
            while (values[j] > pivot);
            if (j < i) break;
            swap_values(i, j);
        }
        values[hi - 1] = values[i];
        values[i] = pivot;
        // When i equals k both lines apply: hi becomes k - 1 and lo becomes k + 1, so the next
        // pass finds an empty range and returns.
        if (i >= k) hi = i - 1;
        if (i <= k) lo = i + 1;
    }
}

}  // namespace jov
