# Generates, at configure time, what the add-on takes from result_schema.json
# and result_builder.js:
#   result_schema.inc          one field list per record, as macros the
#                              native layout expands in key order
#   result_builder_source.inc  the builder's source as a string literal
# Both are rewritten only when their text changes, so a configure run that
# changes nothing rebuilds nothing.

function(vmp_write_if_changed path text)
  set(staged "${path}.new")
  file(WRITE "${staged}" "${text}")
  configure_file("${staged}" "${path}" COPYONLY)
  file(REMOVE "${staged}")
endfunction()

function(vmp_generate_result_schema out_dir)
  set(dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(schema_file "${dir}/result_schema.json")
  set(builder_file "${dir}/result_builder.js")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${schema_file}" "${builder_file}")

  file(READ "${schema_file}" schema)
  string(JSON records GET "${schema}" records)
  string(JSON record_count LENGTH "${records}")
  math(EXPR last_record "${record_count} - 1")

  set(out "// Generated from result_schema.json by result_schema.cmake; edit those, not this.\n")
  string(APPEND out "#pragma once\n\n")
  set(names "")
  set(fields "")
  foreach(r RANGE ${last_record})
    string(JSON name MEMBER "${records}" ${r})
    string(APPEND names " VMP_RESULT_RECORD(${name})")
    string(JSON list GET "${records}" ${name})
    string(JSON field_count LENGTH "${list}")
    math(EXPR last_field "${field_count} - 1")
    set(body "")
    foreach(f RANGE ${last_field})
      string(JSON key GET "${list}" ${f} key)
      string(JSON kind GET "${list}" ${f} kind)
      string(JSON of ERROR_VARIABLE no_of GET "${list}" ${f} of)
      if(no_of)
        set(of "none")
      endif()
      string(JSON optional ERROR_VARIABLE no_optional GET "${list}" ${f} optional)
      if(no_optional OR NOT optional)
        set(optional "false")
      else()
        set(optional "true")
      endif()
      string(APPEND body " \\\n  F(${key}, ${kind}, ${of}, ${optional})")
    endforeach()
    string(APPEND fields "#define VMP_RESULT_FIELDS_${name}(F)${body}\n")
  endforeach()
  string(JSON root GET "${schema}" root)
  string(APPEND out "#define VMP_RESULT_ROOT ${root}\n")
  string(APPEND out "#define VMP_RESULT_RECORDS(VMP_RESULT_RECORD)${names}\n")
  string(APPEND out "${fields}")
  vmp_write_if_changed("${out_dir}/result_schema.inc" "${out}")

  file(READ "${builder_file}" builder)
  string(FIND "${builder}" ")VMPJS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "result_builder.js holds the literal's closing sequence")
  endif()
  vmp_write_if_changed("${out_dir}/result_builder_source.inc"
    "// Generated from result_builder.js by result_schema.cmake.\nR\"VMPJS(${builder})VMPJS\"\n")
endfunction()
