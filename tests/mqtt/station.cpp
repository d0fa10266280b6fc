// A station that connects to the broker on 127.0.0.1:<port> as <station>,
// says "connected" on standard output and then waits to be killed: the
// child of the last-will test.

#include "mqtt/Connection.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable queued;
std::deque<std::function<void()>> calls;

class Printer : public mqtt::Events
{
public:
    void statusChanged(const mqtt::Status &status) override
    {
        if (status.state == mqtt::State::Connected) {
            std::puts("connected");
            std::fflush(stdout);
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    mqtt::Settings settings;
    settings.broker = {false, "127.0.0.1", std::atoi(argv[1])};
    settings.station = argv[2];
    settings.version = "3.10";
    Printer printer;
    mqtt::Connection connection(
        settings,
        [](std::function<void()> call) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(std::move(call));
            }
            queued.notify_one();
        },
        printer);
    connection.publishStatus(mqtt::LinkWord::Ready, "/dev/ttyUSB0");
    connection.start();
    for (;;) {
        std::unique_lock lock(mutex);
        queued.wait(lock, [] { return !calls.empty(); });
        std::function<void()> call = std::move(calls.front());
        calls.pop_front();
        lock.unlock();
        call();
    }
}
