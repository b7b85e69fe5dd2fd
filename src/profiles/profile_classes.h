// The profile classes the connection manager creates, starts and deletes: one header per family.
#pragma once

#include "profiles/audio/audio_services.h"
#include "profiles/av/av_sink.h"
#include "profiles/av/av_source.h"
#include "profiles/hid/hid_app.h"
#include "profiles/lan/lan_access_service.h"
#include "profiles/obex/ftp_service.h"
#include "profiles/obex/opp_service.h"
#include "profiles/obex/ftp_app.h"
#include "profiles/obex/opp_app.h"
#include "profiles/obex/bt_sync_app.h"
#include "profiles/obex/bt_sync_service.h"
#include "profiles/printing/bip_service.h"
#include "profiles/printing/hcrp_service.h"
#include "profiles/printing/bpp_service.h"
#include "profiles/serial/serial_classes.h"
