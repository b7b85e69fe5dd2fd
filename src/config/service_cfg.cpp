#include "config/service_cfg.h"

#include "drivers/interface/service_class.h"
#include "config/cfg_fields.h"

namespace {

using Spp = CBTSPPServiceCfg;
using Dun = CBTDUNServiceCfg;
using Fax = CBTFAXServiceCfg;
using Lap = CBTLAPServiceCfg;
using Opp = CBTOPPServiceCfg;
using Bip = CBTBIPServiceCfg;
using Ftp = CBTFTPServiceCfg;
using Sync = CBTSYNCServiceCfg;
using Print = CBTPrintServiceCfg;

// Each leaf's own values in the order they are read and written.
constexpr CfgField<Spp> kSppFields[] = {
    Field<Spp, &Spp::m_comPortNumber>("ComPortNumber", CfgValue::Dword),
    Field<Spp, &Spp::m_userInstalled>("UserInstalled", CfgValue::Dword),
};
constexpr CfgField<Dun> kDunFields[] = {
    Field<Dun, &Dun::m_modemComPortNumber>("ModemComPortNumber", CfgValue::Dword),
    Field<Dun, &Dun::m_flowControl>("FlowControl", CfgValue::Dword),
    Field<Dun, &Dun::m_baudrate>("Baudrate", CfgValue::Dword),
};
constexpr CfgField<Fax> kFaxFields[] = {
    Field<Fax, &Fax::m_modemComPortNumber>("ModemComPortNumber", CfgValue::Dword),
    Field<Fax, &Fax::m_flowControl>("FlowControl", CfgValue::Dword),
    Field<Fax, &Fax::m_baudRate>("BaudRate", CfgValue::Dword),
};
constexpr CfgField<Lap> kLapFields[] = {
    Field<Lap, &Lap::m_networkMode>("NetworkMode", CfgValue::Dword),
    // Read with at most 259 bytes, one less than the buffer.
    Field<Lap, &Lap::m_networkAccessDescription>("NetworkAccessDescription", CfgValue::Text, 0,
                                                 sizeof(Lap::m_networkAccessDescription) - 1),
};
constexpr CfgField<Opp> kOppFields[] = {
    Field<Opp, &Opp::m_defaultBusinessCard>("DefaultBusinessCard", CfgValue::Text),
    Field<Opp, &Opp::m_inboxDirectory>("InboxDirectory", CfgValue::Text),
    Field<Opp, &Opp::m_acceptBusinessCards>("AcceptBusinessCards", CfgValue::Dword),
    Field<Opp, &Opp::m_acceptCalendarItems>("AcceptCalendarItems", CfgValue::Dword),
    Field<Opp, &Opp::m_acceptEmailMessages>("AcceptEmailMessages", CfgValue::Dword),
    Field<Opp, &Opp::m_acceptNotes>("AcceptNotes", CfgValue::Dword),
    Field<Opp, &Opp::m_acceptOther>("AcceptOther", CfgValue::Dword),
    Field<Opp, &Opp::m_sendBusinessCardOnRequest>("SendBusinessCardOnRequest", CfgValue::Dword),
};
constexpr CfgField<Bip> kBipFields[] = {
    Field<Bip, &Bip::m_inboxDirectory>("InboxDirectory", CfgValue::Text),
};
constexpr CfgField<Ftp> kFtpFields[] = {
    Field<Ftp, &Ftp::m_root>("Root", CfgValue::Text),
    // Read and compared, never written: a stored list format stays as it is.
    Field<Ftp, &Ftp::m_flistFormat>("FlistFormat", CfgValue::Dword, kCfgReadOnly),
    Field<Ftp, &Ftp::m_denyHiddenAccess>("DenyHiddenAccess", CfgValue::Dword),
    Field<Ftp, &Ftp::m_denyReadOnlyAccess>("DenyReadOnlyAccess", CfgValue::Dword),
};
constexpr CfgField<Sync> kSyncFields[] = {
    Field<Sync, &Sync::m_localStoreDirectory>("LocalStoreDirectory", CfgValue::Text),
    Field<Sync, &Sync::m_syncBusinessCards>("SyncBusinessCards", CfgValue::Dword),
    Field<Sync, &Sync::m_syncCalendarItems>("SyncCalendarItems", CfgValue::Dword),
    Field<Sync, &Sync::m_syncEmailMessages>("SyncEmailMessages", CfgValue::Dword),
    Field<Sync, &Sync::m_syncNotes>("SyncNotes", CfgValue::Dword),
};
constexpr CfgField<Print> kPrintFields[] = {
    Field<Print, &Print::m_printerName>("PrinterName", CfgValue::Text),
    Field<Print, &Print::m_tempDirectory>("TempDirectory", CfgValue::Text),
};

}  // namespace

