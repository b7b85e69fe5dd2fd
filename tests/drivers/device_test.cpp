#include "daemon.h"
#include "radio_host.h"

#include "win32/device_frame.h"
#include "win32/device_socket.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/setup_api.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <future>
#include <thread>

namespace zorian::testing {
namespace {

using win32::DeviceKind;

TEST(DeviceName, ParsesTheRadioDevices) {
    struct Case {
        const char* path;
        std::optional<win32::DeviceName> want;
    } cases[] = {
        {"\\\\.\\Zorian", win32::DeviceName{DeviceKind::Stack, 0}},
        {"\\\\.\\zorian.vxd", win32::DeviceName{DeviceKind::Stack, 0}},
        {"\\\\.\\Selvra", win32::DeviceName{DeviceKind::Serial, 0}},
        {"\\\\.\\Nuvolt.VXD", win32::DeviceName{DeviceKind::Bcsp, 0}},
        {"\\\\.\\KrxUSB-7", win32::DeviceName{DeviceKind::Usb, 7}},
        {"\\\\.\\KrxUSB-10", std::nullopt},
        {"\\\\?\\ZORIAN#Radio#3#{0B3E52D4-7C19-4A86-9F2D-61E04C8A3B57}",
         win32::DeviceName{DeviceKind::Interface, 3}},
        {"\\\\?\\zorian#radio#10#{0b3e52d4-7c19-4a86-9f2d-61e04c8a3b57}", std::nullopt},
        {"\\\\?\\zorian#radio#0#{0b3e52d4-7c19-4a86-9f2d-61e04c8a3b58}", std::nullopt},
        {"\\\\.\\KrxUSB-", std::nullopt},
        {"\\\\.\\Zorianx", std::nullopt},
        {"\\\\.\\", std::nullopt},
        {"Zorian", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::ParseDeviceName(c.path), c.want) << c.path;
}

TEST(DeviceName, OtherPathsAreNotDevices) {
    EXPECT_EQ(CreateFileA("\\\\.\\Printer", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

HANDLE OpenZorian() {
    return CreateFileA("\\\\.\\Zorian", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The same device-layer behaviour, through the in-process radio and through zoriand's socket.
class DeviceLayer : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            daemon_ = std::make_unique<Daemon>();
            ::setenv("MORVANE_RADIO_DIR", daemon_->folder().c_str(), 1);
            ::setenv("MORVANE_CONTROLLER", "00:00:00:00:00:0a", 1);
        } else {
            radio_ = std::make_unique<TestRadio>();
            radio_->UseFor(radio_->AddController("00:00:00:00:00:0a", "A", 0x000104));
        }
    }
    void TearDown() override {
        radio_.reset();
        daemon_.reset();
        ::unsetenv("MORVANE_RADIO_DIR");
        ::unsetenv("MORVANE_CONTROLLER");
    }
    // Until controller A has a read waiting in the radio.
    void WaitForParkedRead() {
        if (radio_) {
            ASSERT_TRUE(radio_->WaitFor([](Radio& r) {
                auto* c = r.Find(Addr("00:00:00:00:00:0a"));
                for (auto& reg : c->registrations)
                    if (reg && reg->read)
                        return true;
                return false;
            }));
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string out;
        while (daemon_->Ctl({"list"}, &out) == 0 && out.find("waiting=1") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_NE(out.find("waiting=1"), std::string::npos) << out;
    }
    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<TestRadio> radio_;
};

TEST_P(DeviceLayer, RequestRepliesAndErrors) {
    HANDLE h = OpenZorian();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE out[269] = {};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STACK_DRIVER_VERSION, nullptr, 0, out, 4, &got, nullptr));
    EXPECT_EQ(got, 4u);
    // A reply record larger than the room given is refused, not cut.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_BTM_IS_DEVICE_UP, nullptr, 0, out, 100, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(DeviceIoControl(h, 0x2A0FF0, nullptr, 0, out, sizeof(out), &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // Transport requests belong to the transport devices.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TRANSPORT_ADD_TARGET, out, 18, out, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STACK_DRIVER_VERSION, nullptr, 0, out, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(DeviceLayer, CloseHandleEndsAReadWaitingOnAnotherThread) {
    HANDLE shared = OpenZorian();
    HANDLE reader = OpenZorian();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(shared, IOCTL_STACK_START, nullptr, 0, nullptr, 0, &got, nullptr));
    BtmRegisterReply reg{};
    ASSERT_TRUE(
        DeviceIoControl(shared, IOCTL_BTM_REGISTER, nullptr, 0, &reg, sizeof(reg), &got, nullptr));
    auto read = std::async(std::launch::async, [&] {
        BtmEvent record{};
        DWORD n = 99;
        DWORD index = reg.index;
        const BOOL ok = DeviceIoControl(reader, IOCTL_BTM_READ, &index, 4, &record, sizeof(record),
                                        &n, nullptr);
        return std::pair{ok, n};
    });
    // Requests on the same handle go on while the read waits.
    BYTE out[269];
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(DeviceIoControl(reader, IOCTL_BTM_IS_DEVICE_UP, nullptr, 0, out, sizeof(out),
                                    &got, nullptr));
    WaitForParkedRead();
    ASSERT_TRUE(CloseHandle(reader));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), (std::pair<BOOL, DWORD>{TRUE, 0}));
    CloseHandle(shared);
}

// Threads sharing one handle each get their own answers, however the replies bunch up on the
// way back.
TEST_P(DeviceLayer, ThreadsOnOneHandleEachGetTheirOwnAnswers) {
    constexpr DWORD kEcho = 0x2A0454;  // RFCOMM trace level: answers with its one input byte
    HANDLE h = OpenZorian();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::future<int>> threads;
    for (BYTE t = 1; t <= 6; ++t)
        threads.push_back(std::async(std::launch::async, [h, t] {
            int wrong = 0;
            for (int i = 0; i < 200; ++i) {
                BYTE in = static_cast<BYTE>(t * 40 + i % 40), out = 0;
                DWORD got = 0;
                if (!DeviceIoControl(h, kEcho, &in, 1, &out, 1, &got, nullptr) || got != 1 ||
                    out != in)
                    ++wrong;
            }
            return wrong;
        }));
    for (auto& t : threads)
        EXPECT_EQ(t.get(), 0);
    CloseHandle(h);
}

// A PCI or PC Card radio is reached through the device set of the radio interface class, as a
// plug-and-play device is; a USB radio has no interface device, and an interface radio no USB
// instance.
TEST_P(DeviceLayer, InterfaceDeviceIsListedOnlyForAnInterfaceRadio) {
    // The paths of the present interface devices.
    auto listed = [] {
        std::vector<std::string> paths;
        HDEVINFO set = SetupDiGetClassDevsA(&win32::kRadioInterfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &win32::kRadioInterfaceClass,
                                                      i, &data);
             ++i) {
            DWORD required = 0;
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required,
                                                          nullptr));
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            std::vector<BYTE> room(required);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(room.data());
            detail->cbSize = sizeof *detail;
            EXPECT_TRUE(
                SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
            paths.emplace_back(detail->DevicePath);
        }
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return paths;
    };
    auto opens = [](const std::string& path) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        return h != INVALID_HANDLE_VALUE && CloseHandle(h);
    };
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(opens("\\\\.\\KrxUSB-0"));

    if (daemon_) {
        ASSERT_EQ(daemon_->Ctl({"transport", "00:00:00:00:00:0a", "pci"}), 0);
    } else {
        radio_->Locked([](Radio& r) {
            r.Find(Addr("00:00:00:00:00:0a"))->transport = TransportKind::Interface;
        });
    }
    const std::vector<std::string> paths = listed();
    ASSERT_EQ(paths, std::vector<std::string>{win32::InterfaceDevicePath(0)});
    EXPECT_FALSE(opens("\\\\.\\KrxUSB-0"));
    HANDLE h = CreateFileA(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE id[TRANSPORT_TEXT_SIZE] = {};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_INTERFACE_HARDWARE_ID, nullptr, 0, id, sizeof id, &got,
                                nullptr));
    EXPECT_EQ(std::string(id, id + 8), std::string("P\0C\0I\0\\\0", 8));
    // The radio changes bus only while no host holds a handle on it.
    if (daemon_) {
        EXPECT_NE(daemon_->Ctl({"transport", "00:00:00:00:00:0a", "usb"}), 0);
    }
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(InProcessAndDaemon, DeviceLayer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Daemon" : "InProcess"; });

TEST(DeviceSocket, DaemonGoneFailsWaitingAndLaterRequests) {
    Daemon daemon;
    DWORD error = 0;
    auto conn = win32::ConnectRadio(daemon.socket(), {DeviceKind::Stack, 0}, "x", error);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Control(IOCTL_STACK_START, {}, 0).ok);
    auto reg = conn->Control(IOCTL_BTM_REGISTER, {}, 269);
    auto read = std::async(std::launch::async, [&] {
        return conn->Control(IOCTL_BTM_READ, Bytes(reg.out.begin() + 2, reg.out.begin() + 6), 367);
    });
    daemon.Stop();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = read.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(conn->Control(IOCTL_STACK_DRIVER_VERSION, {}, 4).error, ERROR_DEVICE_NOT_CONNECTED);
}

