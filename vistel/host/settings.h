#pragma once

#include <mutex>
#include <string>

#include "base/error.h"

namespace vistel {

// The page's four settings files in one folder (the program's own folder in the host). Each
// file has its own lock, held for a whole read or save; saves replace the file atomically.
// Any thread.
class SettingsFiles {
 public:
  explicit SettingsFiles(std::string folder);

  std::string getBtnConfigPath() const;
  std::string getAudioConfigPath() const;
  std::string getClipboardConfigPath() const;
  std::string autoInputMethodConfigPath() const;

  // The button file as stored, or "" when it cannot be read.
  std::string GetBtnConfig();
  // Stores the text byte for byte once it is known to be JSON.
  base::Result<void> SaveBtnConfig(const std::string& json);

  // Whether sound plays: true unless the file says otherwise.
  bool GetAudioConfig();
  // {"enabled":<GetAudioConfig>}
  std::string GetAudioConfigJSON();
  bool HasAudioConfig() const;
  // Keeps only "enabled" of the text.
  base::Result<void> SaveAudioConfig(const std::string& json);

  // Whether the computer's clipboard is pushed to the device: true unless the file says otherwise.
  bool GetClipboardConfig();
  // {"pc_to_device":<GetClipboardConfig>}
  std::string GetClipboardConfigJSON();
  bool HasClipboardConfig() const;
  base::Result<void> SaveClipboardConfig(const std::string& json);

  // The automatic input method file as stored, or "".
  std::string GetAutoInputMethodConfigJSON();
  base::Result<void> SaveAutoInputMethodConfig(bool enabled);

 private:
  std::string path(const char* name) const;

  std::string folder_;
  std::mutex btnMu_;        // guards the button file
  std::mutex audioMu_;      // guards the audio file
  std::mutex clipboardMu_;  // guards the clipboard file
  std::mutex autoInputMu_;  // guards the automatic input method file
};

// The program's folder, where settings and screenshots live; the current folder when the
// program's path is unknown.
std::string programFolder();

// The host's settings, kept beside the program. Created on first use.
SettingsFiles& hostSettings();

}  // namespace vistel
