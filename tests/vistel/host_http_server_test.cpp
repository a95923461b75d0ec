// The page server in this process, with a registry stand-in: routes, status codes, bodies and
// headers exactly as the windows and the page rely on them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <fstream>

#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/http_client.h"
#include "vistel/host/http_server.h"
#include "vistel/host/recordings.h"

namespace vistel {
namespace {

using testing_support::httpGet;
using testing_support::httpRequest;

// Runs a PageServer inside the test process and checks its answers over HTTP. The fixture gives
// the server a lookup callback that records the requested key in lookups_ and searches windows_,
// so a test fills the map, sends a request, then inspects the reply, the globals written into the
// page and the keys searched. The relay port reaches the server through the process environment,
// which SetUp clears, so a test that needs it sets the variable first. The last test opens a
// WindowRecording in the same process, whose token links an upload request to the open file.
const std::string kPage = "<html><head><script type=module>boot()</script></head><body></body>";

// The value runs from "window.NAME=" to the next ";window.", or to ";</script>" for the last
// global, and is parsed as JSON: "window.__params={};</script>" gives an empty object. A name that
// is not in the page gives a null value, and text that is not JSON gives a discarded value instead
// of an exception, so either shows up as a failed comparison. Test values must not contain
// ";window." themselves, or they would be cut short.
base::Json globalValue(const std::string& page, const std::string& name) {
  const std::string marker = "window." + name + "=";
  const auto start = page.find(marker);
  if (start == std::string::npos) return base::Json();
  const auto from = start + marker.size();
  const auto end = page.find(";window.", from);
  const auto stop = end == std::string::npos ? page.find(";</script>", from) : end;
  return base::Json::parse(page.substr(from, stop - from), nullptr, false);
}

// The server, temporary folder, window map and lookup list are new for each test; the environment
// is shared by the whole process and has to be reset in SetUp.
class PageServerTest : public testing::Test {
 protected:
  // TMPDIR points at this test's own folder, so a parameters file on the machine cannot leak in,
  // and the relay port is unset because an earlier test in this process may have left one.
  void SetUp() override {
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
    ::unsetenv("ORVANE_WSRELAY_PORT");
    auto server = PageServer::listen();
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
    // The callback captures the fixture, so the fixture must outlive the serving.
    server_->serve(
        [this](const std::string& key) -> std::optional<WindowPageInfo> {
          // The key is noted before the search, so that misses can be checked as well as hits.
          lookups_.push_back(key);
          auto it = windows_.find(key);
          if (it == windows_.end()) return std::nullopt;
          return it->second;
        },
        kPage);
    port_ = server_->port();
  }
  // The stop is explicit because the callback uses windows_ and lookups_, which are declared after
  // server_ and therefore destroyed before it.
  void TearDown() override { server_->stop(); }

  // Errors share one shape: plain text, the message with a line feed, and the nosniff header. A
  // failed ASSERT here leaves only this helper, and the calling test goes on.
  void expectError(const std::string& target, int status, const std::string& message) {
    auto a = httpGet(port_, target);
    ASSERT_TRUE(a) << target;
    EXPECT_EQ(a->status, status) << target;
    EXPECT_EQ(a->body, message + "\n") << target;
    EXPECT_EQ(a->headers["content-type"], "text/plain; charset=utf-8") << target;
    EXPECT_EQ(a->headers["x-content-type-options"], "nosniff") << target;
  }

