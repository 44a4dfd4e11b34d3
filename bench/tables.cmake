# Tag building against reading the same rows and sorting their keys with std::sort; seeks
# and the first screen of rows counted in pages and records read.
add_executable(bench_tables ${CMAKE_CURRENT_SOURCE_DIR}/tables.cpp)
target_link_libraries(bench_tables PRIVATE vel_xbase benchmark::benchmark)
