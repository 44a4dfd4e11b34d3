# Encode throughput of our T.4 line encoder against libtiff's Group 3 1-D encoder.
if(TARGET PkgConfig::TIFF)
  add_executable(bench_encode ${CMAKE_CURRENT_SOURCE_DIR}/encode.cpp)
  target_link_libraries(bench_encode PRIVATE vel_faxformat PkgConfig::TIFF benchmark::benchmark)
endif()
