/*
 * Reads a safetensors file. The file is memory-mapped read-only; its first eight bytes give the
 * length of a JSON header, and that header describes tensors whose names, dtypes, shapes and byte
 * ranges are checked against the size of the data section that follows. parseFileImage splits the
 * image and hands the JSON to parseHeader. parseHeader checks each entry through parseEntry, sorts
 * the entries by data offset and rejects overlaps. open turns the checked entries into TensorInfo
 * records that point straight into the mapping, so every data pointer stays valid only while the
 * SafetensorsFile owning that mapping lives.
 */
#include "safetensors/SafetensorsFile.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safetensors {

namespace {

// The format's own limit; also keeps a hostile length from making us allocate gigabytes.
constexpr uint64_t maxHeaderSize = 100'000'000;

// One row of the dtype table: the header's spelling, the enum value and the bytes per element. The
// same table drives name lookup, elementSize and dtypeName.
struct DTypeName {
    std::string_view name;
    DType dtype;
    size_t size;
};

constexpr DTypeName dtypeNames[] = {
    {"F64", DType::F64, 8}, {"F32", DType::F32, 4}, {"F16", DType::F16, 2}, {"BF16", DType::BF16, 2},
    {"I64", DType::I64, 8}, {"I32", DType::I32, 4}, {"U32", DType::U32, 4}, {"I16", DType::I16, 2},
    {"U16", DType::U16, 2}, {"I8", DType::I8, 1},   {"U8", DType::U8, 1},   {"BOOL", DType::Bool, 1},
};

// Linear scan over the twelve table rows with an exact match, so a lower-case spelling such as
// "f32" is refused.
DType dtypeFromName(const std::string& name, const std::string& tensor) {
    for (const auto& entry : dtypeNames) {
        if (entry.name == name)
            return entry.dtype;
    }
    throw FormatError("tensor " + tensor + " has unsupported dtype " + name);
}

// Only JSON unsigned integers pass; a negative or fractional number, a string or null throws.
size_t checkedOffset(const nlohmann::json& value, const std::string& tensor) {
    if (!value.is_number_unsigned())
        throw FormatError("tensor " + tensor + " has a data offset that is not a non-negative integer");
    return value.get<uint64_t>();
}

// Checks one tensor entry. It needs all three keys with the right JSON types, a known dtype and
// dimensions that are non-negative integers fitting int64_t. It also needs begin <= end <=
// dataSize and a byte size for the shape that equals end - begin exactly. Example: F16 with shape
// [3, 4] has 12 elements of 2 bytes, so data_offsets must span 24 bytes, such as [100, 124].
HeaderEntry parseEntry(const std::string& name, const nlohmann::json& value, size_t dataSize) {
    if (!value.is_object())
        throw FormatError("tensor " + name + " is not an object");
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string())
        throw FormatError("tensor " + name + " has no dtype");
    if (shape == value.end() || !shape->is_array())
        throw FormatError("tensor " + name + " has no shape");
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
        throw FormatError("tensor " + name + " has no data_offsets pair");

    HeaderEntry entry;
    entry.name = name;
    entry.dtype = dtypeFromName(dtype->get<std::string>(), name);
    // An empty shape leaves elements at 1, so a scalar takes exactly one element's bytes.
    uint64_t elements = 1;
    for (const auto& dimension : *shape) {
        if (!dimension.is_number_unsigned())
            throw FormatError("tensor " + name + " has a dimension that is not a non-negative integer");
        const uint64_t size = dimension.get<uint64_t>();
        if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw FormatError("tensor " + name + " has a dimension out of range");
        // elements * size would overflow uint64_t exactly when elements exceeds max / size. A zero
        // dimension skips the test and makes the count 0, after which no later dimension can
        // overflow it.
        if (size != 0 && elements > std::numeric_limits<uint64_t>::max() / size)
            throw FormatError("tensor " + name + " has too many elements");
        elements *= size;
        entry.shape.push_back(static_cast<int64_t>(size));
    }
    entry.begin = checkedOffset((*offsets)[0], name);
    entry.end = checkedOffset((*offsets)[1], name);
    // Offsets are relative to the data section, so end may equal dataSize but not exceed it.
    if (entry.begin > entry.end || entry.end > dataSize)
        throw FormatError("tensor " + name + " has a data range outside the file");
    const size_t width = elementSize(entry.dtype);
    // The same overflow guard for the byte count. width is never zero here, because dtypeFromName
    // only yields dtypes that have a table row.
    if (elements > std::numeric_limits<uint64_t>::max() / width ||
        elements * width != entry.end - entry.begin)
        throw FormatError("tensor " + name + " has a byte count that does not match its shape and dtype");
    return entry;
}

} // namespace