CFG_LEAF_VALUE_METHODS(CBTSPPServiceCfg, CBTServiceCfg, kSppFields)
CFG_LEAF_VALUE_METHODS(CBTDUNServiceCfg, CBTServiceCfg, kDunFields)
CFG_LEAF_VALUE_METHODS(CBTFAXServiceCfg, CBTServiceCfg, kFaxFields)
CFG_LEAF_VALUE_METHODS(CBTLAPServiceCfg, CBTServiceCfg, kLapFields)
CFG_LEAF_VALUE_METHODS(CBTOPPServiceCfg, CBTServiceCfg, kOppFields)
CFG_LEAF_VALUE_METHODS(CBTBIPServiceCfg, CBTServiceCfg, kBipFields)
CFG_LEAF_VALUE_METHODS(CBTFTPServiceCfg, CBTServiceCfg, kFtpFields)
CFG_LEAF_VALUE_METHODS(CBTSYNCServiceCfg, CBTServiceCfg, kSyncFields)
CFG_LEAF_VALUE_METHODS(CBTPrintServiceCfg, CBTServiceCfg, kPrintFields)

// Serial port.
CBTSPPServiceCfg::CBTSPPServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_comPortNumber(0), m_userInstalled(0) {
    m_uuid = UUID_SERIAL_PORT;
}

// Dial-up networking.
CBTDUNServiceCfg::CBTDUNServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_modemComPortNumber(0), m_flowControl(1), m_baudrate(57600) {
    m_uuid = UUID_DIALUP;
}

// Fax.
CBTFAXServiceCfg::CBTFAXServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_modemComPortNumber(0), m_flowControl(1), m_baudRate(57600) {
    m_uuid = UUID_FAX;
}

// LAN access.
CBTLAPServiceCfg::CBTLAPServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_networkMode(1), m_networkAccessDescription{} {
    m_uuid = UUID_LAN_ACCESS;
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
    m_uuid = UUID_OBJECT_PUSH;
    m_authorization = 0;
    m_authentication = 0;
    m_encryption = 0;
}

// Basic imaging: open to everyone by default.
CBTBIPServiceCfg::CBTBIPServiceCfg(const char* sub) : CBTServiceCfg(sub), m_inboxDirectory{} {
    m_uuid = UUID_IMAGING_RESPONDER;
    m_authorization = 0;
    m_authentication = 0;
    m_encryption = 0;
}

// File transfer.
CBTFTPServiceCfg::CBTFTPServiceCfg(const char* sub)
    : CBTServiceCfg(sub),
      m_root{},
      m_flistFormat(0),
      m_denyHiddenAccess(1),
      m_denyReadOnlyAccess(1) {
    m_uuid = UUID_FILE_TRANSFER;
}

// IrMC synchronisation.
CBTSYNCServiceCfg::CBTSYNCServiceCfg(const char* sub)
    : CBTServiceCfg(sub),
      m_localStoreDirectory{},
      m_syncNotes(0),
      m_syncEmailMessages(0),
      m_syncCalendarItems(0),
      m_syncBusinessCards(0) {
    m_uuid = UUID_IRMC_SYNC;
}

// Printing.
CBTPrintServiceCfg::CBTPrintServiceCfg(const char* sub)
    : CBTServiceCfg(sub), m_printerName{}, m_tempDirectory{} {
    m_uuid = UUID_HCRP_PRINT;
}
