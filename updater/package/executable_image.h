#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace updater {

enum class ImageFormat { Pe, Elf };

// The machine field of a PE image (COFF header), after checking the DOS header, PE signature,
// COFF header, optional header and section table. 0x8664 is x86-64, 0x014C i386.
base::Result<uint16_t> readPeMachine(const std::string& path);

struct ElfIdentity {
  bool is64 = false;
  uint16_t machine = 0;  // 62 is x86-64
};
// Class and machine of an ELF image, after checking its header, program and section tables.
base::Result<ElfIdentity> readElfIdentity(const std::string& path);

// No error when the file is an x86-64 program in the given format; otherwise the
// "程序格式无效" or "程序架构不匹配" error.
base::Result<void> checkExecutableImage(const std::string& path, ImageFormat format);

// The executable format programs of this platform are in.
ImageFormat nativeImageFormat();

}  // namespace updater
