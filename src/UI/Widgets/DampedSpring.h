#pragma once

// A value that follows its target like a mass of 1 on a damped spring, for animations that settle
// with a little overshoot. Advanced in fixed steps of 1/240 s (semi-implicit Euler): one step per
// 60 Hz frame would damp the overshoot to half of what the spring gives.
class DampedSpring {
public:
    static constexpr double kStep = 1.0 / 240;
    // Frames further apart than this (a stalled event loop) advance only this far.
    static constexpr double kLongestFrame = 1.0 / 15;

    // response: the period of the undamped oscillation in seconds; dampingFraction: 1 settles without
    // overshoot, below 1 overshoots.
    DampedSpring(double response, double dampingFraction, double value);

    void setTarget(double target);
    // Puts the value at rest on the target at once.
    void jumpTo(double target);
    // Moves on by the seconds since the previous frame.
    void advance(double seconds);

    double value() const { return m_value; }
    double velocity() const { return m_velocity; }
    double target() const { return m_target; }
    // Within a hundredth of the target and nearly still; the value then is the target.
    bool isAtRest() const { return m_atRest; }

private:
    void step();

    double m_stiffness;
    double m_damping;
    double m_value;
    double m_velocity = 0;
    double m_target;
    // Time not yet stepped through, less than one step.
    double m_pending = 0;
    bool m_atRest = true;
};
