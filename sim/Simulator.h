#pragma once

// The simulator's event loop: bytes from the line go to the unit model, its
// answers out through the paced output, and control commands come in on
// standard input, each answered on standard output.

#include "sim/Options.h"
#include "sim/Output.h"
#include "sim/Port.h"
#include "sim/UnitModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Simulator
{
public:
    Simulator(Options o, std::unique_ptr<Port> port);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Prints the line's path on standard output, then runs until a signal
    // on `signalFd`, "quit", an unplug or a failed line; returns the exit
    // code.
    int run(int signalFd);

private:
    bool readPort();
    void take(const std::vector<Exchange> &exchanges, std::int64_t now);
    void send(const std::string &bytes, std::int64_t start);
    void flood(int ms);
    int readControl(bool &open);
    int unplug();
    int lost();

    Options o_;
    std::unique_ptr<Port> port_;
    UnitModel unit_;
    Output out_;
    int timer_ = -1;
    bool blocked_ = false;
    long answered_ = 0;
    // A pending --unplug-after: since when it waits for the program to read
    // the last answer.
    std::optional<std::int64_t> unplugFrom_;
    std::string line_; // control input not yet ended by a newline
};

} // namespace sim
