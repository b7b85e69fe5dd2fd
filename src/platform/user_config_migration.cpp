#include "platform/startup_config.h"

#include "platform/os_class.h"
#include "platform/registry_tree.h"
#include "platform/run_program.h"

#include "config/app_cfg.h"
#include "config/cfg_iterator.h"
#include "config/cfg_paths.h"
#include "config/connection_info_cfg.h"
#include "config/general_cfg.h"
#include "config/install_cfg.h"
#include "config/key_store.h"
#include "config/send_to_cfg.h"
#include "config/service_cfg.h"

#include "win32/clock.h"
#include "win32/environment.h"
#include "win32/home.h"
#include "win32/library.h"
#include "win32/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr char kMachineGeneralKey[] = "Software\\Kelvorn\\BtConfig\\General";
constexpr char kUserGeneralKey[] = "Software\\Kelvorn\\BTConfig\\General";
constexpr char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kVersionRoom = 300;

// Closes a key handle at the end of a scope.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

LONG Open(HKEY hive, const char* path, REGSAM access, Key& key) {
    return RegOpenKeyExA(hive, path, 0, access, key.out());
}

LONG Create(HKEY hive, const char* path, Key& key) {
    return RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
}

// Copies hive\from into hive\to (created); false when either key fails.
bool CopyTree(HKEY fromHive, const char* from, HKEY toHive, const char* to) {
    Key source, target;
    if (Open(fromHive, from, KEY_READ, source) != 0 || Create(toHive, to, target) != 0)
        return false;
    return CopyRegistryTree(source.get(), target.get()) == 0;
}

bool ReadText(HKEY key, const char* name, char* text, DWORD room) {
    DWORD type = 0, size = room;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != 0 ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return false;
    text[std::min(size, room - 1)] = '\0';
    return true;
}

bool ReadDword(HKEY key, const char* name, DWORD* value) {
    DWORD size = sizeof *value, type = 0;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
               0 &&
           size == sizeof *value;
}

