#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The raw 32-byte SHA-256 digest of the bytes.
std::string sha256Digest(std::string_view bytes);

// SHA-256 of bytes fed in pieces, such as a file streamed through it.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) = delete;
  ~Sha256Stream();

  void add(std::string_view bytes);
  // The raw 32-byte digest of everything added; the stream takes nothing more after it.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
