/*
 * Checks how a PtrArray sizes itself, grows, empties, is walked and loses items, reading its
 * count, capacity and items fields directly. Each test builds its own array and frees it at the
 * end. The stored pointers refer to the tests' own variables, and the checks compare addresses
 * except in the walk, which reads the ints.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rigid2d/ptr_array.h"

using namespace rigid2d;

namespace {

TEST(PtrArray, CreateUsesTheRequestOrTen) {
    PtrArray* byDefault = ptrArrayCreate(0);
    EXPECT_EQ(byDefault->count, 0);
    EXPECT_EQ(byDefault->capacity, 10);
    PtrArray* three = ptrArrayCreate(3);
    EXPECT_EQ(three->capacity, 3);
    ptrArrayFree(byDefault);
    ptrArrayFree(three);
    ptrArrayFree(nullptr);
}

TEST(PtrArray, GrowsByTenWhenFull) {
    PtrArray* arr = ptrArrayCreate(3);
    int values[25];
    std::vector<int> capacities;
    for (int& v : values) {
        ptrArrayPush(arr, &v);
        capacities.push_back(arr->capacity);
    }
    // Index i holds the capacity after push i + 1, so the fourth push takes 3 to 13 and the
    // fourteenth takes 13 to 23.
    EXPECT_EQ(capacities[2], 3);
    EXPECT_EQ(capacities[3], 13);
    EXPECT_EQ(capacities[12], 13);
    EXPECT_EQ(capacities[13], 23);
    EXPECT_EQ(capacities[24], 33);
    EXPECT_EQ(arr->count, 25);
    for (int i = 0; i < 25; i++) EXPECT_EQ(arr->items[i], &values[i]);
    ptrArrayFree(arr);
}

TEST(PtrArray, EmptyingKeepsTheStorage) {
    PtrArray* arr = ptrArrayCreate(0);
    int v = 0;
    for (int i = 0; i < 15; i++) ptrArrayPush(arr, &v);
    void** storage = arr->items;
    arr->count = 0;
    ptrArrayPush(arr, &v);
    EXPECT_EQ(arr->items, storage);
    // The eleventh of the 15 pushes grew 10 to 20; resetting count does not shrink it.
    EXPECT_EQ(arr->capacity, 20);
    ptrArrayFree(arr);
}

struct Walk {
    PtrArray* arr;
    std::vector<int> seen;
};

TEST(PtrArray, EachReadsCountAgainAfterEveryCall) {
    // Static, so the lambda can use it without a capture.
    static int values[6] = {0, 1, 2, 3, 4, 5};
    PtrArray* arr = ptrArrayCreate(0);
    ptrArrayPush(arr, &values[0]);
    ptrArrayPush(arr, &values[1]);
    Walk walk{arr, {}};
    ptrArrayEach(
        arr,
        [](void* item, void* data) {
            auto* w = static_cast<Walk*>(data);
            int v = *static_cast<int*>(item);
            w->seen.push_back(v);
            // Visiting 0 to 3 appends 2 to 5; 4 and 5 append nothing, which ends the walk.
            if (v + 2 < 6) ptrArrayPush(w->arr, &values[v + 2]);  // each visit adds one more
        },
        &walk);
    EXPECT_EQ(walk.seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ptrArrayFree(arr);
}

TEST(PtrArray, RemoveTakesTheFirstOccurrenceAndKeepsTheOrder) {
    PtrArray* arr = ptrArrayCreate(0);
    int items[4];
    for (int* item : {&items[0], &items[1], &items[2], &items[1], &items[3]}) ptrArrayPush(arr, item);
    EXPECT_EQ(ptrArrayRemove(arr, &items[1]), 1);
    // Stops here on a wrong count, before the loop reads four items.
    ASSERT_EQ(arr->count, 4);
    const void* expected[] = {&items[0], &items[2], &items[1], &items[3]};
    for (int i = 0; i < 4; i++) EXPECT_EQ(arr->items[i], expected[i]) << i;
    EXPECT_EQ(ptrArrayRemove(arr, &items[3]), 1);  // the last one
    EXPECT_EQ(ptrArrayRemove(arr, nullptr), 0);    // not there: nothing changes
    EXPECT_EQ(arr->count, 3);
    EXPECT_EQ(arr->capacity, 10);
    ptrArrayFree(arr);
}

}  // namespace
