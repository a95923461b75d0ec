#include "updater/inplace/extract_update.h"

#include "updater/inplace/backup.h"
#include "updater/inplace/own_image.h"
#include "updater/package/extract.h"

namespace updater::inplace {

ExtractedUpdate extractUpdatePackage(const ZipFile& zip, const std::string& installDir,
                                     const std::vector<std::string>& preserve, updateLogger& log,
                                     const InPlaceTimings& timings,
                                     const BeforeFileWrite& beforeFile) {
  const auto pinned = pinnedImageIn(installDir);
  const auto keepOut = [&](std::string_view name) {
    if (isUpdaterOwnEntry(name)) return true;
    if (!isPinnedImage(name, pinned)) return false;
    log.Logf(
        "正在运行的更新程序 {} 保留原处，未用更新包中的文件替换 / Running updater left in place, "
        "not replaced from the package: {}",
        name, name);
    return true;
  };
  const ExtractOptions options{
      .retry = timings.retry, .keepOut = keepOut, .beforeFile = beforeFile};
  ExtractOutcome first = ExtractZip(zip, installDir, preserve, options);
  if (first || !isRetryableWindowsFileError(first.status.error())) {
    return {first.filesWritten, std::move(first.status)};
  }
  const base::Error& firstError = first.status.error();
  log.Logf("检测到 Windows 文件占用，重新停止安装目录进程后再解压一次: {}", firstError.text());
  if (auto stopped = stopInstallProcesses(installDir, log, timings.waits); !stopped) {
    return {first.filesWritten,
            base::failWrap("解压遇到文件占用: " + firstError.text() + "；再次停止进程失败: ",
                           stopped.error())};
  }
  ExtractOutcome second = ExtractZip(zip, installDir, preserve, options);
  return {second.filesWritten, std::move(second.status)};
}

}  // namespace updater::inplace
