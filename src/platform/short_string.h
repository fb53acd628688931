// ShortString: a length byte and up to 255 CP437 bytes, as DOS programs keep
// their texts.  Every operation that builds a text cuts its result at 255.
// The type is trivially copyable, so it may live in the run-state arena.
//
// Positions count from 0 (operator[]).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx {

class ShortString {
 public:
  static constexpr int kMax = 255;

  constexpr ShortString() : bytes_{} {}
  // From CP437 bytes; longer input is cut at 255.
  ShortString(const char* s) : ShortString(std::string_view(s)) {}  // NOLINT: implicit by design
  ShortString(std::string_view s) : bytes_{} { Assign(s); }         // NOLINT
  ShortString(const std::string& s) : ShortString(std::string_view(s)) {}  // NOLINT

  static ShortString FromChar(uint8_t c) {
    ShortString r;
    r.push_back(c);
    return r;
  }
  // Decodes a record text field: a length byte followed by `capacity`
  // character bytes.  Never yields more than `capacity` characters, whatever
  // the length byte says.
  static ShortString FromField(const uint8_t* field, int capacity) {
    ShortString r;
    int n = std::min<int>({field[0], capacity, kMax});
    std::memcpy(r.bytes_.data() + 1, field + 1, n);
    r.bytes_[0] = static_cast<uint8_t>(n);
    return r;
  }
  // Encodes into a record text field of `capacity` characters: length byte,
  // characters, and zero bytes up to the capacity.  Cuts at the capacity.
  void ToField(uint8_t* field, int capacity) const {
    int n = std::min(size(), capacity);
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, data(), n);
    std::memset(field + 1 + n, 0, capacity - n);
  }

  int size() const { return bytes_[0]; }
  bool empty() const { return bytes_[0] == 0; }
  const uint8_t* data() const { return bytes_.data() + 1; }
  uint8_t operator[](int i) const { return bytes_[1 + i]; }
  uint8_t& operator[](int i) { return bytes_[1 + i]; }
  uint8_t back() const { return bytes_[bytes_[0]]; }

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data()), size());
  }
  std::string str() const { return std::string(view()); }

  void clear() { bytes_[0] = 0; }
  // Cuts to n characters (no effect when already shorter).
  void resize_down(int n) {
    if (n < size()) bytes_[0] = static_cast<uint8_t>(std::max(n, 0));
  }
  void push_back(uint8_t c) {
    if (size() < kMax) {
      bytes_[1 + size()] = c;
      ++bytes_[0];
    }
  }
  void pop_back() {
    if (size() > 0) --bytes_[0];
  }
  ShortString& operator+=(const ShortString& o) { return Append(o.view()); }
  ShortString& operator+=(std::string_view o) { return Append(o); }
  ShortString& operator+=(const char* o) { return Append(std::string_view(o)); }
  ShortString& operator+=(const std::string& o) { return Append(std::string_view(o)); }
  ShortString& operator+=(char c) {
    push_back(static_cast<uint8_t>(c));
    return *this;
  }

  // Characters from 0-based `pos`, at most `n` of them.
  ShortString substr(int pos, int n = kMax) const {
    if (pos < 0) pos = 0;
    if (pos >= size()) return ShortString();
    return ShortString(view().substr(pos, n));
  }
  // 0-based position of the first occurrence, or -1.
  int find(std::string_view needle) const {
    auto p = view().find(needle);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
  }
  int find(uint8_t c) const {
    auto p = view().find(static_cast<char>(c));
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
  }

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) {
    return a.view() == std::string_view(b);
  }
  friend ShortString operator+(ShortString a, const ShortString& b) { return a += b; }
  friend ShortString operator+(ShortString a, std::string_view b) { return a += b; }
  friend ShortString operator+(ShortString a, const char* b) { return a += b; }
  friend ShortString operator+(ShortString a, const std::string& b) {
    return a += std::string_view(b);
  }
  friend ShortString operator+(const char* a, const ShortString& b) { return ShortString(a) += b; }

 private:
  ShortString& Append(std::string_view s) {
    int room = kMax - size();
    int n = std::min<int>(room, static_cast<int>(s.size()));
    std::memcpy(bytes_.data() + 1 + size(), s.data(), n);
    bytes_[0] = static_cast<uint8_t>(size() + n);
    return *this;
  }
  void Assign(std::string_view s) {
    bytes_[0] = 0;
    Append(s);
  }

  std::array<uint8_t, 256> bytes_;
};

}  // namespace qx
