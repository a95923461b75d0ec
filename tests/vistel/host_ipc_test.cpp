// Command decoding, message encoding and line splitting of the parent channel.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "vistel/host/ipc.h"
#include "vistel/host/line_reader.h"

namespace vistel {
namespace {

// Checks both directions of a channel that carries one JSON object per line. decodeCommand turns a
// line into an IPCCommand or an error, and encodeMessage turns an IPCMessage into JSON text with a
// fixed key order. IPC joins these to a pair of streams: ReadCommands hands decoded commands to a
// callback until input ends, and the Send methods write finished lines, also from several threads
// at once. LineReader is tested by itself for line ends and the length limit. String streams stand
// in for the parent process.
TEST(DecodeCommand, ReadsEveryFieldWithKeysInAnyLetterCase) {
  // The keys mix upper and lower case on purpose, and the unknown nested object must be skipped
  // without an error.
  auto c = decodeCommand(
      R"({"CMD":"show","Id":"7","WINDOW_ID":"w","lease_id":"L","old_lease_id":"OL","serial":"S",)"
      R"("local_key":"k","remark":"r","old_serial":"os","ws_url":"ws://x","remote_url":"u",)"
      R"("params":"{\"a\":1}","count":3,"placeholders":["p1","p2"],"placeholder":"__idle_1__",)"
      R"("rect":{"X":1,"y":-2,"w":300,"h":400},"unknown":{"deep":[1,2]}})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Cmd, "show");
  EXPECT_EQ(c->ID, "7");
  EXPECT_EQ(c->WindowID, "w");
  EXPECT_EQ(c->LeaseID, "L");
  EXPECT_EQ(c->OldLeaseID, "OL");
  EXPECT_EQ(c->Serial, "S");
  EXPECT_EQ(c->LocalKey, "k");
  EXPECT_EQ(c->Remark, "r");
  EXPECT_EQ(c->OldSerial, "os");
  EXPECT_EQ(c->WsURL, "ws://x");
  EXPECT_EQ(c->RemoteURL, "u");
  // Params arrives as a JSON string that holds JSON; decoding removes one level of quoting and
  // leaves the inner object as text.
  EXPECT_EQ(c->Params, R"({"a":1})");
  EXPECT_EQ(c->Count, 3);
  EXPECT_EQ(c->Placeholders, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(c->Placeholder, "__idle_1__");
  ASSERT_TRUE(c->Rect);
  EXPECT_EQ(c->Rect->x, 1);
  EXPECT_EQ(c->Rect->y, -2);
  EXPECT_EQ(c->Rect->w, 300);
  EXPECT_EQ(c->Rect->h, 400);
}

TEST(DecodeCommand, MissingOrNullFieldsStayEmpty) {
  // An explicit null has the same effect as leaving the key out: no rectangle, and a count of 0.
  for (const char* line : {R"({"cmd":"list"})", R"({"cmd":"list","rect":null,"count":null})"}) {
    auto c = decodeCommand(line);
    ASSERT_TRUE(c) << line;
    EXPECT_EQ(c->ID, "") << line;
    EXPECT_EQ(c->Count, 0) << line;
    EXPECT_FALSE(c->Rect) << line;
    EXPECT_TRUE(c->Placeholders.empty()) << line;
  }
}

TEST(DecodeCommand, RejectsLinesThatDoNotDecodeWhole) {
  // Types are not converted: "3" and 1.5 are no count, 7 is no command name, and params given as
  // an object is refused because it must be a string. One wrong field, even inside rect or
  // placeholders, rejects the whole line, as does text after the closing brace.
  const char* bad[] = {
      "",
      "   ",
      "not json",
      R"({"cmd":"list")",
      R"({"cmd":"list"} trailing)",
      R"(["cmd","list"])",
      R"("list")",
      R"({"cmd":"preload","count":"3"})",
      R"({"cmd":"preload","count":1.5})",
      R"({"cmd":"open","params":{"a":1}})",
      R"({"cmd":7})",
      R"({"cmd":"preload","placeholders":"__idle_1__"})",
      R"({"cmd":"preload","placeholders":[1]})",
      R"({"cmd":"show","rect":[1,2,3,4]})",
      R"({"cmd":"show","rect":{"x":"1"}})",
      R"({"cmd":"list","id":true})",
  };
  for (const char* line : bad) EXPECT_FALSE(decodeCommand(line)) << line;
}

// A message with the given fields set (Type, ID, OK, Error, Event, WindowID, LeaseID, Serial,
// Hwnd), the rest empty.
IPCMessage message(std::vector<std::pair<std::string, std::string>> fields,
                   std::optional<base::OrderedJson> data = std::nullopt) {
  IPCMessage m;
  // Pairs are matched by key, so their order here has no effect on the output; a misspelled key is
  // silently ignored and leaves its field empty.
  for (const auto& [key, value] : fields) {
    if (key == "type") m.Type = value;
    if (key == "id") m.ID = value;
    if (key == "ok") m.OK = value == "true";
    if (key == "error") m.Error = value;
    if (key == "event") m.Event = value;
    if (key == "window_id") m.WindowID = value;
    if (key == "lease_id") m.LeaseID = value;
    if (key == "serial") m.Serial = value;
    if (key == "hwnd") m.Hwnd = value;
  }
  // No data and data holding JSON null are different values here, although the encoder leaves the
  // key out for both.
  m.Data = std::move(data);
  return m;
}

TEST(EncodeMessage, WritesKeysInOrderAndLeavesEmptyOnesOut) {
  struct Case {
    IPCMessage message;
    std::string want;
  } cases[] = {
      {message({{"type", "ready"}}), R"({"type":"ready"})"},
      {message({{"type", "result"}, {"id", "1"}, {"ok", "true"}}),
       R"({"type":"result","id":"1","ok":true})"},
      {message({{"type", "result"}, {"error", "缺少 window_id"}}),
       R"({"type":"result","error":"缺少 window_id"})"},
      {message({{"type", "result"}, {"id", "l"}, {"ok", "true"}}, base::OrderedJson::array()),
       R"({"type":"result","id":"l","ok":true,"data":[]})"},
      {message({{"hwnd", "6699"},
                {"serial", "s"},
                {"lease_id", "l"},
                {"window_id", "w"},
                {"event", "window_ready"},
                {"type", "event"}}),
       R"({"type":"event","event":"window_ready","window_id":"w","lease_id":"l","serial":"s","hwnd":"6699"})"},
      {message({{"type", "event"}, {"event", "plugin_open"}, {"serial", "s"}},
               base::OrderedJson(nullptr)),
       R"({"type":"event","event":"plugin_open","serial":"s"})"},
      {message({{"type", "event"}, {"serial", "a<b>&c\xE2\x80\xA8"}}),
       R"({"type":"event","serial":"a\u003cb\u003e\u0026c\u2028"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeMessage(c.message), c.want) << c.want;
}

TEST(EncodeMessage, SortsObjectKeysInsideDataAtEveryDepth) {
  // OrderedJson keeps the order of insertion, so z comes first here and the encoder has to sort by
  // itself. Array elements keep their places and only the keys inside them are sorted; a null
  // below the top level of data is kept.
  auto data = base::OrderedJson::parse(R"({"z":1,"a":{"y":[{"d":1,"c":2}],"b":"<"},"m":null})");
  IPCMessage m =
      message({{"type", "event"}, {"event", "plugin_open"}, {"serial", "s"}}, std::move(data));
  EXPECT_EQ(encodeMessage(m),
            R"({"type":"event","data":{"a":{"b":"\u003c","y":[{"c":2,"d":1}]},"m":null,"z":1},)"
            R"("event":"plugin_open","serial":"s"})");
}

TEST(IPC, SendersWriteOneLineEachWithDecimalHandles) {
  std::istringstream in;
  std::ostringstream out;
  IPC ipc(in, out);
  ipc.SendReady();
  // Failure shows as a missing ok key with an error text; the next call shows the reverse, where
  // success drops the error text and an empty id is left out.
  ipc.SendResult("1", false, std::nullopt, "窗口不存在: x");
  ipc.SendResult("", true, std::nullopt, "ignored on success");
  ipc.SendEvent("trigger_pc_clipboard_sync", "s");
  ipc.SendEventData("plugin_open", "s", base::OrderedJson::parse(R"({"b":1,"a":2})"));
  ipc.SendWindowEvent("window_closed", "w", "l", "s");
  // 0x1A2B is 4096 + 2560 + 32 + 11 = 6699, written as a decimal string. The empty lease id
  // disappears from the line.
  ipc.SendWindowEventWithHwnd("window_ready", "w", "", "s", 0x1A2B);
  EXPECT_EQ(out.str(),
            "{\"type\":\"ready\"}\n"
            "{\"type\":\"result\",\"id\":\"1\",\"error\":\"窗口不存在: x\"}\n"
            "{\"type\":\"result\",\"ok\":true}\n"
            "{\"type\":\"event\",\"event\":\"trigger_pc_clipboard_sync\",\"serial\":\"s\"}\n"
            "{\"type\":\"event\",\"data\":{\"a\":2,\"b\":1},\"event\":\"plugin_open\","
            "\"serial\":\"s\"}\n"
            "{\"type\":\"event\",\"event\":\"window_closed\",\"window_id\":\"w\",\"lease_id\":"
            "\"l\",\"serial\":\"s\"}\n"
            "{\"type\":\"event\",\"event\":\"window_ready\",\"window_id\":\"w\",\"serial\":\"s\","
            "\"hwnd\":\"6699\"}\n");
}

TEST(IPC, LinesFromManyThreadsNeverInterleave) {
  std::istringstream in;
  std::ostringstream out;
  IPC ipc(in, out);
  std::vector<std::thread> threads;
  // Over 5000 bytes per line, which gives the threads ample time to cut into one another if a line
  // were not written as a unit.
  const std::string longSerial(5000, 'x');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ipc.SendWindowEvent("large_focused", "w" + std::to_string(t), "l", longSerial);
      }
    });
  }
  // The stream may be read only after all writers have finished.
  for (auto& t : threads) t.join();
  std::istringstream lines(out.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Mixed lines would show up either as broken JSON here or as a count other than 4 * 200 = 800.
    ASSERT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line.substr(0, 80);
  }
  EXPECT_EQ(count, 800);
}

TEST(IPC, ReadCommandsSkipsUndecodableLinesAndFiresDone) {
  // Holds a CRLF line, an empty line, broken JSON, a count of the wrong type and a last line
  // without its newline; only a and c decode.
  std::istringstream in(
      "{\"cmd\":\"a\",\"id\":\"1\"}\r\n"
      "\n"
      "{bad\n"
      "{\"cmd\":\"b\",\"count\":\"2\"}\n"
      "{\"cmd\":\"c\"}");
  std::ostringstream out;
  IPC ipc(in, out);
  std::vector<std::string> seen;
  ipc.ReadCommands([&](const IPCCommand& c) { seen.push_back(c.Cmd); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  // ReadCommands has returned, so the future must already be ready; waiting zero seconds only
  // polls it.
  EXPECT_EQ(ipc.Done().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Skipped lines are not answered, not even with an error result.
  EXPECT_EQ(out.str(), "");
}

TEST(LineReader, SplitsLinesDropsCarriageReturnAndStopsAtOverlongLine) {
  // The limit counts the newline: with max 8, "1234567\n" is exactly 8 bytes and passes, while
  // "12345678\n" is 9 and ends reading. Only one carriage return is dropped, so "a\r\r\n" keeps
  // the other. Empty input has no line, but a lone newline is one empty line.
  struct Case {
    std::string input;
    size_t max;
    std::vector<std::string> want;
    bool tooLong;
  } cases[] = {
      {"a\nb\r\n\nlast", 1024, {"a", "b", "", "last"}, false},
      {"a\r\r\n", 1024, {"a\r"}, false},
      {"", 1024, {}, false},
      {"\n", 1024, {""}, false},
      // Line and its end fill the buffer exactly: still a line.
      {"1234567\nnext\n", 8, {"1234567", "next"}, false},
      // One byte more: the reader stops for good, the next line is never read.
      {"12345678\nnext\n", 8, {}, true},
      {"ok\n123456789", 8, {"ok"}, true},
      // A last line without its end that would fit with one.
      {"ok\n1234567", 8, {"ok", "1234567"}, false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    LineReader reader(in, c.max);
    std::vector<std::string> got;
    while (auto line = reader.next()) got.push_back(*line);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.input);
    // next() gives nothing both at the end of input and at an overlong line; tooLong() tells the
    // two apart.
    EXPECT_EQ(reader.tooLong(), c.tooLong) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace vistel