void SetDword(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void SetText(HKEY key, const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

bool IsZero(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

std::string Env(const char* name) {
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// Where the values this rebuild wants unset stand: a record that is not installed on demand
// (InstallOnDemand present and 0) gets each named value that it has set to 0.
void ClearValuesUnlessInstalledOnDemand(const char* root, const char* sub,
                                        std::initializer_list<const char*> names) {
    std::string path = std::string(root) + "\\" + sub;
    Key key;
    if (Open(HKEY_CURRENT_USER, path.c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, key) != 0)
        return;
    DWORD onDemand = 1;
    if (ReadDword(key.get(), "InstallOnDemand", &onDemand) && onDemand == 0)
        return;
    for (const char* name : names) {
        DWORD value;
        if (ReadDword(key.get(), name, &value))
            SetDword(key.get(), name, 0);
    }
}

// Steps 14 to 16 of the migration: services and clients lose their automatic start and their
// COM ports, and saved serial connections go.
void ResetPortAssignments() {
    CBTGeneralCfg machine;
    machine.SetHive(HKEY_LOCAL_MACHINE);
    machine.Read();
    const bool win2000OrLater = GetOsClass() >= kOsWin2000;
    {
        CBTServiceCfgIterator services;
        char sub[kCfgPathSize];
        while (services.Next(sub)) {
            if (machine.m_showSvcWizardOnStartup != 0) {
                CBTServiceCfg service(sub);
                if (service.Read() == 0) {
                    service.m_auto = 0;
                    service.Write();
                }
            }
            if (win2000OrLater)
                ClearValuesUnlessInstalledOnDemand(kServicesRoot, sub, {"ComPortNumber"});
        }
    }
    if (win2000OrLater) {
        CBTAppsCfgIterator apps;
        char sub[kCfgPathSize];
        while (apps.Next(sub))
            ClearValuesUnlessInstalledOnDemand(kApplicationsRoot, sub, {"ComPortNumber", "Auto"});
    }
    std::vector<std::string> serialConnections;
    {
        CBTConnectionInfoCfgIterator connections;
        char sub[kCfgPathSize];
        while (connections.Next(sub)) {
            CBTConnectionInfoCfg connection(sub);
            if (connection.Read() == 0 && dynamic_cast<CBTSPPAppCfg*>(connection.App()))
                serialConnections.push_back(sub);
        }
    }
    for (const std::string& name : serialConnections)
        DeleteConnection(name.c_str());
}

void CallSetupDefaultAudio() {
    HMODULE audio = LoadLibraryA("Tollaver.dll");
    if (!audio)
        return;
    if (auto setup = reinterpret_cast<int (*)()>(GetProcAddress(audio, "SetupDefaultAudio")))
        setup();
    FreeLibrary(audio);
}

// The mail client integration: installed once, when the client is there.
void InstallSendToNotes() {
    CBTSendToNotesCfg notes;
    notes.Read();
    Key client;
    if (Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes", KEY_READ, client) != 0) {
        notes.m_installed = 0;
        notes.Write();
        return;
    }
    if (notes.m_installed != 0)
        return;
    char path[MAX_PATH];
    if (!ReadText(client.get(), "Path", path, sizeof path))
        return;
    Key version, registered;
    if (Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes\\6.0", KEY_READ, version) == 0 &&
        Open(HKEY_CLASSES_ROOT, "CLSID\\{29131539-2EED-1069-BF5D-00DD011186B7}\\InprocServer32",
             KEY_READ, registered) != 0) {
        std::string arguments = " /s \"" + std::string(path) + "nlsxbe.dll\"";
        RunProgram((win32::SuiteDirectory() + "/regsvr32.exe").c_str(), arguments.c_str(),
                   10000);
    }
    // Libraries load from the suite folder only, never from a search path, so the client's
    // folder is not added to PATH here.
    HMODULE integration = LoadLibraryA("pelmont_notes.dll");
    if (!integration)
        return;
    if (auto install = reinterpret_cast<void (*)()>(GetProcAddress(integration, "SENDTO_NOTES_Install")))
        install();
    FreeLibrary(integration);
}

// The diagram program integration: its start-up folder gets the suite's stencil.
void InstallSendToOffice(const CBTInstallCfg& install) {
    char folder[MAX_PATH] = {};
    {
        Key vim;
        if (Open(HKEY_CURRENT_USER, "SOFTWARE\\Visio\\VIM", KEY_READ, vim) != 0 ||
            !ReadText(vim.get(), "InstallDir", folder, sizeof folder))
            folder[0] = '\0';
    }
    if (folder[0] == '\0') {
        Key appPath;
        if (Open(HKEY_LOCAL_MACHINE,
                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\VISIO32.EXE", KEY_READ,
                 appPath) != 0 ||
            !ReadText(appPath.get(), "Path", folder, sizeof folder))
            return;
    }
    char startUp[MAX_PATH];
    Key application;
    if (Open(HKEY_CURRENT_USER, "SOFTWARE\\Visio\\Visio 2000\\application", KEY_READ,
             application) != 0 ||
        !ReadText(application.get(), "StartUpPath", startUp, sizeof startUp))
        return;
    std::string from = WithSlash(install.m_installDir) + "pelmont_visio2k.vsl";
    std::string to = WithSlash(folder) + startUp + "/pelmont_visio2k.vsl";
    std::error_code ignored;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                               ignored);
}

}  // namespace

bool IsWin9xPlatform() { return GetOsClass() < kOsNt4; }

bool CreateDirectoryPath(const std::string& path) {
    if (path.empty())
        return false;
    std::string full = WithSlash(path);
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        std::string prefix = full.substr(0, slash);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0)
            break;
    }
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CopyAutoConnectToMachine() {
    Key user;
    if (Open(HKEY_CURRENT_USER, kAutoConnectRoot, KEY_READ, user) != 0)
        return;
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAutoConnectRoot);
    Key machine;
    if (Create(HKEY_LOCAL_MACHINE, kAutoConnectRoot, machine) == 0)
        CopyRegistryTree(user.get(), machine.get());
}

