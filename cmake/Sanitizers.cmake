# QZ_SANITIZE builds every target with sanitizers (compile and link): "thread" for
# ThreadSanitizer, "address,undefined" for AddressSanitizer with UndefinedBehaviorSanitizer
# (any undefined behaviour ends the program, so a test that meets one fails); empty builds
# without.  A separate build folder is best: objects built with and without them do not mix.
#
# QZ_FUZZ=ON (with clang) builds the fuzz target fuzz/convert_fuzzer over the plug-in's
# objects and the stand-in host, everything instrumented for libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer.  Build only that target in its own build folder.
set(QZ_SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, \"thread\" or \"address,undefined\"")
set_property(CACHE QZ_SANITIZE PROPERTY STRINGS "" thread "address,undefined")
option(QZ_FUZZ "Build the libFuzzer target (clang only; implies address,undefined)" OFF)

set(qz_asan_ubsan_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
if(QZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QZ_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14)")
  endif()
  if(NOT QZ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QZ_FUZZ already builds with address,undefined; leave QZ_SANITIZE empty")
  endif()
  add_compile_options(${qz_asan_ubsan_flags} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
elseif(QZ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(QZ_SANITIZE STREQUAL "address,undefined")
  add_compile_options(${qz_asan_ubsan_flags})
  add_link_options(-fsanitize=address,undefined)
elseif(NOT QZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QZ_SANITIZE: \"${QZ_SANITIZE}\" is not supported (use \"thread\" or \"address,undefined\")")
endif()
