file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "/* generated from ${IN} */\n#include <stddef.h>\n"
     "__attribute__((visibility(\"hidden\"))) const unsigned char ${SYM}[] = {${body}0x00};\n"
     "__attribute__((visibility(\"hidden\"))) const size_t ${SYM}_size = ${size};\n")
