# cmake -DLAYER_DIR=<folder> -DABOVE=<folder,folder…> -P includes_below.cmake
#
# Fails, naming each file and line, when a source under LAYER_DIR includes
# anything from one of the floors ABOVE it. The floors of the interface are,
# from the bottom up, widgets/, screens/ and app/: a widget receives the
# services it uses from its screen, a screen receives them from the context,
# and both ask for navigation with their signals, which only app/ connects.
# Only app/ knows the root window and where each request leads.
get_filename_component(LAYER_DIR "${LAYER_DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${LAYER_DIR}")
  message(FATAL_ERROR "LAYER_DIR: no such folder: '${LAYER_DIR}'")
endif()
if(NOT ABOVE)
  message(FATAL_ERROR "ABOVE: no floor named")
endif()
string(REPLACE "," ";" ABOVE "${ABOVE}")
file(GLOB_RECURSE sources "${LAYER_DIR}/*.h" "${LAYER_DIR}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "LAYER_DIR: no source in '${LAYER_DIR}'")
endif()
list(JOIN ABOVE "|" floors)
list(JOIN ABOVE "/ or " named)
set(named "${named}/")
set(faults "")
foreach(file IN LISTS sources)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\./)?(${floors})/")
  file(RELATIVE_PATH name "${LAYER_DIR}" "${file}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND faults "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Sources that include ${named}:\n${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources, none includes ${named}")
