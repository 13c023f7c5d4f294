# Generates, at configure time, what the build takes from
# src/result/result_schema.json and src/binding/result_builder.js:
#   result_schema.inc          one field list per record, as macros the
#                              result layer expands in key order
#   result_builder_source.inc  the builder's source as a string literal
#   result_schema_source.inc   the schema's text as a string literal, which the
#                              builder is made from
# Both are rewritten only when their text changes, so a configure run that
# changes nothing rebuilds nothing.

function(vmp_write_if_changed path text)
  set(staged "${path}.new")
  file(WRITE "${staged}" "${text}")
  configure_file("${staged}" "${path}" COPYONLY)
  file(REMOVE "${staged}")
endfunction()

function(vmp_generate_result_schema out_dir)
  set(schema_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/result/result_schema.json")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${schema_file}")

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
      string(JSON width ERROR_VARIABLE no_width GET "${list}" ${f} width)
      if(no_width)
        set(width "0")
      endif()
      # The record's member of the same name in snake case, which a field
      # with no writer of its own in the layout is laid out from.
      string(REGEX REPLACE "([A-Z])" "_\\1" member "${key}")
      string(TOLOWER "${member}" member)
      string(APPEND body " \\\n  F(${key}, ${kind}, ${of}, ${optional}, ${width}, ${member})")
    endforeach()
    string(APPEND fields "#define VMP_RESULT_FIELDS_${name}(F)${body}\n")
  endforeach()
  string(JSON root GET "${schema}" root)
  string(APPEND out "#define VMP_RESULT_ROOT ${root}\n")
  string(APPEND out "#define VMP_RESULT_RECORDS(VMP_RESULT_RECORD)${names}\n")
  string(APPEND out "${fields}")
  vmp_write_if_changed("${out_dir}/result_schema.inc" "${out}")
endfunction()

function(vmp_embed_result_builder out_dir)
  set(builder_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/binding/result_builder.js")
  set(records_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/binding/result_records.js")
  set(schema_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/result/result_schema.json")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${builder_file}" "${records_file}"
    "${schema_file}")
  foreach(pair "builder;${builder_file}" "records;${records_file}" "schema;${schema_file}")
    list(GET pair 0 name)
    list(GET pair 1 file)
    file(READ "${file}" text)
    string(FIND "${text}" ")VMPJS\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} holds the literal's closing sequence")
    endif()
    vmp_write_if_changed("${out_dir}/result_${name}_source.inc"
      "// Generated from ${file} by result_schema.cmake.\nR\"VMPJS(${text})VMPJS\"\n")
  endforeach()
endfunction()
