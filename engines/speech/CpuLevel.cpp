#include "speech/CpuLevel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace speech {

namespace {

CpuLevel detected() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw"))
        return CpuLevel::Avx512Bf16;
    if (__builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512bw"))
        return CpuLevel::Avx512Vnni;
    if (__builtin_cpu_supports("avxvnni") && __builtin_cpu_supports("avx2"))
        return CpuLevel::AvxVnni;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return CpuLevel::Avx2;
    return CpuLevel::Baseline;
}

CpuLevel requested() {
    constexpr std::array<std::pair<std::string_view, CpuLevel>, 4> names{
        {{"baseline", CpuLevel::Baseline},
         {"avx2", CpuLevel::Avx2},
         {"avx-vnni", CpuLevel::AvxVnni},
         {"avx512-vnni", CpuLevel::Avx512Vnni}}};
    const char* value = std::getenv("ORLAVINE_SPEECH_CPU");
    if (!value)
        return CpuLevel::Avx512Bf16;
    const auto named =
        std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == value; });
    return named == names.end() ? CpuLevel::Avx512Bf16 : named->second;
}

} // namespace

CpuLevel cpuLevel() {
    static const CpuLevel here = detected();
    return std::min(here, requested());
}

} // namespace speech
