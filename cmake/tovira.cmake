# Source files that belong to one platform only: *_windows.cpp are built only
# for Windows, *_posix.cpp everywhere else; the same holds for tests
# (*_windows_test.cpp, *_posix_test.cpp).
if(WIN32)
  set(TOVIRA_OTHER_PLATFORM posix)
else()
  set(TOVIRA_OTHER_PLATFORM windows)
endif()

# One static library per folder of src/: every .cpp of the folder except the
# other platform's ones and the process entry (main.cpp).
# PUBLIC names what the folder's headers expose, PRIVATE what only its sources use.
# On Windows every module also sees the POSIX calls of platform/win32.
function(tovira_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "(_${TOVIRA_OTHER_PLATFORM}|/main)\\.cpp$")
  add_library(tovira_${name} STATIC ${sources})
  target_include_directories(tovira_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(tovira_${name} PRIVATE ${TOVIRA_WARNINGS})
  target_link_libraries(tovira_${name} PUBLIC ${ARG_PUBLIC} ${TOVIRA_PLATFORM_BASE} PRIVATE ${ARG_PRIVATE})
  add_library(tovira::${name} ALIAS tovira_${name})
endfunction()

# One test executable per folder of tests/: every *_test.cpp of the folder
# except the other platform's ones.
function(tovira_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(FILTER sources EXCLUDE REGEX "_${TOVIRA_OTHER_PLATFORM}_test\\.cpp$")
  if(WIN32)
    foreach(skipped IN LISTS TOVIRA_LINUX_ONLY_TESTS)
      list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/tests/${skipped}")
    endforeach()
  endif()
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

if(WIN32)
  # The POSIX calls the modules make (open, stat, opendir, poll, ...) taken
  # to the wide Windows API; built by src/platform/win32.
  set(TOVIRA_PLATFORM_BASE tovira::win32)
else()
  set(TOVIRA_PLATFORM_BASE)
endif()
