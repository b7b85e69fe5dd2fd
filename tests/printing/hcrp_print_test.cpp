// The HCRP print sink: the ring between the data channel and the printer, the control PDUs, and
// the writer that prints a connection's bytes as one raw job.
#include "printing/hcrp_control_pdu.h"
#include "printing/hcrp_print.h"
#include "support/private_cups.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes Pattern(size_t n, BYTE seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<BYTE>(seed + i * 7 + (i >> 8));
    return b;
}

// ---- Ring -------------------------------------------------------------------------------------

TEST(HcrpPrintQueue, WrapsAtTheEndOfTheRingAndHandsOutContiguousChunks) {
    CHcrpPrintQueue queue;
    queue.Reset();
    const Bytes filler = Pattern(3500);
    ASSERT_EQ(queue.WriteNextChunk(filler.data(), 3500), 3500u);
    DWORD length = 0;
    queue.ReadNextChunk(&length);
    ASSERT_EQ(length, 3500u);
    queue.ReleaseChunk();

    // 1000 bytes at offset 3500: 595 to the end of the ring, 405 at its start.
    const Bytes data = Pattern(1000, 3);
    ASSERT_EQ(queue.WriteNextChunk(data.data(), 1000), 1000u);
    EXPECT_EQ(queue.writeOffset(), 405u);
    const BYTE* first = queue.ReadNextChunk(&length);
    ASSERT_EQ(length, 595u);
    Bytes got(first, first + length);
    queue.ReleaseChunk();
    const BYTE* second = queue.ReadNextChunk(&length);
    ASSERT_EQ(length, 405u);
    got.insert(got.end(), second, second + length);
    queue.ReleaseChunk();
    EXPECT_EQ(got, data);
    queue.ReadNextChunk(&length);
    EXPECT_EQ(length, 0u);
}

TEST(HcrpPrintQueue, DataEndingExactlyAtTheEndLeavesTheWriteOffsetAtZero) {
    CHcrpPrintQueue queue;
    queue.Reset();
    const Bytes data = Pattern(CHcrpPrintQueue::kSize);
    ASSERT_EQ(queue.WriteNextChunk(data.data(), 100), 100u);
    ASSERT_EQ(queue.WriteNextChunk(data.data() + 100, CHcrpPrintQueue::kSize - 100),
              CHcrpPrintQueue::kSize - 100);
    EXPECT_EQ(queue.writeOffset(), 0u);
    DWORD length = 0;
    const BYTE* chunk = queue.ReadNextChunk(&length);
    ASSERT_EQ(length, CHcrpPrintQueue::kSize);
    EXPECT_EQ(Bytes(chunk, chunk + length), data);
}

TEST(HcrpPrintQueue, BytesBeyondTheRingAreRefusedAndNeverOverwriteUnprintedData) {
    CHcrpPrintQueue queue;
    queue.Reset();
    const Bytes data = Pattern(4000, 1);
    ASSERT_EQ(queue.WriteNextChunk(data.data(), 4000), 4000u);
    const Bytes more = Pattern(500, 9);
    EXPECT_EQ(queue.WriteNextChunk(more.data(), 500), 95u);  // what is left of 4095
    // The writer holds a chunk that is being printed: it stays reserved until released.
    DWORD length = 0;
    const BYTE* chunk = queue.ReadNextChunk(&length);
    ASSERT_EQ(length, CHcrpPrintQueue::kSize);
    EXPECT_EQ(queue.WriteNextChunk(more.data(), 500), 0u);
    EXPECT_EQ(Bytes(chunk, chunk + 4000), data);
    queue.ReleaseChunk();
    EXPECT_EQ(queue.WriteNextChunk(more.data(), 500), 500u);
}

TEST(HcrpPrintQueue, CreditStartsAtTheRingSizeAndIsTakenAndCleared) {
    CHcrpPrintQueue queue;
    queue.Reset();
    EXPECT_EQ(queue.GetCredit(), 4095u);
    EXPECT_EQ(queue.GetCredit(), 0u);
    queue.AddCredit(600);
    queue.AddCredit(400);
    EXPECT_EQ(queue.GetCredit(), 1000u);
    EXPECT_EQ(queue.GetCredit(), 0u);
}

