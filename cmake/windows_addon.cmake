# The Node-API import library for a MinGW-w64 build of the add-on, included
# from CMakeLists.txt with vmp_addon defined: made from
# src/binding/node_api_imports.txt once that list is checked against the
# binding's sources (cmake/node_import_lib.cmake).
set(VMP_NODE_DEF ${CMAKE_BINARY_DIR}/node_api_imports.def)
set(VMP_NODE_IMPLIB ${CMAKE_BINARY_DIR}/libnode_api_imports.a)
file(GLOB VMP_BINDING_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/binding/*.hpp)
add_custom_command(
  OUTPUT ${VMP_NODE_DEF}
  COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_SOURCE_DIR}/src/binding/node_api_imports.txt
          -DHEADERS=${NODE_INCLUDE_DIR} -DSOURCES=${CMAKE_SOURCE_DIR}/src/binding
          -DOUTPUT=${VMP_NODE_DEF} -P ${CMAKE_SOURCE_DIR}/cmake/node_import_lib.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/binding/node_api_imports.txt
          ${CMAKE_SOURCE_DIR}/cmake/node_import_lib.cmake ${VMP_BINDING_SOURCES}
          ${VMP_BINDING_HEADERS}
  COMMENT "Checking the Node-API import list against the binding")
add_custom_command(
  OUTPUT ${VMP_NODE_IMPLIB}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${VMP_NODE_DEF} --output-lib ${VMP_NODE_IMPLIB}
  DEPENDS ${VMP_NODE_DEF}
  COMMENT "Making the node.exe import library")
add_custom_target(vmp_node_imports DEPENDS ${VMP_NODE_IMPLIB})
add_dependencies(vmp_addon vmp_node_imports)
target_link_libraries(vmp_addon PRIVATE ${VMP_NODE_IMPLIB})
