# quillnat.jar: the classes with the library inside (natives/OS-ARCH/, where the binding class
# looks last), the sources jar, the install layout of Debian's Java libraries (the library under
# lib/jni, the jars under share/java) and the .deb. Included by the top-level CMakeLists.txt once
# Quillnat07 and quillnat_java are defined.
include(GNUInstallDirs)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(QUILL_NATIVE_ARCH x86-64)
else()
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} QUILL_NATIVE_ARCH)
endif()
string(TOLOWER ${CMAKE_SYSTEM_NAME} QUILL_NATIVE_OS)
set(QUILL_NATIVE_FOLDER natives/${QUILL_NATIVE_OS}-${QUILL_NATIVE_ARCH})

get_target_property(QUILL_CLASS_JAR quillnat_java JAR_FILE)
get_filename_component(QUILL_JAR_DIR ${QUILL_CLASS_JAR} DIRECTORY)
set(QUILL_JAR ${QUILL_JAR_DIR}/quillnat.jar)
set(QUILL_SOURCES_JAR ${QUILL_JAR_DIR}/quillnat-sources.jar)
set(QUILL_JAR_STAGE ${CMAKE_CURRENT_BINARY_DIR}/jar-natives)

# Built beside and renamed into place, so that no half-written jar is ever on a class path.
add_custom_command(
    OUTPUT ${QUILL_JAR}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUILL_JAR_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILL_JAR_STAGE}/${QUILL_NATIVE_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Quillnat07>
            ${QUILL_JAR_STAGE}/${QUILL_NATIVE_FOLDER}/
    COMMAND ${CMAKE_COMMAND} -E copy ${QUILL_CLASS_JAR} ${QUILL_JAR}.part
    COMMAND ${Java_JAR_EXECUTABLE} --update --file ${QUILL_JAR}.part -C ${QUILL_JAR_STAGE} natives
    COMMAND ${CMAKE_COMMAND} -E rename ${QUILL_JAR}.part ${QUILL_JAR}
    DEPENDS ${QUILL_CLASS_JAR} quillnat_java Quillnat07 ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "quillnat.jar: the classes and ${QUILL_NATIVE_FOLDER}/libQuillnat07.so"
    VERBATIM)
add_custom_target(quillnat_jar ALL DEPENDS ${QUILL_JAR})

add_custom_command(
    OUTPUT ${QUILL_SOURCES_JAR}
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QUILL_SOURCES_JAR}
            -C ${CMAKE_CURRENT_SOURCE_DIR}/java/src .
    DEPENDS ${QUILL_JAVA_SOURCES} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "quillnat-sources.jar"
    VERBATIM)
add_custom_target(quillnat_sources_jar ALL DEPENDS ${QUILL_SOURCES_JAR})

install(TARGETS Quillnat07 LIBRARY DESTINATION lib/jni COMPONENT runtime)
install(FILES ${QUILL_JAR} ${QUILL_SOURCES_JAR} ${QUILL_JAVADOC_JAR}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/java COMPONENT runtime)

set(CPACK_PACKAGE_NAME libquillnat-java)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillnat developers <quillnat@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Real-time mixed audio playback and recording for Java, with a small document fetcher")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION java)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libportaudio2, libstdc++6, libgcc-s1, libc6, java17-runtime-headless")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
