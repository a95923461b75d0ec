/*
 * Gives the updater tests disposable folders, a clock that moves forward without waiting,
 * whole-file text access and hand-built executable headers. Paths travel as UTF-8 strings and are
 * converted where the file system is called. Bodies for helper processes go into one process-wide
 * map under a name and are looked up there later. The image builders start from a zero-filled
 * string and patch little-endian fields into it at fixed offsets.
 */
#include "tests/support/updater_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "base/utf8_path.h"

namespace testsupport {

namespace fs = std::filesystem;

UpdaterTempDir::UpdaterTempDir() {
  std::random_device random;
  // Two random numbers keep the folders of parallel runs apart; create_directories would accept an
  // existing folder without complaint.
  const fs::path folder = fs::temp_directory_path() /
                          ("updlib-" + std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directories(folder);
  path_ = base::pathToUtf8(folder);
}

UpdaterTempDir::~UpdaterTempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(base::utf8ToPath(path_), ec);
}

void UpdaterFakeClock::sleepFor(std::chrono::nanoseconds d) const {
  sleeps.push_back(d);
  // Time moves before the hook runs, so a hook reading now() sees the end of the sleep.
  now_ += d;
  if (onSleep) onSleep(int(sleeps.size()));
}

void writeTextFile(const std::string& path, const std::string& content) {
  fs::create_directories(base::utf8ToPath(path).parent_path());
  std::ofstream file(base::utf8ToPath(path), std::ios::binary | std::ios::trunc);
  file << content;
  // Closing flushes the buffer, so the check below also catches a write that fails this late.
  file.close();
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::string readTextFile(const std::string& path) {
  std::ifstream file(base::utf8ToPath(path), std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

unsigned fileMode(const std::string& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(base::utf8ToPath(path), ec);
  if (ec) return 0;
  return unsigned(status.permissions()) & 07777;
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path top = base::utf8ToPath(root);
  // An error ends the walk quietly: a missing root gives an empty list.
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != end(it);
       it.increment(ec)) {
    out.push_back(base::pathToGenericUtf8(fs::relative(it->path(), top)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

std::map<std::string, UpdaterChildBody>& childBodies() {
  static std::map<std::string, UpdaterChildBody> bodies;
  return bodies;
}

}  // namespace

// A name already taken keeps its first body and answers false.
bool registerUpdaterChildBody(const std::string& name, UpdaterChildBody body) {
  return childBodies().emplace(name, body).second;
}

UpdaterChildBody findUpdaterChildBody(const std::string& name) {
  const auto it = childBodies().find(name);
  return it == childBodies().end() ? nullptr : it->second;
}

namespace {

// Stores the low width bytes of value, lowest first, growing the image with zeros if needed: 0x80
// in 4 bytes becomes 80 00 00 00.
void put(std::string& image, size_t offset, uint64_t value, size_t width) {
  if (image.size() < offset + width) image.resize(offset + width, '\0');
  for (size_t i = 0; i < width; ++i) image[offset + i] = char((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string makePeImage(uint16_t machine, bool pe32Plus) {
  std::string image(64, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  const size_t pe = 0x80;
  put(image, 0x3c, pe, 4);
  image.resize(pe, '\0');
  // The explicit length keeps the two zero bytes, which a plain C string would lose.
  image += std::string("PE\0\0", 4);
  const size_t optionalSize = pe32Plus ? 240 : 224;
  put(image, pe + 4, machine, 2);
  put(image, pe + 6, 1, 2);  // one section
  put(image, pe + 20, optionalSize, 2);
  put(image, pe + 22, 0x0022, 2);  // executable, large-address aware
  put(image, pe + 24, pe32Plus ? 0x20b : 0x10b, 2);
  // The section table follows the optional header: for pe32Plus at 128 + 24 + 240 = 392.
  const size_t sections = pe + 24 + optionalSize;
  image.resize(sections + 40, '\0');
  image.replace(sections, 5, ".text");
  image.resize(sections + 40 + 512, '\0');  // some section data
  return image;
}

std::string makeElfImage(bool is64, uint16_t machine) {
  std::string image(is64 ? 64 : 52, '\0');
  image[0] = 0x7f;
  image[1] = 'E';
  image[2] = 'L';
  image[3] = 'F';
  image[4] = is64 ? 2 : 1;
  image[5] = 1;          // little-endian
  image[6] = 1;          // version
  put(image, 16, 2, 2);  // executable
  put(image, 18, machine, 2);
  put(image, 20, 1, 4);
  put(image, is64 ? 52 : 40, is64 ? 64 : 52, 2);  // header size
  return image;
}

}  // namespace testsupport
