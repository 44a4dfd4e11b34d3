# The viewer engine: opening, turning pages and repainting, against decoding one page.
if(TARGET PkgConfig::TIFF)
  add_executable(bench_view ${CMAKE_CURRENT_SOURCE_DIR}/view.cpp)
  target_link_libraries(bench_view PRIVATE vel_viewer_core vel_faxformat PkgConfig::TIFF benchmark::benchmark)
endif()
