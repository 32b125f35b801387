/*
 * Feeds arbitrary bytes to Qwen2Config::parse; any exception other than ModelError escapes and
 * ends the run.
 */
#include "llm/ModelError.h"
#include "llm/Qwen2Config.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        llm::Qwen2Config::parse({reinterpret_cast<const char*>(data), size});
    } catch (const llm::ModelError&) {
    }
    return 0;
}
