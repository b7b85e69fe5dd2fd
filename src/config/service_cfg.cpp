#include "config/service_cfg.h"

#include "config/reg_values.h"

#include <cstring>

namespace {

bool SameText(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

template <size_t N>
void CopyField(char (&to)[N], const char (&from)[N]) {
    std::memcpy(to, from, N);
}

}  // namespace

// Serial port.
CBTSPPServiceCfg::CBTSPPServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_comPortNumber(0), m_userInstalled(0) {
    m_uuid = 0x1101;
}
void CBTSPPServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadDwordValue(key, "ComPortNumber", m_comPortNumber);
    ReadDwordValue(key, "UserInstalled", m_userInstalled);
}
void CBTSPPServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteDwordValue(key, "ComPortNumber", m_comPortNumber);
    WriteDwordValue(key, "UserInstalled", m_userInstalled);
}
bool CBTSPPServiceCfg::IsEqual(const CBTSPPServiceCfg& o) const {
    return m_comPortNumber == o.m_comPortNumber && m_userInstalled == o.m_userInstalled &&
           CBTServiceCfg::IsEqual(o);
}
void CBTSPPServiceCfg::Copy(const CBTSPPServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    m_comPortNumber = o.m_comPortNumber;
    m_userInstalled = o.m_userInstalled;
}

// Dial-up networking.
CBTDUNServiceCfg::CBTDUNServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_modemComPortNumber(0), m_flowControl(1), m_baudrate(57600) {
    m_uuid = 0x1103;
}
void CBTDUNServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadDwordValue(key, "ModemComPortNumber", m_modemComPortNumber);
    ReadDwordValue(key, "FlowControl", m_flowControl);
    ReadDwordValue(key, "Baudrate", m_baudrate);
}
void CBTDUNServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteDwordValue(key, "ModemComPortNumber", m_modemComPortNumber);
    WriteDwordValue(key, "FlowControl", m_flowControl);
    WriteDwordValue(key, "Baudrate", m_baudrate);
}
bool CBTDUNServiceCfg::IsEqual(const CBTDUNServiceCfg& o) const {
    return m_modemComPortNumber == o.m_modemComPortNumber && m_flowControl == o.m_flowControl &&
           m_baudrate == o.m_baudrate && CBTServiceCfg::IsEqual(o);
}
void CBTDUNServiceCfg::Copy(const CBTDUNServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    m_modemComPortNumber = o.m_modemComPortNumber;
    m_flowControl = o.m_flowControl;
    m_baudrate = o.m_baudrate;
}

// Fax.
CBTFAXServiceCfg::CBTFAXServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_modemComPortNumber(0), m_flowControl(1), m_baudRate(57600) {
    m_uuid = 0x1111;
}
void CBTFAXServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadDwordValue(key, "ModemComPortNumber", m_modemComPortNumber);
    ReadDwordValue(key, "FlowControl", m_flowControl);
    ReadDwordValue(key, "BaudRate", m_baudRate);
}
void CBTFAXServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteDwordValue(key, "ModemComPortNumber", m_modemComPortNumber);
    WriteDwordValue(key, "FlowControl", m_flowControl);
    WriteDwordValue(key, "BaudRate", m_baudRate);
}
bool CBTFAXServiceCfg::IsEqual(const CBTFAXServiceCfg& o) const {
    return m_modemComPortNumber == o.m_modemComPortNumber && m_flowControl == o.m_flowControl &&
           m_baudRate == o.m_baudRate && CBTServiceCfg::IsEqual(o);
}
void CBTFAXServiceCfg::Copy(const CBTFAXServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    m_modemComPortNumber = o.m_modemComPortNumber;
    m_flowControl = o.m_flowControl;
    m_baudRate = o.m_baudRate;
}

// LAN access.
CBTLAPServiceCfg::CBTLAPServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_networkMode(1), m_networkAccessDescription{} {
    m_uuid = 0x1102;
}
void CBTLAPServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadDwordValue(key, "NetworkMode", m_networkMode);
    ReadTextValue(key, "NetworkAccessDescription", m_networkAccessDescription,
                  sizeof m_networkAccessDescription - 1);
}
void CBTLAPServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteDwordValue(key, "NetworkMode", m_networkMode);
    WriteTextValue(key, "NetworkAccessDescription", m_networkAccessDescription);
}
bool CBTLAPServiceCfg::IsEqual(const CBTLAPServiceCfg& o) const {
    return m_networkMode == o.m_networkMode &&
           SameText(m_networkAccessDescription, o.m_networkAccessDescription) &&
           CBTServiceCfg::IsEqual(o);
}
void CBTLAPServiceCfg::Copy(const CBTLAPServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    m_networkMode = o.m_networkMode;
    CopyField(m_networkAccessDescription, o.m_networkAccessDescription);
}

