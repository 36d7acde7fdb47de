/*
 * Keeps an ordered, growable list of pointers that may hold duplicates. Pushing appends and
 * enlarges the storage when full, removal closes the gap, and freeing releases the storage but not
 * what the items point to.
 */
#include "rigid2d/ptr_array.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/check.h"

namespace rigid2d {

namespace {

constexpr int kGrowthStep = 10;

}  // namespace

PtrArray* ptrArrayCreate(int capacity) {
    if (kChecked && capacity < 0) {
        checkFail("ptrArrayCreate", "capacity must be >= 0 (got %d)", capacity);
        return nullptr;
    }
    auto* arr = static_cast<PtrArray*>(std::calloc(1, sizeof(PtrArray)));
    arr->count = 0;
    arr->capacity = capacity == 0 ? kGrowthStep : capacity;
    arr->items = static_cast<void**>(std::calloc(size_t(arr->capacity), sizeof(void*)));
    return arr;
}

void ptrArrayPush(PtrArray* arr, void* item) {
    if (kChecked && !checkNotNull("ptrArrayPush", "arr", arr)) return;
    // Capacity grows by a fixed step, 10 to 20 to 30; realloc may move the block, so pointers into
    // items may not survive a push.
    if (arr->count == arr->capacity) {
        arr->capacity += kGrowthStep;
        arr->items = static_cast<void**>(std::realloc(arr->items, size_t(arr->capacity) * sizeof(void*)));
    }
    arr->items[arr->count] = item;
    arr->count += 1;
}

void ptrArrayEach(PtrArray* arr, PtrArrayIterFn fn, void* data) {
    if (kChecked && !(checkNotNull("ptrArrayEach", "arr", arr) && checkNotNull("ptrArrayEach", "fn", fn))) {
        return;
    }
    // count is read again each turn: items pushed by fn are visited too, while removing the
    // current one skips its successor.
    for (int i = 0; i < arr->count; i++) fn(arr->items[i], data);
}

int ptrArrayRemove(PtrArray* arr, void* item) {
    if (kChecked && !checkNotNull("ptrArrayRemove", "arr", arr)) return 0;
    for (int i = 0; i < arr->count; i++) {
        if (arr->items[i] != item) continue;
        // Only the first match goes. With 5 items and i = 1, three pointers move down one place in
        // order; the ranges overlap, hence memmove.
        std::memmove(arr->items + i, arr->items + i + 1, size_t(arr->count - i - 1) * sizeof(void*));
        arr->count -= 1;
        return 1;
    }
    return 0;
}

void ptrArrayFree(PtrArray* arr) {
    if (arr == nullptr) return;
    std::free(arr->items);
    std::free(arr);
}

}  // namespace rigid2d
