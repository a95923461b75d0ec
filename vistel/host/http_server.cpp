#include "vistel/host/http_server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cerrno>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "vistel/host/page_delivery.h"
#include "vistel/host/recordings.h"
#include "vistel/windows/placeholder_name.h"

namespace vistel {
namespace {

// Windows keep connections alive; enough workers that a handful of pages never queue.
constexpr size_t kWorkers = 32;

// A recording's fragment is a second or two of the stream; far more is no fragment of ours.
constexpr size_t kMaxRequestBytes = 64 << 20;

constexpr std::string_view kDefaultParams =
    R"({"maxSize":920,"fps":30,"bitrate":2000000,"presetName":"hd"})";

void answerError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// A page on the loopback port must only be reached under a loopback name: a foreign Host means
// a web site's address was re-pointed at us (DNS rebinding).
bool isLoopbackHost(const std::string& host, int port) {
  const std::string suffix = fmt::format(":{}", port);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  const std::string name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || base::equalsIgnoreCase(name, "localhost");
}

void serveWSPort(httplib::Response& res) {
  const int port = relayPort();
  if (port == 0) return answerError(res, 503, "unavailable");
  res.set_content("{\"port\":" + std::to_string(port) + "}", "application/json");
}

void serveParams(httplib::Response& res) {
  const auto path = base::joinUtf8Path(platform::tempDir(), "orvane_large_params.json");
  // Read anew for each request, so a changed file takes effect without a restart. The built-in
  // defaults are sent when it cannot be read.
  auto bytes = platform::readFile(path);
  res.set_content(bytes ? *bytes : std::string(kDefaultParams), "application/json");
}

void servePlaceholder(const httplib::Request&, httplib::Response& res, std::string_view page,
                      const std::string& windowId, const std::string& serial) {
  const int port = relayPort();
  if (port == 0) return answerError(res, 503, "unavailable");
  PageGlobals g;
  // Without a window ID the serial takes its place, in the page globals as well as in the relay
  // address.
  g.windowID = windowId.empty() ? serial : windowId;
  g.serial = serial;
  g.wsURL = placeholderRelayURL(port, g.windowID, serial);
  g.params = "{}";
  std::string body = injectGlobals(page, g);
  // Taken before the move below, after which the length of body can no longer be relied on for the
  // log line.
  const size_t size = body.size();
  res.set_content(std::move(body), "text/html; charset=utf-8");
  base::logf("[HTTP] ServeWindow 返回(placeholder) serial={} wsURL={} 字节数={}", serial, g.wsURL,
             size);
}

void serveBound(httplib::Response& res, std::string_view page, const WindowPageInfo& info,
                const std::string& serial) {
  PageGlobals g;
  g.windowID = info.WindowID;
  g.leaseID = info.LeaseID;
  g.serial = info.params.Serial;
  g.localKey = info.params.LocalKey;
  g.remark = info.params.Remark;
  g.wsURL = info.params.WsURL;
  g.remoteURL = info.params.RemoteURL;
  std::string problem;
  g.params = paramsScript(info.params.Params, &problem);
  // Unusable parameters do not fail the request: the problem is logged and the page still goes
  // out.
  if (!problem.empty()) {
    base::logf("[HTTP] ServeWindow params {}，改用 {{}}: serial={}", problem, serial);
  }
  std::string body = injectGlobals(page, g);
  const size_t size = body.size();
  res.set_content(std::move(body), "text/html; charset=utf-8");
  base::logf("[HTTP] ServeWindow 返回 serial={} 字节数={}", serial, size);
}

// A recording's fragment posted by its page: the bytes go to the recording whose upload token
// the path holds, and only to it (other local programs reach this port too).
void serveRecordingUpload(const httplib::Request& req, httplib::Response& res,
                          const std::string& token) {
  if (req.method != "POST") return answerError(res, 405, "method not allowed");
  auto uploaded = uploadFragment(token, req.body);
  if (uploaded) {
    res.status = 204;
    return;
  }
  if (uploaded.error().unknownToken) {
    base::logf("[HTTP] 拒绝录屏上传: 令牌无效或录屏已结束 字节数={}（返回 403）", req.body.size());
    return answerError(res, 403, "no such recording");
  }
  base::logf("[HTTP] 写入录屏失败: {}", uploaded.error().error.text());
  answerError(res, 500, "write failed: " + uploaded.error().error.text());
}

void serveWindow(const httplib::Request& req, httplib::Response& res, std::string_view page,
                 const PageServer::WindowLookup& lookup) {
  const std::string serial = req.get_param_value("serial");
  const std::string windowId = req.get_param_value("window_id");
  // The window ID is preferred for the lookup, yet a serial is required below even when a window
  // ID is given.
  const std::string key = windowId.empty() ? serial : windowId;
  base::logf("[HTTP] ServeWindow 收到请求 window_id={} serial={} url={}", key, serial, req.target);
  if (serial.empty()) {
    base::logf("[HTTP] ServeWindow serial 为空，返回 400");
    return answerError(res, 400, "missing serial");
  }
  // Tested before the lookup, so a placeholder page is served without any window being bound to
  // it.
  if (isPlaceholderName(serial)) return servePlaceholder(req, res, page, windowId, serial);
  // An empty lookup function is treated like an unknown window and leads to the 404.
  auto info = lookup ? lookup(key) : std::nullopt;
  if (!info) {
    base::logf("[HTTP] ServeWindow serial={} 不在 windows map 中（返回 404）", serial);
    return answerError(res, 404, "unknown serial");
  }
  serveBound(res, page, *info, serial);
}

}  // namespace

struct PageServer::Impl {
  httplib::Server server;
  int port = 0;
  WindowLookup lookup;
  std::string_view page;
  std::thread thread;

