/*
 * Tests SpectrumAnalyzer, which keeps the last 512 samples at 16 kHz in a ring and returns band
 * levels only once the ring is full. The results are compared bit for bit with a freshly fed
 * analyzer and numerically with directBands. directBands applies a raised-cosine window, takes a
 * direct DFT, averages the magnitude over seven log-spaced bands from 80 Hz to 4 kHz, scales the
 * mean by 0.18 and clamps it to [0, 1]. Other cases cover silence, clamping, frame-size validation
 * and which band each test tone lands in.
 */
#include "Audio/SpectrumAnalyzer.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace {

constexpr int kN = 512;
constexpr float kRate = 16000;

// The offset shifts the phase so that a tone need not start at zero.
std::vector<float> sine(double hz, double amplitude, int count, int offset = 0) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * (i + offset) / kRate));
    return samples;
}

// A fixed seed makes the noise repeat from run to run, with values uniform in [−amplitude,
// amplitude).
std::vector<float> noise(int count, double amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-amplitude, amplitude);
    std::vector<float> samples(static_cast<size_t>(count));
    for (auto& sample : samples)
        sample = static_cast<float>(distribution(generator));
    return samples;
}

// Each call uses a fresh analyzer, so samples must hold at least kN values. Otherwise the
// expectation fails and an empty vector comes back.
std::vector<float> bandsOf(const std::vector<float>& samples, int bands = 7) {
    SpectrumAnalyzer analyzer(kN, kRate);
    auto result = analyzer.process(samples.data(), samples.size(), bands);
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::vector<float>{});
}

// The same bands computed straight from the definition: a direct DFT of the windowed last 512
// samples, twice its magnitude, averaged over the band's bins.
std::vector<double> directBands(const std::vector<float>& samples, int bands) {
    std::vector<double> frame(samples.end() - kN, samples.end());
    std::vector<double> magnitude(kN / 2);
    for (int k = 0; k < kN / 2; ++k) {
        std::complex<double> sum;
        for (int t = 0; t < kN; ++t) {
            // The window is zero at t = 0 and peaks at t = 256. It divides by kN, not kN − 1, so
            // it is periodic over the frame.
            double window = 0.8165 * (1 - std::cos(2 * std::numbers::pi * t / kN));
            sum +=
                frame[static_cast<size_t>(t)] * window * std::polar(1.0, -2 * std::numbers::pi * k * t / kN);
        }
        magnitude[static_cast<size_t>(k)] = 2 * std::abs(sum);
    }
    std::vector<double> result;
    // 16000 / 512 = 31.25 Hz per bin.
    double binWidth = kRate / kN;
    for (int j = 0; j < bands; ++j) {
        // Band 0 spans 80 to about 139.9 Hz, which is bins 2 and 3. Band 6 ends at 80 × 50 = 4000
        // Hz, which is bin 128.
        double low = 80 * std::pow(50.0, static_cast<double>(j) / bands);
        double high = 80 * std::pow(50.0, static_cast<double>(j + 1) / bands);
        // Bin 0 holds the DC offset, so no band starts below bin 1.
        int lowBin = std::max(static_cast<int>(low / binWidth), 1);
        // The top edge computes just below 4 kHz in single precision, which leaves bin 127 out.
        int highBin = std::min(std::max(static_cast<int>(high / binWidth - 1e-4), lowBin + 1), kN / 2);
        double sum = 0;
        for (int k = lowBin; k < highBin; ++k)
            sum += magnitude[static_cast<size_t>(k)];
        // The mean is taken over the band's bins, at least one, then scaled and clamped.
        result.push_back(std::clamp(sum / std::max(highBin - lowBin, 1) * 0.18, 0.0, 1.0));
    }
    return result;
}

