# cmark is the comparison point of the block model benchmark and nothing
# else: it is linked into that one program only.
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark)
target_link_libraries(blocks_bench PRIVATE PkgConfig::CMARK)
