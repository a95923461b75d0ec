#include "updater/package/p256.h"

namespace updater::p256 {
namespace {

// The field prime p, the curve's b and the group order n (y^2 = x^3 - 3x + b over p).
constexpr Number kPrime = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull,
                           0xFFFFFFFF00000001ull};
constexpr Number kB = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull,
                       0x5AC635D8AA3A93E7ull};
constexpr Number kOrder = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                           0xFFFFFFFF00000000ull};

bool less(const Number& a, const Number& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

bool isZero(const Number& a) {
  return (a[0] | a[1] | a[2] | a[3]) == 0;
}

// a + b, answering the carry out of the top limb.
uint64_t add(Number& a, const Number& b) {
  unsigned __int128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    carry += static_cast<unsigned __int128>(a[i]) + b[i];
    a[i] = static_cast<uint64_t>(carry);
    carry >>= 64;
  }
  return static_cast<uint64_t>(carry);
}

// a - b, modulo 2^256.
void subtract(Number& a, const Number& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t minuend = a[i];
    const uint64_t difference = minuend - b[i] - borrow;
    borrow = (minuend < b[i] || (minuend == b[i] && borrow)) ? 1 : 0;
    a[i] = difference;
  }
}

// The arithmetic below keeps every value reduced, below the prime. Plain shift-and-add: a key
// is read a handful of times per update, so simplicity beats speed.
Number addMod(Number a, const Number& b) {
  const uint64_t carry = add(a, b);
  if (carry || !less(a, kPrime)) subtract(a, kPrime);
  return a;
}

Number subtractMod(Number a, const Number& b) {
  if (less(a, b)) add(a, kPrime);
  subtract(a, b);
  return a;
}

Number multiplyMod(const Number& a, const Number& b) {
  Number result{};
  for (int bit = 255; bit >= 0; --bit) {
    result = addMod(result, result);
    if ((b[bit / 64] >> (bit % 64)) & 1) result = addMod(result, a);
  }
  return result;
}

Number powerMod(const Number& base, const Number& exponent) {
  Number result = {1, 0, 0, 0};
  for (int bit = 255; bit >= 0; --bit) {
    result = multiplyMod(result, result);
    if ((exponent[bit / 64] >> (bit % 64)) & 1) result = multiplyMod(result, base);
  }
  return result;
}

// x^3 - 3x + b, the square y must have.
Number curveRightSide(const Number& x) {
  const Number cube = multiplyMod(multiplyMod(x, x), x);
  const Number threeX = addMod(addMod(x, x), x);
  return addMod(subtractMod(cube, threeX), kB);
}

}  // namespace

Number fromBytes(std::string_view bigEndian32) {
  Number value{};
  for (size_t i = 0; i < 32 && i < bigEndian32.size(); ++i) {
    const size_t fromEnd = 31 - i;
    value[fromEnd / 8] |= uint64_t(static_cast<unsigned char>(bigEndian32[i]))
                          << (8 * (fromEnd % 8));
  }
  return value;
}

std::array<unsigned char, 32> toBytes(const Number& value) {
  std::array<unsigned char, 32> bytes{};
  for (size_t i = 0; i < 32; ++i) {
    const size_t fromEnd = 31 - i;
    bytes[i] = static_cast<unsigned char>(value[fromEnd / 8] >> (8 * (fromEnd % 8)));
  }
  return bytes;
}

bool isOnCurve(const Number& x, const Number& y) {
  if (!less(x, kPrime) || !less(y, kPrime)) return false;
  return multiplyMod(y, y) == curveRightSide(x);
}

std::optional<Number> decompress(const Number& x, bool oddY) {
  if (!less(x, kPrime)) return std::nullopt;
  const Number square = curveRightSide(x);
  // p = 3 (mod 4), so a square's root is its (p + 1) / 4-th power.
  Number exponent = kPrime;
  add(exponent, Number{1, 0, 0, 0});
  for (int i = 0; i < 4; ++i)
    exponent[i] = (exponent[i] >> 2) | (i < 3 ? exponent[i + 1] << 62 : 0);
  Number y = powerMod(square, exponent);
  if (multiplyMod(y, y) != square) return std::nullopt;
  if (bool(y[0] & 1) != oddY) {
    if (isZero(y)) return std::nullopt;
    y = subtractMod(kPrime, y);
  }
  return y;
}

bool isScalarInRange(const Number& value) {
  return !isZero(value) && less(value, kOrder);
}

}  // namespace updater::p256