  testing_support::TempDir temp_;
  std::unique_ptr<PageServer> server_;
  int port_ = 0;
  // No lock guards this map, so tests change it only between requests.
  std::map<std::string, WindowPageInfo> windows_;
  std::vector<std::string> lookups_;
};

// The variable is changed while the server is already running, so these answers also show that the
// port is read per request and not once at startup.
TEST_F(PageServerTest, PortRouteAnswersRelayPortOr503) {
  expectError("/api/ws-port", 503, "unavailable");
  // The bad values cover empty, not a number, and both ends of the range: 0 is too small and 65536
  // is one past the largest port.
  for (const char* value : {"", "abc", "0", "65536", "-5"}) {
    ::setenv("ORVANE_WSRELAY_PORT", value, 1);
    expectError("/api/ws-port", 503, "unavailable");
  }
  ::setenv("ORVANE_WSRELAY_PORT", " 9001 ", 1);
  // Blanks around the number are tolerated, so " 9001 " is answered as the number 9001, and the
  // method makes no difference.
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    auto a = httpRequest(port_, method, "/api/ws-port");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200) << method;
    EXPECT_EQ(a->body, R"({"port":9001})") << method;
    EXPECT_EQ(a->headers["content-type"], "application/json") << method;
  }
  // Only the exact path is the port route.
  expectError("/api/ws-port/", 400, "missing serial");
}

// Without a file the route answers a built-in default; once orvane_large_params.json exists in the
// temporary folder, its bytes are sent as they are.
TEST_F(PageServerTest, ParamsRouteAnswersTheFileOrTheFixedDefault) {
  auto a = httpGet(port_, "/api/params");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"maxSize":920,"fps":30,"bitrate":2000000,"presetName":"hd"})");
  EXPECT_EQ(a->body.size(), 60u);
  EXPECT_EQ(a->headers["content-type"], "application/json");

  // The bytes 0x01 and 0xFF and the broken syntax would not survive parsing and writing out again,
  // so an equal body shows that the file is passed through unparsed, though still labelled as
  // JSON.
  const std::string arbitrary = "not json at all \x01\xFF <>";
  std::ofstream(temp_.file("orvane_large_params.json"), std::ios::binary) << arbitrary;
  a = httpRequest(port_, "POST", "/api/params", std::nullopt, "ignored body");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, arbitrary);
  EXPECT_EQ(a->headers["content-type"], "application/json");
}

// A window_id alone is not enough and an empty serial counts as none. A path without a route of
// its own, such as /favicon.ico, meets the same check.
TEST_F(PageServerTest, RequestsWithoutSerialAre400) {
  expectError("/", 400, "missing serial");
  expectError("/favicon.ico", 400, "missing serial");
  expectError("/?window_id=w", 400, "missing serial");
  expectError("/?serial=", 400, "missing serial");
}

// The page carries a socket address built from the relay port, so even a placeholder gets 503
// until that port is known.
TEST_F(PageServerTest, PlaceholderPageNeedsRelayPortAndCarriesPlaceholderGlobals) {
  expectError("/?window_id=__idle_1__&serial=__idle_1__", 503, "unavailable");
  ::setenv("ORVANE_WSRELAY_PORT", "9001", 1);
  auto a = httpGet(port_, "/?window_id=__idle_1__&serial=__idle_1__");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(a->headers.count("x-content-type-options"), 0u);
  EXPECT_EQ(globalValue(a->body, "__windowID"), "__idle_1__");
  EXPECT_EQ(globalValue(a->body, "__serial"), "__idle_1__");
  EXPECT_EQ(globalValue(a->body, "__leaseID"), "");
  EXPECT_EQ(globalValue(a->body, "__localKey"), "");
  EXPECT_EQ(globalValue(a->body, "__remark"), "");
  EXPECT_EQ(globalValue(a->body, "__remoteURL"), "");
  EXPECT_EQ(globalValue(a->body, "__wsURL"),
            "ws://127.0.0.1:9001/ws?mode=raw&window_id=__idle_1__&serial=__idle_1__");
  EXPECT_EQ(globalValue(a->body, "__params"), base::Json::object());
  // The inserted part follows the page's own script. Module scripts run only after the document is
  // parsed, so boot() still finds the globals that are set further down.
  EXPECT_TRUE(a->body.starts_with("<html><head><script type=module>boot()</script><style>"));
  EXPECT_TRUE(lookups_.empty()) << "placeholders never touch the registry";

  // Without window_id the serial names the window.
  a = httpGet(port_, "/?serial=__idle_7__");
  ASSERT_TRUE(a);
  EXPECT_EQ(globalValue(a->body, "__windowID"), "__idle_7__");
}

