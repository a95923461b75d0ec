/*
 * Claims a system-wide name built from an identity and reports an existing holder as an error of
 * its own.
 */
#include "updater/coordination/single_instance.h"

#include <cerrno>

namespace updater {
namespace {

// IsAlreadyRunning recognises the error by this exact text, also when it is wrapped as a cause.
constexpr const char* kAlreadyRunning = "程序实例已在运行";

}  // namespace

base::Result<SingleInstance> AcquireSingleInstance(const std::string& identity) {
  const std::string name = "Global\\" + identity;
  // A system object's name cannot hold a zero character.
  if (name.find('\0') != std::string::npos) {
    return base::failWrap("创建单实例名称失败: ", base::systemError(EINVAL));
  }
  auto claim = platform::claimSingleInstance(name);
  if (!claim) return base::failWrap("创建单实例互斥量失败: ", claim.error());
  // An existing name is a successful claim with a flag set, so it needs this separate test.
  if (claim->alreadyExists) return base::fail(kAlreadyRunning);
  return SingleInstance(std::move(claim->handle));
}

bool IsAlreadyRunning(const base::Error& error) {
  for (const base::Error* e = &error; e; e = e->cause()) {
    if (e->text() == kAlreadyRunning) return true;
  }
  return false;
}

}  // namespace updater
