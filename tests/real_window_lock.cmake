# Read by CTest after the discovered test lists (shell_tests_TESTS).
foreach(test_name IN LISTS shell_tests_TESTS)
  if(test_name MATCHES "^(ProgramWindow|PairingLink|FocusOnExit|WebProcessStart)[./]")
    set_tests_properties("${test_name}" PROPERTIES RESOURCE_LOCK real_window)
  endif()
endforeach()