void RecoverInterruptedRebuild() {
    Key parent;
    if (Open(HKEY_CURRENT_USER, kUserTreeCopyParent, KEY_READ, parent) != 0)
        return;
    DWORD complete = 0;
    if (ReadDword(parent.get(), kUserTreeCopyCompleteValue, &complete) && complete == 1) {
        // The user's tree may be gone or half rebuilt: the copy is the user's tree as it was.
        RegDeleteTreeA(HKEY_CURRENT_USER, kBtConfigRoot);
        CopyTree(HKEY_CURRENT_USER, kUserTreeCopyKey, HKEY_CURRENT_USER, kBtConfigRoot);
    }
    // Without the mark the copy was not finished, and the user's tree was not touched yet.
    RegDeleteTreeA(HKEY_CURRENT_USER, kUserTreeCopyParent);
}

void UserConfigMigration() {
    RecoverInterruptedRebuild();
    CopyAutoConnectToMachine();

    bool hasTree;
    {
        Key services;
        hasTree = Open(HKEY_CURRENT_USER, kServicesRoot, KEY_ALL_ACCESS, services) == 0;
    }
    CBTInstallCfg install;
    install.Read();

    bool rebuild = !hasTree;
    if (hasTree) {
        char version[kVersionRoom] = {};
        Key general;
        if (Open(HKEY_CURRENT_USER, kUserGeneralKey, KEY_READ, general) != 0 ||
            !ReadText(general.get(), "KrxVERS", version, sizeof version) ||
            std::strcmp(version, install.m_krxVers) != 0)
            rebuild = true;
        Key machineGeneral;
        if (Open(HKEY_LOCAL_MACHINE, kMachineGeneralKey, KEY_QUERY_VALUE | KEY_SET_VALUE,
                 machineGeneral) == 0) {
            DWORD reinstall = 0;
            if (ReadDword(machineGeneral.get(), "Reinstall", &reinstall) && reinstall == 1)
                rebuild = true;
            RegDeleteValueA(machineGeneral.get(), "Reinstall");
        }
    }
    CBTGeneralCfg userGeneral;
    userGeneral.Read();
    if (!rebuild) {
        CBTGeneralCfg machineGeneral;
        machineGeneral.SetHive(HKEY_LOCAL_MACHINE);
        machineGeneral.Read();
        if (!IsZero(userGeneral.m_keyCreationTime) && !IsZero(machineGeneral.m_keyCreationTime) &&
            CompareFileTime(&userGeneral.m_keyCreationTime, &machineGeneral.m_keyCreationTime) >=
                0)
            return;
    }

    // A tree made before the last fresh installation is replaced by the template alone.
    const bool keep =
        !(hasTree && !IsZero(userGeneral.m_keyCreationTime) &&
          !IsZero(install.m_lastNonUpgradeInstallTime) &&
          CompareFileTime(&userGeneral.m_keyCreationTime, &install.m_lastNonUpgradeInstallTime) <=
              0);
    if (!hasTree || !keep || !BtIsUserKeyContainerExist()) {
        BtDeleteUserKeyContainers();
        BtInitializeUserKeyContainer();
    }
    if (hasTree) {
        if (keep &&
            CopyTree(HKEY_CURRENT_USER, kBtConfigRoot, HKEY_CURRENT_USER, kUserTreeCopyKey)) {
            Key parent;
            if (Open(HKEY_CURRENT_USER, kUserTreeCopyParent, KEY_SET_VALUE, parent) == 0)
                SetDword(parent.get(), kUserTreeCopyCompleteValue, 1);
        }
        RegDeleteTreeA(HKEY_CURRENT_USER, kBtConfigRoot);
    }
    CopyTree(HKEY_LOCAL_MACHINE, kBtConfigRoot, HKEY_CURRENT_USER, kBtConfigRoot);
    if (!hasTree || !keep)
        CreateUserFolders();
    if (hasTree && keep)
        CopyTree(HKEY_CURRENT_USER, kUserTreeCopyKey, HKEY_CURRENT_USER, kBtConfigRoot);
    {
        Key general;
        if (Create(HKEY_CURRENT_USER, kUserGeneralKey, general) == 0)
            SetText(general.get(), "KrxVERS", install.m_krxVers);
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, kUserTreeCopyParent);

    CBTGeneralCfg stamped;
    stamped.Read();
    GetSystemTimeAsFileTime(&stamped.m_keyCreationTime);
    stamped.Write();

    if (!IsWin9xPlatform())
        ShellFolderRegistration();
    ResetPortAssignments();
    {
        Key kelvorn;
        if (Open(HKEY_CURRENT_USER, kKelvornRoot, KEY_SET_VALUE, kelvorn) == 0)
            RegDeleteValueA(kelvorn.get(), "UninstallProgress");
    }
    CallSetupDefaultAudio();
    InstallSendToIntegrations();
}