  void handle(const httplib::Request& req, httplib::Response& res) {
    try {
      if (!isLoopbackHost(req.get_header_value("Host"), port)) {
        base::logf("[HTTP] 拒绝非本机 Host={} url={}（返回 403）", req.get_header_value("Host"),
                   req.target);
        return answerError(res, 403, "forbidden");
      }
      if (req.path == "/api/ws-port") return serveWSPort(res);
      if (req.path == "/api/params") return serveParams(res);
      if (auto token = recordingUploadToken(req.path))
        return serveRecordingUpload(req, res, *token);
      serveWindow(req, res, page, lookup);
    } catch (const std::exception& e) {
      base::logf("[HTTP] 请求处理异常: {}", e.what());
      answerError(res, 500, "internal error");
    }
  }
};

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() {
  stop();
}

base::Result<std::unique_ptr<PageServer>> PageServer::listen() {
  auto impl = std::make_unique<Impl>();
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  impl->server.set_payload_max_length(kMaxRequestBytes);
  const httplib::Server::HandlerWithResponse logTooLarge = [](const httplib::Request& req,
                                                              httplib::Response& res) {
    if (res.status == 413) base::logf("[HTTP] 拒绝过大的请求 url={}（返回 413）", req.target);
    return httplib::Server::HandlerResponse::Unhandled;
  };
  impl->server.set_error_handler(logTooLarge);
  errno = 0;
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return base::failWrap("listen tcp 127.0.0.1:0: ", base::systemError(errno ? errno : EINVAL));
  }
  impl->port = port;
  // Every method reaches the same routing; paths are matched exactly there.
  const auto handler = [raw = impl.get()](const httplib::Request& req, httplib::Response& res) {
    raw->handle(req, res);
  };
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  impl->server.Put(".*", handler);
  impl->server.Delete(".*", handler);
  impl->server.Options(".*", handler);
  impl->server.Patch(".*", handler);
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

int PageServer::port() const {
  return impl_->port;
}

void PageServer::serve(WindowLookup lookup, std::string_view page) {
  impl_->lookup = std::move(lookup);
  impl_->page = page;
  base::logf("[HTTP] 服务启动 :{}", impl_->port);
  impl_->thread = std::thread([impl = impl_.get()] {
    // Loop errors are not acted upon: the server lives as long as the process.
    impl->server.listen_after_bind();
  });
}

void PageServer::stop() {
  if (!impl_) return;
  impl_->server.stop();
  // The join lets the thread finish before Impl is destroyed; destroying a joinable std::thread
  // would terminate the process. It is skipped when serve() was never called or an earlier stop()
  // has already joined.
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vistel
