# Per-target settings shared by every Voralin target; nothing here touches global flags.
function(voralin_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

# Code outside the FMA family rounds every intermediate to double.
function(voralin_no_contract target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# A program installed beside a shared libvoralin finds it relative to itself, wherever the
# prefix is (a staging folder, /opt, /usr).
function(voralin_program_rpath target)
  if(BUILD_SHARED_LIBS)
    file(RELATIVE_PATH bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  endif()
endfunction()