TEST_F(PageServerTest, BoundWindowIsLookedUpByWindowIdElseSerial) {
  // The remark mixes quotes, a backslash and a closing script tag, all special in JSON or HTML,
  // and must decode to exactly the same text.
  windows_["win-1"] = WindowPageInfo{
      "win-1", "lease-1",
      WindowParams{"win-1", "lease-1", "dev:5555", "key", "say \"hi\" \\ </script><b>",
                   "ws://relay/x?a=1&b=2", "http://remote", R"({"maxSize":1280})"}};
  windows_["dev-2"] =
      WindowPageInfo{"dev-2", "", WindowParams{"", "", "dev-2", "", "", "", "", ""}};

  auto a = httpGet(port_, "/?window_id=win-1&serial=dev%3A5555");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(globalValue(a->body, "__windowID"), "win-1");
  EXPECT_EQ(globalValue(a->body, "__leaseID"), "lease-1");
  EXPECT_EQ(globalValue(a->body, "__serial"), "dev:5555");
  EXPECT_EQ(globalValue(a->body, "__localKey"), "key");
  EXPECT_EQ(globalValue(a->body, "__remark"), "say \"hi\" \\ </script><b>");
  EXPECT_EQ(globalValue(a->body, "__wsURL"), "ws://relay/x?a=1&b=2");
  EXPECT_EQ(globalValue(a->body, "__remoteURL"), "http://remote");
  EXPECT_EQ(globalValue(a->body, "__params"), base::Json::parse(R"({"maxSize":1280})"));
  EXPECT_EQ(lookups_.back(), "win-1");

  // With no window_id the serial becomes the key, and the empty parameter text of this window
  // turns into {}.
  a = httpGet(port_, "/?serial=dev-2");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(globalValue(a->body, "__params"), base::Json::object());

  // With both given only window_id is searched.
  expectError("/?window_id=nobody&serial=dev-2", 404, "unknown serial");
  // "dev-2" is in the map, yet the miss on "nobody" is not retried with the serial.
  EXPECT_EQ(lookups_.back(), "nobody");
  // "__idle" lacks the full placeholder form of "__idle_1__", so it is searched like any serial
  // and not found.
  expectError("/?serial=__idle", 404, "unknown serial");
}

// The parameters land inside a script, where "alert(1)" would run as code. The raw page text is
// compared here so that the exact script content is pinned down.
TEST_F(PageServerTest, ParamsThatAreNotAnObjectBecomeAnEmptyObject) {
  windows_["w"] = WindowPageInfo{"w", "l", WindowParams{"w", "l", "s", "", "", "", "", "alert(1)"}};
  auto a = httpGet(port_, "/?window_id=w&serial=s");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_NE(a->body.find("window.__params={};</script>"), std::string::npos);
}

// The Host header must be a loopback name together with this server's own port. The relay port is
// set so that an accepted request gives 200 and cannot be mistaken for the 503 of a missing port.
TEST_F(PageServerTest, ForeignHostNamesAreRefused) {
  ::setenv("ORVANE_WSRELAY_PORT", "9001", 1);
  const std::string port = std::to_string(port_);
  // The refused hosts have another name, no port, a wrong port, "localhost" as a mere prefix, or
  // nothing at all.
  const std::vector<std::string> foreign = {"evil.example:" + port, "127.0.0.1", "127.0.0.1:1",
                                            "localhost.evil.example:" + port, ""};
  for (const std::string& host : foreign) {
    auto a = httpRequest(port_, "GET", "/api/ws-port", host);
    ASSERT_TRUE(a) << host;
    EXPECT_EQ(a->status, 403) << host;
    EXPECT_EQ(a->body, "forbidden\n") << host;
  }
  const std::vector<std::string> loopback = {"127.0.0.1:" + port, "localhost:" + port,
                                             "LOCALHOST:" + port};
  for (const std::string& host : loopback) {
    auto a = httpRequest(port_, "GET", "/api/ws-port", host);
    ASSERT_TRUE(a) << host;
    EXPECT_EQ(a->status, 200) << host;
  }
}

