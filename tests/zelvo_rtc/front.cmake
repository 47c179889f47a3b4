# Gateway front before a stock Janus: a real Janus and real WebRTC publishers in a private network
# namespace the test makes itself; exit code 77 where the machine cannot make one.
add_test(NAME zelvo_rtc_front_test
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/tools/gateway_front_test.py)
set_tests_properties(zelvo_rtc_front_test PROPERTIES
  LABELS integration TIMEOUT 180 SKIP_RETURN_CODE 77
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
