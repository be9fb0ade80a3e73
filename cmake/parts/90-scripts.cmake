# Tests of the scripts themselves.
add_test(NAME xsession_keyring_test
  COMMAND ${CMAKE_SOURCE_DIR}/tests/integration/xsession_keyring_test.sh ${TAVRIN_XSESSION})
set_tests_properties(xsession_keyring_test PROPERTIES LABELS session TIMEOUT 120)
