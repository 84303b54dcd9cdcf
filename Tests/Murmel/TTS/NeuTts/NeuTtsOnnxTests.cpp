// The NeuTTS synthesis loop over the tiny ONNX set: for several texts, speakers, emotions, temperatures,
// top-k values and seeds, the tokens drawn and the codec's samples equal the NumPy reference of the same
// graphs.
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"
#include "Murmel/TTS/NeuTts/TinyNeuTts.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace neutts_onnx_tests {

using namespace murmel;
namespace fs = std::filesystem;

TEST(NeuTtsOnnxTest, TokensAndAudioMatchTheReference) {
    std::string whyNot;
    const auto graphs = tinyneutts::generated(whyNot);
    if (!graphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory root;
    testsupport::TemporaryDirectory scratch;
    tinyonnx::writeRepository(*graphs, root.path() / "neutts-2e");
    const NeuTtsSynthesizer synthesizer(NeuTtsModelSet::load(root.path()), tinyneutts::shape());
    struct Case {
        std::string text;
        std::string speaker;
        std::string emotion;
        float temperature;
        std::int64_t topK;
        std::uint64_t seed;
    };
    const std::vector<Case> cases = {
        {"Hello there, the sun is out.", "emily", "neutral", 1.0f, 50, 7},
        {"It\u2019s 42 degrees in the shade!", "paul", "happy", 0.7f, 20, 12345},
        // Blank text still speaks the reference transcript; top-k 1 takes the largest score every time.
        {"", "sophie", "sad", 1.3f, 1, 3},
        {"the sentence ends here", "steven", "surprised", 1e-7f, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' " + c.speaker + " " + c.emotion + " seed " + std::to_string(c.seed));
        const nlohmann::json request = {{"text", c.text}, {"speaker", c.speaker}, {"emotion", c.emotion},
                                        {"temperature", c.temperature}, {"top_k", c.topK}, {"seed", c.seed}};
        const auto reference = tinyneutts::reference(*graphs, scratch.path(), request);
        ASSERT_TRUE(reference);
        ASSERT_FALSE(reference->contains("error")) << reference->dump();
        const auto result = synthesizer.synthesize(c.text, c.speaker, c.emotion, c.temperature, c.topK, c.seed);
        EXPECT_EQ(result.tokenCount, static_cast<std::int64_t>((*reference)["generated"].size()));
        EXPECT_EQ(result.codeCount, static_cast<std::int64_t>((*reference)["codes"].size()));
        // 480 samples per code: the samples follow every code drawn.
        const auto expected = (*reference)["samples"].get<std::vector<double>>();
        ASSERT_EQ(expected.size(), (*reference)["codes"].size() * 480);
        ASSERT_EQ(result.samples.size(), expected.size());
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result.samples[i] - expected[i]));
        EXPECT_LT(worst, 1e-5);
    }
}

}  // namespace neutts_onnx_tests
