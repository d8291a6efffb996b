# SPDX-License-Identifier: BSD-3-Clause
# The one table of which folder may build on which. Dependencies run one way:
# a folder includes only its own headers, the public <vog/...> headers, the
# C/C++ standard library, the Debian dependencies and the folders of its row.
# Each folder's library declares its row (vog_declare_layer, which
# vog_subsystem calls, in cmake/vog_targets.cmake: it links the libraries of
# the row), and the layer check (cmake/check_layers.cmake, run by CTest as
# layer_check_test) reads every #include line of the tree against the rows.
#
# Tests, fuzz targets and their helper headers (files named *_test.cc,
# *_test_*.h, *_fuzzer.cc) follow the row of their folder and may use testing/
# as well. ANY marks the folders that may use every other one.
#
# Adding a folder: give it a row here and a place in VOG_LAYERS.

# Every folder that holds code, in an order where each comes after its row.
set(VOG_LAYERS
  include
  core
  threads
  decode
  cms
  render
  frame_decode
  decoder_api
  encode_entropy
  encode_lossy
  fast_lossless
  encoder_api
  testing
  bench
  examples
)

# The public headers: only each other.
set(VOG_LAYER_include "")
# Memory, buffers, bit I/O, header bundles, colour encodings and ICC
# synthesis, the TOC layout and the ICC prediction model: no other folder.
set(VOG_LAYER_core "")
# The thread-pool runners stand alone.
set(VOG_LAYER_threads "")
set(VOG_LAYER_decode core)
set(VOG_LAYER_cms core)
# The render pipeline and its stages.
set(VOG_LAYER_render core decode)
# Frame decoding builds and feeds the render pipeline: the frame decoder,
# the pass state, group decoding and the feature readers.
set(VOG_LAYER_frame_decode core decode render)
set(VOG_LAYER_decoder_api core decode render frame_decode)
# The encoder builds on the decoder's payload code (tables, transforms,
# readers) by design, and the lossy encoder drives frame decoding (the pass
# state, group decoding, DecodeFrameFromBuffer) for its trial renders.
set(VOG_LAYER_encode_entropy core decode)
set(VOG_LAYER_encode_lossy core decode render frame_decode encode_entropy)
# The fast lossless encoder writes through an output interface of its own,
# which encoder_api adapts.
set(VOG_LAYER_fast_lossless core decode encode_entropy)
set(VOG_LAYER_encoder_api core decode render frame_decode encode_entropy encode_lossy
    fast_lossless)
# Shared test helpers and benchmarks reach everything; examples use the
# public headers only.
set(VOG_LAYER_testing ANY)
set(VOG_LAYER_bench ANY)
set(VOG_LAYER_examples "")

# Folders of the tree that hold no library code and are not checked: CMake
# helpers with the checks' own fixtures, and scripts.
set(VOG_UNLAYERED_FOLDERS cmake scripts)
