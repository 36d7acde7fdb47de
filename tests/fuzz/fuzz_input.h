// Reads typed values from a fuzzer's byte string; past the end it yields zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }

    uint8_t byte() {
        if (offset_ >= size_) return 0;
        return data_[offset_++];
    }

    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) value |= uint32_t(byte()) << (8 * i);
        return value;
    }

    // A float spread evenly over [lo, hi].
    float range(float lo, float hi) { return lo + (hi - lo) * (float(u32() >> 8) / float(1 << 24)); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};
