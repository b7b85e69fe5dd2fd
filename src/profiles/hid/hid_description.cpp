#include "profiles/hid/hid_description.h"

#include "common/comif_trace.h"
#include "win32/codepage.h"
#include "win32/registry.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr WORD kAttrLanguageBaseList = 0x0006;
constexpr WORD kAttrDeviceRelease = 0x0200;
constexpr WORD kAttrParserVersion = 0x0201;
constexpr WORD kAttrDeviceSubclass = 0x0202;
constexpr WORD kAttrCountryCode = 0x0203;
constexpr WORD kAttrVirtualCable = 0x0204;
constexpr WORD kAttrReconnectInitiate = 0x0205;
constexpr WORD kAttrDescriptorList = 0x0206;
constexpr WORD kAttrLangIdBaseList = 0x0207;
constexpr WORD kAttrSdpDisable = 0x0208;
constexpr WORD kAttrSupervisionTimeout = 0x020C;
constexpr WORD kAttrNormallyConnectable = 0x020D;
constexpr WORD kAttrPnpVendorId = 0x0201;
constexpr WORD kAttrPnpProductId = 0x0202;
constexpr WORD kAttrPnpVersion = 0x0203;

constexpr WORD kEncodingUtf8 = 106;
constexpr WORD kEncodingUtf16 = 1015;

constexpr BtResult kBadRecord = 0x81000184;

const SdpDiscAttr* Nth(const SdpDiscAttr* list, int n) {
    const SdpDiscAttr* e = list ? list->FirstChild() : nullptr;
    while (e && n-- > 0)
        e = e->Next();
    return e;
}

bool IsTrue(const SdpDiscRecord& r, WORD id) {
    const SdpDiscAttr* a = SDP_DbFindAttribute(&r, id);
    return a && !a->IsList() && a->Size() > 0 && a->Number() != 0;
}

std::optional<DWORD> NumberOf(const SdpDiscRecord* r, WORD id) {
    const SdpDiscAttr* a = r ? SDP_DbFindAttribute(r, id) : nullptr;
    if (!a || a->IsList() || a->Size() == 0 || a->Size() > 4)
        return std::nullopt;
    return a->Number();
}

struct LanguageBase {
    WORD encoding = 0;
    WORD base = 0;
};

// The triplets of LanguageBaseAttributeIDList, in order; reading ends at the first element that
// is missing.
std::vector<LanguageBase> ReadLanguageBases(const SdpDiscAttr& list) {
    size_t count = 0;
    for (const SdpDiscAttr* e = list.FirstChild(); e; e = e->Next())
        ++count;
    const size_t n = std::min<size_t>(count / 3, kMaxLanguages);
    std::vector<LanguageBase> bases;
    const SdpDiscAttr* e = list.FirstChild();
    for (size_t i = 0; i < n; ++i) {
        const SdpDiscAttr* language = e;
        const SdpDiscAttr* encoding = language ? language->Next() : nullptr;
        const SdpDiscAttr* base = encoding ? encoding->Next() : nullptr;
        if (!language || !encoding || !base) {
            APP_TRACE(4, "HidSearchCompleteCallback bad service record %d",
                      !language   ? 1
                      : !encoding ? 2
                                  : 3);
            break;
        }
        bases.push_back({static_cast<WORD>(encoding->Number()), static_cast<WORD>(base->Number())});
        e = base->Next();
    }
    return bases;
}

const char* TextName(int j, char (&number)[16]) {
    static constexpr const char* kNamed[] = {"ServiceName", "ServiceDescription", "ProviderName"};
    if (j < 3)
        return kNamed[j];
    std::snprintf(number, sizeof number, "%d", j - 2);
    return number;
}

std::vector<BYTE> Utf16Bytes(const BYTE* text, size_t size) {
    const int chars = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text),
                                          static_cast<int>(size), nullptr, 0);
    std::vector<WCHAR> wide(chars > 0 ? chars : 0);
    if (chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text), static_cast<int>(size),
                            wide.data(), chars);
    std::vector<BYTE> out;
    for (WCHAR c : wide) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

