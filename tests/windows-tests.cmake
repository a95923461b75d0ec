# The test sources that build and run under Windows (Wine here). Cases inside them that cannot
# run there skip themselves and say why: links (MinGW's library neither makes nor reads them),
# Unix modes that lock out their owner, pipes and sockets in the file system, and interrupts or
# hang-ups sent to another process (Wine attaches no process to another's console; Windows gives
# a console's close to no one else).
set(windows_tests
  error_time json
  files process disk_flush loopback_listeners
  coordination_atomic_file coordination_single_instance
  package_signature package_prepare inplace_signed signature_encodings package_private_copies
  package_manifest package_version package_extract
  inplace_preserve inplace_name_rules package_entry_names
  inplace_flow inplace_interrupted inplace_crash inplace_processes inplace_journal inplace_own_image
  isolated_flow isolated_wait isolated_recovery
  launcher_trial launcher_recover launcher_reconcile launcher_identity
  launcher_orphan launcher_crash
  coordination_files procs_maintenance procs_parent_process procs_processes
  program_files program_copy_start program_entry isolated_signed launcher_supervise
  inplace_backup inplace_preserved_writes inplace_delta isolated_delta package_delta
  unicode_paths
  host_ipc host_dispatch host_settings host_recordings desktop_clipboard
  vistel_host_commands vistel_host_http vistel_host_lifecycle vistel_host_no_window
  vistel_windows vistel_windows_soak vistel_windows_pool)
list(JOIN windows_tests "|" windows_tests)
set(VISTEL_WINDOWS_TESTS "/(${windows_tests})_test\\.cpp$")

# updater.exe and vistel.exe start from their own folder under a fresh Wine prefix, with nothing
# installed: the updater shows its flags, the host its "ready" line before its input ends.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VISTEL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  add_test(NAME WindowsBuild.ProgramsStartAlone
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/starts-alone.sh ${VISTEL_MINGW_OBJDUMP} ${VISTEL_WINE}
      $<TARGET_FILE:updater> $<TARGET_FILE:vistel>)
  set_tests_properties(WindowsBuild.ProgramsStartAlone PROPERTIES TIMEOUT 300)
endif()

# The WebView2 loader double and the tests of the loader seam, where the SDK is at hand.
if(TARGET webview2_sdk)
  add_subdirectory(windows/webview2_loader_double ${CMAKE_BINARY_DIR}/webview2-loader-double)
  add_subdirectory(windows/webview2_chromium_double ${CMAKE_BINARY_DIR}/webview2-chromium-double-build)
endif()

# vistel.exe's Win32 pieces on their own: units, icons and the program's manifest.
add_executable(windows_gui_tests ${CMAKE_CURRENT_SOURCE_DIR}/windows/gui/gui_units_test.cpp)
target_link_libraries(windows_gui_tests PRIVATE test_support platform_gui GTest::gtest)
target_compile_definitions(windows_gui_tests PRIVATE VISTEL_BIN_DIR_W=L"${CMAKE_BINARY_DIR}/bin")
add_dependencies(windows_gui_tests vistel)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_target_properties(windows_gui_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_SOURCE_DIR}/tests/windows/with-display.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
gtest_discover_tests(windows_gui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 120)
