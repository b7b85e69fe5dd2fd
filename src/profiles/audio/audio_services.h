// The voice audio services the connection manager creates, starts and deletes: the audio
// gateway, the headset unit and the hands-free unit, and the audio device set-up they use.
#pragma once

#include "profiles/audio/audio_device_library.h"
#include "profiles/audio/audio_device_setup.h"
#include "profiles/audio/hands_free_service.h"
#include "profiles/audio/headset_ag_service.h"
#include "profiles/audio/headset_service.h"
