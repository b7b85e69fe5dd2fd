// The profile classes the connection manager creates, starts and deletes: one header per family.
#pragma once

#include "profiles/audio/audio_services.h"
#include "profiles/av/av_sink.h"
#include "profiles/av/av_source.h"
#include "profiles/hid/hid_app.h"
#include "profiles/lan/standin_lan.h"
#include "profiles/obex/standin_obex.h"
#include "profiles/obex/standin_sync.h"
#include "profiles/printing/standin_printing.h"
#include "profiles/serial/standin_serial.h"