// A posted request's answer is kept for it by whichever request reads the socket meanwhile; one
// dropped untaken costs the others nothing. A take never waits for an answer that has not come,
// not even when the answer descriptor was found readable for an answer another took meanwhile:
// a task polling the descriptor must not wait there for what only its own work would bring.
TEST(DeviceSocket, PostedRequestsKeepTheirAnswersAndATakeNeverWaitsForOneNotCome) {
    constexpr DWORD kEcho = 0x2A0454;  // RFCOMM trace level: answers with its one input byte
    Daemon daemon;
    DWORD error = 0;
    auto conn = win32::ConnectRadio(daemon.socket(), {DeviceKind::Stack, 0}, "x", error);
    ASSERT_TRUE(conn);
    auto echo = [](uint8_t b) { return Bytes{b}; };
    pollfd answered{conn->AnswerDescriptor(), POLLIN, 0};
    ASSERT_GE(answered.fd, 0);
    auto readable = [&] { return ::poll(&answered, 1, 10000) == 1; };

    auto first = conn->Post(kEcho, echo(7), 1);
    ASSERT_TRUE(readable()) << "the answer never made the socket readable";
    auto dropped = conn->Post(kEcho, echo(8), 1);
    EXPECT_EQ(conn->Control(kEcho, echo(9), 1).out, echo(9));
    dropped.reset();
    auto kept = first->TakeIfCome();  // read by the Control's wait, kept for it
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->out, echo(7));

    // An event read the radio answers only when an event comes: none will.
    ASSERT_TRUE(conn->Control(IOCTL_STACK_START, {}, 0).ok);
    auto reg = conn->Control(IOCTL_BTM_REGISTER, {}, 269);
    ASSERT_TRUE(reg.ok);
    auto events = conn->Post(IOCTL_BTM_READ, Bytes(reg.out.begin() + 2, reg.out.begin() + 6), 367);
    EXPECT_FALSE(events->TakeIfCome());
    auto second = conn->Post(kEcho, echo(10), 1);
    ASSERT_TRUE(readable());
    auto secondAnswer = second->TakeIfCome();
    ASSERT_TRUE(secondAnswer);
    EXPECT_EQ(secondAnswer->out, echo(10));
    EXPECT_FALSE(events->TakeIfCome()) << "the readiness was the echo's, taken already";

    conn->Close();
    auto closed = events->TakeIfCome();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->ok);
    EXPECT_TRUE(closed->out.empty());
    auto late = conn->Post(kEcho, echo(11), 1)->TakeIfCome();
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->ok);
    EXPECT_EQ(late->error, ERROR_INVALID_HANDLE);
}

