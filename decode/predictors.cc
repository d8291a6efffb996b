// Property vectors and reference properties of modular coding.
#include "decode/predictors.h"

#include <string.h>

namespace vog {

PredictionResult PropertiesAndPrediction(int32_t* properties, size_t w, const int32_t* pos,
                                         intptr_t stride, size_t x, size_t y,
                                         const FlatMaTreeNode* tree, const int32_t* references,
                                         size_t num_references, WeightedPredictorState* wp) {
  const Neighbourhood nb = GetNeighbourhood(pos, stride, x, y, w);
  properties[3] = static_cast<int32_t>(x);
  properties[4] = WrapAbs(nb.n);
  properties[5] = WrapAbs(nb.w);
  properties[6] = nb.n;
  properties[7] = nb.w;
  properties[8] = WrapSub(nb.w, properties[9]);
  properties[9] = WrapSub(WrapAdd(nb.w, nb.n), nb.nw);
  properties[10] = WrapSub(nb.w, nb.nw);
  properties[11] = WrapSub(nb.nw, nb.n);
  properties[12] = WrapSub(nb.n, nb.ne);
  properties[13] = WrapSub(nb.n, nb.nn);
  properties[14] = WrapSub(nb.w, nb.ww);
  int64_t wp_prediction = 0;
  if (wp != nullptr) {
    wp_prediction = wp->Predict(x, y, w, nb, &properties[kWeightedErrorProperty]);
  }
  if (num_references > 0) {
    memcpy(properties + kNumNonReferenceProperties, references + x * num_references,
           num_references * sizeof(int32_t));
  }
  const FlatMaTreeNode& leaf = WalkFlatMaTree(tree, properties);
  PredictionResult result;
  result.histogram = leaf.child;
  result.multiplier = leaf.multiplier();
  result.predictor = leaf.predictor();
  const int64_t prediction = result.predictor == kPredictWeighted
                                 ? static_cast<int64_t>(static_cast<uint64_t>(wp_prediction) + 3) >> 3
                                 : PredictFromNeighbourhood(nb, result.predictor);
  result.guess = prediction + leaf.offset();
  return result;
}

void PrecomputeReferenceProperties(const ModularImage& image, size_t c, size_t y,
                                   size_t num_references, int32_t* out) {
  const ModularChannel& channel = image.channels[c];
  const size_t w = channel.w;
  memset(out, 0, w * num_references * sizeof(int32_t));
  size_t offset = 0;
  for (size_t i = c; i-- > 0 && offset < num_references;) {
    const ModularChannel& ref = image.channels[i];
    if (!ref.SameGeometry(channel)) continue;
    const int32_t* row = ref.Row(y);
    const int32_t* above = y > 0 ? ref.Row(y - 1) : nullptr;
    for (size_t x = 0; x < w; ++x) {
      const int32_t v = row[x];
      const int32_t left = x > 0 ? row[x - 1] : 0;
      const int32_t top = y > 0 ? above[x] : left;
      const int32_t topleft = (x > 0 && y > 0) ? above[x - 1] : left;
      const int32_t g = ClampedGradient(top, left, topleft);
      int32_t* slot = out + x * num_references + offset;
      slot[0] = WrapAbs(v);
      slot[1] = v;
      slot[2] = WrapAbs(WrapSub(v, g));
      slot[3] = WrapSub(v, g);
    }
    offset += 4;
  }
}

}  // namespace vog