// Object push: open to everyone by default.
CBTOPPServiceCfg::CBTOPPServiceCfg(const char* sub)
    : CBTServiceCfg(sub),
      m_defaultBusinessCard{},
      m_inboxDirectory{},
      m_acceptNotes(0),
      m_acceptEmailMessages(0),
      m_acceptCalendarItems(0),
      m_acceptBusinessCards(0),
      m_acceptOther(0),
      m_sendBusinessCardOnRequest(0) {
    m_uuid = 0x1105;
    m_authorization = 0;
    m_authentication = 0;
    m_encryption = 0;
}
void CBTOPPServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadTextValue(key, "DefaultBusinessCard", m_defaultBusinessCard, sizeof m_defaultBusinessCard);
    ReadTextValue(key, "InboxDirectory", m_inboxDirectory, sizeof m_inboxDirectory);
    ReadDwordValue(key, "AcceptBusinessCards", m_acceptBusinessCards);
    ReadDwordValue(key, "AcceptCalendarItems", m_acceptCalendarItems);
    ReadDwordValue(key, "AcceptEmailMessages", m_acceptEmailMessages);
    ReadDwordValue(key, "AcceptNotes", m_acceptNotes);
    ReadDwordValue(key, "AcceptOther", m_acceptOther);
    ReadDwordValue(key, "SendBusinessCardOnRequest", m_sendBusinessCardOnRequest);
}
void CBTOPPServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteTextValue(key, "DefaultBusinessCard", m_defaultBusinessCard);
    WriteTextValue(key, "InboxDirectory", m_inboxDirectory);
    WriteDwordValue(key, "AcceptBusinessCards", m_acceptBusinessCards);
    WriteDwordValue(key, "AcceptCalendarItems", m_acceptCalendarItems);
    WriteDwordValue(key, "AcceptEmailMessages", m_acceptEmailMessages);
    WriteDwordValue(key, "AcceptNotes", m_acceptNotes);
    WriteDwordValue(key, "AcceptOther", m_acceptOther);
    WriteDwordValue(key, "SendBusinessCardOnRequest", m_sendBusinessCardOnRequest);
}
bool CBTOPPServiceCfg::IsEqual(const CBTOPPServiceCfg& o) const {
    return SameText(m_defaultBusinessCard, o.m_defaultBusinessCard) &&
           SameText(m_inboxDirectory, o.m_inboxDirectory) &&
           m_acceptBusinessCards == o.m_acceptBusinessCards &&
           m_acceptCalendarItems == o.m_acceptCalendarItems &&
           m_acceptEmailMessages == o.m_acceptEmailMessages && m_acceptNotes == o.m_acceptNotes &&
           m_acceptOther == o.m_acceptOther &&
           m_sendBusinessCardOnRequest == o.m_sendBusinessCardOnRequest &&
           CBTServiceCfg::IsEqual(o);
}
void CBTOPPServiceCfg::Copy(const CBTOPPServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    CopyField(m_defaultBusinessCard, o.m_defaultBusinessCard);
    CopyField(m_inboxDirectory, o.m_inboxDirectory);
    m_acceptBusinessCards = o.m_acceptBusinessCards;
    m_acceptCalendarItems = o.m_acceptCalendarItems;
    m_acceptEmailMessages = o.m_acceptEmailMessages;
    m_acceptNotes = o.m_acceptNotes;
    m_acceptOther = o.m_acceptOther;
    m_sendBusinessCardOnRequest = o.m_sendBusinessCardOnRequest;
}

// Basic imaging: open to everyone by default.
CBTBIPServiceCfg::CBTBIPServiceCfg(const char* sub) : CBTServiceCfg(sub), m_inboxDirectory{} {
    m_uuid = 0x111B;
    m_authorization = 0;
    m_authentication = 0;
    m_encryption = 0;
}
void CBTBIPServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadTextValue(key, "InboxDirectory", m_inboxDirectory, sizeof m_inboxDirectory);
}
void CBTBIPServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteTextValue(key, "InboxDirectory", m_inboxDirectory);
}
bool CBTBIPServiceCfg::IsEqual(const CBTBIPServiceCfg& o) const {
    return SameText(m_inboxDirectory, o.m_inboxDirectory) && CBTServiceCfg::IsEqual(o);
}
void CBTBIPServiceCfg::Copy(const CBTBIPServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    CopyField(m_inboxDirectory, o.m_inboxDirectory);
}

