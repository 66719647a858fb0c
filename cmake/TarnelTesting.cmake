# Helpers shared by every area's tests.
#
# Tests that need the private PostgreSQL cluster read TARNEL_TEST_PG (a libpq
# connection string for a superuser on the test cluster), which `./tarnel.sh test`
# exports. Label them "db" so they can be selected or skipped with ctest -L/-LE.
#
# App tests build with the tests' precompiled header (cmake/TarnelPch.cmake). Several QtTest
# classes may share one executable (tarnel_add_qt_tests): each class stays its own ctest test,
# run as `<executable> <source file name>`. Every executable is one more link of Qt, the app's
# libraries and the sanitizers, and about fifty areas follow, so an area's plain tests share one.

set(_tarnel_qt_test_env "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software"
  "TARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "TARNEL_BINARY_DIR=${PROJECT_BINARY_DIR}")

# tarnel_add_qt_test(NAME name SOURCES ... LIBS ... [QML] [DB] [NO_PCH])
# One QtTest class in its own executable. NO_PCH for tests that link none of the app's
# libraries (their definitions differ from the precompiled header's).
function(tarnel_add_qt_test)
  cmake_parse_arguments(T "QML;DB;NO_PCH" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  if(NOT T_NO_PCH)
    tarnel_use_test_pch(${T_NAME} MAIN)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${_tarnel_qt_test_env}" TIMEOUT 300)
  if(T_DB)
    set_tests_properties(${T_NAME} PROPERTIES LABELS db)
  endif()
endfunction()

# tarnel_add_qt_tests(<executable> LIBS ... [DB]
#   TESTS
#     <test name> <source>
#     ...)
# Several QtTest classes (one per source, sources relative to the current folder) in one
# executable; each becomes the ctest test <test name>, run in the build folder of its source's
# folder. The classes keep their QTEST_MAIN / QTEST_GUILESS_MAIN line (see cmake/testmain).
# Helpers the sources share (headers) go into SOURCES.
function(tarnel_add_qt_tests exe)
  cmake_parse_arguments(T "DB" "OUTPUT_DIRECTORY" "LIBS;TESTS;SOURCES" ${ARGN})
  list(LENGTH T_TESTS n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "tarnel_add_qt_tests(${exe}): TESTS takes pairs <test name> <source>")
  endif()
  set(names "")
  set(files "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET T_TESTS ${i} name)
    list(GET T_TESTS ${j} file)
    if(NOT file MATCHES "\\.cpp$" OR name MATCHES "\\.")
      message(FATAL_ERROR "tarnel_add_qt_tests(${exe}): '${name} ${file}' is not <test name> <source>.cpp")
    endif()
    list(APPEND names ${name})
    list(APPEND files ${file})
  endforeach()

  add_executable(${exe} ${files} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE Qt6::Test ${T_LIBS})
  tarnel_use_test_pch(${exe} MAIN)
  if(T_OUTPUT_DIRECTORY)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIRECTORY})
  endif()

  foreach(name file IN ZIP_LISTS names files)
    get_filename_component(stem ${file} NAME_WE)
    get_filename_component(dir ${file} DIRECTORY)
    set(workdir ${CMAKE_CURRENT_BINARY_DIR})
    if(dir)
      string(APPEND workdir /${dir})
    endif()
    file(MAKE_DIRECTORY ${workdir})
    add_test(NAME ${name} COMMAND ${exe} ${stem} WORKING_DIRECTORY ${workdir})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_tarnel_qt_test_env}" TIMEOUT 300)
    if(T_DB)
      set_tests_properties(${name} PROPERTIES LABELS db)
    endif()
  endforeach()
endfunction()

# tarnel_add_quick_test(NAME name SOURCES ... LIBS ...)
# A QuickTest runner for the QML test files in the current folder's qml/ (offscreen, Basic
# style, QML engine leaks suppressed).
function(tarnel_add_quick_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(qml_dir ${CMAKE_CURRENT_SOURCE_DIR}/qml)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::QuickTest Qt6::Quick Qt6::QuickControls2 ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE QUICK_TEST_SOURCE_DIR="${qml_dir}")
  tarnel_use_test_pch(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} -input ${qml_dir})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;QT_QUICK_CONTROLS_STYLE=Basic;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/app/account/tests/lsan-qml.supp:print_suppressions=0")
endfunction()

# tarnel_add_gtest(NAME name SOURCES ... LIBS ... [DB])
function(tarnel_add_gtest)
  cmake_parse_arguments(T "DB" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600
    ENVIRONMENT "TARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_DB)
    set_tests_properties(${T_NAME} PROPERTIES LABELS db)
  endif()
endfunction()
