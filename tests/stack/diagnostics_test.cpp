// Radio diagnostics: controller identification and firmware texts for each manufacturer, the
// maker channels, power and reset, and the device list; on the in-process radio where the
// controller answers, and on the scripted driver where the bytes sent are the point.
#include "btm_test_support.h"
#include "drivers/radio/inprocess.h"
#include "drivers/radio/vendor.h"
#include "stack/diag/diagnostic_utils.h"
#include "support/temp_home.h"
#include "win32/clock.h"
#include "win32/registry.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- On the in-process radio
// ---------------------------------------------------------------------

class RadioDiagnosticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a_ = &radio_.AddController("00:11:22:33:44:55", "A", 0x000104);
        radio_.UseFor(*a_);
    }
    template <typename F>
    void OnA(F&& f) {
        radio_.Locked([&](zorian::Radio&) { f(*a_, zorian::VendorOf(*a_)); });
    }
    // An object opened on A and refreshed.
    void Identify(CBtDiagnosticUtils& diag) {
        ASSERT_EQ(diag.Open(), DIAG_OK);
        ASSERT_EQ(diag.RefreshInfo(), DIAG_OK);
    }

    TempHome home_;
    zorian::TestRadio radio_;
    zorian::Controller* a_ = nullptr;
};

TEST_F(RadioDiagnosticsTest, IdentifiesTheControllerAndItsUsbDevice) {
    CBtDiagnosticUtils diag;
    EXPECT_EQ(diag.workingManufacturer, DIAG_UNKNOWN_MANUFACTURER);
    EXPECT_EQ(diag.RefreshInfo(), DIAG_NO_HANDLE);
    Identify(diag);
    EXPECT_EQ(diag.transportKind, DIAG_TRANSPORT_USB);
    EXPECT_EQ(diag.version.manufacturer, a_->version.manufacturer);
    EXPECT_EQ(diag.workingManufacturer, a_->version.manufacturer);
    const BYTE addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(0, std::memcmp(diag.localAddress, addr, 6));
    EXPECT_EQ(diag.deviceCount, 1u);
    EXPECT_STREQ(diag.transportName, "Zorian USB radio");
    EXPECT_EQ(diag.vendorId, 0xF0A1u);
    EXPECT_EQ(diag.productId, 0x0001u);
    EXPECT_TRUE(IsTransportDevicePresent());
    EXPECT_EQ(OpenInterfaceDevice(0), INVALID_HANDLE_VALUE) << "a USB radio has no interface";
}

// A PCI or PC Card radio: found through its interface device, its ids read from the hardware id
// of its bus, and the persistent store of manufacturer 10 reached through the interface device.
TEST_F(RadioDiagnosticsTest, IdentifiesAPciOrPcCardRadioByItsInterfaceDevice) {
    struct Case {
        bool pcCard;
        uint32_t vendor;
        uint16_t product;
        const char* name;
    } cases[] = {{false, 0x104C, 0x8033, "Zorian PCI radio"},
                 {true, 0x1234567, 0x89AB, "Zorian PC Card radio"}};
    for (const auto& c : cases) {
        OnA([&](zorian::Controller& a, zorian::VendorState& v) {
            a.transport = zorian::TransportKind::Interface;
            a.version.manufacturer = 10;
            v.pcCard = c.pcCard;
            v.deviceVendor = c.vendor;
            v.deviceProduct = c.product;
            v.psKeys = {{702, 0x413C}, {615, 31}};
        });
        CBtDiagnosticUtils diag;
        Identify(diag);
        EXPECT_EQ(diag.transportKind, DIAG_TRANSPORT_DEVICE) << c.name;
        EXPECT_EQ(diag.deviceCount, 0u) << "interface devices are not counted";
        EXPECT_STREQ(diag.transportName, c.name);
        EXPECT_EQ(diag.vendorId, c.vendor) << c.name;
        EXPECT_EQ(diag.productId, c.product) << c.name;
        EXPECT_STREQ(diag.firmwareText, "Version 512 / 31") << c.name;
        EXPECT_TRUE(IsTransportDevicePresent());
        EXPECT_TRUE(SetTransportDeviceFlag(DIAG_TRANSPORT_DEVICE, 0, 0));
        HANDLE second = OpenInterfaceDevice(1);
        EXPECT_EQ(second, INVALID_HANDLE_VALUE) << "one radio, one interface device";
    }
}

