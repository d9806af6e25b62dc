# Assembling the project's own Z80 sources with z80asm.
find_program(Z80ASM z80asm REQUIRED)

# kavtro_assemble_all(<target> <out-dir> <src-dir>...): one .bin per .asm file,
# named after the file, with its label file (.lbl, "name: equ $1234" lines);
# a target that builds them all.  Sources may include files from their own
# directory.
function(kavtro_assemble_all target outdir)
  set(outputs)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.asm)
    foreach(src ${sources})
      get_filename_component(name ${src} NAME_WE)
      get_filename_component(srcdir ${src} DIRECTORY)
      file(GLOB deps CONFIGURE_DEPENDS ${srcdir}/*.inc)
      set(bin ${outdir}/${name}.bin)
      set(labels ${outdir}/${name}.lbl)
      add_custom_command(OUTPUT ${bin} ${labels}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
        COMMAND ${Z80ASM} -I ${srcdir} -o ${bin} --label=${labels} ${src}
        DEPENDS ${src} ${deps}
        COMMENT "Assembling ${name}.asm" VERBATIM)
      list(APPEND outputs ${bin})
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# kavtro_embed_binary(<out.cpp> <bin> <symbol>): a C++ source defining
# `extern const unsigned char <symbol>[]` and `<symbol>_size`.
function(kavtro_embed_binary out bin symbol)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${bin} -DOUT=${out} -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${bin} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${symbol}" VERBATIM)
endfunction()
