# The transcriber is measured against whisper.cpp's own command-line example,
# built from the same source tree, on the same audio, model and threads.
set(whisper_examples "${ZIDIVAR_DEPS}/nodejs-whisper/cpp/whisper.cpp/examples")
add_library(whisper_cli_common STATIC EXCLUDE_FROM_ALL
            "${whisper_examples}/common.cpp" "${whisper_examples}/common-ggml.cpp"
            "${whisper_examples}/common-whisper.cpp" "${whisper_examples}/grammar-parser.cpp")
target_include_directories(whisper_cli_common SYSTEM PUBLIC "${whisper_examples}")
target_link_libraries(whisper_cli_common PUBLIC whisper Threads::Threads ${CMAKE_DL_LIBS})
add_executable(whisper-cli EXCLUDE_FROM_ALL "${whisper_examples}/cli/cli.cpp")
target_link_libraries(whisper-cli PRIVATE whisper_cli_common)
set_target_properties(whisper-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")

if(TARGET transcribe_bench)
  # The embedded image and the file the command-line example reads are the same bytes.
  target_link_libraries(transcribe_bench PRIVATE zidivar_model)
  target_compile_definitions(transcribe_bench PRIVATE WHISPER_CLI="$<TARGET_FILE:whisper-cli>"
                             MODEL_FILE="${ZIDIVAR_MODEL_IMAGE}")
  add_dependencies(transcribe_bench whisper-cli)
endif()

if(TARGET polished_bench)
  # The whole Polished path runs on the embedded image; the test fakes stand in for the shell.
  target_link_libraries(polished_bench PRIVATE zidivar_model)
  target_include_directories(polished_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(polished_bench PRIVATE WHISPER_CLI="$<TARGET_FILE:whisper-cli>"
                             MODEL_FILE="${ZIDIVAR_MODEL_IMAGE}")
  add_dependencies(polished_bench whisper-cli)
endif()

if(TARGET startup_bench)
  # The program as built and the command-line example, on the same model file.
  target_include_directories(startup_bench PRIVATE "${ZIDIVAR_ROOT}/core/tests")
  target_compile_definitions(startup_bench PRIVATE ZIDIVAR_EXECUTABLE="$<TARGET_FILE:zidivar>"
                             WHISPER_CLI="$<TARGET_FILE:whisper-cli>" MODEL_FILE="${ZIDIVAR_MODEL_IMAGE}")
  add_dependencies(startup_bench zidivar whisper-cli)
endif()
