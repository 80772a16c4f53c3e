# The javadoc of the binding class and of the API beside it, checked by doclint on every build
# (a warning fails it), packed as quillnat-javadoc.jar beside the class jar. Included by the
# top-level CMakeLists.txt right after add_jar(quillnat_java), whose sources and jar it uses.
if(NOT Java_JAVADOC_EXECUTABLE OR NOT Java_JAR_EXECUTABLE)
    message(FATAL_ERROR "javadoc and jar are needed (a full JDK): run scripts/install-deps")
endif()

get_target_property(QUILL_CLASS_JAR quillnat_java JAR_FILE)
get_filename_component(QUILL_JAR_DIR ${QUILL_CLASS_JAR} DIRECTORY)
set(QUILL_JAVADOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/javadoc)
set(QUILL_JAVADOC_JAR ${QUILL_JAR_DIR}/quillnat-javadoc.jar)

# Rebuilt from an empty folder, so that no page of a removed class survives in the jar.
add_custom_command(
    OUTPUT ${QUILL_JAVADOC_JAR}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUILL_JAVADOC_DIR}
    COMMAND ${Java_JAVADOC_EXECUTABLE} -quiet -Xdoclint:all -Werror -encoding UTF-8
            -d ${QUILL_JAVADOC_DIR} ${QUILL_JAVA_SOURCES}
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QUILL_JAVADOC_JAR} -C ${QUILL_JAVADOC_DIR} .
    DEPENDS ${QUILL_JAVA_SOURCES} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "javadoc -Xdoclint:all of the binding class, and quillnat-javadoc.jar"
    VERBATIM)
add_custom_target(quillnat_javadoc ALL DEPENDS ${QUILL_JAVADOC_JAR})