// A fragment posted under the recording's token is appended like one given to the window's
// function; any other token, a token of a finished recording or another method is refused.
TEST_F(PageServerTest, RecordingUploadsNeedTheOpenRecordingsToken) {
  // Recordings go beside the test program, so the process id in the serial keeps parallel runs out
  // of each other's folders.
  const std::string serial = "vt-upload:" + std::to_string(platform::currentPid());
  auto root = platform::currentExecutableFolder();
  ASSERT_TRUE(root);
  WindowRecording recording;
  auto started = recording.start(serial);
  ASSERT_TRUE(started) << started.error().text();
  const std::string upload = recordingUploadPath(started->token);
  // No answer at all counts as status 0, which matches none of the expected codes.
  const auto post = [&](const std::string& target, const std::string& body) {
    auto a = httpRequest(port_, "POST", target, std::nullopt, body);
    return a ? a->status : 0;
  };
  // The explicit length 5 keeps the zero byte, which a plain C string would drop.
  EXPECT_EQ(post(upload, std::string("head\0", 5)), 204);
  // The window's function takes base64 ("LA==" is a comma) while the upload takes raw bytes; both
  // extend the same file in call order.
  ASSERT_TRUE(recording.append("LA==" /* , */));
  EXPECT_EQ(post(upload, "fragment"), 204);
  // The empty token, one character too many, one too few and a path in place of the token must all
  // fail, so only an exact match is accepted.
  for (const std::string& target :
       {recordingUploadPath(""), recordingUploadPath(started->token + "0"),
        recordingUploadPath(started->token.substr(1)), recordingUploadPath("../" + serial)}) {
    EXPECT_EQ(post(target, "forged"), 403) << target;
  }
  // Far more than a fragment: refused before it reaches the file (httplib's client, which reads
  // the early answer while it still sends).
  httplib::Client client("127.0.0.1", port_);
  // The body is one byte longer than 64 MiB.
  auto large = client.Post(upload, std::string((64 << 20) + 1, 'x'), "application/octet-stream");
  ASSERT_TRUE(large) << httplib::to_string(large.error());
  EXPECT_EQ(large->status, 413);
  // The token is still valid here, so the 405 comes from the method alone.
  auto get = httpRequest(port_, "GET", upload);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  auto stopped = recording.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(post(upload, "late"), 403);
  // Starting again for the same serial issues a new token, and the old one does not come back to
  // life.
  auto restarted = recording.start(serial);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(post(upload, "old token"), 403);
  EXPECT_EQ(post(recordingUploadPath(restarted->token), "new"), 204);
  ASSERT_TRUE(recording.stop());

  // Both files are read and the folder is removed before the checks that follow, so a failure
  // there leaves nothing beside the program.
  auto bytes = platform::readFile(*stopped);
  auto second = platform::readFile(restarted->path);
  std::error_code ec;
  std::filesystem::remove_all(base::utf8ToPath(recordingFolder(*root, serial)), ec);
  std::filesystem::remove(base::utf8ToPath(recordingFolder(*root, "")), ec);  // only when empty
  ASSERT_TRUE(bytes && second);
  // 5 + 1 + 8 = 14 bytes: only the accepted fragments are in the file, with nothing from the
  // forged, oversized or late ones.
  EXPECT_EQ(*bytes, std::string("head\0,fragment", 14));
  EXPECT_EQ(*second, "new");
}

}  // namespace
}  // namespace vistel
