#pragma once
// One multilingual Nemotron model set loaded once for several recognisers (one per audio stream): the
// models, the folder's configuration and tokenizer. Copies share the same objects; the models serve
// predictions from several threads at once and are never changed after loading.
#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualTokenizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <memory>

namespace murmel {

struct SharedNemotronMultilingualModels {
    std::shared_ptr<platform::MLModel> encoder;                // always present
    std::shared_ptr<platform::MLModel> decoder;                // the bare prediction network
    std::shared_ptr<platform::MLModel> joint;                  // the bare joint network
    std::shared_ptr<platform::MLModel> decoderJoint;           // fused decoder and joint
    std::shared_ptr<platform::MLModel> decoderJointArgmax;     // fused decoder, joint and arg-max
    std::shared_ptr<platform::MLModel> decoderJointNoEncProj;  // fused, on the projected encoder frame
    std::shared_ptr<platform::MLModel> jointNoEncProjBatched;  // joint over K projected frames at once
    bool encoderIsStateful = false;                            // the encoder declares model state
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::MLModelConfiguration mlConfiguration;            // the configuration the models were loaded with
};

}  // namespace murmel
