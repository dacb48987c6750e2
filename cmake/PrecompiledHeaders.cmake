# Most of a file's compile time here is Qt's and QCoro's headers. With precompiled headers they
# are parsed once per kind of target: each kind (the engine, the windows, and the tests of
# each) gets one small donor target that makes the header, and the others reuse it. A reused
# header must have been made with the same Qt module definitions (QT_WIDGETS_LIB and the rest
# change what QtTest declares), which is why the donors link the same Qt modules as their
# users; a mismatch is reported by -Winvalid-pch and the file is then compiled without it.
#
# Off by default under a compiler launcher such as ccache: its cache already skips the work
# and a precompiled header, different in every build tree, would keep it from hitting. Off with
# clang too (the fuzz tree): there the header made the engine's files slower to compile, not
# faster. A tree without them also shows a file that does not include what it uses.
if(CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(pch_default OFF)
else()
  set(pch_default ON)
endif()
option(QUORVANE_PRECOMPILED_HEADERS "Precompile the Qt and QCoro headers (see cmake/PrecompiledHeaders.cmake)" ${pch_default})

# quorvane_pch_donor(<name> LIBRARIES <libs...> HEADERS <headers...>)
function(quorvane_pch_donor name)
  if(NOT QUORVANE_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "LIBRARIES;HEADERS;OPTIONS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp CONTENT "// Only makes the precompiled header.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_compile_options(${name} PRIVATE ${arg_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

# quorvane_use_pch(<donor> <targets...>)
function(quorvane_use_pch donor)
  if(NOT QUORVANE_PRECOMPILED_HEADERS)
    return()
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endforeach()
endfunction()

set(quorvane_core_headers
  <QByteArray> <QString> <QStringList> <QList> <QObject> <QTimer> <QFile> <QDir> <QFileInfo>
  <QDeadlineTimer> <QElapsedTimer> <QCoroTask> <algorithm> <functional> <memory> <optional> <vector>)
set(quorvane_network_headers <QTcpSocket> <QHostAddress>)
set(quorvane_widget_headers <QApplication> <QWidget> <QPainter> <QLabel> <QToolButton> <QEvent> <QMouseEvent> <QKeyEvent>)
