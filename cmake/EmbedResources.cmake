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
  target_sources(${target} PRIVATE ${out})
endfunction()
