// Drives the hash set with random inserts, finds, removes and filters and
// compares it with std::map as a model after every operation.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "rigid2d/hash_set.h"
#include "tests/fuzz/fuzz_input.h"

using namespace rigid2d;

namespace {

struct Element {
    uint32_t key;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "hash set: %s\n", what);
    std::abort();
}

// The first argument is the bare key being looked up and the second a stored element. Comparing
// whole keys is what tells apart elements whose hashes are equal.
int elementEql(void* key, void* element) { return *static_cast<uint32_t*>(key) == static_cast<Element*>(element)->key; }

// Runs on across inputs without a reset, so only the difference around a single insert means
// anything.
int transCalls = 0;
// Each element is a separate malloc block that the harness frees itself: in the filter callback,
// after a removal, or at the end of the input.
void* elementTrans(void* key, void*) {
    transCalls++;
    auto* element = static_cast<Element*>(std::malloc(sizeof(Element)));
    element->key = *static_cast<uint32_t*>(key);
    return element;
}

// Few distinct hashes, so that chains and shared buckets are common; the top
// bit is set for some keys to exercise the unsigned remainder.
uint32_t hashOf(uint32_t key, uint8_t mode) {
    // Mode 1 gives keys 3 and 8 the same hash, 3, so they can only be told apart by key. Mode 2
    // turns key 5 into 0x80000005, which would be negative as a signed int.
    switch (mode % 3) {
        case 0: return key * 2654435761u;
        case 1: return key % 5;
        default: return key | 0x80000000u;
    }
}

struct FilterState {
    uint32_t modulus;
    std::map<uint32_t, Element*>* model;
};

// Returning 0 drops the element. The model entry and the memory go in the same step, so the set
// must not read an element again once this has returned 0 for it.
int keepElement(void* element, void* data) {
    auto* state = static_cast<FilterState*>(data);
    auto* e = static_cast<Element*>(element);
    if (e->key % state->modulus == 0) {
        state->model->erase(e->key);
        std::free(e);
        return 0;
    }
    return 1;
}

void checkAgainstModel(HashSet* set, const std::map<uint32_t, Element*>& model) {
    if (set->entryCount != int(model.size())) fail("entry count differs from the model");
    // The limit is strict: 5 entries in 5 buckets already fail.
    if (set->entryCount >= set->size) fail("load reached one entry per bucket");
    if (hashSetNextPrime(set->size) != set->size) fail("size is not a prime of the table");
    struct Walk {
        const std::map<uint32_t, Element*>* model;
        size_t seen;
    } walk{&model, 0};
    hashSetEach(
        set,
        [](void* element, void* data) {
            auto* w = static_cast<Walk*>(data);
            auto* e = static_cast<Element*>(element);
            auto it = w->model->find(e->key);
            // The pointer must match as well as the key, so a different element with an equal key
            // fails too.
            if (it == w->model->end() || it->second != e) fail("walk visits an element the model lacks");
            w->seen++;
        },
        &walk);
    if (walk.seen != model.size()) fail("walk misses elements");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    uint8_t hashMode = in.byte();
    HashSet* set = hashSetCreate(in.byte() % 40, elementEql, elementTrans);
    // Real keys come from one byte and stop at 255, so this key can't be mistaken for an inserted
    // one. It lives on the stack and is never freed.
    Element fallback{0xFFFFFFFFu};
    if (in.byte() % 2) set->defaultValue = &fallback;
    std::map<uint32_t, Element*> model;

    while (!in.empty()) {
        uint8_t op = in.byte();
        uint32_t key = in.byte();
        uint32_t hash = hashOf(key, hashMode);
        switch (op % 4) {
            case 0: {
                int before = transCalls;
                auto* e = static_cast<Element*>(hashSetInsert(set, hash, &key, nullptr));
                auto it = model.find(key);
                if (it != model.end()) {
                    if (e != it->second || transCalls != before) fail("insert of a present key made a new element");
                } else {
                    if (transCalls != before + 1 || e->key != key) fail("insert did not make the element");
                    model[key] = e;
                }
                break;
            }
            case 1: {
                void* found = hashSetFind(set, hash, &key);
                auto it = model.find(key);
                // A miss must return the set's default value, whereas a removal that misses must
                // return null.
                void* expected = it == model.end() ? set->defaultValue : it->second;
                if (found != expected) fail("find differs from the model");
                break;
            }
            case 2: {
                void* removed = hashSetRemove(set, hash, &key);
                auto it = model.find(key);
                void* expected = it == model.end() ? nullptr : it->second;
                if (removed != expected) fail("remove differs from the model");
                if (it != model.end()) {
                    // Removal only unlinks the element and hands it back, so the memory is
                    // released here.
                    std::free(it->second);
                    model.erase(it);
                }
                break;
            }
            default: {
                // The modulus runs from 2 to 8, so it is never zero. Key 8 gives 3, which drops 0,
                // 3, 6 and so on.
                FilterState state{2u + key % 7, &model};
                hashSetFilter(set, keepElement, &state);
                break;
            }
        }
        checkAgainstModel(set, model);
    }

    for (auto& entry : model) std::free(entry.second);
    hashSetFree(set);
    return 0;
}
