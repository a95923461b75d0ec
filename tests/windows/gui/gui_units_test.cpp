// vistel.exe's Win32 pieces on their own: logical and physical units at several DPIs, icons
// shared between windows, and the manifest that makes the program DPI aware.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/native_handle.h"
#include "platform/window_icon.h"
#include "platform/windows/gui/dpi_units.h"
#include "tests/support/child_process.h"

namespace {

using platform::win::MonitorArea;

// Checks three separate things: DPI arithmetic, icon sharing and the program's manifest. The DPI
// tests pick a monitor for a logical rectangle, convert it to physical pixels and convert it back,
// comparing rectangles as text. The icon test writes icon files, sets them on real windows and
// compares the handles to see what was loaded, shared or destroyed. The manifest test reads the
// resource out of vistel.exe without running it. RECT has no comparison or printing of its own,
// hence this helper: {100, 50, 420, 530} becomes "100,50 320x480".
std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

TEST(DpiUnits, LogicalRectanglesArePlacedWithTheDpiOfTheirMonitor) {
  // The primary monitor at the origin, a second one to its right starting where the first ends
  // in physical pixels.
  const auto desk = [](int primaryDpi, int secondDpi) {
    return std::vector<MonitorArea>{{RECT{0, 0, 2880, 1620}, primaryDpi},
                                    {RECT{2880, 0, 4800, 1080}, secondDpi}};
  };
  // Position and size are scaled separately, with halves rounded up. At 120 DPI the logical {1, 3,
  // 2, 10} starts at 1.25 and 3.75, so 1 and 4; its size 1x7 becomes 1.25 by 8.75, so 1x9, which
  // ends at 2 and 13. Scaling the right edge directly would give 2.5 and so 3.
  struct Case {
    const char* name;
    std::vector<MonitorArea> monitors;
    RECT logical, physical;
  } cases[] = {
      {"96 on the primary", desk(96, 96), {100, 50, 420, 530}, {100, 50, 420, 530}},
      {"120 on the primary", desk(120, 96), {100, 50, 420, 530}, {125, 63, 525, 663}},
      {"144 on the primary", desk(144, 96), {100, 50, 420, 530}, {150, 75, 630, 795}},
      {"192 on the primary", desk(192, 96), {100, 50, 420, 530}, {200, 100, 840, 1060}},
      {"odd sizes at 120", desk(120, 96), {1, 3, 2, 10}, {1, 4, 2, 13}},
      // Scaled about the monitor's own corner, which stays where it is.
      {"144 on the second", desk(96, 144), {2980, 40, 3300, 520}, {3030, 60, 3510, 780}},
      // Mostly on the second monitor: its DPI, though it starts on the first.
      {"spanning, mostly on the 192 one",
       desk(96, 192),
       {2800, 10, 3200, 410},
       {2720, 20, 3520, 820}},
      // Mostly on the first (its logical part ends at 1920 at 144 DPI).
      {"spanning, mostly on the 144 one",
       desk(144, 96),
       {1500, 0, 1950, 300},
       {2250, 0, 2925, 450}},
  };
  for (const auto& c : cases) {
    // The choice goes by the larger share. In the 192 DPI case, 80 of the 400 logical units lie on
    // the first monitor and 320 on the second, so x is 2880 - 80 * 2 = 2720.
    const MonitorArea* logicalMonitor = platform::win::monitorOfLogical(c.logical, c.monitors);
    ASSERT_NE(logicalMonitor, nullptr) << c.name;
    const RECT physical = platform::win::toPhysical(c.logical, *logicalMonitor);
    EXPECT_EQ(text(physical), text(c.physical)) << c.name;
    // Read back as the parent and the page see it.
    const MonitorArea* physicalMonitor = platform::win::monitorOfPhysical(physical, c.monitors);
    // Both lookups return pointers into c.monitors, so equal pointers mean the same monitor. A
    // different one would convert back with the wrong DPI.
    ASSERT_EQ(physicalMonitor, logicalMonitor) << c.name;
    EXPECT_EQ(text(platform::win::toLogical(physical, *physicalMonitor)), text(c.logical))
        << c.name;
  }
}

TEST(DpiUnits, EveryLogicalPositionComesBackAtEveryDpi) {
  for (const int dpi : {96, 120, 144, 168, 192}) {
    // The corner is negative, so offsets from it are tested and not just plain coordinates.
    const MonitorArea monitor{RECT{-1920, -200, 0, 880}, dpi};
    for (int v = -1700; v < -1500; ++v) {
      // The masks vary the size along with the position: widths run from 7 to 22 and heights from
      // 3 to 10. For v = -1700 the rectangle starts at -1700,-170 and measures 19x7.
      const RECT logical{v, v / 10, v + 7 + (v & 15), v / 10 + 3 + (v & 7)};
      const RECT back =
          platform::win::toLogical(platform::win::toPhysical(logical, monitor), monitor);
      // This can hold because no DPI here is below 96. Rounding to a physical pixel is off by at
      // most half a pixel, which is no more than half a logical unit; below 96, neighbouring
      // positions would fall together.
      ASSERT_EQ(text(back), text(logical)) << "dpi " << dpi;
    }
  }
}

TEST(DpiUnits, ARectangleOffEveryMonitorTakesTheNearest) {
  const std::vector<MonitorArea> monitors{{RECT{0, 0, 1920, 1080}, 96},
                                          {RECT{1920, 0, 3840, 1080}, 144}};
  // The rectangle starts 160 pixels past the right edge of the second monitor and overlaps
  // neither.
  EXPECT_EQ(platform::win::monitorOfPhysical(RECT{4000, 10, 4100, 110}, monitors), &monitors[1]);
  EXPECT_EQ(platform::win::monitorOfLogical(RECT{-300, 10, -200, 110}, monitors), &monitors[0]);
  // Without monitors there is nothing to point to, so a caller has to be ready for null.
  EXPECT_EQ(platform::win::monitorOfLogical(RECT{0, 0, 10, 10}, {}), nullptr);
}

// A 16x16 icon file of one colour.
void writeIcon(const std::string& path, uint32_t colour, int extraPixels = 0) {
  const int side = 16;
  const uint32_t pixels = side * side;
  const uint32_t mask = side * 4;  // 1 bit per pixel, rows padded to 4 bytes
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = side;
  // The height in an icon's header covers the colour rows and the mask rows together, so 16
  // visible rows are given as 32.
  header.biHeight = side * 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  // For the plain file this is 40 + 1024 + 64 = 1128 bytes. With extraPixels at 16 it is 1192, so
  // a rewritten icon differs in length as well as in colour.
  const uint32_t bytes = sizeof header + pixels * 4 + mask + extraPixels * 4;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const uint16_t dir[3] = {0, 1, 1};
  out.write(reinterpret_cast<const char*>(dir), sizeof dir);
  // The directory entry is written in three parts of 4, 4 and 8 bytes. With the 6 bytes before
  // them they make up the 22 given as the image's offset.
  const uint8_t entry[4] = {side, side, 0, 0};
  const uint16_t planesBits[2] = {1, 32};
  const uint32_t sizeOffset[2] = {bytes, 6 + 16};
  out.write(reinterpret_cast<const char*>(entry), sizeof entry);
  out.write(reinterpret_cast<const char*>(planesBits), sizeof planesBits);
  out.write(reinterpret_cast<const char*>(sizeOffset), sizeof sizeOffset);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  // Written in little-endian order, 0xff2060a0 becomes the bytes a0 60 20 ff: blue, green, red,
  // alpha.
  for (uint32_t i = 0; i < pixels; ++i) out.write(reinterpret_cast<const char*>(&colour), 4);
  out.write(std::string(mask + extraPixels * 4, '\0').data(), mask + extraPixels * 4);
}

HWND plainWindow() {
  // The static makes registration happen once per process, since registering the same class name
  // again would fail.
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = ::DefWindowProcW;
    c.hInstance = ::GetModuleHandleW(nullptr);
    c.lpszClassName = L"IconTestWindow";
    return ::RegisterClassExW(&c) != 0;
  }();
  if (!registered) return nullptr;
  // Created without WS_VISIBLE, so nothing appears on screen. The caller destroys the window.
  return ::CreateWindowExW(0, L"IconTestWindow", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

HICON iconOf(HWND window) {
  // The handle still belongs to whoever set it and must not be destroyed here. It is null when no
  // big icon was set.
  return reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0));
}