TEST_F(RadioDiagnosticsTest, FirmwareTextForEachManufacturer) {
    struct Case {
        const char* name;
        uint16_t manufacturer;
        uint16_t subversion;
        uint16_t revision;
        std::function<void(zorian::VendorState&)> setup;
        const char* text;
    };
    auto keys = [](std::map<uint16_t, uint16_t> k) {
        return [k](zorian::VendorState& v) { v.psKeys = k; };
    };
    auto text = [](const char* t) { return [t](zorian::VendorState& v) { v.firmwareText = t; }; };
    const Case cases[] = {
        {"0: line ends become blanks", 0, 512, 256, text("Build\r\n7"), "Build  7"},
        {"10: store key 615", 10, 512, 256, keys({{702, 0x413C}, {615, 77}}), "Version 512 / 77"},
        {"10: channel 13", 10, 512, 600, keys({{702, 0x049F}}), "Version 512 / 4.2"},
        {"10: channel 13 too old", 10, 512, 524, keys({{702, 0x049F}}), "Version 512"},
        {"10: no keys", 10, 512, 600, keys({}), "Version 512"},
        {"15: four numbers", 15, 0x1234, 0x0567, keys({}), "Version 0.18.52.1383"},
        {"15: 766", 15, 766, 3, keys({}), "Version 3.2 / 254"},
        {"15: high byte 105", 15, 0x6900, 7, keys({}), "Version 7.105"},
        {"28: LF CR is one blank", 28, 1, 1, text("Zor\n\rian\x01x"), "Zor ian x"},
        {"another", 0x41, 512, 256, keys({}), "Version 512"},
    };
    for (const auto& c : cases) {
        OnA([&](zorian::Controller& a, zorian::VendorState& v) {
            a.version.manufacturer = c.manufacturer;
            a.version.lmpSubversion = c.subversion;
            a.version.hciRevision = c.revision;
            v = zorian::VendorState{};
            c.setup(v);
        });
        CBtDiagnosticUtils diag;
        Identify(diag);
        EXPECT_STREQ(diag.firmwareText, c.text) << c.name;
    }
}

TEST_F(RadioDiagnosticsTest, PowerAdjustmentReadAndWritten) {
    // Manufacturer 10: a signed byte goes to both store keys as a signed 16-bit value.
    OnA([](zorian::Controller& a, zorian::VendorState&) { a.version.manufacturer = 10; });
    {
        CBtDiagnosticUtils diag;
        Identify(diag);
        diag.powerAdjust = 0xFE;
        EXPECT_EQ(diag.WritePowerAdjust(), DIAG_OK);
        OnA([](zorian::Controller&, zorian::VendorState& v) {
            EXPECT_EQ(v.psKeys[0x0017], 0xFFFE);
            EXPECT_EQ(v.psKeys[0x0021], 0xFFFE);
        });
        diag.powerAdjust = 0;
        EXPECT_EQ(diag.ReadPowerAdjust(), DIAG_OK);
        EXPECT_EQ(diag.powerAdjust, 0xFE);
        EXPECT_EQ(diag.ResetRadio(), DIAG_OK);
    }
    // Manufacturer 15: the controller cannot be asked; the registry remembers what it took.
    OnA([](zorian::Controller& a, zorian::VendorState&) { a.version.manufacturer = 15; });
    {
        CBtDiagnosticUtils diag;
        Identify(diag);
        diag.powerAdjust = 9;
        EXPECT_EQ(diag.ReadPowerAdjust(), DIAG_OK);
        EXPECT_EQ(diag.powerAdjust, 0) << "no AdjustPower value reads as 0";
        diag.powerAdjust = 5;
        EXPECT_EQ(diag.WritePowerAdjust(), DIAG_OK);
        OnA([](zorian::Controller&, zorian::VendorState& v) { EXPECT_EQ(v.powerAdjust, 5); });
        diag.powerAdjust = 0;
        EXPECT_EQ(diag.ReadPowerAdjust(), DIAG_OK);
        EXPECT_EQ(diag.powerAdjust, 5);
    }
    OnA([](zorian::Controller& a, zorian::VendorState&) { a.version.manufacturer = 0x41; });
    CBtDiagnosticUtils other;
    Identify(other);
    EXPECT_EQ(other.ReadPowerAdjust(), DIAG_UNSUPPORTED);
    EXPECT_EQ(other.WritePowerAdjust(), DIAG_UNSUPPORTED);
    other.Close();
    EXPECT_EQ(other.ReadPowerAdjust(), DIAG_NO_HANDLE);
}

