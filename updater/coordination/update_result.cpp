/*
 * Keeps an update's outcome as one JSON file in the installation folder. Reading it has three
 * outcomes: a result, an empty optional when there is no file, and an error when the file cannot
 * be read or decoded. Clearing succeeds when the file is already gone, so it can be repeated.
 */
#include "updater/coordination/update_result.h"

#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/fs_ops.h"

namespace updater {
namespace {

std::string resultPath(const std::string& installDir) {
  return base::joinUtf8Path(installDir, kUpdateResultName);
}

}  // namespace

std::string encodeUpdateResult(const UpdateResult& result) {
  // These keys must stay the same as the ones decodeUpdateResult reads, or a written result no
  // longer reads back.
  const base::OrderedJson json = {{"status", result.Status},
                                  {"reason", result.Reason},
                                  {"old_version", result.OldVer},
                                  {"new_version", result.NewVer},
                                  {"updated_at", result.UpdatedAt}};
  return base::encodeJson(json);
}

base::Result<UpdateResult> decodeUpdateResult(std::string_view json) {
  auto parsed = base::parseJson(json);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = base::JsonFieldReader::of(*parsed);
  if (!fields) return std::unexpected(fields.error());
  UpdateResult r;
  // The braced list runs all five reads, left to right, before the loop tests the first. The error
  // returned is therefore that of the earliest failing field, and r, perhaps partly filled by
  // then, is dropped.
  for (auto read : {fields->text("status", r.Status), fields->text("reason", r.Reason),
                    fields->text("old_version", r.OldVer), fields->text("new_version", r.NewVer),
                    fields->text("updated_at", r.UpdatedAt)}) {
    if (!read) return std::unexpected(read.error());
  }
  return r;
}

base::Result<std::optional<UpdateResult>> ReadUpdateResult(const std::string& installDir) {
  auto content = platform::readFile(resultPath(installDir));
  if (!content) {
    if (platform::isNotFound(content.error())) return std::nullopt;
    return std::unexpected(content.error());
  }
  auto result = decodeUpdateResult(*content);
  if (!result) return std::unexpected(result.error());
  return std::optional<UpdateResult>(std::move(*result));
}

base::Result<void> ClearUpdateResult(const std::string& installDir) {
  const std::string path = resultPath(installDir);
  std::error_code ec;
  std::filesystem::remove(base::utf8ToPath(path), ec);  // a missing file is not an error
  if (ec) return std::unexpected(base::pathError("remove", path, ec.value()));
  return {};
}

}  // namespace updater
