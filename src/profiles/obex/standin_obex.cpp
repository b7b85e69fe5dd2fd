// STAND-IN: see standin_obex.h.
#include "profiles/obex/standin_obex.h"

using profile_standin::Record;


CBtOppApp::CBtOppApp(void* owner, OppResultCallback, OppProgressCallback, const BYTE* peer,
                     const BYTE* uuid, const char* name, const WCHAR*, DWORD)
    : StandinApp("CBtOppApp", owner, peer, uuid, name) {}
BtResult CBtOppApp::Pull(DWORD) {
    return Start();
}
BtResult CBtOppApp::PushFile(DWORD, const WCHAR*) {
    return Start();
}
BtResult CBtOppApp::Exchange(DWORD, const WCHAR*) {
    return Start();
}
BtResult CBtOppApp::Abort() {
    Record("abort " + m_className);
    return profile_standin::StartResult(m_className + "::Abort");
}
BtResult CBtOppApp::ReleaseOwner(LONG handle) {
    Record("release " + m_className + " " + std::to_string(handle));
    return BT_SUCCESS;
}

CBtFtpApp::CBtFtpApp(LONG handle, IFTPSink*, const BYTE* peer, const BYTE* uuid, const char* name)
    : StandinApp("CBtFtpApp", nullptr, peer, uuid, name), m_handle(handle) {}
BtResult CBtFtpApp::Open() {
    return Start();
}

namespace {
BtResult FtpOperation(const CBtFtpApp& app, const char* operation) {
    Record(std::string(operation) + " CBtFtpApp " + std::to_string(app.m_handle));
    return profile_standin::StartResult(std::string("CBtFtpApp::") + operation);
}
}  // namespace

BtResult CBtFtpApp::PutFile(const WCHAR*) {
    return FtpOperation(*this, "PutFile");
}
BtResult CBtFtpApp::GetFile(const WCHAR*, const WCHAR*) {
    return FtpOperation(*this, "GetFile");
}
BtResult CBtFtpApp::FolderListing() {
    return FtpOperation(*this, "FolderListing");
}
BtResult CBtFtpApp::ChangeFolder(const WCHAR*) {
    return FtpOperation(*this, "ChangeFolder");
}
BtResult CBtFtpApp::Root() {
    return FtpOperation(*this, "Root");
}
BtResult CBtFtpApp::Parent() {
    return FtpOperation(*this, "Parent");
}
BtResult CBtFtpApp::DeleteFile(const WCHAR*) {
    return FtpOperation(*this, "DeleteFile");
}
BtResult CBtFtpApp::CreateEmpty(const WCHAR*) {
    return FtpOperation(*this, "CreateEmpty");
}
BtResult CBtFtpApp::CreateFolder(const WCHAR*) {
    return FtpOperation(*this, "CreateFolder");
}
BtResult CBtFtpApp::Abort() {
    return FtpOperation(*this, "Abort");
}
