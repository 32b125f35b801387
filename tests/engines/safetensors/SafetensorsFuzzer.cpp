/*
 * Feeds each fuzzer input to parseFileImage as a file image, accepting only FormatError as a
 * failure.
 */
#include "safetensors/SafetensorsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        safetensors::parseFileImage({reinterpret_cast<const std::byte*>(data), size});
    } catch (const safetensors::FormatError&) {
    }
    return 0;
}
