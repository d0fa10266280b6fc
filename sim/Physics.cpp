/*
 * Turns two laser drives into simulated channel readings. setDrive stores a clamped drive; current
 * scales it, power bends it at the diode's threshold, photodiode mixes the light of both lasers,
 * and reading adds noise and converts to counts. Only the drives, the noise switch and the random
 * generator are kept, so a new drive shows in the very next reading.
 */
#include "sim/Physics.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr LaserDiode Diodes[2] = {
    {120.0, 22.0, 0.40, 0.0005},
    {120.0, 28.0, 0.45, 0.0005},
};

// uW at each photodiode per mW of each laser: [photodiode][laser].
constexpr double Coupling[2][2] = {
    {15.0, 1.0}, // L
    {3.0, 40.0}, // H
};
constexpr double Dark = 0.5; // uW, photodiode offset in the dark

// Reading counts per physical unit, the inverse of the program's scaling.
constexpr double PdlPerMicrowatt = 8200.0 / 708.68;
constexpr double PdhPerMicrowatt = 1.0 / 0.3976125;
constexpr double Pld1PerMilliwatt = 93.516;

int laserIndex(int laser)
{
    // Any number but 2 lands on laser 1, so setDrive has to reject bad numbers before it gets
    // here.
    return laser == 2 ? 1 : 0;
}

} // namespace

Physics::Physics(std::uint64_t seed)
    : rng_(seed)
{ }

void Physics::setDrive(int laser, int arg)
{
    if (laser != 1 && laser != 2)
        return;
    drive_[laserIndex(laser)] = std::clamp(arg, 0, FullDrive);
}

int Physics::drive(int laser) const
{
    return drive_[laserIndex(laser)];
}

double Physics::current(int laser) const
{
    const int i = laserIndex(laser);
    return Diodes[i].maxCurrent * drive_[i] / FullDrive;
}

double Physics::power(int laser) const
{
    const LaserDiode &d = Diodes[laserIndex(laser)];
    const double i = current(laser);
    // Laser 1 at full drive: 120 mA is 98 above threshold, giving 39.2 mW plus 0.06 of glow. Below
    // threshold only the glow is left.
    return d.slope * std::max(0.0, i - d.threshold) + d.spontaneous * i;
}

double Physics::photodiode(int which) const
{
    const int pd = which == 1 ? 1 : 0;
    return Dark + Coupling[pd][0] * power(1) + Coupling[pd][1] * power(2);
}

double Physics::gauss(double sigma)
{
    // Returns before drawing, so readings without noise leave the generator where it was.
    if (!noise_)
        return 0.0;
    return std::normal_distribution<double>(0.0, sigma)(rng_);
}

int Physics::reading(int channel)
{
    double counts;
    switch (channel) {
    case 3: {
        const double uw = photodiode(0);
        counts = (uw * (1.0 + gauss(0.005)) + gauss(0.3)) * PdlPerMicrowatt;
        break;
    }
    case 4: {
        const double uw = photodiode(1);
        counts = (uw * (1.0 + gauss(0.005)) + gauss(0.3)) * PdhPerMicrowatt;
        break;
    }
    case 5: counts = current(2) + gauss(0.15); break;
    case 6: counts = power(2) * (1.0 + gauss(0.003)) + gauss(0.02); break;
    case 7: counts = current(1) + gauss(0.15); break;
    case 8: counts = (power(1) * (1.0 + gauss(0.003)) + gauss(0.02)) * Pld1PerMilliwatt; break;
    default: return -1;
    }
    // Noise around a dark or undriven channel can go below zero; the clamp keeps the result within
    // four digits.
    return static_cast<int>(std::clamp(std::lround(counts), 0L, static_cast<long>(MaxReading)));
}

} // namespace sim