// Every enumerator has a row, so 0 comes back only for a value cast from outside the enum.
size_t elementSize(DType dtype) {
    for (const auto& entry : dtypeNames) {
        if (entry.dtype == dtype)
            return entry.size;
    }
    return 0;
}

// Gives the header spelling, for example "BF16" for DType::BF16, and "?" for a value outside the
// table.
std::string_view dtypeName(DType dtype) {
    for (const auto& entry : dtypeNames) {
        if (entry.dtype == dtype)
            return entry.name;
    }
    return "?";
}

// Product of the dimensions: 1 for an empty shape, 0 when any dimension is 0.
int64_t TensorInfo::elementCount() const {
    int64_t count = 1;
    for (const int64_t dimension : shape)
        count *= dimension;
    return count;
}

// The "__metadata__" key is kept apart as string-to-string pairs. Every other key becomes one
// tensor entry checked by parseEntry, and the set as a whole is then checked for overlaps.
Header parseHeader(std::string_view json, size_t dataSize) {
    nlohmann::json document;
    try {
        // JSON parse errors are rethrown as FormatError, so callers need to catch only one
        // exception type.
        document = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& error) {
        throw FormatError(std::string("safetensors header is not valid JSON: ") + error.what());
    }
    if (!document.is_object())
        throw FormatError("safetensors header is not a JSON object");

    Header header;
    for (const auto& [key, value] : document.items()) {
        if (key == "__metadata__") {
            if (!value.is_object())
                throw FormatError("safetensors metadata is not an object");
            for (const auto& [metaKey, metaValue] : value.items()) {
                if (!metaValue.is_string())
                    throw FormatError("safetensors metadata value " + metaKey + " is not a string");
                header.metadata[metaKey] = metaValue.get<std::string>();
            }
            continue;
        }
        header.entries.push_back(parseEntry(key, value, dataSize));
    }

    // nlohmann's object is sorted by key; the file's order is its data order, which is what callers see.
    std::stable_sort(header.entries.begin(), header.entries.end(),
                     [](const HeaderEntry& a, const HeaderEntry& b) { return a.begin < b.begin; });
    // Empty tensors occupy no bytes, so they may share an offset with, or sit inside, another tensor.
    const HeaderEntry* previous = nullptr;
    // Walks the entries in offset order, remembering the last non-empty tensor. Example: A [0, 8)
    // followed by B [4, 12) throws because 4 < 8. An empty tensor at [8, 8) is skipped and never
    // becomes previous, so it can neither trigger nor hide an overlap.
    for (const auto& current : header.entries) {
        if (current.begin == current.end)
            continue;
        if (previous && current.begin < previous->end)
            throw FormatError("tensors " + previous->name + " and " + current.name + " overlap");
        // The pointer stays valid because header.entries is not resized inside this loop.
        previous = &current;
    }
    return header;
}

// The first 8 bytes are a little-endian length, the next headerSize bytes are the JSON, and all
// the rest is the data section that offsets are checked against. When dataOffset is given, it
// receives 8 + headerSize.
Header parseFileImage(std::span<const std::byte> bytes, size_t* dataOffset) {
    if (bytes.size() < 8)
        throw FormatError("safetensors file is shorter than its header length");
    uint64_t headerSize = 0;
    // Builds the length from the highest byte down, so byte 0 ends up least significant. For
    // example, bytes 10 01 00 00 00 00 00 00 give 0x0110 = 272.
    for (int i = 7; i >= 0; --i)
        headerSize = (headerSize << 8) | std::to_integer<uint64_t>(bytes[static_cast<size_t>(i)]);
    // Comparing against bytes.size() - 8, which cannot wrap after the check above, avoids adding 8
    // to a length near 2^64 and overflowing past the test.
    if (headerSize > maxHeaderSize || headerSize > bytes.size() - 8)
        throw FormatError("safetensors header length runs past the end of the file");
    const auto* text = reinterpret_cast<const char*>(bytes.data() + 8);
    const size_t offset = 8 + static_cast<size_t>(headerSize);
    Header header =
        parseHeader(std::string_view(text, static_cast<size_t>(headerSize)), bytes.size() - offset);
    if (dataOffset)
        *dataOffset = offset;
    return header;
}

