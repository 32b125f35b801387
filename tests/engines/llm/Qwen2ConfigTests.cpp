/*
 * Checks that Qwen2Config::parse reads the published model's settings. It also checks that each
 * malformed field, set on an otherwise valid config, throws ModelError rather than yielding a
 * config.
 */
#include "llm/ModelError.h"
#include "llm/Qwen2Config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The published model's config.json, in the fields the runtime reads.
nlohmann::json publishedConfig() {
    return nlohmann::json::parse(R"({
        "model_type": "qwen2", "hidden_size": 896, "num_hidden_layers": 24, "num_attention_heads": 14,
        "num_key_value_heads": 2, "intermediate_size": 4864, "vocab_size": 151936, "rope_theta": 1000000.0,
        "rms_norm_eps": 1e-06, "tie_word_embeddings": true, "quantization": {"group_size": 64, "bits": 4}})");
}

TEST(Qwen2Config, ReadsThePublishedConfig) {
    // Goes through dump so that parse receives text, as it would when reading a file.
    auto config = llm::Qwen2Config::parse(publishedConfig().dump());
    EXPECT_EQ(config.hiddenSize, 896u);
    // No head_dim is given, and 64 equals hidden_size 896 divided by 14 attention heads.
    EXPECT_EQ(config.headDim, 64u);
    EXPECT_EQ(config.kvHeads, 2u);
    EXPECT_EQ(config.vocabSize, 151936u);
}

// label names the generated test; value replaces that field in the published config, or adds it
// when absent, as for head_dim.
struct HostileField {
    const char* label;
    const char* field;
    nlohmann::json value;
};

class Qwen2ConfigHostileField : public testing::TestWithParam<HostileField> {};

TEST_P(Qwen2ConfigHostileField, IsAModelError) {
    auto json = publishedConfig();
    // Only one field changes per case, so the throw comes from that field alone.
    json[GetParam().field] = GetParam().value;
    EXPECT_THROW(llm::Qwen2Config::parse(json.dump()), llm::ModelError) << json.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Qwen2ConfigHostileField,
    testing::Values(
        HostileField{"negativeHidden", "hidden_size", -896}, HostileField{"zeroHidden", "hidden_size", 0},
        HostileField{"fractionalHidden", "hidden_size", 896.5},
        HostileField{"textHidden", "hidden_size", "896"},
        HostileField{"negativeLayers", "num_hidden_layers", -1},
        HostileField{"hugeLayers", "num_hidden_layers", 1u << 30},
        HostileField{"zeroHeads", "num_attention_heads", 0},
        HostileField{"negativeKvHeads", "num_key_value_heads", -2},
        // heads x head_dim wraps to a tiny width that passes every shape check.
        HostileField{"overflowingHeadWidth", "head_dim", uint64_t{1} << 61},
        HostileField{"zeroHeadDim", "head_dim", 0}, HostileField{"zeroIntermediate", "intermediate_size", 0},
        HostileField{"hugeIntermediate", "intermediate_size", uint64_t{1} << 40},
        HostileField{"negativeVocab", "vocab_size", -1},
        HostileField{"hugeVocab", "vocab_size", uint64_t{1} << 40},
        HostileField{"zeroTheta", "rope_theta", 0.0}, HostileField{"negativeEpsilon", "rms_norm_eps", -1.0}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
