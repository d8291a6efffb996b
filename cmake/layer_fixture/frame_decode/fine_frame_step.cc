// Layer check fixture: frame decoding builds on the pipeline and the readers.
#include "decode/fine.h"
#include "render/render_pipeline.h"