TEST_F(RadioDiagnosticsTest, SerialMakerChannelCarriesTheTargetId) {
    OnA([](zorian::Controller& a, zorian::VendorState& v) {
        a.version.manufacturer = 10;
        a.transport = zorian::TransportKind::Serial;
        a.targetId = 7;
        v.psKeys = {{702, 0x413C}, {615, 31}};
    });
    CBtDiagnosticUtils diag;
    ASSERT_EQ(diag.Open(), DIAG_OK);
    EXPECT_EQ(diag.transportKind, DIAG_TRANSPORT_SERIAL);
    EXPECT_EQ(diag.transportTargetId, 7u);
    WORD value = 0;
    ASSERT_EQ(diag.ReadPsKey(702, &value), DIAG_OK);
    EXPECT_EQ(value, 0x413C);
    EXPECT_EQ(diag.ReadPsKey(999, &value), DIAG_FAILED) << "a key the store lacks";
    ASSERT_EQ(diag.ReadFirmwareText(), DIAG_OK);
    EXPECT_STREQ(diag.firmwareText, "Version 512 / 31");
}

TEST_F(RadioDiagnosticsTest, DeviceListReadAddedAndRemoved) {
    auto device = [](int i) {
        zorian::RadioDevice d;
        d.addr = *zorian::BdAddr::Parse("00:00:00:00:01:0" + std::to_string(i % 10));
        d.addr.b[4] = static_cast<uint8_t>(i);
        d.cls = zorian::DeviceClass::Of(0x002540);
        d.flag = static_cast<uint8_t>(i);
        return d;
    };
    OnA([&](zorian::Controller&, zorian::VendorState& v) {
        for (int i = 0; i < 12; ++i)
            v.devices.push_back(device(i));
    });
    BYTE addrs[10][6] = {}, classes[10][3] = {}, flags[10] = {}, second[10] = {};
    EXPECT_EQ(DiagReadRadioDeviceList(2, addrs, classes, flags, second, 10), 12);
    EXPECT_EQ(addrs[9][4], 9);
    EXPECT_EQ(addrs[9][5], 9);
    EXPECT_EQ(classes[3][0], 0x00);
    EXPECT_EQ(classes[3][1], 0x25);
    EXPECT_EQ(flags[7], 7);
    EXPECT_EQ(DiagCountRadioDevices(), 12);

    BYTE indexes[10] = {};
    EXPECT_EQ(DiagReadRadioDeviceList(1, addrs, classes, flags, indexes, 10), 12);
    EXPECT_EQ(indexes[4], 4);
    EXPECT_EQ(DiagReadRadioDeviceList(0, addrs, classes, flags, indexes, 10), 0);

    // Removal by address (chip type 2) and by the index found in the list (chip type 1).
    EXPECT_TRUE(DiagRemoveRadioDevice(2, addrs[0], classes[0]));
    EXPECT_FALSE(DiagRemoveRadioDevice(2, addrs[0], classes[0]));
    EXPECT_TRUE(DiagRemoveRadioDevice(1, addrs[5], classes[5]));
    const BYTE otherClass[3] = {0x00, 0x01, 0x04};
    EXPECT_FALSE(DiagRemoveRadioDevice(1, addrs[6], otherClass));
    EXPECT_EQ(DiagCountRadioDevices(), 10);

    const BYTE key[16] = {1, 2, 3};
    const BYTE newAddr[6] = {0x00, 0x00, 0x00, 0x00, 0x02, 0x01};
    EXPECT_EQ(DiagAddRadioDevice(2, newAddr, key, otherClass), 0);
    EXPECT_EQ(DiagAddRadioDevice(1, newAddr, key, otherClass), 0);
    EXPECT_EQ(DiagCountRadioDevices(), 11);

    // A controller reporting more than 38 entries is not believed.
    OnA([&](zorian::Controller&, zorian::VendorState& v) {
        while (v.devices.size() < 39)
            v.devices.push_back(device(static_cast<int>(v.devices.size())));
    });
    EXPECT_EQ(DiagReadRadioDeviceList(2, addrs, classes, flags, second, 10), 0);
}

// ---- On the scripted driver -------------------------------------------------------------------

Bytes Wide(const std::string& text) {
    Bytes out(TRANSPORT_TEXT_SIZE, 0);
    for (size_t i = 0; i < text.size(); ++i)
        out[2 * i] = static_cast<uint8_t>(text[i]);
    return out;
}

