# tarnel_add_area: the build of one business area app/<area>/ (see docs/architecture.md,
# "Build of an area").
#
# tarnel_add_area(NAME <area>
#   [DEPENDS <area>...]        areas this one builds on (core, account, frame, ...): linked publicly
#   [LIBS <target>...]         further libraries the area's code uses publicly (Qt6::Svg, QCoro6::Qml, ...)
#   SOURCES <file>...          C++ of the area library tarnel_<area>
#   [QML <file>...]            QML files of the module Tarnel.<Area>
#   [SINGLETONS <file>...]     QML singletons of the module (not listed again under QML)
#   [RESOURCES <file>...]      other files of the module (images, ...)
#   [TESTS <name> <file>...]   plain QtTest classes, one "<name> <file>" pair a line: ctest test
#                              <area>_<name>_test, all in one executable <area>_tests
#   [DB_TESTS <name> <file>...] the same against the test database (label db), executable
#                              <area>_db_tests
#   [BENCH <folder>...])       benchmark folders below the project root (bench/<name>, with their
#                              own CMakeLists.txt), built with TARNEL_BUILD_BENCH
#
# What else the area's tests need (QML screens under QuickTest, tests that load the area's
# QML plugin, ...) goes into tests/CMakeLists.txt, which is added when it exists.
# Afterwards the area's CMakeLists.txt may add what is its own to tarnel_<area>
# (target_compile_definitions, private include folders, test properties).
function(tarnel_add_area)
  cmake_parse_arguments(A "" "NAME" "DEPENDS;LIBS;SOURCES;QML;SINGLETONS;RESOURCES;TESTS;DB_TESTS;BENCH" ${ARGN})
  if(NOT A_NAME)
    message(FATAL_ERROR "tarnel_add_area: NAME is missing")
  endif()
  set(area ${A_NAME})
  set(lib tarnel_${area})
  string(SUBSTRING ${area} 0 1 first)
  string(SUBSTRING ${area} 1 -1 rest)
  string(TOUPPER ${first} first)
  set(module ${first}${rest})

  qt_add_library(${lib} STATIC ${A_SOURCES})
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  set(deps "")
  foreach(dep IN LISTS A_DEPENDS)
    if(NOT TARGET tarnel_${dep})
      message(FATAL_ERROR "tarnel_add_area(${area}): area '${dep}' is not built before it (TARNEL_APP_AREAS)")
    endif()
    list(APPEND deps tarnel_${dep})
  endforeach()
  target_link_libraries(${lib} PUBLIC ${deps} ${A_LIBS})
  tarnel_use_pch(${lib})

  # Qt 6.4's compiled bindings spin forever on the first lookup of a C++ singleton, so the
  # area's QML is compiled when it is loaded instead of at build time.
  set(qml_files ${A_SINGLETONS} ${A_QML})
  if(qml_files)
    set_source_files_properties(${qml_files} PROPERTIES QT_QML_SKIP_CACHEGEN TRUE)
  endif()
  if(A_SINGLETONS)
    set_source_files_properties(${A_SINGLETONS} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  endif()
  set(module_args "")
  if(qml_files)
    list(APPEND module_args QML_FILES ${qml_files})
  endif()
  if(A_RESOURCES)
    list(APPEND module_args RESOURCES ${A_RESOURCES})
  endif()
  qt_add_qml_module(${lib}
    URI Tarnel.${module}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/Tarnel/${module}
    ${module_args}
  )

  if(TARNEL_BUILD_TESTS)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/tests)
    if(A_TESTS)
      _tarnel_area_test_names(${area} tests "${A_TESTS}")
      tarnel_add_qt_tests(${area}_tests LIBS ${lib} OUTPUT_DIRECTORY ${out} TESTS ${tests})
    endif()
    if(A_DB_TESTS)
      _tarnel_area_test_names(${area} tests "${A_DB_TESTS}")
      tarnel_add_qt_tests(${area}_db_tests LIBS ${lib} tarnel_app_test_support DB OUTPUT_DIRECTORY ${out} TESTS ${tests})
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
      add_subdirectory(tests)
    endif()
  endif()
  if(TARNEL_BUILD_BENCH)
    foreach(dir IN LISTS A_BENCH)
      add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
    endforeach()
  endif()
endfunction()

# "<name> <file>" pairs -> "<area>_<name>_test <file>" pairs in ${out_var}.
function(_tarnel_area_test_names area out_var pairs)
  set(result "")
  set(is_name TRUE)
  foreach(item IN LISTS pairs)
    if(is_name)
      list(APPEND result ${area}_${item}_test)
      set(is_name FALSE)
    else()
      list(APPEND result ${item})
      set(is_name TRUE)
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()
