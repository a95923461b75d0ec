# The test sources that build and run under Windows (Wine here). Cases inside them that cannot
# run under Wine skip themselves and say why. Still waiting for Windows forms of what they lean
# on: inplace_backup (a Unix socket and fork in the test), launcher_supervise (interrupt and
# hang-up signals), program_copy_start (lstat, setenv, links), program_entry (the verbose echo
# of the log as the console shows it) and isolated_signed (not yet tried since the isolated
# flow runs here).
set(windows_tests
  error_time json
  files process disk_flush
  coordination_atomic_file coordination_single_instance
  package_signature package_prepare inplace_signed
  package_manifest package_version package_extract
  inplace_preserve
  inplace_flow inplace_interrupted inplace_crash inplace_processes inplace_journal
  isolated_flow isolated_wait isolated_recovery
  launcher_trial launcher_recover launcher_reconcile launcher_identity
  launcher_orphan launcher_crash
  coordination_files procs_maintenance procs_parent_process procs_processes
  program_files)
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
