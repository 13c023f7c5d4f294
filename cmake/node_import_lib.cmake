# Writes the module-definition file for the Node-API import library on
# Windows, after checking the list of imports against the binding's code.
#
#   cmake -DLIST=... -DHEADERS=<dir with node_api.h> -DSOURCES=<dir> -DOUTPUT=<file.def>
#         -P node_import_lib.cmake
#
# Every Node-API function declared in the headers that the binding's sources
# mention must be in LIST; a missing one would otherwise surface as an
# undefined reference only once someone links for Windows. Listed functions
# the code no longer mentions are reported too, so the list stays exact.
cmake_minimum_required(VERSION 3.20)

foreach(var LIST HEADERS SOURCES OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "node_import_lib.cmake: ${var} not set")
  endif()
endforeach()

# Functions the headers declare.
set(declared "")
foreach(header js_native_api.h node_api.h)
  file(READ "${HEADERS}/${header}" text)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(REGEX MATCHALL "NAPI_EXTERN[^;{}]*[ *](napi|node_api)_[a-z0-9_]+ ?\\(" decls "${text}")
  foreach(decl IN LISTS decls)
    string(REGEX MATCH "(napi|node_api)_[a-z0-9_]+ ?\\($" name "${decl}")
    string(REGEX REPLACE " ?\\($" "" name "${name}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES declared)

# Names the binding mentions.
file(GLOB sources "${SOURCES}/*.cpp" "${SOURCES}/*.hpp")
set(mentioned "")
foreach(source IN LISTS sources)
  file(READ "${source}" text)
  string(REGEX MATCHALL "(napi|node_api)_[a-z0-9_]+" names "${text}")
  list(APPEND mentioned ${names})
endforeach()
list(REMOVE_DUPLICATES mentioned)

# The list: one name a line, '#' starts a comment.
file(STRINGS "${LIST}" lines)
set(listed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND listed ${line})
  endif()
endforeach()

set(missing "")
foreach(name IN LISTS mentioned)
  if(name IN_LIST declared AND NOT name IN_LIST listed)
    list(APPEND missing ${name})
  endif()
endforeach()
set(stale "")
foreach(name IN LISTS listed)
  if(NOT name IN_LIST mentioned OR NOT name IN_LIST declared)
    list(APPEND stale ${name})
  endif()
endforeach()
if(missing OR stale)
  string(REPLACE ";" " " missing "${missing}")
  string(REPLACE ";" " " stale "${stale}")
  message(FATAL_ERROR "${LIST} does not match the binding (the Windows build imports "
    "exactly what it lists; add or remove these lines):\n"
    "  used but not listed: ${missing}\n  listed but not used (or not declared): ${stale}")
endif()

list(SORT listed)
string(REPLACE ";" "\n" body "${listed}")
file(WRITE "${OUTPUT}.tmp" "LIBRARY node.exe\nEXPORTS\n${body}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
