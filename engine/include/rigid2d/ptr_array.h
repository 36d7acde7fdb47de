// Growable array of pointers. It never owns what its items point to; an owner
// empties it by setting count to 0, keeping the storage.
#pragma once

namespace rigid2d {

// The array: its items and its storage.
struct PtrArray {
    int count;     // items in use
    int capacity;  // slots allocated
    void** items;  // the items, in the order pushed; owned storage
};

// Called with each item and the caller's data pointer.
using PtrArrayIterFn = void (*)(void* item, void* data);

// An empty array with room for capacity items; 0 asks for the default of 10.
// The caller owns it; release it with ptrArrayFree.
PtrArray* ptrArrayCreate(int capacity);

// Appends item, growing by a fixed 10 slots when full.
void ptrArrayPush(PtrArray* arr, void* item);

// Calls fn for each index below count, reading count again after every call,
// so items pushed by fn are visited too.
void ptrArrayEach(PtrArray* arr, PtrArrayIterFn fn, void* data);

// Removes the first occurrence of item, moving the items after it down one
// slot so the order of the rest is kept; 1 if it was there, 0 otherwise.
int ptrArrayRemove(PtrArray* arr, void* item);

// Releases the storage and the record, never the items; accepts null.
void ptrArrayFree(PtrArray* arr);

}  // namespace rigid2d
