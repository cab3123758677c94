# qz_embed_resource(<target> <symbol> <file>): compiles <file> into <target> as a byte array
# `extern "C" const unsigned char <symbol>[]` with `<symbol>_size`.
function(qz_embed_resource target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/res_${symbol}.c)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/BinToC.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/BinToC.cmake
    VERBATIM)
  # The custom command's rule only attaches to targets of this directory; a named target lets
  # a resource folder feed a target defined elsewhere (the plug-in's object library).
  add_custom_target(${symbol}_gen DEPENDS ${out})
  add_dependencies(${target} ${symbol}_gen)
  target_sources(${target} PRIVATE ${out})
endfunction()
