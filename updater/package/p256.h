#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace updater::p256 {

// A 256-bit number as four 64-bit limbs, least significant first.
using Number = std::array<uint64_t, 4>;

// Big-endian bytes (exactly 32) as a number, and back.
Number fromBytes(std::string_view bigEndian32);
std::array<unsigned char, 32> toBytes(const Number& value);

// Whether (x, y) is a point of the curve, both coordinates reduced (below the field prime).
bool isOnCurve(const Number& x, const Number& y);

// The y of the curve point with this x whose lowest bit is oddY, as a compressed point names
// it; nothing when no point has that x.
std::optional<Number> decompress(const Number& x, bool oddY);

// Whether a signature's r or s lies in [1, n-1], n the order of the curve's group.
bool isScalarInRange(const Number& value);

}  // namespace updater::p256
