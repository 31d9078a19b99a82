# Lists the symbols a built module exports and fails unless the list is
# exactly REALPluginMain. ELF modules are read with nm, PE modules (PE set)
# with objdump's export table.
if(PE)
  execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  # Export names stand on lines like "	[   0] REALPluginMain" after the
  # name pointer table's heading.
  string(FIND "${listing}" "[Ordinal/Name Pointer] Table" start)
  if(start LESS 0)
    set(listing "")
  else()
    string(SUBSTRING "${listing}" ${start} -1 listing)
    # The table ends at the first empty line: the base relocations listed
    # after it have bracketed rows too ("[1000] HIGHLOW").
    string(FIND "${listing}" "\n\n" end)
    if(end GREATER 0)
      string(SUBSTRING "${listing}" 0 ${end} listing)
    endif()
  endif()
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${listing}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
else()
  execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  string(REGEX MATCHALL "[^\n]+" rows "${listing}")
  set(names "")
  foreach(row IN LISTS rows)
    # "address type name"; the name is the last field.
    string(REGEX REPLACE "^.* " "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the exports of ${MODULE}")
endif()
if(NOT names STREQUAL "REALPluginMain")
  message(FATAL_ERROR "${MODULE} exports [${names}], not only REALPluginMain")
endif()
message(STATUS "${MODULE} exports REALPluginMain only")
