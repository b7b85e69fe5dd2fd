// One client flooding the server with sink registrations or objects is held to its bounds with
// named errors, and another client's calls stay quick meanwhile and while the flooder's objects
// are freed after it leaves.
#include "automation/gap_sink_map.h"
#include "automation_bus_fixture.h"
#include "win32/dbus/bus_connection.h"
#include "win32/dbus/bus_names.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace automation_test {
namespace {

// A client of its own connection that sends calls without waiting for their replies and tallies
// the replies by error name ("" for a success).
class Flooder {
  public:
    explicit Flooder(const std::string& address) { EXPECT_GE(dbus::OpenBus(address, &bus_), 0); }
    ~Flooder() { Close(); }
    // A new object of `className`, waited for; its path, or "" on failure.
    std::string Create(const std::string& destination, const char* className) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string path;
        int32_t hr = 0;
        const char* out = nullptr;
        if (sd_bus_call_method(bus_, destination.c_str(), "/com/kelvorn/Morvane",
                               "com.kelvorn.Morvane.Factory", "CreateInstance", &error, &reply, "s",
                               className) >= 0 &&
            sd_bus_message_read(reply, "io", &hr, &out) >= 0 && out)
            path = out;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return path;
    }
    // Sends `count` calls, each with the arguments `append(message, i)` adds, to `path`, from
    // a thread of its own that keeps `window` calls on their way: a new call as each reply
    // comes.
    void Send(const std::string& destination, const std::string& path, const char* interfaceName,
              const char* member, int count, int window,
              std::function<void(sd_bus_message*, int)> append) {
        sent_ = count;
        pump_ = std::thread([=, this] {
            int next = 0;
            while (!closing_.load() && answered() < count) {
                while (next < count && next - answered() < window) {
                    sd_bus_message* m = nullptr;
                    if (sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(),
                                                       interfaceName, member) < 0)
                        return;
                    append(m, next++);
                    int r =
                        sd_bus_call_async(bus_, nullptr, m, &Flooder::OnReply, this, 60'000'000);
                    sd_bus_message_unref(m);
                    if (r < 0)
                        return;
                }
                int r = sd_bus_process(bus_, nullptr);
                if (r < 0)
                    return;
                if (r == 0)
                    sd_bus_wait(bus_, 20'000);
            }
        });
    }
    bool WaitAnswered(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (answered() < sent_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return answered() == sent_.load();
    }
    std::map<std::string, int> Tally() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tally_;
    }
    std::string UniqueName() {
        const char* name = nullptr;
        sd_bus_get_unique_name(bus_, &name);
        return name ? name : "";
    }
    // Leaves the bus: the server frees what this client held.
    void Close() {
        closing_ = true;
        if (pump_.joinable())
            pump_.join();
        bus_ = sd_bus_flush_close_unref(bus_);
    }

  private:
    static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Flooder*>(userdata);
        const sd_bus_error* e = sd_bus_message_get_error(m);
        std::string name = e && e->name ? e->name : "";
        if (auto dot = name.rfind('.'); dot != std::string::npos)
            name = name.substr(dot + 1);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->tally_[name];
        ++self->answered_;
        return 0;
    }
    int answered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }

    sd_bus* bus_ = nullptr;
    std::thread pump_;
    std::atomic<bool> closing_{false};
    std::atomic<int> sent_{0};
    std::mutex mutex_;
    std::map<std::string, int> tally_;
    int answered_ = 0;
};

// How long the calls another client makes, one after another until `done` holds, took: a call
// on the serialised lane and one on the free lane in turn.
struct CallTimes {
    std::vector<std::chrono::microseconds> took;  // sorted
    // All but the slowest 1%: on a machine shared with other work a single call can lose the
    // processor for a while, whatever the server does.
    long long NearlyAllMs() const { return took[took.size() * 99 / 100].count() / 1000; }
    long long SlowestMs() const { return took.back().count() / 1000; }
};
CallTimes TimeCallsUntil(dbus::AutomationClient& client, const std::string& path,
                         const std::function<bool()>& done) {
    CallTimes times;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((!done() || times.took.size() < 100) && std::chrono::steady_clock::now() < deadline) {
        auto start = std::chrono::steady_clock::now();
        dbus::CallReply r = times.took.size() % 2
                                ? client.Call(path, "IBTGAPApi", "UnregisterSink", {int32_t{1}})
                                : client.Call(path, "IBTGAPApi", "GAPNotSupported",
                                              {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4},
                                               int32_t{5}, int32_t{6}, int32_t{7}});
        times.took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
        EXPECT_TRUE(r.Answered()) << r.error;
    }
    std::sort(times.took.begin(), times.took.end());
    return times;
}