bool alive(HICON icon) {
  ICONINFO info{};
  // The call fails for a destroyed icon, which is the test. On success it creates new bitmaps that
  // the caller must delete, or each check would leak them.
  if (!::GetIconInfo(icon, &info)) return false;
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return true;
}

platform::NativeHandle handleOf(HWND window) {
  return static_cast<platform::NativeHandle>(reinterpret_cast<uintptr_t>(window));
}

TEST(WindowIcons, OneFileIsLoadedOnceAndItsIconGoesWhenReplaced) {
  testing_support::TempDir temp;
  const std::string path = temp.file("vistel.ico");
  writeIcon(path, 0xff2060a0);
  const HWND first = plainWindow(), second = plainWindow();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(platform::setWindowIconFromFile(handleOf(first), path));
  ASSERT_TRUE(platform::setWindowIconFromFile(handleOf(second), path));
  // A refresh without a change loads nothing again.
  ASSERT_TRUE(platform::setWindowIconFromFile(handleOf(first), path));
  const HICON shared = iconOf(first);
  // Without this check, two windows with no icon at all would compare as equal below.
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(iconOf(second), shared);

  // The file replaced: each window gets the new icon; the old one lives while a window shows it.
  writeIcon(path, 0xffa02060, 16);
  // Only the first window is refreshed, so the second still shows the old icon, which must
  // therefore stay alive.
  ASSERT_TRUE(platform::setWindowIconFromFile(handleOf(first), path));
  const HICON fresh = iconOf(first);
  // The old icon still exists, so its handle value cannot have been given out again for the new
  // one.
  EXPECT_NE(fresh, shared);
  EXPECT_TRUE(alive(shared));
  ASSERT_TRUE(platform::setWindowIconFromFile(handleOf(second), path));
  EXPECT_EQ(iconOf(second), fresh);
  // The second window was the last to show the old icon, so switching it must have destroyed that
  // icon.
  EXPECT_FALSE(alive(shared));
  EXPECT_TRUE(alive(fresh));

  // A file that does not load fails and leaves the window its icon.
  writeIcon(path, 0, 0);
  // The stream is a temporary and closes at the end of this statement, so the text is in the file
  // before the next call reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "not an icon";
  EXPECT_FALSE(platform::setWindowIconFromFile(handleOf(first), path));
  EXPECT_EQ(iconOf(first), fresh);
  ::DestroyWindow(first);
  ::DestroyWindow(second);
}

TEST(Manifest, TheProgramDeclaresPerMonitorDpiAwareness) {
  const std::wstring program = L"" VISTEL_BIN_DIR_W L"/vistel.exe";
  // Loaded as data, the program's resources can be read without any of its code being run.
  const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << ::GetLastError();
  const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = ::LoadResource(image, found);
  // A resource has no terminating zero, so its length is passed explicitly. The string is a copy
  // and does not depend on the image staying loaded.
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(image, found));
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">PerMonitorV2"),
            std::string::npos)
      << manifest;
  // The older setting, read by Windows versions that do not know dpiAwareness. The match begins at
  // the > so that attributes on the tag do not matter.
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
  ::FreeLibrary(image);
}

}  // namespace
