find_package(GTest REQUIRED)

set(TARN_NS_RUN ${CMAKE_SOURCE_DIR}/tests/launcher/ns_run.sh)

# tarn_add_unit_test(NAME SOURCES a.cpp... [LIBS lib...])
# One GoogleTest executable per unit, labelled "unit".
function(tarn_add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TARN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TARN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# The programs the Python end-to-end tests, the benchmark and the demo run,
# by target name: ${CMAKE_BINARY_DIR}/tarn_programs.txt holds a NAME=PATH
# line for each target this build defines (tests/e2e_lib/tarn_paths.py
# reads it), so a target whose output moves needs no edit in any test.
set(TARN_E2E_PROGRAMS
  tgr tgr_probe tgr_cancel_probe tgr_priv_probe tarnMIB memtable alarm_fail fork_probe
  tgrd_sim tgrd_gen_model tgrd_xmpp_sim xmpp_probe xmpp_fake_ssl
  bench_walk_timer bench_bare_refresh bench_tgr_list_timer)
set(tarn_programs "")
foreach(p ${TARN_E2E_PROGRAMS})
  string(APPEND tarn_programs "$<$<TARGET_EXISTS:${p}>:${p}=$<TARGET_FILE:${p}>\n>")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tarn_programs.txt CONTENT "${tarn_programs}")

# tarn_add_e2e_test(NAME [TMPFS dir...] [TIMEOUT s] COMMAND cmd args...)
# Runs COMMAND inside private mount, network and PID namespaces (see
# tests/launcher/ns_run.sh): its own loopback, a tmpfs over the product's
# compiled-in directories, and every process it started killed when it ends.
# Python tests find the shared harness (tests/e2e_lib) on PYTHONPATH.
function(tarn_add_e2e_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "TMPFS;COMMAND" ${ARGN})
  set(ns_args)
  foreach(d ${T_TMPFS})
    list(APPEND ns_args --tmpfs ${d})
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${TARN_NS_RUN} ${ns_args} -- ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TARN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARN_BINARY_DIR=${CMAKE_BINARY_DIR};TARN_SANITIZED=${TARN_SANITIZED};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/e2e_lib")
endfunction()
