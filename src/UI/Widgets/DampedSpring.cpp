/*
 * Integrates a unit mass on a spring toward a target in fixed steps, carrying leftover frame time
 * from call to call, and snaps onto the target once close and slow; after that advance does
 * nothing until setTarget moves the target.
 */
#include "UI/Widgets/DampedSpring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRestDistance = 0.01;
constexpr double kRestSpeed = 0.01;

} // namespace

// A response of 0.5 s gives stiffness (2π / 0.5)² ≈ 158 and, with a damping fraction of 0.5,
// damping 2 × 0.5 × √158 ≈ 12.6.
DampedSpring::DampedSpring(double response, double dampingFraction, double value)
    : m_stiffness(std::pow(2 * std::numbers::pi / response, 2)),
      m_damping(2 * dampingFraction * std::sqrt(m_stiffness)), m_value(value), m_target(value) {}

void DampedSpring::setTarget(double target) {
    // An unchanged target leaves a resting spring at rest, so callers see nothing to animate.
    if (target == m_target)
        return;
    m_target = target;
    m_atRest = false;
}

void DampedSpring::jumpTo(double target) {
    m_target = target;
    m_value = target;
    m_velocity = 0;
    m_pending = 0;
    m_atRest = true;
}

void DampedSpring::advance(double seconds) {
    if (m_atRest)
        return;
    m_pending += std::clamp(seconds, 0.0, kLongestFrame);
    while (m_pending >= kStep && !m_atRest) {
        m_pending -= kStep;
        step();
    }
}

void DampedSpring::step() {
    m_velocity += (-m_stiffness * (m_value - m_target) - m_damping * m_velocity) * kStep;
    m_value += m_velocity * kStep;
    // Both the distance and the speed must be small; a value passing the target at speed does not
    // count as rest.
    if (std::abs(m_value - m_target) < kRestDistance && std::abs(m_velocity) < kRestSpeed) {
        m_value = m_target;
        m_velocity = 0;
        m_pending = 0;
        m_atRest = true;
    }
}
