/*
 * Turns the parent's JSON lines into IPCCommand values and IPCMessage values back into JSON lines.
 * Input runs on one thread from LineReader through decodeCommand to the handler. Output starts in
 * a Send* method, which fills a message and passes it to write, where encodeMessage makes the
 * line. The two directions share no lock, so a handler may send replies while ReadCommands is
 * still in its loop.
 */
#include "vistel/host/ipc.h"

#include "base/log.h"
#include "vistel/host/line_reader.h"

namespace vistel {
namespace {

// Has three outcomes: an absent or null "rect" succeeds with an empty optional, a readable one
// gives the rectangle, and anything the field reader refuses is an error that fails the whole
// command.
base::Result<std::optional<IpcRect>> decodeRect(const base::JsonFieldReader& fields) {
  const base::Json* value = fields.find("rect");
  if (!value || value->is_null()) return std::nullopt;
  auto rect = base::JsonFieldReader::of(*value);
  if (!rect) return base::fail(rect.error());
  IpcRect out;
  const std::pair<const char*, int*> members[] = {
      {"x", &out.x}, {"y", &out.y}, {"w", &out.w}, {"h", &out.h}};
  for (const auto& [name, field] : members) {
    if (auto r = rect->integer(name, *field); !r) return base::fail(r.error());
  }
  return out;
}

// Sorted keys for objects inside data, at every depth.
base::Json sortedCopy(const base::OrderedJson& value) {
  // Rebuilds the value node by node. Only object keys change place, array items keep their order:
  // {"b":1,"a":[3,2]} becomes {"a":[3,2],"b":1}.
  if (value.is_object()) {
    base::Json out = base::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sortedCopy(it.value());
    return out;
  }
  if (value.is_array()) {
    base::Json out = base::Json::array();
    for (const auto& item : value) out.push_back(sortedCopy(item));
    return out;
  }
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  // Unsigned must be tested before integer, because is_number_integer is also true for unsigned
  // values. In the other order 18446744073709551615 would pass through int64_t and come out as -1.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return value.get<double>();
  return nullptr;
}

}  // namespace

// Stops at the first field that fails, so a partly filled command is never returned. Cmd is not
// checked here: "{}" decodes to a command with an empty Cmd, which the handler must cope with.
base::Result<IPCCommand> decodeCommand(std::string_view line) {
  auto json = base::parseJson(line);
  if (!json) return base::fail(json.error());
  auto fields = base::JsonFieldReader::of(*json);
  if (!fields) return base::fail(fields.error());
  IPCCommand c;
  // Pairs each JSON key with the address of the member it fills. A new text field needs a member
  // in IPCCommand and a row here.
  const std::pair<const char*, std::string*> texts[] = {
      {"cmd", &c.Cmd},
      {"id", &c.ID},
      {"window_id", &c.WindowID},
      {"lease_id", &c.LeaseID},
      {"old_lease_id", &c.OldLeaseID},
      {"serial", &c.Serial},
      {"local_key", &c.LocalKey},
      {"remark", &c.Remark},
      {"old_serial", &c.OldSerial},
      {"ws_url", &c.WsURL},
      {"remote_url", &c.RemoteURL},
      {"params", &c.Params},
      {"placeholder", &c.Placeholder},
  };
  for (const auto& [name, field] : texts) {
    if (auto r = fields->text(name, *field); !r) return base::fail(r.error());
  }
  if (auto r = fields->integer("count", c.Count); !r) return base::fail(r.error());
  if (auto r = fields->textList("placeholders", c.Placeholders); !r) return base::fail(r.error());
  auto rect = decodeRect(*fields);
  if (!rect) return base::fail(rect.error());
  // The result holds an optional of its own, so a command without a rectangle stays distinct from
  // one with a rectangle of zeros.
  c.Rect = *rect;
  return c;
}

// Keys come out in the order they are set here, with "type" first. A false OK is left out, so a
// failed result shows by the missing "ok": {"type":"result","id":"7","error":"x"}.
std::string encodeMessage(const IPCMessage& m) {
  base::OrderedJson out = base::OrderedJson::object();
  out["type"] = m.Type;
  const auto text = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  text("id", m.ID);
  if (m.OK) out["ok"] = true;
  if (m.Data && !m.Data->is_null()) out["data"] = sortedCopy(*m.Data);
  text("error", m.Error);
  text("event", m.Event);
  text("window_id", m.WindowID);
  text("lease_id", m.LeaseID);
  text("serial", m.Serial);
  text("hwnd", m.Hwnd);
  return base::encodeJson(out);
}

// The future can be taken from the promise only once, so it is kept as a shared_future that Done()
// can copy for each caller. donePromise_ must stay declared before done_, since members are built
// in that order.
IPC::IPC(std::istream& in, std::ostream& out)
    : in_(in), out_(out), done_(donePromise_.get_future()) {}

// Call this once per object: the promise can be fulfilled only once, and a second set_value would
// throw. The handler has to return normally for the loop to go on and Done() to fire.
void IPC::ReadCommands(const std::function<void(const IPCCommand&)>& handler) {
  LineReader reader(in_);
  while (auto line = reader.next()) {
    auto command = decodeCommand(*line);
    // An undecodable line is logged and skipped without a reply, and reading goes on with the next
    // one.
    if (!command) {
      base::logf("[IPC] 解析命令失败: {}", command.error().text());
      continue;
    }
    base::logf("[IPC] 命令: {} id={} serial={}", command->Cmd, command->ID, command->Serial);
    handler(*command);
  }
  base::logf("[IPC] stdin 已关闭");
  donePromise_.set_value();
}

void IPC::write(const IPCMessage& message) {
  std::lock_guard lock(writeMu_);
  std::string line;
  try {
    // The line is built in full before out_ is touched, so an exception while encoding drops this
    // message without leaving half a line in the stream.
    line = encodeMessage(message);
  } catch (const std::exception& e) {
    base::logf("[IPC] JSON 序列化失败: {}", e.what());
    return;
  }
  // Failures are ignored: a parent that stopped reading simply loses the messages.
  out_.write(line.data(), std::streamsize(line.size()));
  out_.put('\n');
  // Without the flush a short line could wait in the buffer while the parent waits for it.
  out_.flush();
  // Error bits left by a failed write would make the stream refuse all later output, so they are
  // reset for the next message.
  out_.clear();
}

namespace {

IPCMessage event(const std::string& name, const std::string& serial) {
  IPCMessage m;
  m.Type = "event";
  m.Event = name;
  m.Serial = serial;
  return m;
}

IPCMessage windowEvent(const std::string& name, const std::string& windowId,
                       const std::string& leaseId, const std::string& serial) {
  IPCMessage m = event(name, serial);
  m.WindowID = windowId;
  m.LeaseID = leaseId;
  return m;
}

}  // namespace

void IPC::SendReady() {
  IPCMessage m;
  m.Type = "ready";
  write(m);
}

// The error text is copied only when ok is false; data is passed on in both cases.
void IPC::SendResult(const std::string& id, bool ok, std::optional<base::OrderedJson> data,
                     const std::string& error) {
  IPCMessage m;
  m.Type = "result";
  m.ID = id;
  m.OK = ok;
  m.Data = std::move(data);
  if (!ok) m.Error = error;
  write(m);
}

void IPC::SendEvent(const std::string& name, const std::string& serial) {
  write(event(name, serial));
}

void IPC::SendEventData(const std::string& name, const std::string& serial,
                        base::OrderedJson data) {
  IPCMessage m = event(name, serial);
  m.Data = std::move(data);
  write(m);
}

void IPC::SendWindowEvent(const std::string& name, const std::string& windowId,
                          const std::string& leaseId, const std::string& serial) {
  write(windowEvent(name, windowId, leaseId, serial));
}

void IPC::SendWindowEventWithHwnd(const std::string& name, const std::string& windowId,
                                  const std::string& leaseId, const std::string& serial,
                                  uint64_t hwnd) {
  IPCMessage m = windowEvent(name, windowId, leaseId, serial);
  // Sent as decimal text, the handle stays exact even for a reader that holds JSON numbers as
  // doubles, which are exact only up to 2^53. A handle of 0 becomes "0", which is not empty and so
  // is still written.
  m.Hwnd = std::to_string(hwnd);
  write(m);
}

}  // namespace vistel
