# cmake -DWIDGETS_DIR=<folder> -P includes_below.cmake
#
# Fails, naming each file and line, when a source under WIDGETS_DIR includes
# anything from app/ or screens/. A widget receives the services it uses from
# its screen and asks for navigation with its signals: only the screens and
# app/ know the root window and the context.
get_filename_component(WIDGETS_DIR "${WIDGETS_DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${WIDGETS_DIR}")
  message(FATAL_ERROR "WIDGETS_DIR: no such folder: '${WIDGETS_DIR}'")
endif()
file(GLOB_RECURSE sources "${WIDGETS_DIR}/*.h" "${WIDGETS_DIR}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "WIDGETS_DIR: no source in '${WIDGETS_DIR}'")
endif()
set(faults "")
foreach(file IN LISTS sources)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\./)?(app|screens)/")
  file(RELATIVE_PATH name "${WIDGETS_DIR}" "${file}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND faults "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Widgets that include app/ or screens/:\n${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} widget sources, none includes app/ or screens/")
