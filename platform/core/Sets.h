/*
 * Stores one bit per enumeration value, at the position of its ordinal, and builds the set
 * operators from bitwise ones. Include and Exclude change the set in place and return it for
 * chaining, while the operators return a new set.
 */
#pragma once
// A Delphi-style "set of" an enumeration whose ordinals are below N.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

template <typename E, std::size_t N = 64>
class TSet {
 public:
  constexpr TSet() = default;
  TSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  // An ordinal of N or more raises std::out_of_range, here as in Include and Exclude.
  bool Contains(E e) const { return bits_.test(static_cast<std::size_t>(e)); }
  TSet& Include(E e) {
    bits_.set(static_cast<std::size_t>(e));
    return *this;
  }
  TSet& Exclude(E e) {
    bits_.reset(static_cast<std::size_t>(e));
    return *this;
  }
  bool Empty() const { return bits_.none(); }
  std::size_t Count() const { return bits_.count(); }
  TSet operator+(const TSet& o) const { return TSet(bits_ | o.bits_); }
  // Difference: {0, 1, 3} minus {1} is 1011 & ~0010 = 1001, that is {0, 3}.
  TSet operator-(const TSet& o) const { return TSet(bits_ & ~o.bits_); }
  TSet operator*(const TSet& o) const { return TSet(bits_ & o.bits_); }
  bool operator==(const TSet& o) const { return bits_ == o.bits_; }
  // Low 64 bits, as the set is stored in streams.
  uint64_t ToBits() const { return bits_.to_ullong(); }
  // Bits at position N and above are dropped when N is below 64.
  static TSet FromBits(uint64_t b) { return TSet(std::bitset<N>(b)); }

 private:
  explicit TSet(const std::bitset<N>& b) : bits_(b) {}
  std::bitset<N> bits_;
};
