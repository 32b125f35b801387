#include "llm/Tokenizer.h"

#include <cstdint>

// A tokenizer.json that parses must also encode and decode without faults.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto tokenizer = llm::Tokenizer::fromJson({reinterpret_cast<const char*>(data), size});
        tokenizer.decode(tokenizer.encode("Hello, wörld! <|im_end|> 42"));
    } catch (const llm::TokenizerError&) {
    }
    return 0;
}
