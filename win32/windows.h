// Everything of win32/ in one include, for code written against the Windows interfaces.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/handle.h"
#include "win32/clock.h"
#include "win32/thread.h"
#include "win32/sync.h"
#include "win32/home.h"
#include "win32/registry.h"
#include "win32/message.h"
#include "win32/device.h"
