# The real application read through the desktop's accessibility bus (AT-SPI),
# as a screen reader reads it, in a private X session that runs that bus.
add_test(NAME a11y_session_test
  COMMAND ${TAVRIN_XSESSION} /usr/bin/python3
    ${CMAKE_SOURCE_DIR}/tests/integration/a11y_session_test.py
    $<TARGET_FILE:tavrin_app> $<TARGET_FILE:tavrin>)
set_tests_properties(a11y_session_test PROPERTIES
  LABELS session TIMEOUT 300 ENVIRONMENT "TAVRIN_XSESSION_A11Y=1")
