// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: frame decoding builds on the pipeline and the readers.
#include "decode/fine.h"
#include "render/render_pipeline.h"