// 300 + 211 = 511 samples leave the ring one short, and the 512th sample fills it. Asking for zero
// bands still returns a value, just an empty one.
TEST(SpectrumAnalyzer, AnswersOnlyOnceTheRingIsFull) {
    SpectrumAnalyzer analyzer(kN, kRate);
    auto samples = noise(kN, 0.1, 1);
    EXPECT_FALSE(analyzer.process(samples.data(), 300, 7).has_value());
    EXPECT_FALSE(analyzer.process(samples.data() + 300, 211, 7).has_value());
    auto first = analyzer.process(samples.data() + 511, 1, 7);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 7u);
    // With nothing new the answer is that of the same 512 samples.
    auto again = analyzer.process(samples.data(), 0, 7);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    auto none = analyzer.process(samples.data(), 0, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// 1300 samples wrap the ring twice. The result must equal that of an analyzer fed only the last
// 512.
TEST(SpectrumAnalyzer, KeepsTheLast512SamplesInArrivalOrder) {
    auto samples = noise(1300, 0.2, 2);
    SpectrumAnalyzer streamed(kN, kRate);
    streamed.process(samples.data(), 700, 7);
    auto fromStream = streamed.process(samples.data() + 700, 600, 7);
    std::vector<float> last(samples.end() - kN, samples.end());
    ASSERT_TRUE(fromStream.has_value());
    EXPECT_EQ(*fromStream, bandsOf(last));
}

// 900 samples also wrap the ring. The tolerance is an absolute 1e-4 plus 1e-4 relative to the
// expected value.
TEST(SpectrumAnalyzer, MatchesADirectDFT) {
    for (unsigned seed : {3u, 4u, 5u}) {
        auto samples = noise(900, 0.05, seed);
        auto expected = directBands(samples, 7);
        auto actual = bandsOf(samples);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t j = 0; j < actual.size(); ++j)
            EXPECT_NEAR(actual[j], expected[j], 1e-4 + 1e-4 * expected[j])
                << "band " << j << " seed " << seed;
    }
}

TEST(SpectrumAnalyzer, SilenceGivesZeros) {
    EXPECT_EQ(bandsOf(std::vector<float>(kN, 0)), std::vector<float>(7, 0));
}

// Band 4 spans about 748 to 1308 Hz, so a full-scale 1 kHz sine lands there and saturates at 1.
TEST(SpectrumAnalyzer, FullScaleOneKilohertzClampsBandFour) {
    auto levels = bandsOf(sine(1000, 1.0, kN));
    EXPECT_FLOAT_EQ(levels[4], 1.0f);
}

// Very loud and nearly silent noise must both stay within [0, 1].
TEST(SpectrumAnalyzer, LevelsStayWithinRangeForAnyInput) {
    for (const auto& levels : {bandsOf(noise(kN, 50, 6)), bandsOf(noise(kN, 1e-6, 7))})
        for (float level : levels) {
            EXPECT_GE(level, 0.0f);
            EXPECT_LE(level, 1.0f);
        }
}

TEST(SpectrumAnalyzer, RejectsAFrameSizeThatIsNotAPowerOfTwo) {
    EXPECT_THROW(SpectrumAnalyzer(500, kRate), std::invalid_argument);
    EXPECT_THROW(SpectrumAnalyzer(0, kRate), std::invalid_argument);
}

struct Tone {
    double hz;
    int band;
};

class SpectrumAnalyzerTone : public ::testing::TestWithParam<Tone> {};

// Amplitude 0.005 keeps the tone's band below the clamp. 1024 samples starting at phase offset 37
// fill the ring past a wrap. Each tone sits inside its band, for example 94 Hz inside band 0's 80
// to 139.9 Hz.
TEST_P(SpectrumAnalyzerTone, LandsInItsBand) {
    auto levels = bandsOf(sine(GetParam().hz, 0.005, 2 * kN, 37));
    auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_EQ(loudest, GetParam().band) << GetParam().hz << " Hz";
    EXPECT_GT(levels[static_cast<size_t>(GetParam().band)], 0.0f);
    EXPECT_LT(levels[static_cast<size_t>(GetParam().band)], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Bands, SpectrumAnalyzerTone,
                         ::testing::Values(Tone{94, 0}, Tone{156, 1}, Tone{297, 2}, Tone{547, 3},
                                           Tone{984, 4}, Tone{1766, 5}, Tone{3109, 6}));

} // namespace