// Maps the whole file privately and parses the mapped image in place. The descriptor is closed
// right after mmap, because the mapping stays valid without it. mapping_ is set before parsing, so
// a parse error unmaps through the destructor of the partly built file, and each earlier throw
// closes the descriptor first.
SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw FormatError("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat status {};
    // Only regular files go on to be mapped; a failed fstat is reported the same way.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw FormatError(path.string() + " is not a regular file");
    }
    SafetensorsFile file;
    file.mappingSize_ = static_cast<size_t>(status.st_size);
    // mmap refuses a zero length, so an empty file is reported here rather than as a mapping
    // failure.
    if (file.mappingSize_ == 0) {
        ::close(descriptor);
        throw FormatError(path.string() + " is empty");
    }
    void* mapping = ::mmap(nullptr, file.mappingSize_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED)
        throw FormatError("cannot map " + path.string() + ": " + std::strerror(errno));
    file.mapping_ = mapping;

    const auto* base = static_cast<const std::byte*>(mapping);
    size_t dataOffset = 0;
    Header header;
    try {
        header = parseFileImage(std::span(base, file.mappingSize_), &dataOffset);
    } catch (const FormatError& error) {
        // Adds only the file name as a prefix, so a message reads like "model.safetensors: tensor
        // x has no dtype".
        throw FormatError(path.filename().string() + ": " + error.what());
    }
    file.metadata_ = std::move(header.metadata);
    // tensors_ keeps the offset order, and byName_ maps each name to its index there. Each data
    // pointer is the mapping base plus the data offset plus the entry's begin.
    for (auto& entry : header.entries) {
        file.byName_[entry.name] = file.tensors_.size();
        file.tensors_.push_back(TensorInfo{std::move(entry.name), entry.dtype, std::move(entry.shape),
                                           base + dataOffset + entry.begin, entry.end - entry.begin});
    }
    return file;
}

// Leaves other with a null mapping, so its destructor unmaps nothing.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), mappingSize_(std::exchange(other.mappingSize_, 0)),
      tensors_(std::move(other.tensors_)), metadata_(std::move(other.metadata_)),
      byName_(std::move(other.byName_)) {}

// Unmaps the current mapping before taking over other's, so it is not leaked. Self-assignment is
// skipped because it would unmap the very mapping it then keeps.
SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
    if (this != &other) {
        if (mapping_)
            ::munmap(mapping_, mappingSize_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        tensors_ = std::move(other.tensors_);
        metadata_ = std::move(other.metadata_);
        byName_ = std::move(other.byName_);
    }
    return *this;
}

SafetensorsFile::~SafetensorsFile() {
    if (mapping_)
        ::munmap(mapping_, mappingSize_);
}

// byName_ uses std::less<>, so a string_view is looked up without building a std::string.
const TensorInfo* SafetensorsFile::find(std::string_view name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &tensors_[found->second];
}

// madvise needs a page-aligned address, so the start is rounded down to its page and the length
// grows by the same amount. Example: with 4096-byte pages and data at an address ending 0x1010,
// offset is 0x10, and the advice covers 0x10 + byteSize bytes from the address ending 0x1000. Edge
// pages shared with neighbouring bytes are read back from the file when next touched.
void SafetensorsFile::releasePages(const TensorInfo& tensor) const {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const size_t offset = reinterpret_cast<uintptr_t>(tensor.data) % page;
    // A private, never written file mapping: dropped pages come back from the file if read again.
    if (tensor.byteSize > 0)
        ::madvise(const_cast<std::byte*>(tensor.data - offset), offset + tensor.byteSize, MADV_DONTNEED);
}

} // namespace safetensors
