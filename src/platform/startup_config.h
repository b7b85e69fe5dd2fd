// The two configuration steps the host runs on its main thread at every start, before it
// registers its classes and starts the stack:
//  - UserConfigMigration keeps the user's tree Software\Kelvorn\BTConfig (HKCU) in step with
//    the machine-wide template of the same path (HKLM) and with the installed version;
//  - AgeDeviceList removes remote devices not seen for the configured number of days.
#pragma once

#include "win32/types.h"

#include <string>

// The temporary copy of the user's tree while it is rebuilt, and its parent.
inline constexpr char kUserTreeCopyKey[] = "Software\\KELKrx\\BtConfig";
inline constexpr char kUserTreeCopyParent[] = "Software\\KELKrx";
// Set on the copy's parent once the copy is whole: a start that finds it knows that an earlier
// start stopped in the middle of a rebuild, and puts the user's tree back from the copy.
inline constexpr char kUserTreeCopyCompleteValue[] = "CopyComplete";
// The suite's shell folder.
inline constexpr char kSuiteShellFolderClassId[] = "{6A9B3C21-5E4F-4D8A-9C7B-1F2E3D4C5B6A}";
// The exchange folder's name when neither the resource library nor the installation names one.
inline constexpr char kDefaultExchangeFolderName[] = "Bluetooth Exchange Folder";
// The verb of the shell folder when the resource library has no text for it.
inline constexpr char kDefaultShellFolderVerb[] = "Add a BT Device";

void UserConfigMigration();
void AgeDeviceList();

// Steps of UserConfigMigration.
void CopyAutoConnectToMachine();
void CreateUserFolders();
void ShellFolderRegistration();
void InstallSendToIntegrations();
// Puts the user's tree back from the temporary copy when an earlier rebuild did not finish,
// and removes what is left of the copy. Run first by UserConfigMigration.
void RecoverInterruptedRebuild();

// Creates every missing folder level of a path ("/"-separated); stops at the first level that
// cannot be made. Returns whether the whole path is a folder afterwards.
bool CreateDirectoryPath(const std::string& path);
// True when the operating system is not of the NT family.
bool IsWin9xPlatform();

// DOS date (bits 15-9 year - 1980, 8-5 month, 4-0 day) of a system time.
WORD DosDateOf(const SYSTEMTIME& time);
// A time as an automation date: days since 1899-12-30 00:00, with the time of day as fraction.
double AutomationDateOf(const SYSTEMTIME& time);
// The automation date of 00:00 on a DOS date.
double AutomationDateOfDosDate(WORD dosDate);
