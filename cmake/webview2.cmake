# The WebView2 SDK (NuGet's Microsoft.Web.WebView2, fetched by ./dev): WebView2.h for the window
# host, and the loader DLL that vistel.exe loads at run time from its own folder.
set(VISTEL_WEBVIEW2_SDK "" CACHE PATH
  "The WebView2 SDK's package folder; empty builds the Windows programs without web views")

if(NOT VISTEL_WEBVIEW2_SDK)
  message(STATUS "No WebView2 SDK: vistel.exe gets no windows")
  file(REMOVE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll)
  return()
endif()
set(loader ${VISTEL_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll)
if(NOT EXISTS ${VISTEL_WEBVIEW2_SDK}/build/native/include/WebView2.h OR NOT EXISTS ${loader})
  message(FATAL_ERROR "VISTEL_WEBVIEW2_SDK (${VISTEL_WEBVIEW2_SDK}) holds no WebView2 SDK")
endif()

# The SDK's headers as MinGW-w64 reads them (see cmake/webview2-compat).
add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE
  ${CMAKE_SOURCE_DIR}/cmake/webview2-compat ${VISTEL_WEBVIEW2_SDK}/build/native/include)
target_link_libraries(webview2_sdk INTERFACE ole32 oleaut32 uuid)

# The loader ships beside the programs.
set(VISTEL_WEBVIEW2_LOADER ${loader})
configure_file(${loader} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll COPYONLY)
