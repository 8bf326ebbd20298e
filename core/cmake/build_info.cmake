# Captures which commit the program is built from, at every build, so the
# build identity never goes stale. -DSOURCE_DIR=... -DOUT_DIR=... -DVERSION=...
set(commit "")
set(tree "unknown")
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE commit_rc ERROR_QUIET)
if(commit_rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
  execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain
                  OUTPUT_VARIABLE changes RESULT_VARIABLE status_rc ERROR_QUIET)
  if(NOT status_rc EQUAL 0)
    set(tree "unknown")
  elseif(changes STREQUAL "")
    set(tree "clean")
  else()
    set(tree "dirty")
  endif()
else()
  set(commit "")
endif()

set(content "// Generated at build time by cmake/build_info.cmake; do not edit.\n#pragma once\n\n")
string(APPEND content "namespace zidivar_lib::build_info {\n")
string(APPEND content "inline constexpr const char* version = \"${VERSION}\";\n")
string(APPEND content "inline constexpr const char* commit = \"${commit}\";\n")
string(APPEND content "inline constexpr const char* tree = \"${tree}\";\n")
string(APPEND content "}  // namespace zidivar_lib::build_info\n")
file(WRITE "${OUT_DIR}/build_info.h.new" "${content}")
file(COPY_FILE "${OUT_DIR}/build_info.h.new" "${OUT_DIR}/build_info.h" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_DIR}/build_info.h.new")