TEST(DeviceSocket, RefusesAFolderOthersCanEnter) {
    Daemon daemon;
    ASSERT_EQ(::chmod(daemon.folder().c_str(), 0755), 0);
    DWORD error = 0;
    EXPECT_FALSE(win32::ConnectRadio(daemon.socket(), {DeviceKind::Stack, 0}, "x", error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    std::string reason;
    EXPECT_FALSE(win32::PrepareRadioFolder(daemon.folder(), reason));
    EXPECT_NE(reason.find("0700"), std::string::npos);
}

TEST(DeviceSocket, NoDaemonIsFileNotFound) {
    char tmpl[] = "/tmp/zorian-none-XXXXXX";
    std::string folder = ::mkdtemp(tmpl);
    DWORD error = 0;
    EXPECT_FALSE(win32::ConnectRadio(folder + "/socket", {DeviceKind::Stack, 0}, "x", error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    ::rmdir(folder.c_str());
}

int RawConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
}

// Whatever arrives before the daemon hangs up; empty when it hung up without a word.
std::string Answer(int fd) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0)
        got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return got;
}

// The daemon answers every whole frame, whether several came in one write or one came in parts.
TEST(DeviceSocket, DaemonTakesFramesHoweverTheyArrive) {
    Daemon daemon;
    int fd = RawConnect(daemon.socket());
    auto send = [fd](const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    };
    std::vector<uint8_t> first = win32::frame::EncodeHello({1, 0, "x"});
    for (uint32_t id : {1u, 2u}) {
        auto r = win32::frame::EncodeRequest(id, IOCTL_STACK_DRIVER_VERSION, 4, {});
        first.insert(first.end(), r.begin(), r.end());
    }
    send(first);
    const auto third = win32::frame::EncodeRequest(3, IOCTL_STACK_DRIVER_VERSION, 4, {});
    send({third.begin(), third.begin() + 7});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send({third.begin() + 7, third.end()});
    std::vector<uint32_t> ids;
    std::vector<uint8_t> held;
    while (ids.size() < 4) {
        uint8_t buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        held.insert(held.end(), buf, buf + n);
        while (held.size() >= 4 && held.size() >= 4 + win32::frame::GetU32(held.data())) {
            const uint32_t len = win32::frame::GetU32(held.data());
            auto reply = win32::frame::DecodeReply({held.data() + 4, len});
            ASSERT_TRUE(reply && reply->ok);
            ids.push_back(reply->id);
            held.erase(held.begin(), held.begin() + 4 + len);
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3}));
    ::close(fd);
}

