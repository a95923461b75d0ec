// The in-place update journal as read back from the installation. A journal that is accepted
// must encode back to one that decodes to the same journal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/inplace/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto journal = updater::inplace::decodeJournal(text);
  if (!journal) return 0;
  const std::string encoded = updater::inplace::encodeJournal(*journal);
  const auto again = updater::inplace::decodeJournal(encoded);
  if (!again || updater::inplace::encodeJournal(*again) != encoded) std::abort();
  return 0;
}
