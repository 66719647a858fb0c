# Precompiled headers of the app: one for libraries and executables, one for tests, each built
# once per build folder and reused by every area (target_precompile_headers REUSE_FROM).
#
# A reused header only helps when the consumer is compiled with the same flags and with the
# same definitions of every macro the header looks at; otherwise GCC warns "not used because"
# (-Winvalid-pch) and reads the headers as text. So both donors link what tarnel_core links,
# which every area library and test links too, and the tests' per-folder QT_TESTCASE_*
# definitions are made project-wide (top CMakeLists.txt).
#
# ccache caches such compiles only with sloppiness pch_defines,time_macros (set by the compiler
# launcher in the top CMakeLists.txt) and, for GCC, -fpch-preprocess.

# Qt and library headers that nearly every app source includes.
set(TARNEL_PCH_HEADERS
  <algorithm>
  <functional>
  <memory>
  <optional>
  <QByteArray>
  <QCoreApplication>
  <QDateTime>
  <QDir>
  <QFile>
  <QFileInfo>
  <QHash>
  <QJsonArray>
  <QJsonDocument>
  <QJsonObject>
  <QJsonValue>
  <QList>
  <QObject>
  <QPointer>
  <QRegularExpression>
  <QStandardPaths>
  <QString>
  <QStringList>
  <QTimer>
  <QUrl>
  <QVariant>
  <QVariantMap>
  <QGuiApplication>
  <QNetworkAccessManager>
  <QNetworkReply>
  <QQmlComponent>
  <QQmlEngine>
  <QtQml/qqmlregistration.h>
  <QQuickItem>
  <QQuickWindow>
  <QCoro/QCoroTask>
)

# What tarnel_core links publicly: the definitions (QT_*_LIB) must match its users'.
set(TARNEL_PCH_LIBS Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::Network Qt6::Sql Qt6::WebSockets
  Qt6::Widgets Qt6::PrintSupport QCoro6::Core QCoro6::Network QCoro6::WebSockets QCoro6::Qml
  Qt6Keychain::Qt6Keychain)

set(_tarnel_pch_dir ${CMAKE_CURRENT_LIST_DIR})

# Creates the donor targets; called once after the app's packages are found.
function(tarnel_setup_pch)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/pch.cpp CONTENT "// Precompiled header donor.\n")
  add_library(tarnel_pch OBJECT ${PROJECT_BINARY_DIR}/pch/pch.cpp)
  target_link_libraries(tarnel_pch PRIVATE ${TARNEL_PCH_LIBS})
  target_precompile_headers(tarnel_pch PRIVATE ${TARNEL_PCH_HEADERS})
  _tarnel_pch_flags(tarnel_pch)

  if(NOT TARNEL_BUILD_TESTS)
    return()
  endif()
  # Tests: the same plus QtTest and the shared test main's QTEST_MAIN (cmake/testmain).
  add_library(tarnel_test_pch OBJECT ${PROJECT_BINARY_DIR}/pch/pch.cpp)
  target_link_libraries(tarnel_test_pch PRIVATE ${TARNEL_PCH_LIBS} Qt6::Test)
  target_precompile_headers(tarnel_test_pch PRIVATE ${TARNEL_PCH_HEADERS} <QtTest/QtTest>
    ${_tarnel_pch_dir}/testmain/tarnel_test_main.h)
  _tarnel_pch_flags(tarnel_test_pch)

  # main() of the QtTest executables, compiled once.
  add_library(tarnel_test_main OBJECT ${_tarnel_pch_dir}/testmain/tarnel_test_main.cpp
    ${_tarnel_pch_dir}/testmain/tarnel_test_main.h)
  target_link_libraries(tarnel_test_main PUBLIC Qt6::Test)
endfunction()

function(_tarnel_pch_flags target)
  if(CMAKE_CXX_COMPILER_LAUNCHER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()

# tarnel_use_pch(<target>): the library/executable header.
function(tarnel_use_pch target)
  target_precompile_headers(${target} REUSE_FROM tarnel_pch)
  _tarnel_pch_flags(${target})
endfunction()

# tarnel_use_test_pch(<target> [MAIN]): the test header; MAIN also links the shared main()
# that runs the test classes whose QTEST_MAIN line the header turns into a registration.
function(tarnel_use_test_pch target)
  cmake_parse_arguments(P "MAIN" "" "" ${ARGN})
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    # Without precompiled headers the test main's header is included explicitly.
    target_compile_options(${target} PRIVATE -include ${_tarnel_pch_dir}/testmain/tarnel_test_main.h)
  else()
    target_precompile_headers(${target} REUSE_FROM tarnel_test_pch)
    _tarnel_pch_flags(${target})
  endif()
  if(P_MAIN)
    target_link_libraries(${target} PRIVATE tarnel_test_main)
  endif()
endfunction()
