# The CMYK print profile for the FOGRA39 printing condition, made once at build time from the
# characterisation data of icc-profiles-free with ArgyllCMS.  It lands in a profile folder of the
# build tree (QZ_BUILD_PROFILE_DIR), which the stand-in's profile list reads besides the system
# folders; nothing is written outside the build tree.  The command runs again only when the
# measurement file changes.
find_program(QZ_COLPROF colprof REQUIRED)
find_file(QZ_FOGRA39_TI3 FOGRA39L.ti3 PATHS /usr/share/color/icc NO_DEFAULT_PATH REQUIRED)

set(QZ_BUILD_PROFILE_DIR ${CMAKE_BINARY_DIR}/share/color/icc)
set(QZ_FOGRA39_PROFILE ${QZ_BUILD_PROFILE_DIR}/FOGRA39.icc)
get_filename_component(qz_ti3_dir ${QZ_FOGRA39_TI3} DIRECTORY)
get_filename_component(qz_ti3_base ${QZ_FOGRA39_TI3} NAME_WLE)

# colprof takes the measurement file's base name.  Options: medium quality (-qm); no copy of the
# measurements inside the profile (-nc: an output intent does not need them); the description
# the profile list shows and --profile FOGRA39 matches (-D).  An output profile of colprof is
# ICC version 2.2 with Lab A2B and B2A tables for all three intents.  The profile is written
# beside its final name and renamed, so an interrupted run leaves no half profile behind.
add_custom_command(
  OUTPUT ${QZ_FOGRA39_PROFILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QZ_BUILD_PROFILE_DIR}
  COMMAND ${QZ_COLPROF} -qm -nc
          -D "FOGRA39 (built from the free characterisation data)"
          -O ${QZ_FOGRA39_PROFILE}.part ${qz_ti3_dir}/${qz_ti3_base}
  COMMAND ${CMAKE_COMMAND} -E rename ${QZ_FOGRA39_PROFILE}.part ${QZ_FOGRA39_PROFILE}
  DEPENDS ${QZ_FOGRA39_TI3}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the FOGRA39 print profile with colprof (about half a minute)"
  VERBATIM)
add_custom_target(qz_print_profiles ALL DEPENDS ${QZ_FOGRA39_PROFILE})
