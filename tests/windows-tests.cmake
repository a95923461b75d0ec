# The test sources that build and run under Windows (Wine here). Tests that fork, use pipes or
# Unix modes stay Linux-only until their helpers get a Windows form.
set(VISTEL_WINDOWS_TESTS
  "/(error_time|json|files|process|coordination_files|inplace_preserve|isolated_wait|launcher_identity|package_manifest|package_prepare|package_version|package_extract|coordination_single_instance)_test\\.cpp$")