void CreateUserFolders() {
    CBTInstallCfg install;
    install.Read();
    if (GetOsClass() >= kOsWin2000) {
        // The user's profile folder; this platform keeps an instance's work folders in its home.
        std::string profile = Env("USERPROFILE");
        if (profile.empty())
            profile = MorvaneHomeDir();
        if (!profile.empty()) {
            std::string work = WithSlash(profile) + "Faldane/";
            std::string sync = work + "sync/";
            if (CreateDirectoryPath(work) && CreateDirectoryPath(sync)) {
                CBTSYNCServiceCfg service;
                if (service.Read() == 0) {
                    CopyField(service.m_localStoreDirectory, sync);
                    service.Write();
                }
            }
        }
    }
    char personal[MAX_PATH] = {};
    {
        Key folders;
        if (Open(HKEY_CURRENT_USER, kShellFoldersKey, KEY_READ, folders) == 0)
            ReadText(folders.get(), "Personal", personal, sizeof personal);
    }
    if (personal[0] == '\0')
        return;
    std::string name = install.m_btExchgFldr[0] ? install.m_btExchgFldr : kDefaultExchangeFolderName;
    std::string exchange = WithSlash(personal) + name + "/";
    if (!CreateDirectoryPath(exchange))
        return;
    CBTFTPServiceCfg files;
    if (files.Read() == 0) {
        CopyField(files.m_root, exchange);
        files.Write();
    }
    CBTOPPServiceCfg push;
    if (push.Read() == 0) {
        CopyField(push.m_inboxDirectory, exchange);
        push.Write();
    }
}

void ShellFolderRegistration() {
    const std::string classKey = std::string("Software\\Classes\\CLSID\\") + kSuiteShellFolderClassId;
    RegDeleteTreeA(HKEY_CURRENT_USER, classKey.c_str());
    RegDeleteTreeA(HKEY_CLASSES_ROOT,
                   (std::string("CLSID\\") + kSuiteShellFolderClassId + "\\Shell").c_str());
    CBTGeneralCfg general;
    general.Read();
    const bool firstRun = general.m_showSvcWizardOnStartup == 1;
    {
        Key folder;
        if (Create(HKEY_CURRENT_USER, (classKey + "\\ShellFolder").c_str(), folder) == 0) {
            const DWORD attributes = firstRun ? 0 : 0xA0000000u;
            RegSetValueExA(folder.get(), "Attributes", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(&attributes), sizeof attributes);
        }
    }
    // The resource library of this platform has no texts for the verb: every case takes the
    // text it would fall back to.
    const std::string verb = kDefaultShellFolderVerb;
    std::string command = "rundll32.exe " + win32::SuiteDirectory() + "/Lumbrae.dll,ShowWizard";
    if (firstRun)
        command += " /mode:3";
    if (firstRun || general.m_configViaControlPanelOnly == 0) {
        Key verbCommand;
        if (Create(HKEY_CURRENT_USER, (classKey + "\\Shell\\" + verb + "\\Command").c_str(),
                   verbCommand) == 0)
            SetText(verbCommand.get(), nullptr, command);
    }
}

void InstallSendToIntegrations() {
    CBTInstallSendToCfg sendTo;
    sendTo.Read();
    CBTInstallCfg install;
    install.Read();
    if (sendTo.m_installSendToExplorer) {
        std::string program = WithSlash(install.m_installDir) + "pelmont_explorer.exe";
        RunProgram(program.c_str(), " /Install", INFINITE);
    }
    if (sendTo.m_installSendToNotes)
        InstallSendToNotes();
    if (sendTo.m_installSendToOffice)
        InstallSendToOffice(install);
}
