#include "tests/support/clipboard_owner.h"

#include "tests/support/child_process.h"

namespace testsupport {
namespace {

// xclip in the foreground owns the selection until it is killed, so nothing outlives the test.
class XclipOwner : public ClipboardOwner {
 public:
  XclipOwner(const std::string& type, const std::string& bytes) {
    testing_support::ChildProcess::Options options;
    options.args = {"-quiet", "-selection", "clipboard", "-t", type, "-i"};
    options.stderrPath = "/dev/null";  // its progress lines
    auto started = testing_support::ChildProcess::start("/usr/bin/xclip", options);
    if (!started) return;
    child_.emplace(std::move(*started));
    child_->write(bytes);
    child_->closeStdin();
  }

 private:
  std::optional<testing_support::ChildProcess> child_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::offerText(const std::string& text) {
  return std::make_unique<XclipOwner>("UTF8_STRING", text);
}

std::unique_ptr<ClipboardOwner> ClipboardOwner::offerPictureOnly() {
  return std::make_unique<XclipOwner>("image/png", "\x89PNG\r\n\x1a\n");
}

}  // namespace testsupport
