// What the audio source and the audio sink share: their SDP records, the security of the two A/V
// channels and the service-state report of an A/V link.
#pragma once

#include "drivers/interface/service_class.h"
#include "config/app_srv_cfg.h"
#include "profiles/base/service_record.h"
#include "win32/types.h"

#include <optional>

inline constexpr WORD kAttrSupportedFeatures = 0x0311;
inline constexpr WORD kTargetFeatures = 0x0003;
// Security ids of the A/V signalling (AVDTP) and control (AVCTP) channels.
inline constexpr DWORD kAvdtpSecurityId = 18;
inline constexpr DWORD kAvctpSecurityId = 19;

// Fills a created record: its class, L2CAP with `psm` and the protocol on the same number
// (version 1.0), the profile descriptor (version 1.0), SupportedFeatures when given, and the
// public browse group.
void PublishAvRecord(DWORD handle, WORD serviceClass, WORD psm, WORD profileClass,
                     std::optional<WORD> features);

// Registers `level` for both A/V channels under the configuration's name.
void SetAvSecurity(BYTE originator, const char* name, WORD level);

// The local-service-state report of an A/V link: no service name, the UUID of `serviceClass`,
// state 2 (up) or 0, the peer and its name.
void ReportAvServiceState(WORD serviceClass, DWORD state, const BYTE* peer, const char* peerName);
