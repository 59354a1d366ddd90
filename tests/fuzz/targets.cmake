# Reads the fuzz target names of tests/fuzz/targets.txt into VELDOR_FUZZ_TARGETS; an edit
# of the list configures the build again.
set(VELDOR_FUZZ_TARGET_LIST ${CMAKE_CURRENT_LIST_DIR}/targets.txt)
file(STRINGS ${VELDOR_FUZZ_TARGET_LIST} VELDOR_FUZZ_TARGETS REGEX "^[a-z_]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELDOR_FUZZ_TARGET_LIST})
