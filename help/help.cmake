# The help: our HTML topics compiled by qhelpgenerator into vellora.qch, and the collection
# vellora.qhc that registers it, both beside vellora-rescue in the build tree and in
# share/vellora-rescue/ once installed. Included from gui/CMakeLists.txt.
find_package(Qt6 QUIET COMPONENTS ToolsTools)
if(TARGET Qt6::qhelpgenerator)
    set(VELLORA_QHELPGENERATOR Qt6::qhelpgenerator)
else()
    find_program(VELLORA_QHELPGENERATOR qhelpgenerator
                 PATHS /usr/lib/qt6/libexec /usr/lib/qt6/bin REQUIRED)
endif()

set(VELLORA_HELP_SOURCE_DIR ${PROJECT_SOURCE_DIR}/help)
set(VELLORA_HELP_DIR ${CMAKE_CURRENT_BINARY_DIR})
file(GLOB_RECURSE VELLORA_HELP_INPUTS CONFIGURE_DEPENDS
     ${VELLORA_HELP_SOURCE_DIR}/*.html ${VELLORA_HELP_SOURCE_DIR}/*.css
     ${VELLORA_HELP_SOURCE_DIR}/*.png)

add_custom_command(
    OUTPUT ${VELLORA_HELP_DIR}/vellora.qch
    COMMAND ${VELLORA_QHELPGENERATOR} ${VELLORA_HELP_SOURCE_DIR}/vellora.qhp
            -o ${VELLORA_HELP_DIR}/vellora.qch
    DEPENDS ${VELLORA_HELP_SOURCE_DIR}/vellora.qhp ${VELLORA_HELP_INPUTS}
    COMMENT "Compiling the help into vellora.qch"
    VERBATIM)
# The collection project must lie beside the .qch it registers.
add_custom_command(
    OUTPUT ${VELLORA_HELP_DIR}/vellora.qhc
    COMMAND ${CMAKE_COMMAND} -E copy ${VELLORA_HELP_SOURCE_DIR}/vellora.qhcp
            ${VELLORA_HELP_DIR}/vellora.qhcp
    COMMAND ${CMAKE_COMMAND} -E rm -f ${VELLORA_HELP_DIR}/vellora.qhc
    COMMAND ${VELLORA_QHELPGENERATOR} ${VELLORA_HELP_DIR}/vellora.qhcp
            -o ${VELLORA_HELP_DIR}/vellora.qhc
    DEPENDS ${VELLORA_HELP_SOURCE_DIR}/vellora.qhcp ${VELLORA_HELP_DIR}/vellora.qch
    COMMENT "Making the help collection vellora.qhc"
    VERBATIM)
add_custom_target(vellora_help ALL
                  DEPENDS ${VELLORA_HELP_DIR}/vellora.qch ${VELLORA_HELP_DIR}/vellora.qhc)
install(FILES ${VELLORA_HELP_DIR}/vellora.qch ${VELLORA_HELP_DIR}/vellora.qhc
        DESTINATION share/vellora-rescue COMPONENT gui)
