/*
 * Settles the inputs of environment creation: which data folder to use, whether it can be made,
 * which browser arguments were given and which kind of apartment the calling thread is in.
 */
#include "environment_options.h"

#include <shlobj.h>

namespace webview2_double {

std::wstring defaultUserDataFolder() {
  wchar_t program[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The suffix follows the whole file name, extension included: C:\app\host.exe gives
  // C:\app\host.exe.WebView2.
  return std::wstring(program, length) + L".WebView2";
}

HRESULT makeUserDataFolder(const std::wstring& folder) {
  const int error = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // A folder left by an earlier run serves as well as a new one, so finding it there counts as
  // success.
  if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return S_OK;
  }
  return HRESULT_FROM_WIN32(error);
}

std::wstring additionalArguments(ICoreWebView2EnvironmentOptions* options) {
  LPWSTR arguments = nullptr;
  // The getter can succeed and still give null, so the pointer is tested as well as the result.
  if (!options || FAILED(options->get_AdditionalBrowserArguments(&arguments)) || !arguments) {
    return L"";
  }
  // Copied before the buffer is freed, which falls to the caller of a COM string getter.
  std::wstring text = arguments;
  ::CoTaskMemFree(arguments);
  return text;
}

bool inMultithreadedApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

}  // namespace webview2_double
