# QZ_SANITIZE=thread builds every target with ThreadSanitizer (compile and link); empty builds
# without.  A separate build folder is best: objects built with and without it do not mix.
set(QZ_SANITIZE "" CACHE STRING "Sanitizer for the whole build: empty or \"thread\"")
set_property(CACHE QZ_SANITIZE PROPERTY STRINGS "" thread)
if(QZ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT QZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QZ_SANITIZE: \"${QZ_SANITIZE}\" is not supported (use \"thread\")")
endif()
