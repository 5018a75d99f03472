# The engine's sources, listed once for every build that compiles them: the
# native libraries here, the fuzz targets and the WebAssembly module.
#
# Portable: the header reader, the byte swaps and the stream conversion with
# its text codecs. They make no system call, so they build for any target.
set(PLYSWAP_ENGINE_PORTABLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ply/ply_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swap/record_swapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swap/swap_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swap/swap_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/binary_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/element_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/header_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/stream_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/ascii/ascii_reader_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/ascii/ascii_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/ascii/ascii_writer_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/ascii/shortest_float_text.cpp)
# Native: the threads that share a conversion's work, the pump that moves
# blocks between descriptors and the conversion, the plain system calls on
# files and the reading thread that the pump and the window's channels
# share, and the memory advice for conversions in memory.
set(PLYSWAP_ENGINE_NATIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/stream/work_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pump/block_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pump/block_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pump/conversion_pump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pump/descriptor_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pump/file_ends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system/read_ahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system/system_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory/huge_pages.cpp)
