/*
 * Leaves JSON records of an update in the installation directory. Both writers stamp the current
 * time, encode their fields and end in writeReport, which drops the outcome of the write, so a
 * caller cannot tell whether the record was stored.
 */
#include "updater/program/result_files.h"

#include <filesystem>

#include "base/json.h"
#include "base/utf8_path.h"
#include "updater/coordination/atomic_file.h"
#include "updater/program/logger.h"

namespace updater {
namespace {

void writeReport(const std::string& installDir, const char* name, const std::string& json) {
  const std::string path = base::joinUtf8Path(installDir, name);
  (void)WriteFileAtomic(path, json, 0644);
}

}  // namespace

std::string encodeUpdateResult(const updateResult& result) {
  // The ordered type keeps insertion order, so the order of these assignments is the key order in
  // the file.
  base::OrderedJson json;
  json["status"] = result.Status;
  json["reason"] = result.Reason;
  json["old_version"] = result.OldVer;
  json["new_version"] = result.NewVer;
  json["updated_at"] = result.UpdatedAt;
  return base::encodeJson(json, 2);
}

void writeResult(const std::string& installDir, const std::string& status,
                 const std::string& reason, const std::string& oldVersion,
                 const std::string& newVersion) {
  const updateResult result{status, reason, oldVersion, newVersion, timeNow()};
  writeReport(installDir, "update-result.json", encodeUpdateResult(result));
}

void writeConfirmed(const std::string& installDir, const std::string& version,
                    const std::string& fromVersion) {
  // The plain type sorts its keys: the file reads confirmed_at, from, version, however the
  // assignments are arranged.
  base::Json json = base::Json::object();
  json["version"] = version;
  json["from"] = fromVersion;
  json["confirmed_at"] = timeNow();
  writeReport(installDir, ".update-confirmed", base::encodeJson(json, 2));
}

}  // namespace updater
