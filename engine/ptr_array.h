// Growable array of pointers. It never owns what its items point to and has
// no removal: an owner empties it by setting count to 0, keeping the storage.
#pragma once

struct PtrArray {
    int count;     // items in use
    int capacity;  // slots allocated
    void** items;
};

using PtrArrayIterFn = void (*)(void* item, void* data);

// capacity 0 asks for the default of 10 slots.
PtrArray* ptrArrayCreate(int capacity);

// Grows by a fixed 10 slots when full.
void ptrArrayPush(PtrArray* arr, void* item);

// Calls fn for each index below count, reading count again after every call,
// so items pushed by fn are visited too.
void ptrArrayEach(PtrArray* arr, PtrArrayIterFn fn, void* data);

void ptrArrayFree(PtrArray* arr);
