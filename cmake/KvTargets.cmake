# kv_area_library(<name> DIRS <dir>... [FILES <file>...] [DEPS <target>...])
# One static library per area, its sources gathered from the named folders
# (not recursively). An area with no sources yet is an interface library.
function(kv_area_library name)
  cmake_parse_arguments(A "" "" "DIRS;FILES;DEPS" ${ARGN})
  set(srcs ${A_FILES})
  foreach(d IN LISTS A_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  list(REMOVE_DUPLICATES srcs)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/client ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/client ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# kv_stamp_link_time(<target>)
# After each link, the executable's version stamp receives the link time.
function(kv_stamp_link_time target)
  add_dependencies(${target} kv_stamp_link_time)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:kv_stamp_link_time> $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# kv_qt_target(<target>)
# A target with Qt classes of its own: moc runs on it, and its heavy Qt
# headers come precompiled.
function(kv_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_precompile_headers(${target} PRIVATE <QtWidgets/QtWidgets>)
endfunction()

# kv_test_dir(<name> [QT] LIBS <target>...)
# One test executable from every *.cpp in the calling folder. QT: the tests
# run with a QApplication (offscreen) and may use QTest.
function(kv_test_dir name)
  cmake_parse_arguments(A "QT" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  if(A_QT)
    target_link_libraries(${name} PRIVATE ${A_LIBS} kv_test_support_qt GTest::gmock GTest::gtest)
    kv_qt_target(${name})
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} kv_test_support GTest::gmock GTest::gtest)
  endif()
  kv_stamp_link_time(${name})
  target_compile_definitions(${name} PRIVATE KV_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
                                             KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(env "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=disabled:")
  # ctest asks each executable for its tests when it starts (the first run
  # after a build). A sanitizer build of a test executable takes seconds to
  # start and more on a busy machine; CMake's 5 s for that listing ended the
  # whole ctest run before its first test, so the listing gets a time no
  # load reaches.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "${env}")
  # The whole executable once more in one process: a test that leaves
  # something behind for the next one (a global, a file, a logger) shows here
  # and not when each test runs alone.
  add_test(NAME ${name}.whole COMMAND ${name})
  set_tests_properties(${name}.whole PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1800)
endfunction()
