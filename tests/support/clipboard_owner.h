// Puts something on the system clipboard for a test, the way another program would, and keeps it
// there while the object lives.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class ClipboardOwner {
 public:
  // Offers the UTF-8 text as the clipboard's text.
  static std::unique_ptr<ClipboardOwner> offerText(const std::string& text);
  // Offers a picture and nothing a program could read as text.
  static std::unique_ptr<ClipboardOwner> offerPictureOnly();

  virtual ~ClipboardOwner() = default;
};

}  // namespace testsupport