TEST_F(AutomationBusTest, FloodFromOneClientIsBoundedAndLeavesAnotherClientQuick) {
    // Calls the flooding client keeps on their way at once, as an asynchronous client does.
    // The server reads every client's calls in the order the bus delivers them, so another
    // client's call always waits behind those in transit; beyond that it must wait for no
    // flood.
    constexpr int kWindow = 16;
    struct Flood {
        const char* what;
        const char* className;  // CreateInstance of this class; null: RegisterSink
        bool onClassPath;
        int calls;
        const char* boundError;  // the named error of the bound this flood meets
    } floods[] = {
        {"sink numbers on an object", nullptr, false, 2'000, "AdviseLimit"},
        {"sink numbers on the class path", nullptr, true, 2'000, "AdviseLimit"},
        {"objects", "BTGAPApi", false, 2'000, "QuotaExceeded"},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.what);
        auto other = NewClient();
        std::string otherPath = Create(*other, "BTGAPApi");
        // What the machine itself costs a call with no flood, before and after it: a loaded
        // machine (or a sanitizer build) makes every call slower, its load changes meanwhile,
        // and the flood's own work competes for the same processors. A call that waited for
        // the flood's 2,000 calls would still take far longer than this bound.
        const long long quietBefore =
            TimeCallsUntil(*other, otherPath, [] { return true; }).NearlyAllMs();
        const size_t sinksBefore = GapSinks().Count();
        const size_t objectsBefore = server_->LiveObjectCount();

        Flooder flooder(bus_->address());
        const std::string destination = other->ServerUniqueName();
        if (flood.className) {
            flooder.Send(destination, "/com/kelvorn/Morvane", "com.kelvorn.Morvane.Factory",
                         "CreateInstance", flood.calls, kWindow, [&](sd_bus_message* m, int) {
                             sd_bus_message_append_basic(m, 's', flood.className);
                         });
        } else {
            // On an object of its own, or on the class path, where each call makes, uses and
            // releases an object.
            std::string path = flood.onClassPath ? "/com/kelvorn/Morvane/BTGAPApi"
                                                 : flooder.Create(destination, "BTGAPApi");
            ASSERT_FALSE(path.empty());
            flooder.Send(destination, path, "com.kelvorn.Morvane.IBTGAPApi", "RegisterSink",
                         flood.calls, kWindow, [](sd_bus_message* m, int i) {
                             int32_t value = i;
                             sd_bus_message_append_basic(m, 'i', &value);
                         });
        }
        CallTimes during =
            TimeCallsUntil(*other, otherPath, [&] { return flooder.WaitAnswered(0ms); });
        ASSERT_TRUE(flooder.WaitAnswered(60s));
        auto tally = flooder.Tally();
        EXPECT_GT(tally[flood.boundError], 0);
        EXPECT_EQ(tally["HResult"], 0);
        if (!flood.className) {
            EXPECT_LE(GapSinks().Count() - sinksBefore, GapSinkMap::kMaxPerClient);
        } else {
            EXPECT_EQ(tally[""], 256);  // ClientLimits::objects
            EXPECT_EQ(server_->LiveObjectCount() - objectsBefore, 256u);
        }

        // Leaving frees it all, and the other client still waits for nothing meanwhile.
        flooder.Close();
        CallTimes freeing = TimeCallsUntil(*other, otherPath, [&] {
            return GapSinks().Count() == sinksBefore && server_->LiveObjectCount() == objectsBefore;
        });
        EXPECT_EQ(GapSinks().Count(), sinksBefore);
        EXPECT_EQ(server_->LiveObjectCount(), objectsBefore);

        const long long quietAfter =
            TimeCallsUntil(*other, otherPath, [] { return true; }).NearlyAllMs();
        const long long limit = 100 + 3 * std::max(quietBefore, quietAfter);
        EXPECT_LT(during.NearlyAllMs(), limit)
            << "over " << during.took.size() << " calls during the flood, the slowest "
            << during.SlowestMs() << " ms; with no flood " << quietBefore << " and "
            << quietAfter << " ms";
        EXPECT_LT(freeing.NearlyAllMs(), limit)
            << "over " << freeing.took.size() << " calls while it was freed, the slowest "
            << freeing.SlowestMs() << " ms; with no flood " << quietBefore << " and "
            << quietAfter << " ms";
    }
}

}  // namespace
}  // namespace automation_test
