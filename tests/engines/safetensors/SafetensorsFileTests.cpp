/*
 * Tests the safetensors reader on file images built in memory. Each image is an 8-byte
 * little-endian header length, then the JSON header, then the tensor data. parseHeader checks a
 * header against a data size, and parseFileImage checks a whole image held in memory.
 * SafetensorsFile::open reads a file that ScratchFile writes to the temp directory and deletes on
 * destruction. Every malformed input must end in FormatError.
 */
#include "safetensors/SafetensorsFile.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using safetensors::DType;
using safetensors::FormatError;

// Writes the header length one byte at a time, lowest byte first: a 300-byte header gives 0x2C,
// 0x01 and six zeros. The data bytes are all 0x01 unless a test overwrites them.
std::string image(const std::string& header, size_t dataSize) {
    std::string bytes(8, '\0');
    uint64_t size = header.size();
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
    return bytes + header + std::string(dataSize, '\x01');
}

// A view into the string's buffer, valid only while that string lives.
std::span<const std::byte> asBytes(const std::string& bytes) {
    return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

class ScratchFile {
public:
    // The process id plus a per-process counter keep file names apart, both across concurrent runs
    // and across files within one run.
    explicit ScratchFile(const std::string& contents)
        : path_(std::filesystem::temp_directory_path() /
                ("safetensors-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the constructor returns.
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~ScratchFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// The header lists b before a and adds metadata. The checks therefore show that tensors() is
// ordered by data offset and leaves __metadata__ out.
TEST(SafetensorsFile, MapsTensorsInDataOrderWithMetadata) {
    const std::string header = R"({"b":{"dtype":"F32","shape":[2,2],"data_offsets":[8,24]},)"
                               R"("a":{"dtype":"BF16","shape":[4],"data_offsets":[0,8]},)"
                               R"("__metadata__":{"format":"pt"}})";
    std::string bytes = image(header, 24);
    const float values[4] = {1.f, 2.f, 3.f, 4.f};
    // b's data starts after the 8 length bytes, the header and a's 8 bytes.
    std::memcpy(bytes.data() + 8 + header.size() + 8, values, sizeof(values));
    ScratchFile file(bytes);

    const auto tensors = safetensors::SafetensorsFile::open(file.path());
    ASSERT_EQ(tensors.tensors().size(), 2u);
    EXPECT_EQ(tensors.tensors()[0].name, "a");
    EXPECT_EQ(tensors.tensors()[0].dtype, DType::BF16);
    const auto* b = tensors.find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->shape, (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(b->byteSize, 16u);
    EXPECT_EQ(b->elementCount(), 4);
    // The data follows a header of any length, so it need not be aligned for a float.
    float last = 0;
    std::memcpy(&last, b->data + 3 * sizeof(float), sizeof(last));
    EXPECT_EQ(last, 4.f);
    EXPECT_EQ(tensors.find("c"), nullptr);
    EXPECT_EQ(tensors.metadata().at("format"), "pt");
}

TEST(SafetensorsFile, ScalarsAndEmptyTensorsAreAccepted) {
    // A shape of [] is a scalar with one element, so I64 takes 8 bytes; [0,3] has no elements and
    // fits in [8,8].
    const auto header = safetensors::parseHeader(
        R"({"s":{"dtype":"I64","shape":[],"data_offsets":[0,8]},"e":{"dtype":"F32","shape":[0,3],"data_offsets":[8,8]}})",
        8);
    ASSERT_EQ(header.entries.size(), 2u);
    EXPECT_EQ(header.entries[0].name, "s");
    EXPECT_EQ(header.entries[1].end, 8u);
}

// An empty tensor occupies no bytes, wherever its offsets point.
TEST(SafetensorsFile, EmptyTensorsShareOffsetsWithTheirNeighbours) {
    // d's range [10,10] falls inside c's [8,12] without counting as an overlap, and b sits at
    // offset 8 where a ends and c starts.
    const auto header = safetensors::parseHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                                                 R"("b":{"dtype":"F32","shape":[0],"data_offsets":[8,8]},)"
                                                 R"("c":{"dtype":"F32","shape":[1],"data_offsets":[8,12]},)"
                                                 R"("d":{"dtype":"F32","shape":[0],"data_offsets":[10,10]}})",
                                                 12);
    ASSERT_EQ(header.entries.size(), 4u);
    std::vector<std::string> order;
    for (const auto& entry : header.entries)
        order.push_back(entry.name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

struct BadHeader {
    const char* label;
    std::string json;
    size_t dataSize;
};

class SafetensorsBadHeader : public testing::TestWithParam<BadHeader> {};

TEST_P(SafetensorsBadHeader, IsAFormatError) {
    EXPECT_THROW(safetensors::parseHeader(GetParam().json, GetParam().dataSize), FormatError);
}

// sizeMismatch needs 3 × 4 = 12 bytes but spans only 8. outOfFile ends at 8, past a data size of
// 4, and overlap puts b inside a. hugeShape has 2^64 elements, more than 64 bits can count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafetensorsBadHeader,
    testing::Values(
        BadHeader{"notJson", "{\"a\":", 0}, BadHeader{"array", "[1,2]", 0},
        BadHeader{"unknownDtype", R"({"a":{"dtype":"F8","shape":[1],"data_offsets":[0,1]}})", 1},
        BadHeader{"outOfFile", R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4},
        BadHeader{"reversed", R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[4,0]}})", 4},
        BadHeader{"sizeMismatch", R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8},
        BadHeader{"overlap",
                  R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                  R"("b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                  8},
        BadHeader{"negativeDimension", R"({"a":{"dtype":"U8","shape":[-1],"data_offsets":[0,0]}})", 0},
        BadHeader{"hugeShape",
                  R"({"a":{"dtype":"F64","shape":[4294967296,4294967296],"data_offsets":[0,0]}})", 0},
        BadHeader{"floatOffset", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0.5,1]}})", 1},
        BadHeader{"missingOffsets", R"({"a":{"dtype":"U8","shape":[1]}})", 1},
        BadHeader{"badMetadata", R"({"__metadata__":{"k":1}})", 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SafetensorsFile, TruncatedOrMissingFilesAreFormatErrors) {
    const std::string good = image(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 8);
    // In order: an empty file, a length prefix cut to 3 bytes, an image cut inside the header, an
    // image one byte short of its data, and a length of all 0xff bytes.
    for (const std::string& bytes : {std::string(), std::string("\x10\0\0", 3), good.substr(0, 20),
                                     good.substr(0, good.size() - 1), std::string(8, '\xff')}) {
        ScratchFile file(bytes);
        EXPECT_THROW(safetensors::SafetensorsFile::open(file.path()), FormatError) << bytes.size();
    }
    EXPECT_THROW(safetensors::SafetensorsFile::open("/nonexistent/model.safetensors"), FormatError);
    EXPECT_THROW(safetensors::SafetensorsFile::open(std::filesystem::temp_directory_path()), FormatError);
}

size_t residentBytes() {
    // On Linux, the second field of /proc/self/statm counts resident pages.
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A converted tensor's pages leave the process, and the tensor still reads the same afterwards.
TEST(SafetensorsFile, ReleasedPagesLeaveMemoryAndReadBackTheSame) {
    // 32 MiB of data. The fill i × 7 mod 251 is not constant, so the two sums compare real
    // contents.
    constexpr size_t bytes = 32 << 20;
    std::string contents = image(R"({"a":{"dtype":"U8","shape":[)" + std::to_string(bytes) +
                                     R"(],"data_offsets":[0,)" + std::to_string(bytes) + "]}}",
                                 bytes);
    const size_t dataStart = contents.size() - bytes;
    for (size_t i = 0; i < bytes; ++i)
        contents[dataStart + i] = static_cast<char>(i * 7 % 251);
    ScratchFile file(contents);
    const auto tensors = safetensors::SafetensorsFile::open(file.path());
    const auto& tensor = tensors.tensors().front();
    const auto sum = [&] {
        size_t total = 0;
        for (size_t i = 0; i < bytes; ++i)
            total += static_cast<size_t>(tensor.data[i]);
        return total;
    };
    // This sum reads every byte, which brings all the tensor's pages into memory before the
    // measurement.
    const size_t expected = sum();
    const size_t touched = residentBytes();
    tensors.releasePages(tensor);
    // Passes only if releasing drops resident memory by more than the tensor's size less 1 MiB,
    // here at least 31 MiB.
    EXPECT_LT(residentBytes() + bytes - (1 << 20), touched);
    EXPECT_EQ(sum(), expected);
}

// Inputs the fuzzer once found interesting; each must parse or fail cleanly.
TEST(SafetensorsFile, FuzzCorpusParsesOrFailsCleanly) {
    const std::filesystem::path corpus = std::filesystem::path(CORPUS_DIR);
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            // Only FormatError is caught, so any other exception fails the test.
            safetensors::parseFileImage(asBytes(bytes));
        } catch (const FormatError&) {
        }
        ++count;
    }
    // Keeps an empty corpus folder from letting the test pass with nothing checked.
    EXPECT_GT(count, 0u);
}

} // namespace
