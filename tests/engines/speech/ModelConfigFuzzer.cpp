/*
 * Parses each fuzzer input as model config JSON, accepting only SpeechError as a failure.
 */
#include "speech/ModelConfig.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        speech::ModelConfig::fromJson(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const speech::SpeechError&) {
    }
    return 0;
}
