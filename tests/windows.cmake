# The Windows test programs, cross-built with mingw-w64 and run under wine: the unit tests that
# need neither a JVM, POSIX processes (fork, socketpair, /proc) nor the JACK server. Included by
# tests/CMakeLists.txt in place of its own lists; each program is one process, since every start
# under wine costs seconds.
find_package(GTest REQUIRED)
set(support ${CMAKE_CURRENT_SOURCE_DIR}/support)

# quill_windows_tests(NAME MAIN FILES... LIBS ...): one program of FILES and MAIN's main.
function(quill_windows_tests name main)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FILES;LIBS")
    list(TRANSFORM arg_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_executable(${name} ${arg_FILES} ${support}/${main})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE GTest::gtest ${arg_LIBS})
    target_compile_options(${name} PRIVATE ${QUILL_WARNINGS} -ffp-contract=off)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
endfunction()

quill_windows_tests(base_tests test_main.cpp
    FILES base/error_codes_test.cpp base/os_version_win_test.cpp
    LIBS quill_base)
target_compile_definitions(base_tests PRIVATE QUILL_JAVA_BINDING_SOURCE="${CMAKE_SOURCE_DIR}/java/src/com/quarnell/tonequill/natdev/QuillNativeLib.java")

# The socket layer, the client and the loader against scripted servers on 127.0.0.1.
quill_windows_tests(net_tests test_main_win.cpp
    FILES net/http_parser_test.cpp net/http_client_test.cpp net/url_loader_test.cpp
          net/tick_carry_test.cpp net/tpsk_startup_test.cpp net/tpsk_socket_test.cpp
          net/tpsk_socket_win_test.cpp support/scripted_server.cpp support/test_sockets_win.cpp
    LIBS quill_net)

# The audio code that needs no sound device.
quill_windows_tests(audio_tests test_main.cpp
    FILES audio/audio_stream_test.cpp audio/bounded_call_test.cpp audio/controls_test.cpp
          audio/default_latency_test.cpp
          audio/mix_reference_test.cpp audio/mixer_handshake_test.cpp audio/pa_errors_test.cpp
          audio/sample_fifo_test.cpp audio/stream_lifetime_test.cpp
          support/mix_driver.cpp support/scoped_env_win.cpp
    LIBS quill_audio)

# The DLL's exports are the JNI entry points and nothing else; its imports are system DLLs only.
add_test(NAME exported_symbols
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-exports-win $<TARGET_FILE:Quillnat07>
                 ${CMAKE_SOURCE_DIR}/java/src
                 ${CMAKE_OBJDUMP})

# The mixer, and its tones heard through PortAudio's default device (MME under Windows), which
# wine plays into the sound server's ALSA default and the loop brings back: needs the server.
quill_windows_tests(audio_loopback_tests test_main.cpp
    FILES audio/output_mixer_test.cpp
          support/alloc_counter.cpp support/alloc_counter_win.cpp support/input_recorder.cpp
          support/mix_driver.cpp
    LIBS quill_audio)
