# Writes the program library's file name and GNU build identity into a header
# for the executable. -DLIBRARY=... -DFILE_NAME=... -DREADELF=... -DOUT=...
execute_process(COMMAND "${READELF}" -n "${LIBRARY}" OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
  message(FATAL_ERROR "${LIBRARY} carries no build identity")
endif()
set(content "// Generated at build time by cmake/program_library_id.cmake; do not edit.\n#pragma once\n\n")
string(APPEND content "namespace zidivar_lib::program_library {\n")
string(APPEND content "inline constexpr const char* file_name = \"${FILE_NAME}\";\n")
string(APPEND content "inline constexpr const char* build_id = \"${CMAKE_MATCH_1}\";\n")
string(APPEND content "}  // namespace zidivar_lib::program_library\n")
file(WRITE "${OUT}.new" "${content}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
