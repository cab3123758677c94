# clang 14 in C++20 mode cannot read qpdf's JSON.hh: the header defaults the virtual destructor
# of a class nested in JSON that holds a std::vector<JSON>, and clang instantiates that vector's
# (constexpr) destructor while JSON is still incomplete.  For clang before 15 the build reads a
# copy of the header, made in the build tree, in which that destructor is declared in the class
# and defaulted after JSON is complete; the layout and behaviour are the library's own.  Every
# other qpdf header is read from the system.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  find_file(QZ_QPDF_JSON_HEADER qpdf/JSON.hh PATHS ${QPDF_INCLUDE_DIRS} /usr/include REQUIRED)
  set(qz_shim ${CMAKE_BINARY_DIR}/clang-qpdf-headers)
  file(READ ${QZ_QPDF_JSON_HEADER} qz_json)
  set(qz_inline "virtual ~JSON_array() = default;")
  set(qz_end "#endif // JSON_HH")
  string(FIND "${qz_json}" "${qz_inline}" qz_at_inline)
  string(FIND "${qz_json}" "${qz_end}" qz_at_end)
  if(qz_at_inline LESS 0 OR qz_at_end LESS 0)
    message(FATAL_ERROR "${QZ_QPDF_JSON_HEADER} is not the header cmake/ClangQpdfHeaders.cmake expects")
  endif()
  string(REPLACE "${qz_inline}" "virtual ~JSON_array();" qz_json "${qz_json}")
  string(REPLACE "${qz_end}" "inline JSON::JSON_array::~JSON_array() = default;\n${qz_end}"
         qz_json "${qz_json}")
  file(CONFIGURE OUTPUT ${qz_shim}/qpdf/JSON.hh CONTENT "${qz_json}" @ONLY)
  include_directories(BEFORE ${qz_shim})
endif()
