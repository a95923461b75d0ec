/*
 * Identifies PE and ELF program files from their headers and decides whether one is an x86-64
 * program in a given format. parseFile opens the file and hands it with its size to parsePe or
 * parseElf, which check each header or table against that size before relying on it. Only headers
 * are read; table extents are checked by arithmetic, not by reading the entries.
 * checkExecutableImage turns what comes back into one of two errors, bad format or wrong
 * architecture.
 */
#include "updater/package/executable_image.h"

#include <array>

#include "platform/executable_format.h"
#include "platform/file_io.h"

namespace updater {
namespace {

constexpr uint16_t kPeMachineAmd64 = 0x8664;
constexpr uint16_t kElfMachineX86_64 = 62;

// Little- or big-endian fields out of a header buffer.
struct Fields {
  // The buffer's length is not known here, so callers must keep offset + width inside it.
  const unsigned char* data;
  bool bigEndian = false;
  uint64_t get(size_t offset, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      // Bytes are taken most significant first, so little-endian fields are walked backwards: 64
      // 86 at offset 0 reads 0x86, then 0x64, giving 0x8664.
      const size_t at = bigEndian ? offset + i : offset + width - 1 - i;
      v = (v << 8) | data[at];
    }
    return v;
  }
  uint16_t u16(size_t offset) const { return uint16_t(get(offset, 2)); }
  uint32_t u32(size_t offset) const { return uint32_t(get(offset, 4)); }
  uint64_t u64(size_t offset) const { return get(offset, 8); }
};

// True when [offset, offset + count * entrySize) lies inside a file of fileSize bytes.
bool tableFits(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t fileSize) {
  // This test must come first, or the subtraction below would wrap around.
  if (offset > fileSize) return false;
  // Dividing avoids the overflow that count * entrySize could cause. With 1000 bytes, offset 900
  // and entries of 40, 100 / 40 = 2, so two entries fit and three do not.
  return count == 0 || entrySize == 0 || (fileSize - offset) / entrySize >= count;
}

base::Result<uint16_t> parsePe(const platform::InputFile& file, uint64_t size) {
  std::array<unsigned char, 64> dos{};
  if (size < dos.size() || !file.readExactAt(0, dos.data(), dos.size()) || dos[0] != 'M' ||
      dos[1] != 'Z') {
    return base::fail("missing MZ header");
  }
  // The DOS header keeps the PE header's offset at 0x3c. Held in 64 bits, so the sums below cannot
  // wrap.
  const uint64_t peOffset = Fields{dos.data()}.u32(0x3c);
  std::array<unsigned char, 24> pe{};  // signature + COFF file header
  if (!tableFits(peOffset, 1, pe.size(), size) ||
      !file.readExactAt(peOffset, pe.data(), pe.size())) {
    return base::fail("truncated PE header");
  }
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
    return base::fail("invalid PE signature");
  }
  // Offsets from here on count from the COFF header, just past the 4-byte signature.
  const Fields coff{pe.data() + 4};
  const uint16_t machine = coff.u16(0);
  const uint16_t sections = coff.u16(2);
  const uint16_t optionalSize = coff.u16(16);
  const uint64_t optionalOffset = peOffset + pe.size();
  // A size of zero is accepted; the section table then follows the COFF header directly.
  if (optionalSize > 0) {
    std::array<unsigned char, 2> magic{};
    if (optionalSize < 2 || !tableFits(optionalOffset, 1, optionalSize, size) ||
        !file.readExactAt(optionalOffset, magic.data(), magic.size())) {
      return base::fail("truncated optional header");
    }
    const uint16_t kind = Fields{magic.data()}.u16(0);
    // PE32 (0x10b) needs 96 bytes and PE32+ (0x20b) 112 for the fields ahead of the data
    // directories; any other kind is refused.
    if (kind == 0x10b ? optionalSize < 96 : kind == 0x20b ? optionalSize < 112 : true) {
      return base::fail("invalid optional header");
    }
  }
  // Section headers take 40 bytes each. With the PE header at 128 and an optional header of 240,
  // the table starts at 128 + 24 + 240 = 392, so three sections need a file of at least 512 bytes.
  if (!tableFits(optionalOffset + optionalSize, sections, 40, size)) {
    return base::fail("truncated section table");
  }
  return machine;
}

