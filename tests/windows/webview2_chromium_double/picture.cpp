/*
 * Turns the base64 text of one encoded image into bytes, lets the Windows Imaging Component decode
 * its first frame, and copies that out as 32-bit BGRA rows. Scope guards hold the COM interfaces,
 * so an early return releases what was obtained so far. The calling thread must have COM
 * initialised, or the factory cannot be created and the result is false.
 */
#include "picture.h"

#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>

#include "../webview2_loader_double/com_support.h"

namespace webview2_chromium {
namespace {

// Gathers six bits per digit and emits a byte whenever eight are there. For "TWFu", T (19) and W
// (22) make 0x4D6; its upper eight bits give 0x4D, "M", and four bits wait for the next digit.
std::string fromBase64(const std::string& text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t digit = digits.find(c);
    if (digit == std::string::npos) continue;  // padding
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

template <typename T>
struct Released {
  // Open to the caller, so that its address can be passed as an out parameter.
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

bool decodeFrame(const std::string& base64, std::vector<unsigned char>& pixels, int& width,
                 int& height) {
  const std::string bytes = fromBase64(base64);
  Released<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory.p)))) {
    return false;
  }
  Released<IStream> stream;
  stream.p = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<UINT>(bytes.size()));
  Released<IWICBitmapDecoder> decoder;
  Released<IWICBitmapFrameDecode> frame;
  Released<IWICFormatConverter> converter;
  // The chain stops at the first failure, so a step runs only when the pointers it needs have been
  // filled.
  if (!stream.p ||
      FAILED(factory.p->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                &decoder.p)) ||
      FAILED(decoder.p->GetFrame(0, &frame.p)) ||
      FAILED(factory.p->CreateFormatConverter(&converter.p)) ||
      FAILED(converter.p->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0, WICBitmapPaletteTypeCustom))) {
    return false;
  }
  UINT w = 0, h = 0;
  converter.p->GetSize(&w, &h);
  // Four bytes per pixel and no row padding: 800 by 600 gives rows of 3200 bytes and 1920000 bytes
  // in all.
  pixels.resize(size_t(w) * h * 4);
  if (FAILED(converter.p->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()),
                                     pixels.data()))) {
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace webview2_chromium
