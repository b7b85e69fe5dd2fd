// Parent keys of the configuration records. Registry paths compare without case; the
// spellings below are the ones keys get when the system creates them.
#pragma once

inline constexpr char kKelvornRoot[] = "Software\\Kelvorn";
inline constexpr char kBtConfigRoot[] = "Software\\Kelvorn\\BTConfig";
inline constexpr char kServicesRoot[] = "Software\\Kelvorn\\BTConfig\\Services";
inline constexpr char kApplicationsRoot[] = "Software\\Kelvorn\\BTConfig\\Applications";
inline constexpr char kConnectionsRoot[] = "Software\\Kelvorn\\Connections";
inline constexpr char kAutoConnectRoot[] = "Software\\Kelvorn\\BTConfig\\AutoConnect";
inline constexpr char kInquiryFiltersRoot[] = "Software\\Kelvorn\\BTConfig\\Filters\\Inquiry";
inline constexpr char kConnectFiltersRoot[] = "Software\\Kelvorn\\BTConfig\\Filters\\Connect";
inline constexpr char kDevicesRoot[] = "Software\\Kelvorn\\BTConfig\\Devices";
inline constexpr char kLinkKeysRoot[] = "Software\\Kelvorn\\BTConfig\\LinkKeys";
inline constexpr char kInstalledPimsRoot[] = "Software\\Kelvorn\\BTConfig\\Pims\\Installed";
inline constexpr char kSendToRoot[] = "Software\\Kelvorn\\BTConfig\\SendTo";
inline constexpr char kComponentsRoot[] = "Software\\Kelvorn\\Components";
inline constexpr char kCustomAppsRoot[] = "Software\\Kelvorn\\Install\\CustomApps";
inline constexpr char kDebugKey[] = "Software\\Kelvorn\\BTConfig\\Debug";