base::Result<ElfIdentity> parseElf(const platform::InputFile& file, uint64_t size) {
  std::array<unsigned char, 64> header{};
  // The 16 identification bytes come first because they tell how long the rest of the header is
  // and in which byte order.
  const bool haveIdent = size >= 16 && file.readExactAt(0, header.data(), 16);
  if (!haveIdent || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
    return base::fail("bad ELF magic number");
  }
  const unsigned char elfClass = header[4];
  const unsigned char encoding = header[5];
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2) || header[6] != 1) {
    return base::fail("unknown ELF class, encoding or version");
  }
  const bool is64 = elfClass == 2;
  const size_t headerSize = is64 ? 64 : 52;
  if (size < headerSize || !file.readExactAt(0, header.data(), headerSize)) {
    return base::fail("truncated ELF header");
  }
  const Fields f{header.data(), encoding == 2};
  const uint64_t phoff = is64 ? f.u64(32) : f.u32(28);
  const uint64_t shoff = is64 ? f.u64(40) : f.u32(32);
  // From here the two classes lay out the same run of 16-bit fields, only at another start.
  const size_t tail = is64 ? 54 : 42;  // e_phentsize, then phnum, shentsize, shnum, shstrndx
  const uint16_t phentsize = f.u16(tail), phnum = f.u16(tail + 2);
  const uint16_t shentsize = f.u16(tail + 4), shnum = f.u16(tail + 6);
  const uint16_t shstrndx = f.u16(tail + 8);
  // Entries may be larger than the class's minimum but not smaller. With a count of zero the
  // offset and entry size are not looked at.
  if (phnum > 0 && (phentsize < (is64 ? 56 : 32) || !tableFits(phoff, phnum, phentsize, size))) {
    return base::fail("invalid ELF program header table");
  }
  // The name table's index must be below the section count: with 30 sections, 29 passes and 30
  // fails. 0xffff is ELF's mark for an index stored elsewhere and is let through without following
  // it.
  if (shnum > 0 && (shentsize < (is64 ? 64 : 40) || !tableFits(shoff, shnum, shentsize, size) ||
                    (shstrndx >= shnum && shstrndx != 0xffff))) {
    return base::fail("invalid ELF section header table");
  }
  return ElfIdentity{.is64 = is64, .machine = f.u16(18)};
}

// T is named by the caller because it cannot be deduced from the parser. The file stays open only
// while parse runs.
template <class T, class Parse>
base::Result<T> parseFile(const std::string& path, Parse parse) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  return parse(*file, *size);
}

base::Result<void> formatError(const base::Error& cause) {
  return base::failWrap("程序格式无效 / Invalid Windows executable: ", cause);
}

base::Result<void> architectureError() {
  return base::fail("程序架构不匹配 / Executable architecture mismatch");
}

}  // namespace

base::Result<uint16_t> readPeMachine(const std::string& path) {
  return parseFile<uint16_t>(path, parsePe);
}

base::Result<ElfIdentity> readElfIdentity(const std::string& path) {
  return parseFile<ElfIdentity>(path, parseElf);
}

base::Result<void> checkExecutableImage(const std::string& path, ImageFormat format) {
  if (format == ImageFormat::Pe) {
    auto machine = readPeMachine(path);
    // A file that cannot be opened or measured ends up here too, with the cause appended.
    if (!machine) return formatError(machine.error());
    if (*machine != kPeMachineAmd64) return architectureError();
    return {};
  }
  auto elf = readElfIdentity(path);
  if (!elf) return formatError(elf.error());
  // Both tests are needed: a 32-bit ELF file can also carry machine 62 (the x32 ABI).
  if (!elf->is64 || elf->machine != kElfMachineX86_64) return architectureError();
  return {};
}

ImageFormat nativeImageFormat() {
  return platform::nativeExecutableIsPe() ? ImageFormat::Pe : ImageFormat::Elf;
}

}  // namespace updater
