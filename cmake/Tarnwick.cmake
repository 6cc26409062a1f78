# Real camera files shared beside the repository; tests that need them skip when the folder is absent.
set(TARNWICK_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/../shared/fixtures" CACHE PATH "Folder of sample media")

# A target's sources compile as a few translation units: they share the heavy headers (Qt, GoogleTest, the app
# model), so parsing them once per batch instead of once per file roughly halves a cold build. Files of one
# target therefore keep their file-local names distinct.
option(TARNWICK_UNITY_BUILD "Compile each library's and test program's sources in batches" ON)

# tarnwick_add_library(NAME [QT] SOURCES ... [LIBS ...])
# One target per library; public headers live in include/<NAME>/.
function(tarnwick_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # Batches of eight keep an edit to one file from recompiling a whole large library.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${TARNWICK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# tarnwick_add_test(NAME SOURCES ... [LIBS ...] [ENV VAR=VALUE ...])
# A GoogleTest executable whose cases CTest discovers when the tests run.
function(tarnwick_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TARNWICK_FIXTURES_DIR="${TARNWICK_FIXTURES_DIR}"
    TARNWICK_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${TARNWICK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 16)
  set(env TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen ${ARG_ENV})
  # The environment goes through `env` in front of the test: an ENVIRONMENT list passed through
  # gtest_discover_tests loses every variable after the first.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 300)
endfunction()
