/*
 * Chooses the CPU level the speech code uses. The hardware level is detected once by testing
 * features from the highest level down. Each call then takes the lower of that level and the one
 * requested through ORLAVINE_SPEECH_CPU.
 */
#include "speech/CpuLevel.h"

#include <algorithm>
#include <array>
#include <cpuid.h>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace speech {

namespace {

// AVX-VNNI is CPUID leaf 7, subleaf 1, EAX bit 4; not every compiler's feature test knows its name.
bool hasAvxVnni() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) && (eax & (1u << 4));
}

// The first match wins, so a CPU with both AVX-512 BF16 and AVX-512 VNNI reports Avx512Bf16.
CpuLevel detected() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw"))
        return CpuLevel::Avx512Bf16;
    if (__builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512bw"))
        return CpuLevel::Avx512Vnni;
    if (hasAvxVnni() && __builtin_cpu_supports("avx2"))
        return CpuLevel::AvxVnni;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return CpuLevel::Avx2;
    return CpuLevel::Baseline;
}

// An unset or unrecognised value yields Avx512Bf16, the highest level, so it never lowers the
// detected level. Names must match exactly, case included.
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
    // Detection runs once per process, but the environment is read again on every call.
    static const CpuLevel here = detected();
    return std::min(here, requested());
}

} // namespace speech
