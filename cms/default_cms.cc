// SPDX-License-Identifier: BSD-3-Clause
// The default colour-management record.
#include <vog/cms.h>

#include "cms/cms_transform.h"
#include "cms/icc_analysis.h"

namespace {

// init_opaque points at the record itself: InitTransform describes profiles
// through the record's own parse member.
const VogCmsInterface kDefaultCms = {
    /*parse_opaque=*/nullptr,
    /*parse_icc=*/&vog::ParseIccProfile,
    /*init_opaque=*/const_cast<VogCmsInterface*>(&kDefaultCms),
    /*init_transform=*/&vog::InitTransform,
    /*get_input_buffer=*/&vog::GetInputBuffer,
    /*get_output_buffer=*/&vog::GetOutputBuffer,
    /*run_transform=*/&vog::RunTransform,
    /*destroy_transform=*/&vog::DestroyTransform,
};

}  // namespace

const VogCmsInterface* VogGetDefaultCms(void) { return &kDefaultCms; }