// ---- Control PDUs ------------------------------------------------------------------------------

struct FixedPrinter : HcrpPrinterState {
    DWORD credit = 10000;
    BYTE status = 0x18;
    std::string id = "MFG:Acme;MDL:Laser 9;CMD:PCL,PJL;CLS:P";  // 40 bytes with the padding
    DWORD TakeCredit() override { return std::exchange(credit, 0); }
    BYTE LptStatus() override { return status; }
    const BYTE* DeviceId(WORD* length) override {
        *length = static_cast<WORD>(id.size());
        return reinterpret_cast<const BYTE*>(id.data());
    }
};

TEST(HcrpControlPdu, AnswersEachRequestAsItsTableSays) {
    FixedPrinter printer;
    printer.id.resize(40, ' ');
    const Bytes id(printer.id.begin(), printer.id.end());
    auto with = [](Bytes head, const Bytes& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* what;
        Bytes request;
        Bytes response;
    } cases[] = {
        {"credit request", {0, 2, 0x12, 0x34, 0, 0},
         {0, 2, 0x12, 0x34, 0, 6, 0, 1, 0, 0, 0x27, 0x10}},
        {"second credit request", {0, 2, 0x12, 0x35, 0, 0},
         {0, 2, 0x12, 0x35, 0, 6, 0, 1, 0, 0, 0, 0}},
        {"credit grant", {0, 1, 0, 7, 0, 4, 0, 0, 1, 0}, {0, 1, 0, 7, 0, 2, 0, 1}},
        {"LPT status", {0, 5, 0, 8, 0, 0}, {0, 5, 0, 8, 0, 3, 0, 1, 0x18}},
        {"device id from 0, at most 16", {0, 6, 0, 9, 0, 4, 0, 0, 0, 16},
         with({0, 6, 0, 9, 0, 18, 0, 1}, Bytes(id.begin(), id.begin() + 16))},
        {"device id from 30, at most 16", {0, 6, 0, 9, 0, 4, 0, 30, 0, 16},
         with({0, 6, 0, 9, 0, 12, 0, 1}, Bytes(id.begin() + 30, id.end()))},
        {"device id from its end", {0, 6, 0, 10, 0, 4, 0, 40, 0, 16},
         {0, 6, 0, 10, 0, 2, 0, 1}},
        {"device id past its end", {0, 6, 0, 10, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF},
         {0, 6, 0, 10, 0, 2, 0, 1}},
        {"unknown PDU", {0, 4, 0, 11, 0, 0}, {0, 4, 0, 11, 0, 2, 0, 0}},
        {"PDU 0", {0, 0, 0, 12, 0, 0}, {0, 0, 0, 12, 0, 2, 0, 0}},
        {"5 bytes", {0, 2, 0, 13, 0}, {0, 2, 0, 13, 0, 2, 0xFF, 0xFF}},
        {"device id of 9 bytes", {0, 6, 0, 14, 0, 4, 0, 0, 0}, {0, 6, 0, 14, 0, 2, 0xFF, 0xFF}},
        {"3 bytes", {0, 2, 0}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HcrpControlResponse(c.request.data(), c.request.size(), printer), c.response)
            << c.what;
}

TEST(HcrpControlPdu, ADeviceIdAnswerIsCutToWhatTheResponseBufferHolds) {
    FixedPrinter printer;
    printer.id.assign(5000, 'x');
    const Bytes request = {0, 6, 0, 1, 0, 4, 0, 0, 0xFF, 0xFF};
    const Bytes response = HcrpControlResponse(request.data(), request.size(), printer);
    ASSERT_EQ(response.size(), kHcrpResponseBufferSize);
    EXPECT_EQ((response[4] << 8) | response[5], 2 + 4088);
}

// ---- Writer ------------------------------------------------------------------------------------

// A printer whose writes all fail: counts the tries and what ended the document.
struct FailingSpooler {
    static inline std::atomic<int> writes{0};
    static inline std::atomic<bool> aborted{false}, ended{false};
    static HcrpSpooler Make() {
        writes = 0;
        aborted = ended = false;
        static int handle;
        return HcrpSpooler{
            [](const char*, HANDLE* p, void*) -> BOOL { return *p = &handle, TRUE; },
            [](HANDLE, DWORD, const DOC_INFO_1A*) -> DWORD { return 1; },
            [](HANDLE) -> BOOL { return TRUE; },
            [](HANDLE, const void*, DWORD, DWORD* w) -> BOOL { return ++writes, *w = 0, FALSE; },
            [](HANDLE) -> BOOL { return TRUE; },
            [](HANDLE) -> BOOL { return ended = true, TRUE; },
            [](HANDLE) -> BOOL { return aborted = true, TRUE; },
            [](HANDLE) -> BOOL { return TRUE; },
        };
    }
};

TEST(HcrpPrint, APrinterThatKeepsFailingGetsTenTriesOverFiveAndAHalfSecondsThenTheJobIsCancelled) {
    win32::FakeClock clock;
    win32::SetClock(&clock);
    const HcrpSpooler spooler = FailingSpooler::Make();
    {
        CHcrpPrint sink("Broken", spooler);
        ASSERT_TRUE(sink.Connect());
        EXPECT_EQ(sink.GetCredit(), 4095u);
        const Bytes data = Pattern(100);
        sink.WriteData(data.data(), 100);
        const uint64_t start = clock.TickMs();
        while (FailingSpooler::writes < 10 || clock.TimedWaiters() > 0)
            if (clock.AwaitTimedWaiters(1, std::chrono::milliseconds(20)))
                clock.Advance(100);
        for (int i = 0; i < 100 && !FailingSpooler::aborted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(FailingSpooler::writes, 10);
        EXPECT_EQ(clock.TickMs() - start, 5500u);
        EXPECT_TRUE(FailingSpooler::aborted);
        EXPECT_FALSE(FailingSpooler::ended);
        // Nothing was printed: no credit.
        EXPECT_EQ(sink.GetCredit(), 0u);
    }
    win32::SetClock(nullptr);
}

TEST(HcrpPrint, WriteDataOnASinkThatIsNotConnectedDoesNothing) {
    CHcrpPrint sink("Nowhere");
    const Bytes data = Pattern(10);
    sink.WriteData(data.data(), 10);
    EXPECT_EQ(sink.queue().count(), 0u);
}

// The private scheduler's file-backed queue.
std::string JobFile(const testsupport::PrivateCups& cups, const char* backend) {
    return cups.dir() + "/jobs/" + backend;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Waits (real time, bounded) until the file holds `size` bytes.
Bytes AwaitFile(const std::string& path, size_t size) {
    Bytes got;
    for (int i = 0; i < 1000 && got.size() < size; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = ReadAll(path);
    }
    return got;
}

TEST(HcrpPrint, AConnectionsBytesArriveByteExactInTheQueueAsOneRawJob) {
    testsupport::PrivateCups cups({{"Office", "usb://Acme/Laser", false, {}, true}});
    if (!cups.ok())
        GTEST_SKIP() << cups.error();
    CHcrpPrint sink("Office");
    ASSERT_TRUE(sink.Connect());
    // The client sends no more than its credit: 4095 to start with, then what was printed.
    const Bytes data = Pattern(10000, 5);
    size_t sent = 0;
    DWORD credit = sink.GetCredit();
    EXPECT_EQ(credit, 4095u);
    for (int round = 0; sent < data.size() && round < 2000; ++round) {
        const size_t n = std::min<size_t>({credit, data.size() - sent, 1691});
        if (n) {
            sink.WriteData(data.data() + sent, static_cast<DWORD>(n));
            sent += n;
            credit -= static_cast<DWORD>(n);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        credit += sink.GetCredit();
    }
    ASSERT_EQ(sent, data.size());
    sink.Disconnect();
    EXPECT_EQ(AwaitFile(JobFile(cups, "usb"), data.size()), data);
}

TEST(HcrpPrint, APrinterTheSchedulerDoesNotKnowIsNotConnected) {
    testsupport::PrivateCups cups({{"Office", "usb://Acme/Laser", false, {}, true}});
    if (!cups.ok())
        GTEST_SKIP() << cups.error();
    CHcrpPrint sink("Basement");
    EXPECT_FALSE(sink.Connect());
}

}  // namespace
