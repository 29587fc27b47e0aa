#pragma once
// A run of bytes that someone else owns (pointer and size), read like a const vector: what a
// received packet's data is while it still stands in the receive queue.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlq {

class ByteView {
  public:
    using value_type = uint8_t;
    using const_iterator = const uint8_t*;
    using iterator = const_iterator;

    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ByteView(const std::vector<uint8_t>& bytes)  // NOLINT(google-explicit-constructor)
        : data_(bytes.data()), size_(bytes.size()) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t operator[](size_t index) const { return data_[index]; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

inline bool operator==(ByteView a, ByteView b) {
    return a.size() == b.size() && (a.empty() || std::equal(a.begin(), a.end(), b.begin()));
}
inline bool operator!=(ByteView a, ByteView b) {
    return !(a == b);
}
inline bool operator==(const std::vector<uint8_t>& a, ByteView b) {
    return ByteView(a) == b;
}
inline bool operator==(ByteView a, const std::vector<uint8_t>& b) {
    return a == ByteView(b);
}

}  // namespace qlq
