# A second executable for the update tests: the configuration with the update endpoint on the
# loopback, a test key and a test certificate authority for the endpoint's TLS. The shipped
# executable has none of these. The key pair and certificates are made once per build tree, in
# ${CMAKE_BINARY_DIR}/update-test/:
#   minisign.key, minisign.pub       the test key pair (minisign, no password)
#   ca.pem                           the authority the test executable trusts
#   server.pem, server.key           a certificate for 127.0.0.1 and localhost signed by it
set(TOLVA_UPDATE_TEST_PORT 47443 CACHE STRING "Port of the test executable's update endpoint")
set(TOLVA_UPDATE_TEST_DIR "${CMAKE_BINARY_DIR}/update-test")

find_program(MINISIGN minisign)
find_program(OPENSSL openssl)
if(NOT MINISIGN OR NOT OPENSSL)
  message(STATUS "minisign or openssl not found: no tolva-helper-update-test")
  return()
endif()

function(update_test_run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${TOLVA_UPDATE_TEST_DIR}"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors INPUT_FILE /dev/null)
  if(failed)
    message(FATAL_ERROR "update test material: ${ARGN} failed: ${errors}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${TOLVA_UPDATE_TEST_DIR}")
if(NOT EXISTS "${TOLVA_UPDATE_TEST_DIR}/minisign.pub")
  update_test_run(${MINISIGN} -G -W -f -p minisign.pub -s minisign.key)
endif()
if(NOT EXISTS "${TOLVA_UPDATE_TEST_DIR}/server.pem")
  file(WRITE "${TOLVA_UPDATE_TEST_DIR}/server.ext"
    "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
  update_test_run(${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Tolva Helper update test authority"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  update_test_run(${OPENSSL} req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1")
  update_test_run(${OPENSSL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
    -out server.pem -days 3650 -extfile server.ext)
endif()

execute_process(COMMAND base64 -w0 "${TOLVA_UPDATE_TEST_DIR}/minisign.pub"
  OUTPUT_VARIABLE CFG_UPDATER_PUBKEY COMMAND_ERROR_IS_FATAL ANY)
set(CFG_UPDATER_ENDPOINTS "\"https://127.0.0.1:${TOLVA_UPDATE_TEST_PORT}/latest.json\"")
set(CFG_UPDATER_TLS_CA_FILE "${TOLVA_UPDATE_TEST_DIR}/ca.pem")
configure_file(app_config.inc.in "${TOLVA_GENERATED_DIR}/update-test-config/generated/app_config.inc" @ONLY)
tolva_config_library(tolva_update_test_config "${TOLVA_GENERATED_DIR}/update-test-config")

add_executable(tolva-helper-update-test lib/main.cpp)
target_link_libraries(tolva-helper-update-test PRIVATE tolva_app tolva_update_test_config)
set_target_properties(tolva-helper-update-test PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
