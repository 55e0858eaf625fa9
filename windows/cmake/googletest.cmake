# GoogleTest from Debian's sources (package googletest), built with the cross compiler.
set(NORV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${NORV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()
set(NORV_WINDOWS_TEST_TARGETS "" CACHE INTERNAL "")

# win_test(<name> SOURCES ... LIBS ... [GUI]): a GoogleTest executable that the Wine runner
# starts; it is also registered with ctest, run through the toolchain's Wine emulator.
function(win_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  norv_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(NORV_WINDOWS_TEST_TARGETS ${NORV_WINDOWS_TEST_TARGETS} ${name} CACHE INTERNAL "")
endfunction()
