// The parent's stdin: split into lines, each decoded as a command. A decoded command must
// survive being turned back into a result line (its id echoed) without breaking the JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/json.h"
#include "vistel/host/ipc.h"
#include "vistel/host/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  vistel::LineReader reader(in, 4096);  // small limit so long lines are reached too
  while (auto line = reader.next()) {
    auto command = vistel::decodeCommand(*line);
    if (!command) continue;
    vistel::IPCMessage result;
    result.Type = "result";
    result.ID = command->ID;
    result.Error = command->Cmd;
    result.WindowID = command->WindowID;
    const std::string encoded = vistel::encodeMessage(result);
    if (encoded.find('\n') != std::string::npos || !base::parseJson(encoded)) std::abort();
  }
  return 0;
}