// File transfer.
CBTFTPServiceCfg::CBTFTPServiceCfg(const char* sub)
    : CBTServiceCfg(sub),
      m_root{},
      m_flistFormat(0),
      m_denyHiddenAccess(1),
      m_denyReadOnlyAccess(1) {
    m_uuid = 0x1106;
}
void CBTFTPServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadTextValue(key, "Root", m_root, sizeof m_root);
    ReadDwordValue(key, "FlistFormat", m_flistFormat);
    ReadDwordValue(key, "DenyHiddenAccess", m_denyHiddenAccess);
    ReadDwordValue(key, "DenyReadOnlyAccess", m_denyReadOnlyAccess);
}
void CBTFTPServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteTextValue(key, "Root", m_root);
    WriteDwordValue(key, "DenyHiddenAccess", m_denyHiddenAccess);
    WriteDwordValue(key, "DenyReadOnlyAccess", m_denyReadOnlyAccess);
}
bool CBTFTPServiceCfg::IsEqual(const CBTFTPServiceCfg& o) const {
    return SameText(m_root, o.m_root) && m_flistFormat == o.m_flistFormat &&
           m_denyHiddenAccess == o.m_denyHiddenAccess &&
           m_denyReadOnlyAccess == o.m_denyReadOnlyAccess && CBTServiceCfg::IsEqual(o);
}
void CBTFTPServiceCfg::Copy(const CBTFTPServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    CopyField(m_root, o.m_root);
    m_flistFormat = o.m_flistFormat;
    m_denyHiddenAccess = o.m_denyHiddenAccess;
    m_denyReadOnlyAccess = o.m_denyReadOnlyAccess;
}

// IrMC synchronisation.
CBTSYNCServiceCfg::CBTSYNCServiceCfg(const char* sub)
    : CBTServiceCfg(sub),
      m_localStoreDirectory{},
      m_syncNotes(0),
      m_syncEmailMessages(0),
      m_syncCalendarItems(0),
      m_syncBusinessCards(0) {
    m_uuid = 0x1104;
}
void CBTSYNCServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadTextValue(key, "LocalStoreDirectory", m_localStoreDirectory, sizeof m_localStoreDirectory);
    ReadDwordValue(key, "SyncBusinessCards", m_syncBusinessCards);
    ReadDwordValue(key, "SyncCalendarItems", m_syncCalendarItems);
    ReadDwordValue(key, "SyncEmailMessages", m_syncEmailMessages);
    ReadDwordValue(key, "SyncNotes", m_syncNotes);
}
void CBTSYNCServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteTextValue(key, "LocalStoreDirectory", m_localStoreDirectory);
    WriteDwordValue(key, "SyncBusinessCards", m_syncBusinessCards);
    WriteDwordValue(key, "SyncCalendarItems", m_syncCalendarItems);
    WriteDwordValue(key, "SyncEmailMessages", m_syncEmailMessages);
    WriteDwordValue(key, "SyncNotes", m_syncNotes);
}
bool CBTSYNCServiceCfg::IsEqual(const CBTSYNCServiceCfg& o) const {
    return SameText(m_localStoreDirectory, o.m_localStoreDirectory) &&
           m_syncBusinessCards == o.m_syncBusinessCards &&
           m_syncCalendarItems == o.m_syncCalendarItems &&
           m_syncEmailMessages == o.m_syncEmailMessages && m_syncNotes == o.m_syncNotes &&
           CBTServiceCfg::IsEqual(o);
}
void CBTSYNCServiceCfg::Copy(const CBTSYNCServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    CopyField(m_localStoreDirectory, o.m_localStoreDirectory);
    m_syncBusinessCards = o.m_syncBusinessCards;
    m_syncCalendarItems = o.m_syncCalendarItems;
    m_syncEmailMessages = o.m_syncEmailMessages;
    m_syncNotes = o.m_syncNotes;
}

// Printing.
CBTPrintServiceCfg::CBTPrintServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_printerName{}, m_tempDirectory{} {
    m_uuid = 0x1126;
}
void CBTPrintServiceCfg::ReadValues(HKEY key) {
    CBTServiceCfg::ReadValues(key);
    ReadTextValue(key, "PrinterName", m_printerName, sizeof m_printerName);
    ReadTextValue(key, "TempDirectory", m_tempDirectory, sizeof m_tempDirectory);
}
void CBTPrintServiceCfg::WriteValues(HKEY key) {
    CBTServiceCfg::WriteValues(key);
    WriteTextValue(key, "PrinterName", m_printerName);
    WriteTextValue(key, "TempDirectory", m_tempDirectory);
}
bool CBTPrintServiceCfg::IsEqual(const CBTPrintServiceCfg& o) const {
    return SameText(m_printerName, o.m_printerName) &&
           SameText(m_tempDirectory, o.m_tempDirectory) && CBTServiceCfg::IsEqual(o);
}
void CBTPrintServiceCfg::Copy(const CBTPrintServiceCfg& o) {
    CBTServiceCfg::Copy(o);
    CopyField(m_printerName, o.m_printerName);
    CopyField(m_tempDirectory, o.m_tempDirectory);
}
