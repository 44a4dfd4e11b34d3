# Decode throughput of our G3 page decoder against libtiff's Group 3 1-D decoder.
if(TARGET PkgConfig::TIFF)
  add_executable(bench_decode ${CMAKE_CURRENT_SOURCE_DIR}/decode.cpp)
  target_link_libraries(bench_decode PRIVATE vel_faxformat PkgConfig::TIFF benchmark::benchmark)
endif()
