# A whole call, efax against TVelSendFax, over tools/faxline to spandsp's terminal.
if(TARGET vel_faxcomp AND TARGET faxline AND TARGET PkgConfig::TIFF)
  add_executable(bench_call ${CMAKE_CURRENT_SOURCE_DIR}/call.cpp)
  target_link_libraries(bench_call PRIVATE vel_faxcomp vel_faxformat PkgConfig::TIFF Threads::Threads)
  target_compile_definitions(bench_call PRIVATE VEL_FAXLINE_PATH="$<TARGET_FILE:faxline>")
  add_dependencies(bench_call faxline)
endif()