class ScriptedDiagnosticsTest : public SharedDriverTest {
  protected:
    void SetUp() override {
        SharedDriverTest::SetUp();
        Transport(1, 0);
        Version(10, 600, 512);
    }
    void Transport(uint32_t type, uint32_t target) {
        driver.Reply(IOCTL_TRANSPORT_INFO, RecordBuilder().u32(type).u32(target).padTo(88));
    }
    void Version(uint16_t manufacturer, uint16_t revision, uint16_t subversion) {
        driver.Reply(IOCTL_BTM_READ_LOCAL_VERSION, RecordBuilder()
                                                       .u16(0)
                                                       .u8(2)
                                                       .u16(revision)
                                                       .u8(2)
                                                       .u16(manufacturer)
                                                       .u16(subversion)
                                                       .padTo(269));
    }
    void Usb(const std::string& hardwareId, uint32_t flags) {
        driver.Reply(IOCTL_USB_HARDWARE_ID, Wide(hardwareId));
        driver.Reply(IOCTL_USB_DEVICE_NAME, Wide("radio"));
        driver.Reply(IOCTL_TRANSPORT_DEVICE_FLAGS, RecordBuilder().u32(flags));
    }
};

TEST_F(ScriptedDiagnosticsTest, TransportTypesMapToKinds) {
    const std::pair<uint32_t, DWORD> cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 5}, {9, 0}};
    for (auto [type, kind] : cases) {
        Transport(type, 3);
        CBtDiagnosticUtils diag;
        ASSERT_EQ(diag.Open(), DIAG_OK);
        EXPECT_EQ(diag.transportKind, kind) << type;
    }
    // A reply of the wrong length leaves the cleared values.
    driver.Reply(IOCTL_TRANSPORT_INFO, RecordBuilder().u32(3).u32(3).padTo(87));
    CBtDiagnosticUtils diag;
    ASSERT_EQ(diag.Open(), DIAG_OK);
    EXPECT_EQ(diag.transportKind, DIAG_TRANSPORT_USB);
    driver.FailOpen(win32::DeviceKind::Stack);
    CBtDiagnosticUtils none;
    EXPECT_EQ(none.Open(), DIAG_NO_DRIVER);
}

TEST_F(ScriptedDiagnosticsTest, AnUnaskedControllerIsAskedForItsVersionOnce) {
    Version(15, 0, 0);
    CBtDiagnosticUtils diag;
    ASSERT_EQ(diag.Open(), DIAG_OK);
    auto hci = driver.CallsOf(IOCTL_HCI_CMD_WITH_WAIT);
    ASSERT_EQ(hci.size(), 1u);
    EXPECT_EQ(hci[0].in, RecordBuilder().u16(0).u16(3).u16(0).u16(2).u16(0x1001).u8(0).bytes);
    EXPECT_EQ(driver.CallsOf(IOCTL_BTM_READ_LOCAL_VERSION).size(), 2u);
    EXPECT_EQ(diag.workingManufacturer, 15u);
}

TEST_F(ScriptedDiagnosticsTest, UsbIdsComeOnlyFromTheDeviceInUse) {
    for (uint32_t flags : {0u, 0x8000u}) {
        Usb("usb\\vid_0a12&pid_0001&rev_0100", flags);
        CBtDiagnosticUtils diag;
        ASSERT_EQ(diag.Open(), DIAG_OK);
        ASSERT_EQ(diag.FindTransportDevices(), DIAG_OK);
        EXPECT_EQ(diag.deviceCount, 4u) << "at most four USB devices are kept";
        EXPECT_EQ(diag.vendorId, flags ? 0x0A12u : 0u);
        EXPECT_EQ(diag.productId, flags ? 0x0001u : 0u);
    }
}

TEST_F(ScriptedDiagnosticsTest, InterfaceDeviceIdsNeedTheWholeId) {
    struct Case {
        const char* id;
        bool parsed;
        DWORD vendor, product;
    } cases[] = {
        {"PCI\\VEN_104C&DEV_8033&SUBSYS_0000", true, 0x104C, 0x8033},
        {"PCMCIA\\ZORIAN-RADIO-CARD-01\\1234567-89AB", true, 0x1234567, 0x89AB},
        {"PCMCIA\\ZORIAN-RADIO-CARD", false, 0, 0},  // 24 characters: none from the 29th on
        {"PCI\\VEN_104C", false, 0, 0},
        {"ACPI\\SOMETHING_LONGER_THAN_20", false, 0, 0},
    };
    for (const auto& c : cases) {
        DWORD vendor = 0, product = 0;
        EXPECT_EQ(ParseInterfaceDeviceIds(c.id, &vendor, &product), c.parsed) << c.id;
        EXPECT_EQ(vendor, c.vendor) << c.id;
        EXPECT_EQ(product, c.product) << c.id;
    }
}

