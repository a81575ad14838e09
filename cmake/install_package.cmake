# The installed package: CMake targets vek::core and vek::fft_omp
# (find_package(vek_fft_omp)) and a pkg-config file for each library.
include(CMakePackageConfigHelpers)
set(VEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vek_fft_omp)
install(EXPORT vek_fft_omp_targets NAMESPACE vek:: DESTINATION ${VEK_CMAKE_DIR}
        FILE vek_fft_omp_targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vek_fft_omp-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vek_fft_omp-config.cmake INSTALL_DESTINATION ${VEK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vek_fft_omp-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vek_fft_omp-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vek_fft_omp-config-version.cmake
        DESTINATION ${VEK_CMAKE_DIR})

# The pkg-config files find the prefix from their own place, so that an
# installation moved elsewhere (cmake --install --prefix) still answers.
file(RELATIVE_PATH VEK_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
# The OpenMP runtime the parallel library runs on, linked by its full path
# and found there when the program runs, whatever the compiler: an OpenMP
# flag at the link step would make GCC link libgomp beside it.
set(VEK_OPENMP_LIBS ${OpenMP_omp_LIBRARY})
foreach(dir IN LISTS VEK_RUNTIME_RPATH)
  list(APPEND VEK_OPENMP_LIBS "-Wl,-rpath,${dir}")
endforeach()
string(JOIN " " VEK_OPENMP_LIBS ${VEK_OPENMP_LIBS})
foreach(library IN ITEMS vek_core vek_fft_omp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${library}.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${library}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
