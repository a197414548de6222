# One static library per folder of src/: every .cpp of the folder except the
# Windows-only ones (*_windows.cpp) and the process entry (main.cpp).
# PUBLIC names what the folder's headers expose, PRIVATE what only its sources use.
function(tovira_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "(_windows|/main)\\.cpp$")
  add_library(tovira_${name} STATIC ${sources})
  target_include_directories(tovira_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(tovira_${name} PRIVATE ${TOVIRA_WARNINGS})
  target_link_libraries(tovira_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  add_library(tovira::${name} ALIAS tovira_${name})
endfunction()

# One test executable per folder of tests/: every *_test.cpp of the folder.
function(tovira_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE ${TOVIRA_WARNINGS})
  target_include_directories(${name}_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} tovira_testsupport GTest::gmock GTest::gtest_main)
  # One variable only: a list here would lose its later elements on the way to
  # the discovered tests. The source tree is compiled into the test support.
  set(environment "TOVIRA_SERVER_BIN=$<TARGET_FILE:tovira-server>")
  if(ARG_LABELS)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${environment}")
  else()
    # An empty LABELS value would swallow the next property name.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

set(TOVIRA_WARNINGS -Wall -Wextra -Wshadow)
if(TOVIRA_WERROR)
  list(APPEND TOVIRA_WARNINGS -Werror)
endif()
