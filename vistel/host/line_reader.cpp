#include "vistel/host/line_reader.h"

namespace vistel {

LineReader::LineReader(std::istream& in, size_t maxBuffer)
    : buf_(in.rdbuf()), maxBuffer_(maxBuffer) {}

std::optional<std::string> LineReader::next() {
  if (stopped_ || !buf_) return std::nullopt;
  std::string line;
  line.reserve(kInitialBuffer);
  for (;;) {
    const int c = buf_->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      stopped_ = true;
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    // The line and its end must fit in the buffer; the parent never sends such lines, so one
    // that does not fit means the stream is unusable.
    if (line.size() + 1 >= maxBuffer_) {
      stopped_ = true;
      tooLong_ = true;
      return std::nullopt;
    }
    line.push_back(char(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace vistel
