# One side of one benchmark on one page, N times, for callgrind (bench/callgrind-ratios).
if(TARGET PkgConfig::TIFF)
  add_executable(bench_count ${CMAKE_CURRENT_SOURCE_DIR}/count.cpp)
  target_link_libraries(bench_count PRIVATE vel_faxformat PkgConfig::TIFF benchmark::benchmark)
endif()
