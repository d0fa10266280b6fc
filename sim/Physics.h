#pragma once

// A small model of the unit's optics, good enough to be believed at the
// displays. Each laser diode's current follows its drive; its light rises
// above a threshold current with the diode's slope efficiency. Two
// photodiodes behind a wavelength splitter see mostly one laser each.
//
// Channel readings are raw four-digit numbers, chosen so that the program's
// scaling shows physical values:
//   3 PDL   photodiode L, uW / (708.68 / 8200)   sees mostly laser 1
//   4 PDH   photodiode H, uW / 0.3976125         sees mostly laser 2
//   5 ILD2  laser 2 current, mA
//   6 PLD2  laser 2 light, mW
//   7 ILD1  laser 1 current, mA
//   8 PLD1  laser 1 light, mW * 93.516

#include <cstdint>
#include <random>

namespace sim {

struct LaserDiode
{
    double maxCurrent; // mA at full drive
    double threshold; // mA
    double slope; // mW per mA above threshold
    double spontaneous; // mW per mA, the faint glow below threshold
};

class Physics
{
public:
    static constexpr int FullDrive = 1000; // drive argument for 100 %
    static constexpr int MaxReading = 9999;

    explicit Physics(std::uint64_t seed = 1);

    // Drive of laser 1 or 2 as sent in its set-point (1000 = full; more is
    // held at full).
    void setDrive(int laser, int arg);
    int drive(int laser) const;

    double current(int laser) const; // mA
    double power(int laser) const; // mW
    double photodiode(int which) const; // uW; 0 = L, 1 = H

    // Raw reading of channel 3..8 with a little noise, 0..9999; -1 for any
    // other channel.
    int reading(int channel);
    void setNoise(bool on) { noise_ = on; }

private:
    double gauss(double sigma);

    int drive_[2] = {0, 0};
    bool noise_ = true;
    std::mt19937_64 rng_;
};

} // namespace sim
