# quillnat.jar: the classes with the stripped library inside (natives/OS-ARCH/, where the binding
# class looks last), and with the natives of other platforms when QUILL_JAR_EXTRA_NATIVES names a
# folder of them (scripts/jar-all cross-builds them); its pom; the sources jar; the install layout
# of Debian's Java libraries and the .debs (target debs). Included by the top-level CMakeLists.txt
# once Quillnat07 and quillnat_java are defined.
include(GNUInstallDirs)

# The names the loader looks for (LibraryLoader.platform): x86-64, aarch64; linux, windows.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(QUILL_NATIVE_ARCH x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(QUILL_NATIVE_ARCH aarch64)
else()
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} QUILL_NATIVE_ARCH)
endif()
string(TOLOWER ${CMAKE_SYSTEM_NAME} QUILL_NATIVE_OS)
set(QUILL_NATIVE_FOLDER natives/${QUILL_NATIVE_OS}-${QUILL_NATIVE_ARCH})
set(QUILL_JAR_EXTRA_NATIVES "" CACHE PATH
    "A folder of natives/OS-ARCH/FILE of other platforms, put into quillnat.jar beside this one's")
if(QUILL_JAR_EXTRA_NATIVES AND NOT IS_DIRECTORY ${QUILL_JAR_EXTRA_NATIVES}/natives)
    message(FATAL_ERROR "QUILL_JAR_EXTRA_NATIVES: ${QUILL_JAR_EXTRA_NATIVES} has no natives/ folder")
endif()
if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "No strip tool for the jar's library: install binutils")
endif()

# The maintainer named in the packages: the project's address, never a person's.
set(QUILL_MAINTAINER "Quillnat developers <quillnat@tonequill.quarnell.com>" CACHE STRING
    "The Maintainer of the .debs: NAME <ADDRESS>")

get_target_property(QUILL_CLASS_JAR quillnat_java JAR_FILE)
get_filename_component(QUILL_JAR_DIR ${QUILL_CLASS_JAR} DIRECTORY)
set(QUILL_JAR ${QUILL_JAR_DIR}/quillnat.jar)
set(QUILL_POM ${QUILL_JAR_DIR}/pom.xml)
set(QUILL_SOURCES_JAR ${QUILL_JAR_DIR}/quillnat-sources.jar)
set(QUILL_JAR_STAGE ${CMAKE_CURRENT_BINARY_DIR}/jar-natives)
set(QUILL_MAVEN_DIR META-INF/maven/com.quarnell.tonequill/quillnat)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pom.xml.in ${QUILL_POM} @ONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pom.properties
     "groupId=com.quarnell.tonequill\nartifactId=quillnat\nversion=${PROJECT_VERSION}\n")
set(extra_natives)
set(extra_native_files)
if(QUILL_JAR_EXTRA_NATIVES)
    set(extra_natives COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUILL_JAR_EXTRA_NATIVES}/natives
                      ${QUILL_JAR_STAGE}/natives)
    file(GLOB_RECURSE extra_native_files CONFIGURE_DEPENDS ${QUILL_JAR_EXTRA_NATIVES}/natives/*)
endif()

# Built beside and renamed into place, so that no half-written jar is ever on a class path. The
# library goes in stripped: its symbols would triple the jar's size.
add_custom_command(
    OUTPUT ${QUILL_JAR}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUILL_JAR_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILL_JAR_STAGE}/${QUILL_NATIVE_FOLDER}
            ${QUILL_JAR_STAGE}/${QUILL_MAVEN_DIR}
    ${extra_natives}
    COMMAND ${CMAKE_STRIP} --strip-unneeded -o
            ${QUILL_JAR_STAGE}/${QUILL_NATIVE_FOLDER}/$<TARGET_FILE_NAME:Quillnat07>
            $<TARGET_FILE:Quillnat07>
    COMMAND ${CMAKE_COMMAND} -E copy ${QUILL_POM} ${CMAKE_CURRENT_BINARY_DIR}/pom.properties
            ${QUILL_JAR_STAGE}/${QUILL_MAVEN_DIR}/
    COMMAND ${CMAKE_COMMAND} -E copy ${QUILL_CLASS_JAR} ${QUILL_JAR}.part
    COMMAND ${Java_JAR_EXECUTABLE} --update --file ${QUILL_JAR}.part -C ${QUILL_JAR_STAGE} natives
            -C ${QUILL_JAR_STAGE} META-INF/maven
    COMMAND ${CMAKE_COMMAND} -E rename ${QUILL_JAR}.part ${QUILL_JAR}
    DEPENDS ${QUILL_CLASS_JAR} quillnat_java Quillnat07 ${QUILL_POM} ${extra_native_files}
            ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "quillnat.jar: the classes, the library stripped into ${QUILL_NATIVE_FOLDER}, the pom"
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

# Debian's layout: the library in lib/jni (on the JVM's default java.library.path there), the
# classes jar under a versioned name with the unversioned link beside it, the javadoc under the
# doc folder of the classes' package. quillnat.jar, for everyone else, is not installed.
install(TARGETS Quillnat07 LIBRARY DESTINATION lib/jni COMPONENT jni)
install(FILES ${QUILL_CLASS_JAR} DESTINATION ${CMAKE_INSTALL_DATADIR}/java
        RENAME quillnat-${PROJECT_VERSION}.jar COMPONENT java)
file(CREATE_LINK quillnat-${PROJECT_VERSION}.jar ${CMAKE_CURRENT_BINARY_DIR}/quillnat-link.jar
     SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillnat-link.jar DESTINATION ${CMAKE_INSTALL_DATADIR}/java
        RENAME quillnat.jar COMPONENT java)
install(DIRECTORY ${QUILL_JAVADOC_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libquillnat-java/api
        COMPONENT doc)

# cmake --build BUILD --target debs: the three .debs of this architecture into BUILD/debs.
if(NOT WIN32)
    find_program(QUILL_DPKG dpkg)
    if(QUILL_DPKG AND NOT CMAKE_CROSSCOMPILING)
        execute_process(COMMAND ${QUILL_DPKG} --print-architecture
                        OUTPUT_VARIABLE QUILL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
        add_custom_target(debs
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/java/make-debs --out ${CMAKE_BINARY_DIR}/debs
                    --version ${PROJECT_VERSION} --maintainer ${QUILL_MAINTAINER}
                    --arch ${QUILL_DEB_ARCH} --library $<TARGET_FILE:Quillnat07>
                    --strip ${CMAKE_STRIP} --classes-jar ${QUILL_CLASS_JAR}
                    --javadoc-dir ${QUILL_JAVADOC_DIR}
            DEPENDS Quillnat07 quillnat_java quillnat_javadoc
            COMMENT "libquillnat-jni, libquillnat-java and libquillnat-java-doc .debs"
            VERBATIM)
    endif()
endif()
