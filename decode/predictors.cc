// SPDX-License-Identifier: BSD-3-Clause
// Property vectors and reference properties of modular coding.
#include "decode/predictors.h"

#include <string.h>

namespace vog {

// Builds the property vector of a sample, walks the tree with it and turns the leaf into a
// histogram, multiplier, predictor and guess. Properties taken from earlier channels are prepared
// separately, a row at a time: the matching channels are chosen once, then four values per channel
// are computed for each x.
PredictionResult PropertiesAndPrediction(int32_t* properties, size_t w, const int32_t* pos,
                                         intptr_t stride, size_t x, size_t y,
                                         const FlatMaTreeNode* tree, WeightedPredictorState* wp) {
  const Neighbourhood nb = GetNeighbourhood(pos, stride, x, y, w);
  FillNeighbourhoodProperties(properties, x, nb);
  int64_t wp_prediction = 0;
  if (wp != nullptr) {
    // Must run before the tree walk, which may test the error property written here.
    wp_prediction = wp->Predict(x, y, w, nb, &properties[kWeightedErrorProperty]);
  }
  const FlatMaTreeNode& leaf = WalkFlatMaTree(tree, properties);
  PredictionResult result;
  result.histogram = leaf.child;
  result.multiplier = leaf.multiplier();
  result.predictor = leaf.predictor();
  // The weighted prediction is in eighths, so 800 gives 803 >> 3 = 100; the unsigned addition
  // wraps where a signed one could overflow.
  const int64_t prediction = result.predictor == kPredictWeighted
                                 ? static_cast<int64_t>(static_cast<uint64_t>(wp_prediction) + 3) >> 3
                                 : PredictFromNeighbourhood(nb, result.predictor);
  result.guess = prediction + leaf.offset();
  return result;
}

std::vector<size_t> FindReferenceChannels(const ModularImage& image, size_t c,
                                          size_t num_references) {
  std::vector<size_t> references;
  const ModularChannel& channel = image.channels[c];
  // Nearest channel first; for c = 0 the loop body never runs.
  for (size_t i = c; i-- > 0 && references.size() * 4 < num_references;) {
    if (image.channels[i].SameGeometry(channel)) references.push_back(i);
  }
  return references;
}

void ReferencePropertiesAt(const ModularImage& image, const std::vector<size_t>& references,
                           size_t x, size_t y, size_t num_references, int32_t* out) {
  size_t offset = 0;
  for (size_t i : references) {
    const ModularChannel& ref = image.channels[i];
    const int32_t* row = ref.Row(y);
    const int32_t v = row[x];
    const int32_t left = x > 0 ? row[x - 1] : 0;
    // On row 0 top and topleft equal left, so g is left; at x = 0 below it, left and topleft are 0
    // and g is top.
    const int32_t top = y > 0 ? ref.Row(y - 1)[x] : left;
    const int32_t topleft = (x > 0 && y > 0) ? ref.Row(y - 1)[x - 1] : left;
    const int32_t g = ClampedGradient(top, left, topleft);
    out[offset] = WrapAbs(v);
    out[offset + 1] = v;
    out[offset + 2] = WrapAbs(WrapSub(v, g));
    out[offset + 3] = WrapSub(v, g);
    offset += 4;
  }
  // Clears values a reused buffer may still hold from another row.
  for (; offset < num_references; ++offset) out[offset] = 0;
}

void PrecomputeReferenceProperties(const ModularImage& image, size_t c, size_t y,
                                   size_t num_references, int32_t* out) {
  const std::vector<size_t> references = FindReferenceChannels(image, c, num_references);
  for (size_t x = 0; x < image.channels[c].w; ++x) {
    ReferencePropertiesAt(image, references, x, y, num_references, out + x * num_references);
  }
}

}  // namespace vog
