# The test sources that build and run under Windows (Wine here): every one whose behaviour is the
# same there. Cases inside them that cannot run under Wine skip themselves and say why; the
# sources left out use Linux's own means (signals, sockets and fifos in a tree, setenv, /proc).
set(windows_tests
  error_time json
  files process disk_flush
  coordination_files coordination_atomic_file coordination_single_instance
  package_manifest package_prepare package_version package_extract package_signature
  inplace_preserve inplace_flow inplace_signed inplace_journal inplace_crash inplace_interrupted
  inplace_processes
  isolated_wait isolated_flow isolated_signed isolated_recovery
  launcher_identity launcher_release_state launcher_http_probe launcher_trial launcher_reconcile
  launcher_recover launcher_crash launcher_orphan
  procs_maintenance procs_parent_process program_files program_entry)
list(JOIN windows_tests "|" windows_tests)
set(VISTEL_WINDOWS_TESTS "/(${windows_tests})_test\\.cpp$")

# updater.exe starts from its own folder under a fresh Wine prefix, with nothing installed.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VISTEL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  add_test(NAME WindowsBuild.UpdaterStartsAlone
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/starts-alone.sh $<TARGET_FILE:updater>
      ${VISTEL_MINGW_OBJDUMP} ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(WindowsBuild.UpdaterStartsAlone PROPERTIES TIMEOUT 300)
endif()
