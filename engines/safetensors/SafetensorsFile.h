#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace safetensors {

enum class DType { F64, F32, F16, BF16, I64, I32, U32, I16, U16, I8, U8, Bool };

size_t elementSize(DType dtype);
std::string_view dtypeName(DType dtype);

struct TensorInfo {
    std::string name;
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const std::byte* data = nullptr;
    size_t byteSize = 0;

    int64_t elementCount() const;
};

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tensor entry of the JSON header: offsets relative to the start of the data section.
struct HeaderEntry {
    std::string name;
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    size_t begin = 0;
    size_t end = 0;

    bool operator==(const HeaderEntry&) const = default;
};

struct Header {
    std::vector<HeaderEntry> entries; // header order
    std::map<std::string, std::string> metadata;
};

// Parses and checks the JSON header against a data section of dataSize bytes: every range inside it,
// no two ranges overlapping, byte counts matching shape and dtype. Throws FormatError.
Header parseHeader(std::string_view json, size_t dataSize);

// Parses a whole file image (8-byte little-endian header length, JSON header, data). Throws FormatError.
Header parseFileImage(std::span<const std::byte> bytes, size_t* dataOffset = nullptr);

class SafetensorsFile {
public:
    static SafetensorsFile open(const std::filesystem::path& path); // memory-mapped; throws FormatError

    SafetensorsFile(SafetensorsFile&&) noexcept;
    SafetensorsFile& operator=(SafetensorsFile&&) noexcept;
    ~SafetensorsFile();

    const std::vector<TensorInfo>& tensors() const { return tensors_; }
    const TensorInfo* find(std::string_view name) const; // nullptr when absent
    const std::map<std::string, std::string>& metadata() const { return metadata_; }
    // Gives the resident pages of a tensor that has been copied out back to the system, so a model converted
    // tensor by tensor never holds the whole file in memory. Reading the tensor again reads it from the file.
    void releasePages(const TensorInfo& tensor) const;

private:
    SafetensorsFile() = default;

    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    std::vector<TensorInfo> tensors_;
    std::map<std::string, std::string> metadata_;
    std::map<std::string, size_t, std::less<>> byName_;
};

} // namespace safetensors
