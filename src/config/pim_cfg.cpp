#include "config/pim_cfg.h"

#include "config/cfg_fields.h"
#include "config/cfg_paths.h"
#include "config/reg_key.h"

#include <cstdio>

namespace {

using IP = CBTInstalledPimCfg;
using P = CBTPimCfg;
using B = CBTBusinessCardCfg;
constexpr auto D = CfgValue::Dword;
constexpr auto T = CfgValue::Text;

constexpr CfgField<IP> kInstalledFields[] = {
    Field<IP, &IP::m_businessCards>("BusinessCards", D),
    Field<IP, &IP::m_calendarItems>("CalendarItems", D),
    Field<IP, &IP::m_notes>("Notes", D),
    Field<IP, &IP::m_emailMessages>("EmailMessages", D),
    Field<IP, &IP::m_name>("Name", T),
};

constexpr CfgField<P> kPimFields[] = {
    Field<P, &P::m_businessCards>("BusinessCards", D),
    Field<P, &P::m_calendarItems>("CalendarItems", D),
    Field<P, &P::m_notes>("Notes", D),
    Field<P, &P::m_emailMessages>("EmailMessages", D),
    Field<P, &P::m_sendEmailAttachments>("SendEmailAttachments", D),
    Field<P, &P::m_receiveEmailAttachments>("ReceiveEmailAttachments", D),
    Field<P, &P::m_promptWhenChanged>("PromptWhenChanged", D),
    Field<P, &P::m_alertWhenNewPim>("AlertWhenNewPIM", D),
};

constexpr CfgField<B> kCardFields[] = {
    Field<B, &B::m_pimId>("PimID", D),
    Field<B, &B::m_businessCardId>("BusinessCardID", T),
    Field<B, &B::m_name>("Name", T),
    Field<B, &B::m_info>("Info", T),
};

constexpr char kPimsKey[] = "Software\\Kelvorn\\BTConfig\\Pims";

int ParseNumber(const char* text) {
    int number = 0;
    if (text != nullptr)
        std::sscanf(text, "%d", &number);
    return number;
}

// Deletes HKCU parent\child with its subkeys; 1 when deleted.
int DeleteUserTree(const char* parent, const char* child) {
    RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, parent, 0, KEY_WRITE, key.Receive()) != ERROR_SUCCESS)
        return 0;
    LONG e = RegDeleteTreeA(key, child);
    return e == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

CBTInstalledPimCfg::CBTInstalledPimCfg(const char* sub)
    : CBTCfg(sub, kInstalledPimsRoot),
      m_index(ParseNumber(sub)),
      m_businessCards(0),
      m_calendarItems(0),
      m_notes(0),
      m_emailMessages(0),
      m_name{} {}

LONG CBTInstalledPimCfg::Write() {
    if (m_sub[0] == '\0') {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%d", m_index);
        SetSub(sub);
    }
    return CBTCfg::Write();
}

void CBTInstalledPimCfg::ReadValues(HKEY key) {
    ReadCfgFields<IP>(key, *this, kInstalledFields);
}
void CBTInstalledPimCfg::WriteValues(HKEY key) {
    WriteCfgFields<IP>(key, *this, kInstalledFields);
}

int DeleteInstalledPims() {
    return DeleteUserTree(kPimsKey, "Installed");
}

CBTPimCfg::CBTPimCfg()
    : CBTCfg("Pims", kBtConfigRoot),
      m_businessCards(0),
      m_calendarItems(0),
      m_notes(0),
      m_emailMessages(0),
      m_sendEmailAttachments(0),
      m_receiveEmailAttachments(0),
      m_promptWhenChanged(1),
      m_alertWhenNewPim(0) {}

void CBTPimCfg::ReadValues(HKEY key) {
    ReadCfgFields<P>(key, *this, kPimFields);
}
void CBTPimCfg::WriteValues(HKEY key) {
    WriteCfgFields<P>(key, *this, kPimFields);
}
bool CBTPimCfg::IsEqual(const CBTPimCfg& other) const {
    return CfgFieldsEqual<P>(*this, other, kPimFields);
}
void CBTPimCfg::Copy(const CBTPimCfg& other) {
    CopyCfgFields<P>(*this, other, kPimFields);
}

CBTBusinessCardCfg::CBTBusinessCardCfg(const char* sub)
    : CBTCfg(sub, "Software\\Kelvorn\\BTConfig\\BusinessCards"),
      m_number(ParseNumber(sub)),
      m_pimId(0),
      m_businessCardId{},
      m_name{},
      m_info{} {}

void CBTBusinessCardCfg::ReadValues(HKEY key) {
    ReadCfgFields<B>(key, *this, kCardFields);
}
void CBTBusinessCardCfg::WriteValues(HKEY key) {
    WriteCfgFields<B>(key, *this, kCardFields);
}

int DeleteAllBusinessCards() {
    return DeleteUserTree(kBtConfigRoot, "BusinessCards");
}
