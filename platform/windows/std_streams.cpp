// Standard input and output on the handles themselves: the C runtime's text mode would turn
// "\r\n" into "\n" and stop at a Ctrl+Z byte, and a console would hand over its code page.
#include "platform/std_streams.h"

#include <windows.h>

#include <array>
#include <streambuf>
#include <string>

#include "platform/windows/win_text.h"

namespace platform {
namespace {

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

// Reads a pipe or file as bytes, a console as UTF-16 turned into UTF-8.
class InputBuffer : public std::streambuf {
 public:
  explicit InputBuffer(HANDLE h) : h_(h), console_(isConsole(h)) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const bool more = console_ ? readConsole() : readBytes();
    if (!more) return traits_type::eof();
    setg(data_, data_, data_ + size_);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // End of input is a closed pipe (broken pipe), the end of a file or a read error.
  bool readBytes() {
    DWORD n = 0;
    if (!::ReadFile(h_, bytes_.data(), DWORD(bytes_.size()), &n, nullptr) || n == 0) return false;
    data_ = bytes_.data();
    size_ = n;
    return true;
  }

  // A console line typed as Ctrl+Z ends the input, as it does for every console program.
  bool readConsole() {
    std::array<wchar_t, 4096> units;
    DWORD n = 0;
    if (!::ReadConsoleW(h_, units.data(), DWORD(units.size()), &n, nullptr) || n == 0) {
      return false;
    }
    std::wstring text = pendingHigh_ + std::wstring(units.data(), n);
    pendingHigh_.clear();
    // A surrogate pair split between two reads is joined with the next read.
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      pendingHigh_.assign(1, text.back());
      text.pop_back();
    }
    if (text.starts_with(L"\x1a")) return false;
    converted_ = win::narrow(text);
    if (converted_.empty()) return readConsole();
    data_ = converted_.data();
    size_ = converted_.size();
    return true;
  }

  HANDLE h_;
  bool console_;
  std::array<char, 65536> bytes_{};
  std::string converted_;
  std::wstring pendingHigh_;
  char* data_ = nullptr;  // the last read: in bytes_ or converted_, valid until the next one
  size_t size_ = 0;
};

// Collects what is written and hands it to the handle on flush, one write per flush so that a
// line goes out whole.
class OutputBuffer : public std::streambuf {
 public:
  explicit OutputBuffer(HANDLE h) : h_(h), console_(isConsole(h)) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_.push_back(char(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, size_t(n));
    return n;
  }
  int sync() override {
    const bool ok = console_ ? writeConsole() : writeBytes();
    pending_.clear();
    return ok ? 0 : -1;
  }

 private:
  bool writeBytes() {
    size_t done = 0;
    while (done < pending_.size()) {
      DWORD n = 0;
      if (!::WriteFile(h_, pending_.data() + done, DWORD(pending_.size() - done), &n, nullptr)) {
        return false;
      }
      done += n;
    }
    return true;
  }

  bool writeConsole() {
    auto text = win::wide(pending_);
    if (!text) return false;
    DWORD n = 0;
    return ::WriteConsoleW(h_, text->data(), DWORD(text->size()), &n, nullptr);
  }

  HANDLE h_;
  bool console_;
  std::string pending_;
};

}  // namespace

std::istream& standardInput() {
  static InputBuffer buffer(::GetStdHandle(STD_INPUT_HANDLE));
  static std::istream stream(&buffer);
  return stream;
}

std::ostream& standardOutput() {
  static OutputBuffer buffer(::GetStdHandle(STD_OUTPUT_HANDLE));
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace platform