// A frame goes out as its header and its payload without being joined: whatever part of the two
// a send took before, the next one sends exactly the bytes after it, across the seam as well.
TEST(DeviceSocket, SendRestContinuesAFrameWhereTheLastSendStopped) {
    const auto head = win32::frame::ReplyHeader(7, true, 0, 300);
    std::vector<uint8_t> body(300);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> whole(head.begin(), head.end());
    whole.insert(whole.end(), body.begin(), body.end());
    for (size_t done :
         {size_t{0}, size_t{5}, head.size() - 1, head.size(), head.size() + 1, whole.size() - 1}) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const ssize_t n = win32::SendRest(fds[0], head, body, done);
        ASSERT_EQ(n, static_cast<ssize_t>(whole.size() - done)) << "after " << done;
        std::vector<uint8_t> got(whole.size());
        ASSERT_EQ(::recv(fds[1], got.data(), got.size(), 0), n);
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got,
                  std::vector<uint8_t>(whole.begin() + static_cast<ptrdiff_t>(done), whole.end()))
            << "after " << done;
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // A frame without a payload.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(win32::SendAll(fds[0], head));
    uint8_t got[32];
    ASSERT_EQ(::recv(fds[1], got, sizeof got, 0), static_cast<ssize_t>(head.size()));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), got));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(DeviceSocket, DaemonHangsUpOnBadFrames) {
    Daemon daemon;
    const std::vector<std::vector<uint8_t>> bad = {
        {0xFF, 0xFF, 0xFF, 0x7F},  // longer than any frame may be
        {4, 0, 0, 0, 1, 2, 3, 4},  // a hello too short to be one
        win32::frame::EncodeRequest(1, IOCTL_STACK_DRIVER_VERSION, 4,
                                    {}),  // a request before hello
    };
    for (const auto& frame : bad) {
        int fd = RawConnect(daemon.socket());
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
        EXPECT_EQ(Answer(fd), "");
    }
    // The daemon still serves after all of them.
    DWORD error = 0;
    EXPECT_TRUE(win32::ConnectRadio(daemon.socket(), {DeviceKind::Stack, 0}, "x", error));
}

}  // namespace
}  // namespace zorian::testing
