# Rewrites the import library of a 32-bit Windows DLL whose exports are __stdcall and exported
# under their plain names (the .def, linked with --kill-at): the linker's own import library then
# offers only the plain names, while a C or C++ host compiled with the header asks for Name@N.
# This one offers Name@N and imports each function by its plain name, so that hosts link as on
# x64. Every name of the .def must be a __stdcall function of the DLL.
#
#   cmake -DDLL=... -DDEF=... -DOUT=... -DNM=... -DDLLTOOL=... -P StdcallImportLibrary.cmake
execute_process(COMMAND ${NM} --defined-only ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${DLL} failed")
endif()
file(STRINGS ${DEF} lines)
get_filename_component(dll_name ${DLL} NAME)
set(decorated "LIBRARY ${dll_name}\nEXPORTS\n")
set(in_exports OFF)
foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
        set(in_exports ON)
    elseif(in_exports AND line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        string(REGEX MATCH " T _${line}@([0-9]+)\n" found "${symbols}")
        if(NOT found)
            message(FATAL_ERROR "${DLL} has no __stdcall function ${line}")
        endif()
        string(APPEND decorated "    ${line}@${CMAKE_MATCH_1}\n")
    endif()
endforeach()
set(decorated_def ${OUT}.def)
file(WRITE ${decorated_def} "${decorated}")
execute_process(COMMAND ${DLLTOOL} --kill-at -D ${dll_name} -d ${decorated_def} -l ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dlltool could not write ${OUT}")
endif()
