#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"

namespace vistel {

struct IpcRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// One command line from the parent. Missing keys leave fields empty.
struct IPCCommand {
  std::string Cmd, ID, WindowID, LeaseID, OldLeaseID, Serial, LocalKey, Remark, OldSerial, WsURL,
      RemoteURL, Params;
  int64_t Count = 0;
  std::vector<std::string> Placeholders;
  std::string Placeholder;
  std::optional<IpcRect> Rect;
};

// One line to the parent; empty fields are left out (type is always written).
struct IPCMessage {
  std::string Type, ID;
  bool OK = false;
  std::optional<base::OrderedJson> Data;
  std::string Error, Event, WindowID, LeaseID, Serial, Hwnd;
};

// Decodes one command line; fails for anything the parent must not get a result for.
base::Result<IPCCommand> decodeCommand(std::string_view line);
// The message as one JSON line without the line end.
std::string encodeMessage(const IPCMessage& message);

// The conversation with the parent over stdin/stdout: one JSON line per message.
// Every Send* may be called from any thread; each line is written whole under one lock.
class IPC {
 public:
  IPC(std::istream& in, std::ostream& out);

  // Reads commands until input ends (or a line exceeds 1 MiB) and calls handler for each, in
  // order, on the calling thread; fires Done() before returning.
  void ReadCommands(const std::function<void(const IPCCommand&)>& handler);
  std::shared_future<void> Done() const { return done_; }

  void SendReady();
  void SendResult(const std::string& id, bool ok, std::optional<base::OrderedJson> data,
                  const std::string& error);
  void SendEvent(const std::string& event, const std::string& serial);
  void SendEventData(const std::string& event, const std::string& serial, base::OrderedJson data);
  void SendWindowEvent(const std::string& event, const std::string& windowId,
                       const std::string& leaseId, const std::string& serial);
  void SendWindowEventWithHwnd(const std::string& event, const std::string& windowId,
                               const std::string& leaseId, const std::string& serial,
                               uint64_t hwnd);

 private:
  void write(const IPCMessage& message);

  std::istream& in_;
  std::ostream& out_;
  std::mutex writeMu_;  // one whole line at a time on out_
  std::promise<void> donePromise_;
  std::shared_future<void> done_;
};

}  // namespace vistel