void ReadLanguages(const SdpDiscRecord& r, HidDescription& d) {
    const SdpDiscAttr* baseList = SDP_DbFindAttribute(&r, kAttrLanguageBaseList);
    if (!baseList || !baseList->IsList() || !baseList->FirstChild()) {
        APP_TRACE(4, "HID SDP no Language");
        return;
    }
    const std::vector<LanguageBase> bases = ReadLanguageBases(*baseList);
    const SdpDiscAttr* langIds = SDP_DbFindAttribute(&r, kAttrLangIdBaseList);
    if (!langIds || langIds->Type() != SDP_DE_SEQUENCE) {
        APP_TRACE(4, "HID SDP no LanguageBaseID");
        return;
    }
    const SdpDiscAttr* element = langIds->FirstChild();
    for (const LanguageBase& base : bases) {
        if (!element) {
            APP_TRACE(4, "HidSearchCompleteCallback bad service record 4");
            break;
        }
        HidLanguage language;
        const SdpDiscAttr* id = element->IsList() ? element->FirstChild() : element;
        language.langId = id ? static_cast<WORD>(id->Number()) : 0;
        for (int j = 0; j < kMaxLanguageTexts; ++j) {
            const SdpDiscAttr* text = SDP_DbFindAttribute(&r, static_cast<WORD>(base.base + j));
            if (!text || text->IsList() || text->Size() == 0) {
                if (j > 2)
                    break;
                continue;
            }
            char number[16];
            HidLanguageText t{TextName(j, number), {}};
            if (base.encoding == kEncodingUtf8)
                t.utf16 = Utf16Bytes(text->ValueBytes(), text->Size());
            else if (base.encoding == kEncodingUtf16)
                t.utf16.assign(text->ValueBytes(), text->ValueBytes() + text->Size());
            else {
                APP_TRACE(4, "HidSearchCompleteCallback unknown encoding %d", base.encoding);
                continue;
            }
            language.texts.push_back(std::move(t));
        }
        d.languages.push_back(std::move(language));
        element = element->Next();
    }
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LONG SetBinary(HKEY key, const char* name, const std::vector<BYTE>& data) {
    return RegSetValueExA(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

void CleanKey() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHidDescriptionKey, 0,
                      KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
}

// Full access for the local system and administrators only: interactive users must not be able
// to change what the device installation reads.
constexpr char kPrivateKeySddl[] = "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

}  // namespace

BtResult ReadHidDescription(const SdpDiscRecord& hid, const SdpDiscRecord* pnp, const BYTE* addr,
                            const BYTE* devClass, HidDescription& d) {
    const SdpDiscAttr* list = SDP_DbFindAttribute(&hid, kAttrDescriptorList);
    const SdpDiscAttr* first = list && list->Type() == SDP_DE_SEQUENCE ? Nth(list, 0) : nullptr;
    const SdpDiscAttr* report = first && first->Type() == SDP_DE_SEQUENCE ? Nth(first, 1) : nullptr;
    const std::optional<DWORD> subclass = NumberOf(&hid, kAttrDeviceSubclass);
    if (!report || report->Type() != SDP_DE_TEXT || !subclass ||
        report->Size() > kMaxReportDescriptor) {
        APP_TRACE(4, "HidSearchCompleteCallback bad service record");
        return kBadRecord;
    }
    std::memcpy(d.addr, addr, sizeof d.addr);
    d.usage = *subclass & 0xFF;
    d.majorDeviceClass = devClass[1] & 0x1F;
    d.reportDescriptor.assign(report->ValueBytes(), report->ValueBytes() + report->Size());
    d.attributes = (IsTrue(hid, kAttrVirtualCable) ? kHidVirtualCable : 0) |
                   (IsTrue(hid, kAttrNormallyConnectable) ? kHidNormallyConnectable : 0) |
                   (IsTrue(hid, kAttrReconnectInitiate) ? kHidReconnectInitiate : 0) |
                   (IsTrue(hid, kAttrSdpDisable) ? kHidSdpDisable : 0);
    ReadLanguages(hid, d);
    d.deviceVersion = NumberOf(&hid, kAttrDeviceRelease);
    d.parserVersion = NumberOf(&hid, kAttrParserVersion);
    d.supervisionTimeout = NumberOf(&hid, kAttrSupervisionTimeout);
    if (auto country = NumberOf(&hid, kAttrCountryCode))
        d.countryCode = *country & 0xFF;
    if (!pnp)
        APP_TRACE(4, "HidApp::Start no PnP information");
    d.vendorId = NumberOf(pnp, kAttrPnpVendorId).value_or(0xFFFE);
    d.productId = NumberOf(pnp, kAttrPnpProductId).value_or(0xFFFE);
    d.versionNumber = NumberOf(pnp, kAttrPnpVersion).value_or(1);
    return BT_SUCCESS;
}

BtResult WriteHidDescription(const HidDescription& d) {
    CleanKey();
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = const_cast<char*>(kPrivateKeySddl);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHidDescriptionKey, 0, nullptr, 0, KEY_WRITE, &security,
                        &key, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    RegSetValueExA(key, "BDAddr", 0, REG_BINARY, d.addr, sizeof d.addr);
    SetDword(key, "BtAttributes", d.attributes);
    SetDword(key, "Usage", d.usage);
    SetDword(key, "MajorDeviceClass", d.majorDeviceClass);
    SetBinary(key, "ReportDescriptor", d.reportDescriptor);
    BtResult result = BT_SUCCESS;
    for (size_t i = 0; i < d.languages.size() && result == BT_SUCCESS; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d", static_cast<int>(i));
        HKEY sub;
        if (RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_WRITE, &security, &sub, nullptr) !=
            ERROR_SUCCESS) {
            result = E_FAIL;
            break;
        }
        SetDword(sub, "LangId", d.languages[i].langId);
        for (const HidLanguageText& t : d.languages[i].texts)
            SetBinary(sub, t.valueName.c_str(), t.utf16);
        RegCloseKey(sub);
    }
    if (result == BT_SUCCESS) {
        const std::pair<const char*, const std::optional<DWORD>&> optional[] = {
            {"DeviceVersion", d.deviceVersion},
            {"ParserVersion", d.parserVersion},
            {"LinkSupervisionTout", d.supervisionTimeout},
            {"CountryCode", d.countryCode}};
        for (const auto& [name, value] : optional)
            if (value)
                SetDword(key, name, *value);
        SetDword(key, "VendorId", d.vendorId);
        SetDword(key, "ProductId", d.productId);
        SetDword(key, "VersionNumber", d.versionNumber);
    }
    RegCloseKey(key);
    return result;
}