TEST_F(ScriptedDiagnosticsTest, SerialPersistentStoreRequestCarriesTheTargetId) {
    Transport(3, 7);
    driver.On(IOCTL_TRANSPORT_READ_PDU, [](const FakeDriver::Call& call) {
        // Nothing left over; the answer to the request comes within the two seconds.
        const bool waits = call.in.size() == 8 && call.in[4] == 0xD0 && call.in[5] == 0x07;
        Bytes answer =
            RecordBuilder().u16(1).u16(9).u16(0).u16(0x7003).u16(0).u16(702).u16(1).u16(0).u16(
                0x413C);
        return win32::DeviceReply{true, 0, waits ? answer : Bytes{}};
    });
    CBtDiagnosticUtils diag;
    ASSERT_EQ(diag.Open(), DIAG_OK);
    WORD value = 0;
    ASSERT_EQ(diag.ReadPsKey(702, &value), DIAG_OK);
    EXPECT_EQ(value, 0x413C);
    auto writes = driver.CallsOf(IOCTL_TRANSPORT_WRITE_PDU);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].kind, win32::DeviceKind::Serial);
    EXPECT_EQ(writes[0].in, RecordBuilder()
                                .u32(7)
                                .u16(0)
                                .u16(9)
                                .u16(0)
                                .u16(0x7003)
                                .u16(0)
                                .u16(702)
                                .u16(1)
                                .u16(0)
                                .u16(0)
                                .bytes);
    EXPECT_TRUE(driver.CallsOf(IOCTL_HCI_CMD_WITH_WAIT).empty());
}

TEST_F(ScriptedDiagnosticsTest, ChannelThirteenNeedsRevision525AndMarksMostHosts) {
    Version(10, 524, 512);
    {
        CBtDiagnosticUtils diag;
        ASSERT_EQ(diag.Open(), DIAG_OK);
        driver.ClearCalls();
        EXPECT_EQ(diag.ReadChannel13Version(nullptr, nullptr), DIAG_FAILED);
        EXPECT_TRUE(driver.CallsOf(IOCTL_HCI_CMD_WITH_WAIT).empty());
    }
    Version(10, 600, 512);
    for (auto [id, bit] : {std::pair<const char*, uint8_t>{"USB\\VID_413C&PID_8000&REV_0100", 0},
                           {"USB\\VID_413C&PID_8001&REV_0100", 0x40}}) {
        Usb(id, 0x8000);
        CBtDiagnosticUtils diag;
        ASSERT_EQ(diag.Open(), DIAG_OK);
        driver.ClearCalls();
        EXPECT_EQ(diag.SignalPowerState(true), DIAG_OK);
        auto hci = driver.CallsOf(IOCTL_HCI_CMD_WITH_WAIT);
        ASSERT_EQ(hci.size(), 1u) << id;
        EXPECT_EQ(hci[0].in, RecordBuilder()
                                 .u16(0)
                                 .u16(10)
                                 .u16(0)
                                 .u16(2)
                                 .u16(0xFC00)
                                 .u8(7)
                                 .u8(0xCD)
                                 .u8(3)
                                 .u8(0)
                                 .u8(static_cast<uint8_t>(5 | bit))
                                 .u8(0)
                                 .u8(0)
                                 .u8(0)
                                 .bytes)
            << id;
    }
}

TEST_F(ScriptedDiagnosticsTest, FailedVersionReadsLeaveManufacturerZero) {
    driver.Refuse(IOCTL_BTM_READ_LOCAL_VERSION, ERROR_GEN_FAILURE);
    CBtDiagnosticUtils diag;
    ASSERT_EQ(diag.Open(), DIAG_OK);
    EXPECT_EQ(diag.version.manufacturer, 0);
    driver.ClearCalls();
    diag.ResetRadio();
    auto hci = driver.CallsOf(IOCTL_HCI_CMD_WITH_WAIT);
    ASSERT_EQ(hci.size(), 1u);
    EXPECT_EQ(hci[0].in, RecordBuilder().u16(0).u16(3).u16(0).u16(3).u16(0x0C03).u8(0).bytes);
    EXPECT_EQ(diag.ReadPowerAdjust(), DIAG_UNSUPPORTED);

    // A chip type 1 list that answers with a bad status counts as removed.
    driver.Reply(IOCTL_HCI_CMD_WITH_WAIT, Bytes{0x0C});
    const BYTE addr[6] = {1, 2, 3, 4, 5, 6}, cls[3] = {0, 1, 4};
    EXPECT_TRUE(DiagRemoveRadioDevice(1, addr, cls));
}

TEST(DiagnosticsText, RevisionSuffix) {
    struct Case {
        WORD value;
        const char* text;
    } cases[] = {{0x0007, "v (007)"}, {0x4205, "v (005B)"}, {0x0105, "v (005?)"}};
    for (const auto& c : cases) {
        char text[16] = "v";
        AppendRevisionSuffix(text, sizeof text, c.value);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

}  // namespace
